#include "service/src/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/logging/logging.h"
#include "core/base/log.h"
#include "core/base/version.h"
#include "platform/folders/folders.h"

namespace sk::logging {

namespace {

constexpr std::string_view kTarget = "skerrivale_service::logging";

// Each run's file stops at the limit with one closing line.
struct ModeLog {
  std::mutex mu;
  int fd = -1;
  std::uint64_t written = 0;
  bool full = false;

  void write(std::string_view line) {
    std::lock_guard lock(mu);
    if (full) return;
    if (written + line.size() > kLogLimit) {
      full = true;
      write_all(kLimitLine);
      return;
    }
    written += line.size();
    write_all(line);
  }
  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

}  // namespace

Result<std::filesystem::path> open_mode_log(const std::filesystem::path& program_data, std::string_view mode) {
  SK_CHECK(platform::secure_updates_folder(program_data));
  const std::filesystem::path logs = program_data / "logs";
  SK_CHECK(platform::secure_updates_folder(logs));
  const std::filesystem::path current = logs / (std::string(mode) + ".log");
  const std::filesystem::path old = logs / (std::string(mode) + ".old.log");
  (void)::unlink(old.c_str());
  (void)::rename(current.c_str(), old.c_str());
  return current;
}

void init_logging(std::string_view mode) {
  const char* filter = std::getenv("SKERRIVALE_LOG");
  log::set_filter(filter ? filter : "info");
  log::set_layout(log::Layout::Seconds);

  auto make = [&]() -> Result<int> {
    SK_TRY(auto data, platform::program_data_folder());
    SK_TRY(auto path, open_mode_log(data, mode));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Error(fmt::format("creating {}", path.string()), Error(std::strerror(errno)));
    return fd;
  };
  auto opened = make();
  if (!opened) {
    const std::string text = "skerrivale-service: no log file: " + opened.error().to_string() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    log::set_writer(nullptr);
  } else {
    auto file = std::make_shared<ModeLog>();
    file->fd = *opened;
    log::set_writer([file](std::string_view line) { file->write(line); });
  }
  log::info(kTarget, "skerrivale-service {} ({})", kAppVersion, mode);
}

}  // namespace sk::logging
