#include "platform/owner/owner.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace sk::platform {

namespace {

std::optional<std::uint32_t> hex32(std::string_view s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The table writes each 32-bit word of an address in this machine's byte order, then ":port".
bool same_endpoint(std::string_view field, const asio::ip::tcp::endpoint& e) {
  const auto colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  const auto port = hex32(field.substr(colon + 1));
  if (!port || *port != e.port()) return false;
  const std::string_view words = field.substr(0, colon);
  std::vector<std::uint8_t> bytes;
  if (e.address().is_v4()) {
    const auto b = e.address().to_v4().to_bytes();
    bytes.assign(b.begin(), b.end());
  } else {
    const auto b = e.address().to_v6().to_bytes();
    bytes.assign(b.begin(), b.end());
  }
  if (words.size() != bytes.size() * 2) return false;
  for (std::size_t w = 0; w < bytes.size() / 4; ++w) {
    const auto got = hex32(words.substr(w * 8, 8));
    std::uint32_t want = 0;
    std::memcpy(&want, bytes.data() + w * 4, 4);
    if (!got || *got != want) return false;
  }
  return true;
}

asio::ip::tcp::endpoint mapped(const asio::ip::tcp::endpoint& e) {
  if (!e.address().is_v4()) return e;
  return {asio::ip::make_address_v6(asio::ip::v4_mapped, e.address().to_v4()), e.port()};
}

std::optional<std::string> read_all(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string account_name(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return fmt::format("user id {}", uid);
}

}  // namespace

PortOwner owner_of_uid(uid_t owner, uid_t self) {
  if (owner == self) return {PortOwner::Kind::SameUser, ""};
  // Root can read and change everything this account has already: serving it gives nothing away.
  if (owner == 0) return {PortOwner::Kind::Service, ""};
  return {PortOwner::Kind::OtherPerson, account_name(owner)};
}

long long uid_in_tcp_table(std::string_view table, const asio::ip::tcp::endpoint& local,
                           const asio::ip::tcp::endpoint& remote) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string sl, loc, rem, st, queues, timer, retr, uid;
    if (!(f >> sl >> loc >> rem >> st >> queues >> timer >> retr >> uid)) continue;
    if (!same_endpoint(loc, local) || !same_endpoint(rem, remote)) continue;
    long long v = 0;
    auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), v);
    if (ec == std::errc() && end == uid.data() + uid.size()) return v;
  }
  return -1;
}

PortOwner session_user_of_port(const asio::ip::tcp::endpoint& program, const asio::ip::tcp::endpoint& proxy) {
  long long uid = -1;
  bool read_any = false;
  // A program's IPv4 connection may come from an IPv6 socket, listed with mapped addresses.
  if (program.address().is_v4()) {
    if (auto t = read_all("/proc/net/tcp")) {
      read_any = true;
      uid = uid_in_tcp_table(*t, program, proxy);
    }
  }
  if (uid < 0) {
    if (auto t = read_all("/proc/net/tcp6")) {
      read_any = true;
      uid = uid_in_tcp_table(*t, mapped(program), mapped(proxy));
    }
  }
  if (!read_any || uid < 0) return {};
  return owner_of_uid(static_cast<uid_t>(uid), ::getuid());
}

std::optional<bool> root_in_status(std::string_view status) {
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("Uid:")) continue;
    // Real, effective, saved and file-system uids: the effective one decides.
    std::istringstream fields{std::string(line.substr(4))};
    unsigned long long real = 0, effective = 0;
    if (!(fields >> real >> effective)) return std::nullopt;
    return effective == 0;
  }
  return std::nullopt;
}

Result<bool> process_owner(long long pid) {
  const std::string path = fmt::format("/proc/{}/status", pid);
  const int fd = pid > 0 ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return Error::format("could not open process {} (error {})", pid, pid > 0 ? errno : ESRCH);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  const int read_errno = errno;
  ::close(fd);
  if (n < 0) return Error("could not read whom it runs as", Error(std::strerror(read_errno)));
  const auto root = root_in_status(text);
  if (!root) return Error("could not read whom it runs as", Error("its status names no user"));
  return *root;
}

}  // namespace sk::platform
