/*
 * Finds who owns the program's end of a local connection by parsing raw Windows answers.
 * session_user_of_port reads the TCP table of one address family, picks the row that matches both
 * ends, and hands its process id to session_decision, which compares sessions and then accounts.
 * System calls come in as functions, so the code here handles only bytes and answers. A failed
 * read, an absent row or an unlisted process ends as the default PortOwner, not as a guess.
 */
#include "platform/owner/tables.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/text.h"
#include "platform/windows/base/helpers.h"

namespace sk::platform {

namespace {

// Built byte by byte, so `at` needs no alignment. The range is not checked here: callers make sure
// that four bytes from `at` exist.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t{le32(b, at)} | std::uint64_t{le32(b, at + 4)} << 32;
}

// The table keeps a port in network order in the low half of its DWORD.
std::uint16_t port_at(std::span<const std::uint8_t> b, std::size_t at) {
  // The high byte comes first: bytes 0x04 0x38 give 0x0438, port 1080.
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

asio::ip::address v4_at(std::span<const std::uint8_t> b, std::size_t at) {
  return asio::ip::address_v4({b[at], b[at + 1], b[at + 2], b[at + 3]});
}

asio::ip::address v6_at(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t scope) {
  asio::ip::address_v6::bytes_type bytes;
  std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), bytes.begin());
  return asio::ip::address_v6(bytes, scope);
}

}  // namespace

std::vector<TcpRow> tcp_table_rows(std::span<const std::uint8_t> table, bool v6) {
  std::vector<TcpRow> rows;
  if (table.size() < 4) return rows;
  const std::size_t width = v6 ? kTcp6RowBytes : kTcpRowBytes;
  // The smaller of the claimed count and the whole rows present, so a wrong count cannot lead past
  // the end. With 51 bytes and a count of 1000, (51 - 4) / 24 leaves one IPv4 row.
  const std::size_t count = std::min<std::size_t>(le32(table, 0), (table.size() - 4) / width);
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto r = table.subspan(4 + i * width, width);
    TcpRow row;
    if (v6) {
      // Each end is 24 bytes: address, scope at 16, port at 20. The remote end repeats this from
      // 24, and the process id follows the state at 52.
      row.local = {v6_at(r, 0, le32(r, 16)), port_at(r, 20)};
      row.remote = {v6_at(r, 24, le32(r, 40)), port_at(r, 44)};
      row.pid = le32(r, 52);
    } else {
      // The state fills the first four bytes of an IPv4 row and is skipped.
      row.local = {v4_at(r, 4), port_at(r, 8)};
      row.remote = {v4_at(r, 12), port_at(r, 16)};
      row.pid = le32(r, 20);
    }
    rows.push_back(row);
  }
  return rows;
}

std::optional<std::uint32_t> row_owner(std::span<const TcpRow> rows, const asio::ip::tcp::endpoint& program,
                                       const asio::ip::tcp::endpoint& proxy) {
  for (const TcpRow& r : rows) {
    // A connection within one computer has a row for each end. Matching the program as local and
    // the proxy as remote picks the program's row, not the proxy's own.
    if (windows::same_socket_addr(r.local.address(), r.local.port(), program.address(), program.port()) &&
        windows::same_socket_addr(r.remote.address(), r.remote.port(), proxy.address(), proxy.port()))
      return r.pid;
  }
  return std::nullopt;
}

std::vector<ProcessSession> process_sessions(std::span<const std::uint8_t> list, const ProcessEntryLayout& layout) {
  constexpr std::size_t kEntryReach = 256;
  std::vector<ProcessSession> out;
  // Both fields must lie within the 256 bytes that the loop checks for, or its reads could pass
  // the end of the list.
  if (std::max(layout.pid_offset + 8, layout.session_offset + 4) > kEntryReach) return out;
  std::size_t at = 0;
  while (at + kEntryReach <= list.size()) {
    out.push_back({le64(list, at + layout.pid_offset), le32(list, at + layout.session_offset)});
    const std::uint32_t next = le32(list, at);
    if (next == 0) break;
    // The offset counts from the current entry, not from the start of the list. It is nonzero
    // here, so the walk moves forward and ends.
    at += next;
  }
  return out;
}

std::optional<std::string> session_account(const std::optional<std::string>& user,
                                           const std::optional<std::string>& domain) {
  if (!user || user->empty()) return std::nullopt;
  if (!domain || domain->empty()) return *user;
  return fmt::format("{}\\{}", *domain, *user);
}

PortOwner session_decision(std::uint64_t own_pid, std::uint64_t owner_pid, const ProcessList& read_processes,
                           const SessionAccount& account_of) {
  // The cheapest answer comes first: the process list is read only when the owner is some other
  // process.
  if (owner_pid == own_pid) return {PortOwner::Kind::SameUser, ""};
  // A row without an owning process (wine gives every row pid 0) must not pass for
  // the idle process of session 0, the system's own.
  if (owner_pid == 0) return {};
  const std::vector<ProcessSession> processes = read_processes();
  auto session_of = [&](std::uint64_t pid) -> std::optional<std::uint32_t> {
    for (const auto& p : processes)
      if (p.pid == pid) return p.session;
    return std::nullopt;
  };
  const auto own = session_of(own_pid), owner = session_of(owner_pid);
  // Either process may be absent from the list, for example when it ended after the table was
  // read.
  if (!own || !owner) return {};
  // Tested before session 0, so when this process itself runs there, its neighbours count as the
  // same user and not as a service.
  if (*own == *owner) return {PortOwner::Kind::SameUser, ""};
  if (*owner == 0) return {PortOwner::Kind::Service, ""};
  const auto theirs = account_of(*owner);
  if (!theirs) return {PortOwner::Kind::OtherPerson, fmt::format("whoever is signed in to session {}", *owner)};
  const auto ours = account_of(*own);
  // If this session's own account is not told, nothing can show the two to be equal, and the owner
  // stays another person.
  if (ours && text::equal_ascii_case(*ours, *theirs)) return {PortOwner::Kind::SameUser, ""};
  return {PortOwner::Kind::OtherPerson, *theirs};
}

std::optional<std::vector<std::uint8_t>> read_tcp_table(const TcpTableCall& call) {
  std::uint32_t size = 0;
  if (call(nullptr, size) != kErrorInsufficientBuffer) return std::nullopt;
  for (int read = 0; read < 3; ++read) {
    // The spare bytes leave room for connections opened between the two calls. A reported size of
    // 101 becomes 104 + 1024 = 1128.
    std::vector<std::uint8_t> buffer((std::size_t{size} + 3) / 4 * 4 + 1024);
    size = static_cast<std::uint32_t>(buffer.size());
    const std::uint32_t code = call(buffer.data(), size);
    // Returned at its full size, unused tail included; the count at the front tells the parser
    // where the rows end.
    if (code == 0) return buffer;
    if (code != kErrorInsufficientBuffer) return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> read_process_list(const ProcessListCall& call) {
  std::vector<std::uint8_t> buffer(512 * 1024);
  for (int calls = 0; calls < 6; ++calls) {
    std::uint32_t needed = 0;
    const std::uint32_t status = call(buffer, needed);
    // A status with its top bit set is negative as a signed number and means failure; the others
    // count as success.
    if (static_cast<std::int32_t>(status) >= 0) return buffer;
    if (status != kStatusInfoLengthMismatch) break;
    // A reported length of 700001 becomes 700008 + 65536, with room for processes started
    // meanwhile.
    buffer.assign((std::size_t{needed} + 7) / 8 * 8 + 64 * 1024, 0);
  }
  return {};
}

PortOwner session_user_of_port(const OwnerCalls& calls, const asio::ip::tcp::endpoint& program,
                               const asio::ip::tcp::endpoint& proxy) {
  const bool v6 = program.address().is_v6();
  const auto table = read_tcp_table(
      [&](std::uint8_t* buffer, std::uint32_t& size) { return calls.tcp_table(v6, buffer, size); });
  if (!table) return {};
  const std::vector<TcpRow> rows = tcp_table_rows(*table, v6);
  const auto owner = row_owner(rows, program, proxy);
  if (!owner) return {};
  // The process list is passed as a function, so it is read only if session_decision gets as far
  // as needing it.
  return session_decision(
      calls.own_pid, *owner, [&] { return process_sessions(read_process_list(calls.process_list), calls.layout); },
      calls.account_of);
}

}  // namespace sk::platform
