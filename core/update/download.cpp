#include "core/update/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/folders.h"
#include "core/update/files.h"
#include "core/update/installer.h"
#include "core/update/manifest.h"

#ifndef SK_UPDATE_MANIFEST_URL
#define SK_UPDATE_MANIFEST_URL "https://storage.googleapis.com/skerrivale-releases/version.json"
#endif

namespace sk::update {

namespace {

using Path = std::filesystem::path;

constexpr std::chrono::seconds kManifestTimeout{15};
constexpr std::chrono::seconds kDownloadTimeout{600};
constexpr std::uint64_t kReserveMax = 128ull << 20;

using files::errno_cause;
using files::Fd;
using files::write_all;

// The part file's bytes when it is a file of ours no longer than the artifact.
std::string read_part(const Path& part, std::uint64_t size) {
  Fd in(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<std::uint64_t>(st.st_size) > size) return {};
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > size) return {};  // grew while read
  }
  return out;
}

// The download folder and the folders above it; the folder itself is the user's alone.
Result<void> make_folder(const Path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno_cause(fmt::format("making {}", folder.string()), errno);
  if (!std::filesystem::is_directory(folder, ec)) return Error(fmt::format("making {}", folder.string()), Error("not a folder"));
  return {};
}

// What the body's pieces go through, on the exchange's thread.
struct Receiving {
  Path part;
  std::uint64_t size = 0;
  std::string in_hand;  // the part file's bytes, then everything received
  bool decided = false;
  Fd out;
  std::optional<Error> failed;  // ours, in place of the client's "stopped"

  // The first piece (or the end of an empty body) settles resuming or starting over.
  bool decide(const account::HttpResponse& head) {
    decided = true;
    bool resume = false;
    if (!in_hand.empty() && head.status == 206) {
      if (auto range = head.header("Content-Range")) resume = content_range_start(*range) == in_hand.size();
    }
    if (!resume) {
      in_hand.clear();
      in_hand.reserve(static_cast<std::size_t>(std::min(size, kReserveMax)));
    }
    out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC), 0600);
    if (out.fd < 0) {
      failed = errno_cause(fmt::format("writing {}", part.string()), errno);
      return false;
    }
    return true;
  }

  bool take(const account::HttpResponse& head, std::string_view piece) {
    if (!decided && !decide(head)) return false;
    if (piece.size() > size - in_hand.size()) {
      out.close();
      std::error_code ec;
      std::filesystem::remove(part, ec);
      failed = Error::format("the download is longer than the {} bytes the manifest names", size);
      return false;
    }
    in_hand.append(piece);
    if (!write_all(out.fd, piece)) {
      failed = errno_cause(fmt::format("writing {}", part.string()), errno);
      return false;
    }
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
    std::string kept;
    Fd in(::open(seen->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.fd >= 0) {
      char buf[512];
      ssize_t n;
      while ((n = ::read(in.fd, buf, sizeof buf)) > 0 && kept.size() < 4096) kept.append(buf, static_cast<std::size_t>(n));
      if (n == 0) remembered = read_rfc3339(text::trim_white_space(kept));
    }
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
    log::warn(kTarget, "could not remember the manifest's date in {}: {}", seen->string(), why);
  };
  std::error_code ec;
  if (seen->has_parent_path()) std::filesystem::create_directories(seen->parent_path(), ec);
  if (ec) {
    note(ec.message());
    return {};
  }
  // Written beside and renamed, so a cut write never leaves half a date.
  const Path next = Path(seen->string() + ".new");
  ::unlink(next.c_str());
  Fd out(::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0 || !write_all(out.fd, trimmed) || out.close() != 0 || ::rename(next.c_str(), seen->c_str()) != 0) {
    note(std::strerror(errno));
    ::unlink(next.c_str());
  }
  return {};
}

asio::awaitable<Result<Path>> download_installer(Path folder, Artifact artifact, account::HttpClientHandle client) {
  if (auto made = make_folder(folder); !made) co_return made.error();
  const Path file = folder / kInstallerName;
  auto rx = std::make_shared<Receiving>();
  rx->part = part_path(folder, artifact);
  rx->size = artifact.size;
  remove_stale_parts(folder, artifact);
  rx->in_hand = read_part(rx->part, artifact.size);
  if (rx->in_hand.size() < artifact.size) {
    if (!client) client = account::account_http_client();
    account::HttpRequest rq;
    rq.url = artifact.url;
    rq.timeout = kDownloadTimeout;
    if (!rx->in_hand.empty()) rq.headers.push_back({"Range", fmt::format("bytes={}-", rx->in_hand.size())});
    rq.on_body = [rx](const account::HttpResponse& head, std::string_view piece) { return rx->take(head, piece); };
    auto sending = client->async_send(std::move(rq));
    Result<account::HttpResponse> r = co_await std::move(sending);
    if (rx->failed) co_return std::move(*rx->failed);
    if (!r) co_return std::move(r).error();
    if (!rx->decided && !rx->decide(*r)) co_return std::move(*rx->failed);
    if (rx->out.close() != 0) co_return errno_cause(fmt::format("writing {}", rx->part.string()), errno);
  }
  if (auto checked = check_download(rx->in_hand, artifact); !checked) {
    std::error_code ec;
    std::filesystem::remove(rx->part, ec);
    co_return checked.error().wrap("the download does not match the manifest");
  }
  if (auto written = files::write_new_file(file, rx->in_hand, false); !written) co_return written.error();
  std::error_code ec;
  std::filesystem::remove(rx->part, ec);
  co_return file;
}

}  // namespace sk::update
