#pragma once
// The Windows answer about a local connection's owner, as rules over what Windows
// hands back: the TCP table with owning processes, the process list with session
// ids, and the accounts signed in to sessions. The Windows adapter reads them and
// passes the bytes and answers here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "platform/api/port_owner.h"

namespace sk::platform {

// One row of GetExtendedTcpTable's TCP_TABLE_OWNER_PID_CONNECTIONS.
struct TcpRow {
  asio::ip::tcp::endpoint local, remote;
  std::uint32_t pid = 0;
};
inline constexpr std::size_t kTcpRowBytes = 24;   // MIB_TCPROW_OWNER_PID
inline constexpr std::size_t kTcp6RowBytes = 56;  // MIB_TCP6ROW_OWNER_PID

// The rows of a table as read: its count, then as many rows as it says and the bytes hold.
std::vector<TcpRow> tcp_table_rows(std::span<const std::uint8_t> table, bool v6);
// The owning process of the first row from `program` to `proxy`; an IPv4-mapped
// address counts as its IPv4 one.
std::optional<std::uint32_t> row_owner(std::span<const TcpRow> rows, const asio::ip::tcp::endpoint& program,
                                       const asio::ip::tcp::endpoint& proxy);

struct ProcessSession {
  std::uint64_t pid = 0;
  std::uint32_t session = 0;
  friend bool operator==(const ProcessSession&, const ProcessSession&) = default;
};
// Where SYSTEM_PROCESS_INFORMATION keeps the two fields (offsetof in the adapter).
struct ProcessEntryLayout {
  std::size_t pid_offset = 0x50;
  std::size_t session_offset = 0x64;
};
// The entries of NtQuerySystemInformation's process list, walked by their next-entry
// offsets; the walk ends at an offset of 0 or where 256 bytes past the next start
// would leave the buffer.
std::vector<ProcessSession> process_sessions(std::span<const std::uint8_t> list, const ProcessEntryLayout& layout = {});

// The account of a session from WTS's two answers: "domain\user", the user alone, or none.
std::optional<std::string> session_account(const std::optional<std::string>& user,
                                           const std::optional<std::string>& domain);

// The steps after the row decided: this process's own connection (the process list
// is not read then), unknown for a row naming pid 0, the same session, session 0,
// or the two sessions' accounts
// compared without regard to ASCII case.
using SessionAccount = std::function<std::optional<std::string>(std::uint32_t session)>;
using ProcessList = std::function<std::vector<ProcessSession>()>;
PortOwner session_decision(std::uint64_t own_pid, std::uint64_t owner_pid, const ProcessList& read_processes,
                           const SessionAccount& account_of);

// GetExtendedTcpTable's read: asked with no buffer for the size, then into a zeroed
// buffer of that size rounded up to 4 plus 1024 bytes, again while it asks for more;
// three reads at most. None on any other answer.
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
using TcpTableCall = std::function<std::uint32_t(std::uint8_t* buffer, std::uint32_t& size)>;
std::optional<std::vector<std::uint8_t>> read_tcp_table(const TcpTableCall& call);

// NtQuerySystemInformation's process list: 512 KiB first, then the length it reports
// rounded up to 8 plus 64 KiB; six calls at most. Empty on a failing status.
inline constexpr std::uint32_t kStatusInfoLengthMismatch = 0xC0000004;
using ProcessListCall = std::function<std::uint32_t(std::span<std::uint8_t> buffer, std::uint32_t& needed)>;
std::vector<std::uint8_t> read_process_list(const ProcessListCall& call);

// What the Windows adapter hands over to answer about one connection.
struct OwnerCalls {
  std::function<std::uint32_t(bool v6, std::uint8_t* buffer, std::uint32_t& size)> tcp_table;
  ProcessListCall process_list;
  SessionAccount account_of;
  std::uint64_t own_pid = 0;
  ProcessEntryLayout layout;
};
// The whole answer: the table of the program's address family, its row, then the sessions.
PortOwner session_user_of_port(const OwnerCalls& calls, const asio::ip::tcp::endpoint& program,
                               const asio::ip::tcp::endpoint& proxy);

}  // namespace sk::platform
