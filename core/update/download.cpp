#include "core/update/download.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/base/text.h"
#include "core/config/folders/folders.h"
#include "core/update/files.h"
#include "core/update/installer.h"
#include "core/update/manifest.h"
#include "core/util/sha256.h"

#ifndef SK_UPDATE_MANIFEST_URL
#define SK_UPDATE_MANIFEST_URL "https://storage.googleapis.com/skerrivale-releases/version.json"
#endif

namespace sk::update {

namespace {

using Path = std::filesystem::path;

constexpr std::chrono::seconds kManifestTimeout{15};
constexpr std::chrono::seconds kDownloadTimeout{600};
constexpr std::uint64_t kReserveMax = 128ull << 20;
constexpr std::size_t kWriteBatch = 4u << 20;
constexpr std::size_t kHandOver = 256u << 10;

using files::cause;
using fsutil::Fd;
using files::write_all;

std::string shown(const Path& path) { return fsutil::path_text(path); }

// The part file's bytes when it is a file of ours no longer than the artifact; its
// holder stays in held, so that the file checked is the one named the installer.
std::string read_part(const Path& part, std::uint64_t size, Fd& held) {
  Fd in = files::open_to_read(part);
  if (!in.valid()) return {};
  const std::optional<files::Identity> id = files::identity_of(in);
  if (!id || !id->regular || id->size > size) return {};
  std::string out;
  out.reserve(static_cast<std::size_t>(id->size));
  char buf[1 << 16];
  for (;;) {
    std::size_t n = 0;
    if (files::read_some(in, buf, sizeof buf, n)) return {};
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > size) return {};  // grew while read
  }
  std::swap(held, in);
  return out;
}

// The download folder and the folders above it; the folder itself is the user's alone.
Result<void> make_folder(const Path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (std::error_code made = files::make_private_folder(folder))
    return cause(fmt::format("making {}", shown(folder)), made);
  if (!std::filesystem::is_directory(folder, ec))
    return Error(fmt::format("making {}", shown(folder)), Error("not a folder"));
  return {};
}

// What the body's pieces go through, on the exchange's thread. The part file's
// writes and the hash run on a thread of their own, behind the bytes coming in.
struct Receiving {
  Path part;
  std::uint64_t size = 0;
  std::string in_hand;  // the part file's bytes, then everything received
  bool decided = false;
  Fd out;
  Fd held;  // the part file whose bytes are in hand
  std::optional<Error> failed;  // ours, in place of the client's "stopped"

  // Handed over: how much of in_hand the worker may take, and kEnd once no more comes.
  static constexpr std::uint64_t kEnd = 1ull << 63;
  std::atomic<std::uint64_t> ready{0};
  std::size_t handed = 0;  // the receiver's copy of ready's count
  // Wakes the worker for a new count. Not ready.wait(): libstdc++ 12's atomic wait can miss a
  // notify where the system has no futex (Windows), which left a download waiting for good.
  std::mutex bell_mu;
  std::condition_variable bell;
  Thread worker;
  std::mutex moving;  // held while the worker reads in_hand, and to grow it
  // The worker's own until it ended:
  std::size_t written = 0;  // how much of in_hand the part file holds
  util::Sha256 hash;        // of in_hand[0, written)
  std::atomic<bool> broke{false};
  std::optional<Error> broken;  // why the worker stopped early

  ~Receiving() { finish(); }

  Error writing_error(std::error_code code) const { return cause(fmt::format("writing {}", shown(part)), code); }

  void work() {
    for (;;) {
      std::uint64_t now = ready.load(std::memory_order_acquire);
      const std::size_t to = static_cast<std::size_t>(now & ~kEnd);
      if (to == written) {
        if (now & kEnd) return;
        std::unique_lock lock(bell_mu);
        bell.wait(lock, [&] { return ready.load(std::memory_order_acquire) != now; });
        continue;
      }
      std::lock_guard lock(moving);
      const std::string_view chunk(in_hand.data() + written, std::min(to - written, kWriteBatch));
      hash.update(chunk);
      if (std::error_code w = write_all(out, chunk)) {
        broken = writing_error(w);
        broke.store(true, std::memory_order_release);
        return;
      }
      written += chunk.size();
    }
  }

  void hand_over(bool end) {
    handed = in_hand.size();
    ready.store(handed | (end ? kEnd : 0), std::memory_order_release);
    // Taken once between the store and the wake, so a worker about to sleep sees the new count.
    { std::lock_guard lock(bell_mu); }
    bell.notify_one();
  }

  // Waits until the worker has written and hashed everything; false when it could not.
  bool finish() {
    if (!worker.joinable()) return !broke.load();
    hand_over(true);
    worker.join();
    if (broke.load()) {
      if (!failed) failed = broken;
      return false;
    }
    return true;
  }

  // The first piece (or the end of an empty body) settles resuming or starting over.
  bool decide(const account::HttpResponse& head) {
    decided = true;
    bool resume = false;
    if (!in_hand.empty() && head.status == 206) {
      if (auto range = head.header("Content-Range")) resume = content_range_start(*range) == in_hand.size();
    }
    std::error_code code;
    out = files::open_to_write(part, code);
    const std::optional<files::Identity> now = out.valid() ? files::identity_of(out) : std::nullopt;
    if (!now) {
      failed = writing_error(out.valid() ? fsutil::last_errno() : code);
      return false;
    }
    if (!now->regular) {
      failed = Error(fmt::format("writing {}", shown(part)), Error("not a file"));
      return false;
    }
    // Appended to only while it is still the file read, as long as when read.
    const std::optional<files::Identity> was = held.valid() ? files::identity_of(held) : std::nullopt;
    resume = resume && was && was->device == now->device && was->inode == now->inode && now->size == in_hand.size();
    if (resume) {
      hash.update(in_hand);
    } else {
      in_hand.clear();
      in_hand.reserve(static_cast<std::size_t>(std::min(size, kReserveMax)));
    }
    if (std::error_code placed = resume ? files::seek_to_end(out) : files::truncate_to_empty(out)) {
      failed = writing_error(placed);
      return false;
    }
    held.close();
    held = files::duplicate(out, code);
    if (!held.valid()) {
      failed = writing_error(code);
      return false;
    }
    written = handed = in_hand.size();
    ready.store(handed);
    auto started = Thread::spawn("sk-update-part", [this] { work(); });
    if (!started) {
      failed = Error(fmt::format("writing {}", shown(part)), std::move(started).error());
      return false;
    }
    worker = std::move(*started);
    return true;
  }

  bool take(const account::HttpResponse& head, std::string_view piece) {
    if (!decided && !decide(head)) return false;
    if (broke.load(std::memory_order_acquire)) return finish();
    if (piece.size() > size - in_hand.size()) {
      finish();
      out.close();
      held.close();
      std::error_code ec;
      std::filesystem::remove(part, ec);
      failed = Error::format("the download is longer than the {} bytes the manifest names", size);
      return false;
    }
    if (in_hand.capacity() - in_hand.size() < piece.size()) {
      std::lock_guard lock(moving);  // the copy moves
      in_hand.append(piece);
    } else {
      in_hand.append(piece);
    }
    // The client's pieces are small: handed over a few at a time.
    if (in_hand.size() - handed >= kHandOver) hand_over(false);
    return true;
  }
};

}  // namespace

std::string_view built_in_manifest_url() { return SK_UPDATE_MANIFEST_URL; }

ManifestAddresses manifest_url(const std::optional<std::string>& override_text) {
  if (override_text) {
    const std::string url(text::trim_white_space(*override_text));
    if (!url.empty()) {
      log::info(kTarget, "looking for updates at {}, as {} says", url, "SKERRIVALE_UPDATE_MANIFEST");
      return {url, url + ".sig"};
    }
  }
  const std::string url(built_in_manifest_url());
  return {url, url + ".sig"};
}

asio::awaitable<Result<std::string>> fetch_manifest_bytes(account::HttpClientHandle client, std::string url) {
  auto body = std::make_shared<std::string>();
  auto failed = std::make_shared<std::optional<Error>>();
  account::HttpRequest rq;
  rq.url = url;
  rq.timeout = kManifestTimeout;
  rq.on_body = [body, failed, url](const account::HttpResponse& head, std::string_view piece) {
    if (body->empty()) {
      if (auto length = head.header("Content-Length")) {
        std::uint64_t n = 0;
        const std::string_view v = text::trim_white_space(*length);
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec == std::errc() && p == v.data() + v.size() && n > kManifestMax) {
          *failed = Error::format("{} is more than a manifest", url);
          return false;
        }
      }
    }
    if (piece.size() > kManifestMax - body->size()) {
      *failed = Error::format("{} returned more than a manifest", url);
      return false;
    }
    body->append(piece);
    return true;
  };
  auto sending = client->async_send(std::move(rq));
  Result<account::HttpResponse> r = co_await std::move(sending);
  if (*failed) co_return std::move(**failed);
  if (!r) co_return std::move(r).error();
  co_return std::move(*body);
}

std::optional<Path> seen_file(std::string_view manifest_address) {
  if (manifest_address != built_in_manifest_url()) return std::nullopt;
  auto folder = config::config_dir();
  if (!folder) return std::nullopt;
  return *folder / "manifest-seen.txt";
}

Result<void> remember_manifest_date(std::string_view published, const std::optional<Path>& seen) {
  if (!seen) return {};
  const std::string_view trimmed = text::trim_white_space(published);
  const std::optional<Published> date = read_rfc3339(trimmed);
  std::optional<Published> remembered;
  {
    // A date is short; a file much longer is no date.
    if (std::optional<std::string> kept = files::read_small_file(*seen, 4096))
      remembered = read_rfc3339(text::trim_white_space(*kept));
  }
  if (!date && !remembered) return {};
  if (!date) return Error::format("the manifest says no date, and one published {} was already read here", remembered->shown);
  if (remembered) {
    if (date->instant < remembered->instant) {
      return Error::format("the manifest was published {}, before the one already read here ({}); it is not believed",
                           published, remembered->shown);
    }
    if (date->instant == remembered->instant) return {};
  }
  auto note = [&](const std::string& why) {
    log::warn(kTarget, "could not remember the manifest's date in {}: {}", shown(*seen), why);
  };
  std::error_code ec;
  if (seen->has_parent_path()) std::filesystem::create_directories(seen->parent_path(), ec);
  if (ec) {
    note(ec.message());
    return {};
  }
  // Written beside and renamed, so a cut write never leaves half a date.
  if (std::error_code replaced = files::replace_small_file(*seen, trimmed)) note(replaced.message());
  return {};
}

asio::awaitable<Result<Path>> download_installer(Path folder, Artifact artifact, account::HttpClientHandle client) {
  if (auto made = make_folder(folder); !made) co_return made.error();
  const Path file = folder / kInstallerName;
  auto rx = std::make_shared<Receiving>();
  rx->part = part_path(folder, artifact);
  rx->size = artifact.size;
  remove_stale_parts(folder, artifact);
  rx->in_hand = read_part(rx->part, artifact.size, rx->held);
  if (rx->in_hand.size() < artifact.size) {
    if (!client) client = account::account_http_client();
    account::HttpRequest rq;
    rq.url = artifact.url;
    rq.timeout = kDownloadTimeout;
    if (!rx->in_hand.empty()) rq.headers.push_back({"Range", fmt::format("bytes={}-", rx->in_hand.size())});
    rq.on_body = [rx](const account::HttpResponse& head, std::string_view piece) { return rx->take(head, piece); };
    auto sending = client->async_send(std::move(rq));
    Result<account::HttpResponse> r = co_await std::move(sending);
    // What came before a failure of the client stays for the next attempt.
    const bool kept = rx->finish();
    if (rx->failed) co_return std::move(*rx->failed);
    if (!r) co_return std::move(r).error();
    if (!kept) co_return std::move(*rx->failed);
    if (!rx->decided && (!rx->decide(*r) || !rx->finish())) co_return std::move(*rx->failed);
    if (rx->out.close() != 0) co_return rx->writing_error(fsutil::last_errno());
  }
  // Checked on the bytes in hand: hashed as they came, or here when none had to come.
  const Result<void> checked = rx->decided ? check_download(rx->in_hand.size(), rx->hash.finish_hex(), artifact)
                                           : check_download(rx->in_hand, artifact);
  if (!checked) {
    std::error_code ec;
    std::filesystem::remove(rx->part, ec);
    co_return checked.error().wrap("the download does not match the manifest");
  }
  // The checked part file becomes the installer file, its bytes written once; where
  // the file system cannot do that, the bytes in hand are written anew.
  bool named = false;
  if (rx->held.valid()) {
    auto naming = files::name_open_file(rx->held, file);
    if (!naming) co_return naming.error();
    named = *naming;
  }
  if (!named) {
    if (auto written = files::write_new_file(file, rx->in_hand, false); !written) co_return written.error();
  }
  rx->held.close();
  std::error_code ec;
  std::filesystem::remove(rx->part, ec);
  co_return file;
}

}  // namespace sk::update
