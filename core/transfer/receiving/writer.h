#pragma once
// The writer of arriving files: one thread, "skerrivale-files", carries out the
// registry's jobs in the order they were handed over, so that no network or
// runtime thread waits for the disk. It hashes what it writes, checks size and
// hash at the end, marks a good file as from another computer and deletes a bad one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/kit/channel.h"
#include "core/transfer/receiving/items.h"

namespace sk::transfer {

namespace job {
struct Open {  // the registry has just created the file, empty
  std::uint64_t file_id = 0;
  Path path;
};
struct Write {
  ItemKey key;
  Bytes data;
  std::uint64_t file_id = 0;
  std::uint64_t offset = 0;
  Hold hold;
};
struct Finish {  // the last chunk was taken and the byte count matched
  ItemKey key;
  ClipItem offered;
  std::uint64_t file_id = 0;
};
struct Release {  // the sender's session ended; the file waits for it
  std::uint64_t file_id = 0;
};
struct Discard {
  Path path;
  std::uint64_t file_id = 0;
};
}  // namespace job

using WriterJob = std::variant<job::Open, job::Write, job::Finish, job::Release, job::Discard>;

struct WriterSaved {
  Path path;
  ClipItem offered;
};
struct WriterFailed {
  std::string text;
  bool verbatim = false;  // true for a failed write, false for a failed check
  std::string error;      // a failed write: the system's words alone, for the sender's own wording
};

struct WriterReport {
  ItemKey key;
  std::uint64_t file_id = 0;
  Path path;
  bool finished = false;  // answers a Finish; false: a failed Write
  std::variant<WriterSaved, WriterFailed> result;
};

inline constexpr std::uint64_t kMaxKeptHandles = 16;

// The writer thread's files by file_id. It belongs to the FileWriter, so a
// thread that replaces one that went away carries on with the same files.
struct WriterTable;

class FileWriter {
 public:
  using Report = std::function<void(WriterReport)>;
  // Starts a thread running body; the default starts "skerrivale-files" detached.
  using Spawn = std::function<Status(std::function<void()> body)>;

  explicit FileWriter(Report report, Spawn spawn = {});
  // The default Spawn.
  static Status spawn_files_thread(std::function<void()> body);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Hands one job over without blocking, starting a thread when there is none.
  // The caller serialises calls (the registry's lock).
  void submit(WriterJob job);

  // Lets the current thread finish what it was handed and end; the next job
  // starts another, which takes over the files.
  void end_thread();

  std::uint64_t kept_handles() const { return kept_->load(); }

 private:
  std::optional<kit::Sender<WriterJob>> sender_;
  std::vector<WriterJob> pending_;
  std::shared_ptr<const Report> report_;
  std::shared_ptr<std::atomic<std::uint64_t>> kept_;
  std::shared_ptr<WriterTable> table_;
  std::uint64_t next_turn_ = 0;
  Spawn spawn_;
};

namespace writer {
// Deletes a file the writer gives up on; one that is not there is no failure.
void delete_file(const Path& path);
}  // namespace writer

}  // namespace sk::transfer
