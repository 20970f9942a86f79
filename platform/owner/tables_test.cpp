/*
 * Checks the parsing and the decision on tables and process lists built in memory, so no real
 * connection, account or Windows call is needed. Small writers lay out the bytes at the offsets
 * the parsers read. The two reading loops run against scripted answers that record each buffer
 * offered, which pins down both the sizes and the number of calls. The last test joins all the
 * steps through one set of fake calls.
 */
#include "platform/owner/tables.h"

#include <cstring>
#include <map>

#include <gtest/gtest.h>

namespace sk::platform {
namespace {

using Tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

Tcp::endpoint ep(const char* a, std::uint16_t port) { return {asio::ip::make_address(a), port}; }

// Writes the lowest byte first, the order in which the parser puts the number together again.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Ports go high byte first, unlike the other numbers in a row.
void put_port(Bytes& b, std::size_t at, std::uint16_t port) {
  b[at] = static_cast<std::uint8_t>(port >> 8);
  b[at + 1] = static_cast<std::uint8_t>(port);
}

// A table as Windows lays it out: the count, then rows.
struct Table {
  bool v6;
  // Starts as a count of zero with no rows, which is already a valid table.
  Bytes bytes = Bytes(4);
  std::uint32_t rows = 0;
  void row(const Tcp::endpoint& local, const Tcp::endpoint& remote, std::uint32_t pid, std::uint32_t scope = 0) {
    const std::size_t at = bytes.size();
    bytes.resize(at + (v6 ? kTcp6RowBytes : kTcpRowBytes));
    if (v6) {
      auto l = local.address().to_v6().to_bytes(), r = remote.address().to_v6().to_bytes();
      std::memcpy(&bytes[at], l.data(), 16);
      // The same scope is written for both ends; it stays 0 unless a test passes one.
      put32(bytes, at + 16, scope);
      put_port(bytes, at + 20, local.port());
      std::memcpy(&bytes[at + 24], r.data(), 16);
      put32(bytes, at + 40, scope);
      put_port(bytes, at + 44, remote.port());
      put32(bytes, at + 48, 5);
      put32(bytes, at + 52, pid);
    } else {
      put32(bytes, at, 5);  // ESTABLISHED
      auto l = local.address().to_v4().to_bytes(), r = remote.address().to_v4().to_bytes();
      std::memcpy(&bytes[at + 4], l.data(), 4);
      put_port(bytes, at + 8, local.port());
      std::memcpy(&bytes[at + 12], r.data(), 4);
      put_port(bytes, at + 16, remote.port());
      put32(bytes, at + 20, pid);
    }
    // The count is brought up to date with each row, so a test that wants a false count must
    // overwrite it after the last row.
    put32(bytes, 0, ++rows);
  }
};

TEST(TcpTableRows, ReadsBothFamiliesAndFindsTheRowOfBothEnds) {
  Table four{false};
  // The proxy's own end of the connection that the next row shows from the program's side. A
  // search that ignored direction would return 10 here instead of 42.
  four.row(ep("127.0.0.1", 1080), ep("127.0.0.1", 50001), 10);
  four.row(ep("127.0.0.1", 50001), ep("127.0.0.1", 1080), 42);
  four.row(ep("127.0.0.1", 50002), ep("127.0.0.1", 1080), 43);
  const auto rows = tcp_table_rows(four.bytes, false);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].local, ep("127.0.0.1", 50001));
  EXPECT_EQ(rows[1].remote, ep("127.0.0.1", 1080));
  EXPECT_EQ(row_owner(rows, ep("127.0.0.1", 50001), ep("127.0.0.1", 1080)), 42u);
  // The program's end as an IPv4-mapped address is its IPv4 one.
  EXPECT_EQ(row_owner(rows, ep("::ffff:127.0.0.1", 50002), ep("127.0.0.1", 1080)), 43u);
  // No row has this port, so the search must return nothing and not the nearest row.
  EXPECT_EQ(row_owner(rows, ep("127.0.0.1", 50003), ep("127.0.0.1", 1080)), std::nullopt);

  Table six{true};
  six.row(ep("::1", 50010), ep("::1", 1080), 77);
  const auto rows6 = tcp_table_rows(six.bytes, true);
  ASSERT_EQ(rows6.size(), 1u);
  EXPECT_EQ(row_owner(rows6, ep("::1", 50010), ep("::1", 1080)), 77u);
}

TEST(TcpTableRows, ACountBeyondTheBytesTakesOnlyWholeRows) {
  Table four{false};
  four.row(ep("127.0.0.1", 1), ep("127.0.0.1", 2), 1);
  four.row(ep("127.0.0.1", 3), ep("127.0.0.1", 4), 2);
  put32(four.bytes, 0, 1000);
  // The table shrinks from 4 + 2 * 24 = 52 bytes to 51. Of the 47 bytes after the count, one whole
  // row of 24 can be used.
  four.bytes.resize(four.bytes.size() - 1);  // the second row cut short
  EXPECT_EQ(tcp_table_rows(four.bytes, false).size(), 1u);
  // Two bytes cannot hold the count itself, so nothing is read from them.
  EXPECT_TRUE(tcp_table_rows(Bytes{1, 0}, false).empty());
  EXPECT_TRUE(tcp_table_rows(Bytes{}, true).empty());
}

// Entries of 300 bytes with the fields where the x64 structure keeps them.
Bytes process_list(std::initializer_list<ProcessSession> entries, std::size_t spare = 0) {
  // Longer than the 256 bytes the parser wants from an entry's start, so the last entry is read
  // even without spare bytes.
  constexpr std::size_t kEntry = 300;
  Bytes b(entries.size() * kEntry + spare);
  std::size_t at = 0, i = 0;
  for (const auto& e : entries) {
    // Each entry holds the distance to the next one; 0 in the last ends the walk.
    put32(b, at, ++i == entries.size() ? 0 : kEntry);
    put32(b, at + 0x50, static_cast<std::uint32_t>(e.pid));
    // The upper half of the 64-bit id. For 0x1'0000'0002 the lower half is 2 and this one is 1, so
    // a parser reading 32 bits would see process 2.
    put32(b, at + 0x54, static_cast<std::uint32_t>(e.pid >> 32));
    put32(b, at + 0x64, e.session);
    at += kEntry;
  }
  return b;
}

TEST(ProcessSessions, WalksByTheOffsetsAndStopsShortOfTheEnd) {
  const Bytes three = process_list({{4, 0}, {1000, 1}, {0x1'0000'0002, 3}});
  EXPECT_EQ(process_sessions(three),
            (std::vector<ProcessSession>{{4, 0}, {1000, 1}, {0x1'0000'0002, 3}}));
  // An offset that points near the end: the entry there is not read.
  Bytes pointing = process_list({{4, 0}});
  // The second entry would start at 300 and need bytes up to 556, but the list ends at 500.
  pointing.resize(300 + 200);
  put32(pointing, 0, 300);
  EXPECT_EQ(process_sessions(pointing), (std::vector<ProcessSession>{{4, 0}}));
  EXPECT_TRUE(process_sessions(Bytes(100)).empty());
}

TEST(SessionAccount, DomainAndUserOrTheUserAlone) {
  EXPECT_EQ(session_account("ann", "OFFICE"), "OFFICE\\ann");
  EXPECT_EQ(session_account("ann", ""), "ann");
  EXPECT_EQ(session_account("ann", std::nullopt), "ann");
  // A domain without a user names nobody, so the result is none and not the domain alone.
  EXPECT_EQ(session_account("", "OFFICE"), std::nullopt);
  EXPECT_EQ(session_account(std::nullopt, "OFFICE"), std::nullopt);
}

TEST(SessionDecision, FromOwnProcessToAnotherPersonsSession) {
  // Pid 0 is the idle process of session 0, listed as such.
  const std::vector<ProcessSession> list = {{0, 0}, {100, 1}, {200, 1}, {300, 0}, {400, 2}, {500, 3}, {600, 4}};
  // Session 3 is left out on purpose, so its account cannot be told. Session 2 has the account of
  // session 1 in other letter case.
  std::map<std::uint32_t, std::string> accounts = {{1, "OFFICE\\ann"}, {2, "office\\ANN"}, {4, "OFFICE\\bob"}};
  auto account_of = [&](std::uint32_t s) -> std::optional<std::string> {
    auto it = accounts.find(s);
    return it == accounts.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  int reads = 0;
  auto read = [&] {
    ++reads;
    return list;
  };
  using K = PortOwner::Kind;
  // This process is 100, in session 1. Owner 0 is in the list under session 0, so without its own
  // rule it would come out as a service.
  struct Case {
    std::uint64_t owner;
    K kind;
    const char* name;
  } cases[] = {
      {100, K::SameUser, ""},                                        // this very program
      {200, K::SameUser, ""},                                        // its session
      {300, K::Service, ""},                                         // session 0
      {400, K::SameUser, ""},                                        // the same account, cased otherwise
      {500, K::OtherPerson, "whoever is signed in to session 3"},    // an account not told
      {600, K::OtherPerson, "OFFICE\\bob"},
      {700, K::Unknown, ""},                                         // not in the list
      {0, K::Unknown, ""},                                           // a row that names no process
  };
  for (const auto& c : cases) {
    const PortOwner got = session_decision(100, c.owner, read, account_of);
    EXPECT_EQ(got.kind, c.kind) << c.owner;
    EXPECT_EQ(got.name, c.name) << c.owner;
  }
  // The cases above have read the list already, so the count starts again for this one call.
  reads = 0;
  (void)session_decision(100, 100, read, account_of);
  EXPECT_EQ(reads, 0) << "its own connection is told without the process list";
  // This process missing from the list: nothing can be compared.
  EXPECT_EQ(session_decision(999, 200, read, account_of).kind, K::Unknown);
}

TEST(ReadTcpTable, AsksTheSizeThenReadsAtMostThreeTimes) {
  // Each case is a script with one answer and one size per call. In the second, 101 gives a buffer
  // of 104 + 1024 = 1128, which is refused with 300, and the next try offers 1324. The third is
  // refused three times; its last size, 40, is never used.
  struct Case {
    std::vector<std::uint32_t> answers;  // the first to the size question
    std::vector<std::uint32_t> sizes;    // the size each answer reports
    bool read;
    std::vector<std::size_t> buffers;    // the buffer sizes offered
  } cases[] = {
      {{122, 0}, {100, 100}, true, {1124}},
      {{122, 122, 0}, {101, 300, 0}, true, {1128, 1324}},
      {{122, 122, 122, 122}, {10, 20, 30, 40}, false, {1036, 1044, 1056}},
      {{0}, {0}, false, {}},  // no size question answered as asked
      {{122, 87}, {10, 10}, false, {1036}},
  };
  for (const auto& c : cases) {
    std::size_t at = 0;
    std::vector<std::size_t> offered;
    auto got = read_tcp_table([&](std::uint8_t* buffer, std::uint32_t& size) -> std::uint32_t {
      // The call without a buffer is the size question and is not counted as a read.
      if (buffer) offered.push_back(size);
      const std::size_t i = at++;
      // at() throws when the script has run out, so a call too many fails the test.
      size = c.sizes.at(i);
      return c.answers.at(i);
    });
    EXPECT_EQ(got.has_value(), c.read) << at;
    EXPECT_EQ(offered, c.buffers);
  }
}

TEST(ReadProcessList, GrowsOnMismatchAndGivesUpAfterSixCalls) {
  constexpr std::uint32_t kMismatch = 0xC0000004, kDenied = 0xC0000022;
  // The last case has seven statuses for six permitted calls. A seventh call would thus find an
  // answer and show up in the count instead of throwing.
  struct Case {
    std::vector<std::uint32_t> statuses;
    std::size_t size;  // of the list given back; 0 for none
    std::vector<std::size_t> buffers;
  } cases[] = {
      {{0}, 512 * 1024, {512 * 1024}},
      {{kMismatch, 0}, 700'008 + 65'536, {512 * 1024, 700'008 + 65'536}},
      {{kDenied}, 0, {512 * 1024}},
      {std::vector<std::uint32_t>(7, kMismatch), 0, {}},  // counted below
  };
  for (auto& c : cases) {
    std::size_t at = 0;
    std::vector<std::size_t> offered;
    const auto list = read_process_list([&](std::span<std::uint8_t> buffer, std::uint32_t& needed) {
      offered.push_back(buffer.size());
      // Not a multiple of 8, so the rounding up to 700008 shows in the next buffer's size.
      needed = 700'001;
      return c.statuses.at(at++);
    });
    EXPECT_EQ(list.size(), c.size);
    if (c.statuses.size() == 7) {
      EXPECT_EQ(offered.size(), 6u) << "six calls at the most";
    } else {
      EXPECT_EQ(offered, c.buffers);
    }
  }
}

TEST(SessionUserOfPortOnWindows, FromTheTableOfTheProgramsFamilyToTheSessions) {
  Table four{false}, six{true};
  four.row(ep("127.0.0.1", 50001), ep("127.0.0.1", 1080), 200);
  six.row(ep("::1", 50002), ep("::1", 1080), 300);
  std::vector<bool> asked_v6;
  int lists = 0;
  OwnerCalls calls;
  calls.own_pid = 100;
  // Acts as the system does: without a buffer, or with one too small, it reports the size needed
  // and fails. Only a completed read is recorded, so asked_v6 gets one entry for each table read.
  calls.tcp_table = [&](bool v6, std::uint8_t* buffer, std::uint32_t& size) -> std::uint32_t {
    const Bytes& t = v6 ? six.bytes : four.bytes;
    if (!buffer || size < t.size()) {
      size = static_cast<std::uint32_t>(t.size());
      return kErrorInsufficientBuffer;
    }
    asked_v6.push_back(v6);
    std::memcpy(buffer, t.data(), t.size());
    return 0;
  };
  calls.process_list = [&](std::span<std::uint8_t> buffer, std::uint32_t&) -> std::uint32_t {
    ++lists;
    // This process is in session 1, the IPv4 owner in session 0 and the IPv6 owner in session 2,
    // so the two lookups take different branches.
    const Bytes l = process_list({{100, 1}, {200, 0}, {300, 2}});
    std::memcpy(buffer.data(), l.data(), l.size());
    return 0;
  };
  calls.account_of = [](std::uint32_t s) -> std::optional<std::string> {
    // Session 1 has no account here, so bob cannot be matched with this process's user and is
    // named as another person.
    return s == 2 ? std::optional<std::string>("bob") : std::nullopt;
  };
  EXPECT_EQ(session_user_of_port(calls, ep("127.0.0.1", 50001), ep("127.0.0.1", 1080)).kind, PortOwner::Kind::Service);
  const PortOwner bob = session_user_of_port(calls, ep("::1", 50002), ep("::1", 1080));
  EXPECT_EQ(bob.kind, PortOwner::Kind::OtherPerson);
  EXPECT_EQ(bob.name, "bob");
  EXPECT_EQ(asked_v6, (std::vector<bool>{false, true}));
  // Port 50009 is in neither table, so the lookup must end before the process list is asked for.
  lists = 0;
  EXPECT_EQ(session_user_of_port(calls, ep("127.0.0.1", 50009), ep("127.0.0.1", 1080)).kind, PortOwner::Kind::Unknown);
  EXPECT_EQ(lists, 0) << "no row, no process list";
}

}  // namespace
}  // namespace sk::platform
