#include "platform/autostart/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/base/log.h"

namespace sk::autostart {

namespace {

constexpr std::string_view kTarget = "skerrivale_platform::autostart";
constexpr std::size_t kEntryMax = 64 * 1024;

Error errno_cause(std::string what, int err) { return Error(std::move(what), Error(std::strerror(err))); }

// The entry as found: none when there is no file.
Result<std::optional<std::string>> read_entry(const Path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) return std::optional<std::string>();
  if (fd < 0) return errno_cause(fmt::format("reading {}", p.string()), errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error(fmt::format("reading {}", p.string()), Error("not a file"));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kEntryMax) {
      const int err = errno;
      ::close(fd);
      if (n == 0) return std::optional(std::move(text));
      if (n < 0) return errno_cause(fmt::format("reading {}", p.string()), err);
      return Error::format("reading {}: it is longer than {} bytes", p.string(), kEntryMax);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// True when the main group carries one of the two off marks.
bool marked_off(std::string_view text) {
  bool in_main = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) return true;
  }
  return false;
}

Result<void> write_entry(const Path& p, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  if (ec) return Error(fmt::format("making {}", p.parent_path().string()), Error(ec.message()));
  // Written beside and renamed over, so a half entry is never read.
  const Path part = p.string() + ".part";
  ::unlink(part.c_str());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno_cause(fmt::format("writing {}", p.string()), errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(part.c_str());
      return errno_cause(fmt::format("writing {}", p.string()), err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(part.c_str(), p.c_str()) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    return errno_cause(fmt::format("writing {}", p.string()), err);
  }
  return {};
}

}  // namespace

std::optional<Path> entry_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return Path(xdg) / "autostart" / "skerrivale.desktop";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return Path(home) / ".config" / "autostart" / "skerrivale.desktop";
  return std::nullopt;
}

std::optional<Path> program_path() {
  std::error_code ec;
  Path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

bool can_locate_program() { return program_path().has_value(); }

std::string quote_exec_argument(std::string_view arg) {
  // Inside the quotes ", `, $ and \ take a backslash; then the value's own
  // escape doubles every backslash, and % is written %%.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '\\') out += "\\\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::string> entry_text(const Path& program) {
  const std::string p = program.string();
  for (char c : p) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error::format("{} cannot stand in a login entry: it holds a control character", p);
    }
  }
  return fmt::format("[Desktop Entry]\nType=Application\nName=Skerrivale\nExec={}\nX-GNOME-Autostart-enabled=true\n",
                     quote_exec_argument(p));
}

bool is_autostart_on(const std::optional<Path>& entry) {
  if (!entry) return false;
  auto text = read_entry(*entry);
  if (!text) {
    log::warn(kTarget, "could not read the login list: {}", text.error().to_string());
    return false;
  }
  return *text && !marked_off(**text);
}

Result<void> set_autostart(bool on, const std::optional<Path>& entry, const std::optional<Path>& program) {
  if (!entry) return Error("no folder for login items: neither XDG_CONFIG_HOME nor HOME names one");
  if (!on) {
    if (::unlink(entry->c_str()) != 0 && errno != ENOENT) {
      return errno_cause(fmt::format("removing {}", entry->string()), errno);
    }
    return {};
  }
  if (!program) return Error("no path to this program", Error("/proc/self/exe cannot be read"));
  auto want = entry_text(*program);
  if (!want) return want.error();
  auto have = read_entry(*entry);
  if (have && *have && **have == *want) return {};
  return write_entry(*entry, *want);
}

}  // namespace sk::autostart
