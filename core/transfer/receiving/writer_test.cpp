#include "core/transfer/receiving/writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <future>
#include <thread>

#include "core/base/log.h"
#include "core/config/files/test_dir.h"
#include "core/util/sha256.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

// Reports as the writer thread hands them over.
class Reports {
 public:
  FileWriter::Report callback() {
    return [this](WriterReport r) {
      std::lock_guard lock(mu_);
      got_.push_back(std::move(r));
      cv_.notify_all();
    };
  }
  // Waits (with a generous safety limit) until n reports have come.
  std::vector<WriterReport> wait(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<WriterReport> got_;
};

ClipItem file_item(std::string_view content) {
  return ClipItem::File{"f", content.size(), util::digest_hex(content), ""};
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Fixture {
  TempDir dir;
  Reports reports;
  std::uint64_t next_id = 100;

  // Names of one letter are left out: where a zone mark is kept as a file of its
  // own beside the file, "a:Zone.Identifier" would read as a path on drive A.
  fs::path make(const std::string& name) {
    write_text(dir / name, "");
    return dir / name;
  }
  // A zero-byte file saved through w: once its report is in, every earlier job has run.
  void flush(FileWriter& w) {
    std::uint64_t id = next_id++;
    fs::path p = make("flush-" + std::to_string(id));
    w.submit(job::Open{id, p});
    w.submit(job::Finish{{"flush", 0, 0}, file_item(""), id});
  }
};

const WriterFailed* failed(const WriterReport& r) { return std::get_if<WriterFailed>(&r.result); }

TEST(FileWriter, SavesChecksAndDeletes) {
  Fixture fx;
  FileWriter w(fx.reports.callback());
  ItemKey key{"peer", 1, 0};

  // Zero bytes: one empty chunk, the empty hash matches.
  fs::path empty = fx.make("empty");
  w.submit(job::Open{1, empty});
  w.submit(job::Write{key, {}, 1, 0, nullptr});
  w.submit(job::Finish{key, file_item(""), 1});

  // Two chunks in order.
  fs::path two = fx.make("two");
  w.submit(job::Open{2, two});
  w.submit(job::Write{key, bytes("hello "), 2, 0, nullptr});
  w.submit(job::Write{key, bytes("world"), 2, 6, nullptr});
  w.submit(job::Finish{key, file_item("hello world"), 2});

  // An upper-case hash never matches.
  fs::path upper = fx.make("upper");
  ClipItem shouty = file_item("abc");
  for (char& c : std::get<ClipItem::File>(shouty.value).hash) c = static_cast<char>(std::toupper(c));
  w.submit(job::Open{3, upper});
  w.submit(job::Write{key, bytes("abc"), 3, 0, nullptr});
  w.submit(job::Finish{key, shouty, 3});

  // A short file.
  fs::path shorter = fx.make("short");
  w.submit(job::Open{4, shorter});
  w.submit(job::Write{key, bytes("abc"), 4, 0, nullptr});
  w.submit(job::Finish{key, ClipItem::File{"f", 5, util::digest_hex("abcde"), ""}, 4});

  auto got = fx.reports.wait(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<WriterSaved>(got[0].result));
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_TRUE(std::holds_alternative<WriterSaved>(got[1].result));
  EXPECT_EQ(read_text(two), "hello world");
  EXPECT_EQ(std::get<WriterSaved>(got[1].result).path, two);
  ASSERT_TRUE(failed(got[2]));
  EXPECT_EQ(failed(got[2])->text, "content does not match the hash it was offered under");
  EXPECT_FALSE(failed(got[2])->verbatim);
  EXPECT_FALSE(fs::exists(upper));
  ASSERT_TRUE(failed(got[3]));
  EXPECT_EQ(failed(got[3])->text, "got 3 bytes, expected 5");
  EXPECT_FALSE(fs::exists(shorter));
  for (const auto& r : got) EXPECT_TRUE(r.finished);
  EXPECT_EQ(w.kept_handles(), 0u);
}

TEST(FileWriter, KeepsSixteenHandlesAndReopensAfterRelease) {
  Fixture fx;
  FileWriter w(fx.reports.callback());
  std::vector<fs::path> paths;
  for (std::uint64_t id = 0; id < 17; ++id) {
    paths.push_back(fx.make("f" + std::to_string(id)));
    w.submit(job::Open{id, paths.back()});
    w.submit(job::Write{{"p", 1, static_cast<std::uint16_t>(id)}, bytes("ab"), id, 0, nullptr});
  }
  // The seventeenth is opened and closed around each chunk.
  for (std::uint64_t id = 0; id < 17; ++id) {
    w.submit(job::Write{{"p", 1, static_cast<std::uint16_t>(id)}, bytes("cd"), id, 2, nullptr});
  }
  w.submit(job::Release{0});
  w.submit(job::Write{{"p", 1, 0}, bytes("ef"), 0, 4, nullptr});
  fx.flush(w);
  fx.reports.wait(1);
  EXPECT_EQ(w.kept_handles(), 16u);
  for (std::uint64_t id = 0; id < 17; ++id) {
    w.submit(job::Finish{{"p", 1, static_cast<std::uint16_t>(id)}, file_item(id == 0 ? "abcdef" : "abcd"), id});
  }
  auto got = fx.reports.wait(18);
  ASSERT_EQ(got.size(), 18u);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_TRUE(std::holds_alternative<WriterSaved>(got[i].result)) << i;
  EXPECT_EQ(read_text(paths[0]), "abcdef");
  EXPECT_EQ(read_text(paths[16]), "abcd");
  EXPECT_EQ(w.kept_handles(), 0u);
}

TEST(FileWriter, AFailedWriteIsReportedOnce) {
  Fixture fx;
  FileWriter w(fx.reports.callback());
  fs::path p = fx.make("gone");
  fs::remove(p);  // the writer never creates a file itself
  int holds = 0;
  auto hold = std::shared_ptr<const void>(&holds, [&](const void*) { ++holds; });
  w.submit(job::Open{1, p});
  w.submit(job::Write{{"p", 2, 3}, bytes("x"), 1, 0, std::move(hold)});
  w.submit(job::Write{{"p", 2, 3}, bytes("y"), 1, 1, nullptr});
  w.submit(job::Finish{{"p", 2, 3}, file_item("xy"), 1});
  // Discard of a file never heard of still deletes it; a missing one is no failure.
  fs::path stray = fx.make("stray");
  w.submit(job::Discard{stray, 77});
  w.submit(job::Discard{fx.dir / "never", 78});
  fx.flush(w);
  auto got = fx.reports.wait(2);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(failed(got[0]));
  EXPECT_EQ(failed(got[0])->text, "it could not be saved here: no such file or directory");
  EXPECT_TRUE(failed(got[0])->verbatim);
  EXPECT_FALSE(got[0].finished);
  EXPECT_EQ(got[0].key, (ItemKey{"p", 2, 3}));
  EXPECT_EQ(got[1].key.peer, "flush");
  EXPECT_EQ(holds, 1);
  EXPECT_FALSE(fs::exists(stray));
}

TEST(FileWriter, JobsWaitForAThreadInOrder) {
  Fixture fx;
  int refusals = 2;
  FileWriter w(fx.reports.callback(), [&](std::function<void()> body) -> Status {
    if (refusals-- > 0) return Error("no threads left");
    return FileWriter::spawn_files_thread(std::move(body));
  });
  log::Capture logs("error");
  fs::path p = fx.make("arriving");
  w.submit(job::Open{1, p});
  w.submit(job::Write{{"p", 1, 0}, bytes("ab"), 1, 0, nullptr});
  w.submit(job::Finish{{"p", 1, 0}, file_item("ab"), 1});
  auto got = fx.reports.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<WriterSaved>(got[0].result));
  EXPECT_TRUE(logs.contains("no thread to write arriving files on; trying again with the next: no threads left"));
}

TEST(FileWriter, AReplacementThreadTakesOverTheFiles) {
  Fixture fx;
  int spawns = 0;
  // The first thread is not scheduled until its replacement runs: the
  // replacement must still wait for it.
  std::promise<void> first_may_run;
  std::shared_future<void> gate = first_may_run.get_future().share();
  FileWriter w(fx.reports.callback(), [&](std::function<void()> body) -> Status {
    ++spawns;
    // The second thread "goes" at once: its queue is dropped unread.
    if (spawns == 2) return {};
    if (spawns == 1) body = [gate, run = std::move(body)] {
      gate.wait();
      run();
    };
    return FileWriter::spawn_files_thread(std::move(body));
  });
  log::Capture logs("error");
  fs::path p = fx.make("arriving");
  w.submit(job::Open{1, p});
  w.submit(job::Write{{"p", 1, 0}, bytes("ab"), 1, 0, nullptr});
  w.end_thread();
  w.submit(job::Write{{"p", 1, 0}, bytes("cd"), 1, 2, nullptr});
  w.submit(job::Finish{{"p", 1, 0}, file_item("abcd"), 1});
  first_may_run.set_value();
  auto got = fx.reports.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<WriterSaved>(got[0].result));
  EXPECT_EQ(read_text(p), "abcd");
  EXPECT_TRUE(logs.contains("the thread writing arriving files has gone; starting another"));
}

TEST(FileWriter, AThrowingJobDoesNotEndTheThread) {
  Fixture fx;
  bool thrown = false;
  auto inner = fx.reports.callback();
  FileWriter w([&](WriterReport r) {
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("boom");
    }
    inner(std::move(r));
  });
  log::Capture logs("error");
  fx.flush(w);
  fx.flush(w);
  auto got = fx.reports.wait(1);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(logs.contains("writing an arriving file panicked; carrying on with the next"));
}

}  // namespace
}  // namespace sk::transfer
