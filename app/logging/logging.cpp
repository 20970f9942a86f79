#include "app/logging/logging.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/logging/log_sink.h"
#include "core/base/kept.h"
#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/config/folders/folders.h"

namespace sk::logging {

std::atomic<bool> detailed_log_this_run{false};

namespace {

std::mutex g_mu;
Kept<std::shared_ptr<LogFile>> g_file;  // guarded by g_mu
bool g_installed = false;         // guarded by g_mu

constexpr const char* kPackageTargets[] = {
    "skerrivale::gui::frame", "skerrivale::gui::opengl",          "skerrivale::gui::sdl",
    "skerrivale_core::quic",  "skerrivale_core::quic::transport", "skerrivale_core::netwatch",
    "skerrivale_core::portmap", "skerrivale_core::dns",           "skerrivale_core::trace",
};

// The level of a finished line, "[<24-character time> LEVEL target] ...", coloured.
std::string coloured(std::string_view line) {
  constexpr std::size_t kAt = 26, kWidth = 5;
  if (line.size() < kAt + kWidth || line[kAt - 1] != ' ') return std::string(line);
  std::string_view level = line.substr(kAt, kWidth);
  const char* code = level.starts_with("ERROR") ? "\x1b[31m"
                     : level.starts_with("WARN") ? "\x1b[33m"
                     : level.starts_with("INFO") ? "\x1b[32m"
                                                 : "\x1b[34m";
  std::string out(line.substr(0, kAt));
  out += code;
  out += level;
  out += "\x1b[0m";
  out += line.substr(kAt + kWidth);
  return out;
}

bool g_colour = false;

}  // namespace

std::string builtin_filter() {
  std::string f = "info";
  for (const char* t : kPackageTargets) {
    f += ',';
    f += t;
    f += "=warn";
  }
  return f;
}

std::string detailed_filter() {
  return builtin_filter() + ",skerrivale=debug,skerrivale_core=debug,skerrivale_platform=debug";
}

bool colour_wanted(const char* style, bool terminal) {
  if (!style) return false;
  const std::string_view s(style);
  return s == "always" || (s == "auto" && terminal);
}

Result<std::pair<std::filesystem::path, fsutil::Fd>> open_log_file(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fsutil::system_error(ec);
  auto path = folder / kLogName;
  std::error_code code;
  fsutil::Fd fd = sink::open_appending(path, code);
  if (!fd.valid()) return fsutil::system_error(code);
  return std::make_pair(path, std::move(fd));
}

void log_file_write(LogFile* file, std::string_view line) {
  if (g_colour) {
    sink::write_stderr(coloured(line));
  } else {
    sink::write_stderr(line);
  }
  if (!file) return;
  std::lock_guard lock(file->mu);
  if (file->written >= kLogLimit || !file->fd.valid()) return;
  if (!sink::write_all(file->fd, line)) return;
  file->written += line.size();
  if (file->written >= kLogLimit) sink::write_all(file->fd, kLimitLine);
}

void init_logger(std::string_view default_filter, std::shared_ptr<LogFile> file) {
  {
    std::lock_guard lock(g_mu);
    if (g_installed) throw std::logic_error("the logger was installed twice");
    g_installed = true;
    *g_file = file;
  }
  const char* env = std::getenv("SKERRIVALE_LOG");
  log::set_filter(env ? std::string_view(env) : default_filter);
  const char* style = std::getenv("SKERRIVALE_LOG_STYLE");
  g_colour = colour_wanted(style, style && std::string_view(style) == "auto" && sink::stderr_takes_colour());
  log::set_writer([file](std::string_view line) { log_file_write(file.get(), line); });
  panic::install_hook([](std::string_view description, const auto& next) {
    log::error("skerrivale::logging", "thread '{}' panicked: {}", current_thread_name(), description);
    next(description);
  });
}

std::shared_ptr<LogFile> current_log_file() {
  std::lock_guard lock(g_mu);
  return *g_file;
}

void rotate_log() {
  auto file = current_log_file();
  auto cache = config::cache_dir();
  if (!file || !cache) return;
  std::lock_guard lock(file->mu);
  sink::rename_replacing(*cache / kLogName, *cache / kPreviousLogName);
  auto fresh = open_log_file(*cache);
  if (!fresh) return;  // goes on in the file it had, under its new name
  file->path = fresh->first;
  file->fd = std::move(fresh->second);
  file->written = 0;
}

void reset_for_tests() {
  std::lock_guard lock(g_mu);
  g_installed = false;
  g_file->reset();
  log::set_writer(nullptr);
  panic::reset_hooks_for_tests();
}

}  // namespace sk::logging
