#include "core/transfer/receiving/writer.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/config/files/files.h"
#include "core/transfer/disk/disk.h"
#include "core/transfer/placing/elsewhere.h"
#include "core/transfer/disk/file_io.h"
#include "core/util/sha256.h"

namespace sk::transfer {

namespace {

constexpr std::string_view kTarget = "skerrivale_core::transfer::writer";

struct WriterFile {
  Path path;
  Fd handle;
  util::Sha256 hasher;
  std::uint64_t written = 0;
  bool failed = false;
};

Status write_all(const Fd& fd, std::span<const std::uint8_t> data) {
  if (auto e = file_io::write_all(fd, data)) return fsutil::system_error(e);
  return {};
}

}  // namespace

struct WriterTable {
  // Writer threads take the files in the order they were started: a
  // replacement waits until the thread before it has finished its queue, even
  // when that one has not been scheduled yet, so jobs keep their order.
  std::mutex turn_mu;
  std::condition_variable turn_changed;
  std::uint64_t serving = 0;
  std::set<std::uint64_t> skipped;  // turns of threads that never ran
  std::unordered_map<std::uint64_t, WriterFile> files;  // only the thread whose turn it is

  void pass_turn_locked() {
    ++serving;
    while (skipped.erase(serving) > 0) ++serving;
    turn_changed.notify_all();
  }
};

namespace {

// One thread's place in line; a body dropped unrun (its thread never started)
// gives its place up so the threads after it are not held.
struct Turn {
  std::shared_ptr<WriterTable> table;
  std::uint64_t number = 0;
  bool taken = false;

  Turn() = default;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  ~Turn() {
    if (taken) return;
    std::lock_guard lock(table->turn_mu);
    if (table->serving == number) {
      table->pass_turn_locked();
    } else {
      table->skipped.insert(number);
    }
  }
};

}  // namespace

namespace {

class Worker {
 public:
  Worker(WriterTable& table, const FileWriter::Report& report, std::atomic<std::uint64_t>& kept)
      : files_(table.files), report_(report), kept_(kept) {}

  void operator()(job::Open& j) { files_[j.file_id] = WriterFile{j.path, Fd(), util::Sha256(), 0, false}; }

  void operator()(job::Write& j) {
    auto it = files_.find(j.file_id);
    if (it == files_.end() || it->second.failed) return;
    WriterFile& f = it->second;
    Status done = write(f, j);
    if (done) {
      f.hasher.update(j.data);
      f.written = j.offset + j.data.size();
      return;
    }
    f.failed = true;
    close_kept(f);
    writer::delete_file(f.path);
    std::string error = done.error().to_string();
    report_(WriterReport{j.key, j.file_id, f.path, false,
                         WriterFailed{fmt::format("it could not be saved here: {}", error), true, error}});
  }

  void operator()(job::Finish& j) {
    auto it = files_.find(j.file_id);
    if (it == files_.end()) return;
    WriterFile f = std::move(it->second);
    files_.erase(it);
    close_kept(f);
    if (f.failed) return;
    std::optional<std::string> fault;
    std::uint64_t len = item_len(j.offered);
    if (f.written != len) {
      fault = fmt::format("got {} bytes, expected {}", f.written, len);
    } else if (f.hasher.finish_hex() != item_hash(j.offered)) {
      fault = "content does not match the hash it was offered under";
    }
    if (!fault) {
      elsewhere::mark_from_elsewhere(f.path);
      report_(WriterReport{j.key, j.file_id, f.path, true, WriterSaved{f.path, std::move(j.offered)}});
      return;
    }
    writer::delete_file(f.path);
    report_(WriterReport{j.key, j.file_id, f.path, true, WriterFailed{std::move(*fault), false}});
  }

  void operator()(job::Release& j) {
    auto it = files_.find(j.file_id);
    if (it != files_.end()) close_kept(it->second);
  }

  void operator()(job::Discard& j) {
    auto it = files_.find(j.file_id);
    if (it != files_.end()) {
      close_kept(it->second);
      files_.erase(it);
    }
    writer::delete_file(j.path);
  }

 private:
  Status write(WriterFile& f, const job::Write& j) {
    if (f.handle.valid()) return write_all(f.handle, j.data);  // chunks come in order
    std::error_code code;
    Fd fd = file_io::open_for_writing(f.path, code);
    if (!fd.valid()) return fsutil::system_error(code);
    if (auto e = file_io::seek_to(fd, j.offset)) return fsutil::system_error(e);
    SK_CHECK(write_all(fd, j.data));
    if (kept_.load() < kMaxKeptHandles) {
      kept_.fetch_add(1);
      f.handle = std::move(fd);
    }
    return {};
  }

  void close_kept(WriterFile& f) {
    if (!f.handle.valid()) return;
    f.handle.reset();
    kept_.fetch_sub(1);
  }

  std::unordered_map<std::uint64_t, WriterFile>& files_;
  const FileWriter::Report& report_;
  std::atomic<std::uint64_t>& kept_;
};

void run_writer(kit::Receiver<WriterJob> jobs, Turn& turn,
                const std::shared_ptr<const FileWriter::Report>& report,
                const std::shared_ptr<std::atomic<std::uint64_t>>& kept) {
  const std::shared_ptr<WriterTable>& table = turn.table;
  {
    std::unique_lock lock(table->turn_mu);
    table->turn_changed.wait(lock, [&] { return table->serving == turn.number; });
    turn.taken = true;
  }
  struct PassOn {
    WriterTable& table;
    ~PassOn() {
      std::lock_guard lock(table.turn_mu);
      table.pass_turn_locked();
    }
  } pass_on{*table};
  Worker worker(*table, *report, *kept);
  while (std::optional<WriterJob> j = jobs.recv()) {
    if (!panic::guard([&] { std::visit(worker, *j); }))
      log::error(kTarget, "writing an arriving file panicked; carrying on with the next");
  }
  // Kept handles close with the thread; the files stay in the table for the next one.
  for (auto& [id, f] : table->files) {
    job::Release release{id};
    worker(release);
  }
}

}  // namespace

Status FileWriter::spawn_files_thread(std::function<void()> body) {
  SK_TRY(Thread t, Thread::spawn("skerrivale-files", std::move(body)));
  t.detach();
  return {};
}

FileWriter::FileWriter(Report report, Spawn spawn)
    : report_(std::make_shared<const Report>(std::move(report))),
      kept_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      table_(std::make_shared<WriterTable>()),
      spawn_(spawn ? std::move(spawn) : Spawn(spawn_files_thread)) {}

FileWriter::~FileWriter() = default;

void FileWriter::end_thread() { sender_.reset(); }

void FileWriter::submit(WriterJob job) {
  for (int restarts = 0;; ++restarts) {
    if (!sender_ && restarts > 1) {
      // Threads that end as soon as they start: keep the job for the next submit.
      pending_.push_back(std::move(job));
      return;
    }
    if (!sender_) {
      auto [tx, rx] = kit::Channel<WriterJob>::unbounded();
      auto shared_rx = std::make_shared<kit::Receiver<WriterJob>>(std::move(rx));
      auto turn = std::make_shared<Turn>();
      turn->table = table_;
      turn->number = next_turn_++;
      Status started = spawn_([shared_rx, turn, report = report_, kept = kept_]() mutable {
        run_writer(std::move(*shared_rx), *turn, report, kept);
      });
      if (!started) {
        log::error(kTarget, "no thread to write arriving files on; trying again with the next: {}",
                   started.error());
        pending_.push_back(std::move(job));
        return;
      }
      for (WriterJob& waiting : pending_) (void)tx.send(std::move(waiting));
      pending_.clear();
      sender_ = std::move(tx);
    }
    auto sent = sender_->send(std::move(job));
    if (sent) return;
    log::error(kTarget, "the thread writing arriving files has gone; starting another");
    sender_.reset();
    job = sent.take();
  }
}

namespace writer {
void delete_file(const Path& path) { transfer::delete_file(path, kTarget); }
}  // namespace writer

}  // namespace sk::transfer
