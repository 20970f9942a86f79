/*
 * Checks the announcement from both ends: the exact bytes written and the sightings read back from
 * hand-made text. Most reading tests build their JSON with announce, which pastes its arguments in
 * unescaped, and compare the address texts that sighted returns. A refused announcement and one
 * without a usable address look the same there, as both give an empty list.
 */
#include "core/nearby/announcement.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace sk::nearby {
namespace {

using Endpoint = asio::ip::udp::endpoint;

// Takes a bare IP; make_address throws on a malformed one, so a typo here ends the test.
Endpoint at(const char* ip, std::uint16_t port) { return Endpoint(asio::ip::make_address(ip), port); }

// A key's text form: the curve's base point.
const std::string kId = "5866666666666666666666666666666666666666666666666666666666666666";

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// addrs and version go in as raw JSON, which lets a test pass "\"4\"" to get a string where a
// number belongs.
std::string announce(std::string_view addrs, std::string_view id = kId, std::string_view version = "4") {
  return fmt::format(R"({{"skerrivale":{},"id":"{}","name":"Desk","addrs":[{}]}})", version, id, addrs);
}

std::vector<std::string> sighted(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& d : read_announcement(bytes(text))) out.push_back(address_text(d.addr));
  return out;
}

TEST(WriteAnnouncement, TheExactBytes) {
  // The writer does not check the id: "abc" is written as it stands, though read_announcement
  // would refuse it.
  const auto out = write_announcement("abc", "Desk", {at("192.168.1.20", 51234), at("fe80::1", 51234)});
  EXPECT_EQ(std::string(out.begin(), out.end()),
            R"({"skerrivale":4,"id":"abc","name":"Desk","addrs":["192.168.1.20:51234","[fe80::1]:51234"]})");
  auto scoped = asio::ip::make_address_v6("fe80::2");
  scoped.scope_id(3);
  EXPECT_EQ(address_text(Endpoint(scoped, 7)), "[fe80::2%3]:7");
  // The expected text is a raw string, so its \n is a backslash and an n: the JSON escape for the
  // real newline in the name.
  const auto quoted = write_announcement("a\"b", "x\\y\n", {});
  EXPECT_EQ(std::string(quoted.begin(), quoted.end()), R"({"skerrivale":4,"id":"a\"b","name":"x\\y\n","addrs":[]})");
}

// A long name with eight IPv6 addresses would be refused by every reader: addresses go from the
// end until it fits, and it is read back with those that were kept.
TEST(WriteAnnouncement, LeavesAddressesOffTheEndUntilItFits) {
  // With this id and name, n of these addresses take 172 + 47n bytes: seven make 501 and fit,
  // eight make 548 and do not.
  std::vector<Endpoint> addrs;
  for (int i = 1; i <= 8; ++i)
    addrs.push_back(at(fmt::format("fd12:3456:789a:bcde:1234:5678:9abc:{:04x}", i).c_str(), 50000));
  const std::string name(64, 'n');
  const auto out = write_announcement(kId, name, addrs);
  ASSERT_LE(out.size(), kMaxAnnouncement);
  const auto seen = read_announcement(out);
  ASSERT_FALSE(seen.empty());
  // Shows that something was left off, and keeps the range for more, which goes one past the
  // addresses seen, inside addrs.
  ASSERT_LT(seen.size(), addrs.size());
  // Reading sorts the addresses; these were made in ascending order, so position i still matches.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].addr, addrs[i]);
  // One address more would not have fitted.
  std::vector<Endpoint> more(addrs.begin(), addrs.begin() + static_cast<std::ptrdiff_t>(seen.size()) + 1);
  // Put together by hand, not by write_announcement, which would drop the extra address again.
  std::string full = fmt::format(R"({{"skerrivale":4,"id":"{}","name":"{}","addrs":[)", kId, name);
  for (std::size_t i = 0; i < more.size(); ++i) full += fmt::format("{}\"{}\"", i ? "," : "", address_text(more[i]));
  full += "]}";
  EXPECT_GT(full.size(), kMaxAnnouncement);
}

TEST(ReadAnnouncement, ASightingPerUsableAddress) {
  const auto seen = read_announcement(bytes(announce(R"("192.168.1.20:51234","[fe80::1]:51234")")));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (net::Discovered{kId, "Desk", at("192.168.1.20", 51234), 4, std::string()}));
  EXPECT_EQ(seen[1].addr, at("fe80::1", 51234));
  // The array form, members in another order, unknown members and white space read alike.
  const std::string array = fmt::format(R"( [ 4 , "{}" , "Desk" , ["192.168.1.20:51234", "[fe80::1]:51234"] ] )", kId);
  EXPECT_EQ(read_announcement(bytes(array)), seen);
  // The addresses are swapped as well, yet the result equals seen because sightings come back
  // sorted, IPv4 first.
  const std::string reordered =
      fmt::format(R"({{"addrs":["[fe80::1]:51234","192.168.1.20:51234"],"more":{{"x":[1]}},"name":"Desk",)"
                  R"("id":"{}","skerrivale":4}})",
                  kId);
  EXPECT_EQ(read_announcement(bytes(reordered)), seen);
}

TEST(ReadAnnouncement, BadBeaconsGiveNoSighting) {
  const std::string good = announce(R"("10.0.0.2:5000")");
  // The base text must be readable, or the refusals below would prove nothing about the change
  // each makes to it.
  ASSERT_EQ(sighted(good).size(), 1u);
  struct Case {
    const char* what;
    std::string text;
  };
  auto sized = [&](std::size_t n) {  // a valid announcement padded to n bytes
    std::string s = announce(R"("10.0.0.2:5000")");
    const std::string head = R"({"p":")";
    // The result is head, fill, two characters and s without its brace. Here s has 128 bytes and
    // head 6, so n = 512 needs a fill of 377. An n below 135 would wrap round, as the sum is
    // unsigned.
    const std::size_t fill = n + 1 - s.size() - head.size() - 2;  // the opening brace is shared
    return head + std::string(fill, 'p') + "\"," + s.substr(1);
  };
  ASSERT_EQ(sized(512).size(), 512u);
  EXPECT_EQ(sighted(sized(512)).size(), 1u) << "512 bytes is still read";
  // 65540 is 65536 + 4, so a version cut down to 16 bits would pass as 4. The entries with
  // "desk:5000" and with a named scope show that an unreadable address refuses the announcement,
  // even beside a good one.
  const Case cases[] = {
      {"513 bytes", sized(513)},
      {"version 3", announce(R"("10.0.0.2:5000")", kId, "3")},
      {"version 5", announce(R"("10.0.0.2:5000")", kId, "5")},
      {"a version as a string", announce(R"("10.0.0.2:5000")", kId, "\"4\"")},
      {"a version past 16 bits", announce(R"("10.0.0.2:5000")", kId, "65540")},
      {"an id that is no key", announce(R"("10.0.0.2:5000")", "abc")},
      {"an id of 63 digits", announce(R"("10.0.0.2:5000")", kId.substr(1))},
      {"an id of 64 digits off the curve", announce(R"("10.0.0.2:5000")", std::string(64, 'a'))},
      {"not JSON", "skerrivale 4"},
      {"text after the object", good + "x"},
      {"text after the array", fmt::format(R"([4,"{}","Desk",["10.0.0.2:5000"]] 1)", kId)},
      {"an array of three", fmt::format(R"([4,"{}","Desk"])", kId)},
      {"an array of five", fmt::format(R"([4,"{}","Desk",["10.0.0.2:5000"],1])", kId)},
      {"a repeated member", fmt::format(R"({{"skerrivale":4,"id":"{}","id":"{}","name":"D","addrs":[]}})", kId, kId)},
      {"a missing member", fmt::format(R"({{"skerrivale":4,"id":"{}","addrs":["10.0.0.2:5000"]}})", kId)},
      {"an address that is no address", announce(R"("10.0.0.2:5000","desk:5000")")},
      {"an address without a port", announce(R"("10.0.0.2")")},
      {"a scope by name", announce(R"("[fe80::1%eth0]:5000")")},
      {"the name as a number", fmt::format(R"({{"skerrivale":4,"id":"{}","name":7,"addrs":[]}})", kId)},
  };
  for (const auto& c : cases) EXPECT_TRUE(sighted(c.text).empty()) << c.what;
}

TEST(ReadAnnouncement, OnlyPrivateAddressesWithAPortAreDialled) {
  EXPECT_EQ(sighted(announce(R"("203.0.113.7:5000","127.0.0.1:5000","192.168.1.3:0","[2001:db8::1]:5000",)"
                             R"("[::1]:5000","8.8.8.8:53","172.32.0.1:5000","100.128.0.1:5000","10.1.2.3:5000")")),
            (std::vector<std::string>{"10.1.2.3:5000"}));
  EXPECT_EQ(sighted(announce(R"("[fd00::5]:1","[fe80::9%2]:2","172.31.255.1:3","100.64.0.1:4","169.254.1.1:5",)"
                             R"("192.168.0.1:6")")),
            (std::vector<std::string>{"100.64.0.1:4", "169.254.1.1:5", "172.31.255.1:3", "192.168.0.1:6",
                                      "[fd00::5]:1", "[fe80::9%2]:2"}));
}

TEST(ReadAnnouncement, AtMostEightTheFirstThatPassThenSortedOnceEach) {
  std::string ten;
  for (int i = 10; i >= 1; --i) ten += fmt::format("{}\"10.0.0.{}:5000\"", i == 10 ? "" : ",", i);
  EXPECT_EQ(sighted(announce(ten)),
            (std::vector<std::string>{"10.0.0.3:5000", "10.0.0.4:5000", "10.0.0.5:5000", "10.0.0.6:5000",
                                      "10.0.0.7:5000", "10.0.0.8:5000", "10.0.0.9:5000", "10.0.0.10:5000"}));
  // The same IP on two ports stays as two sightings, ordered by port; only the exact repeat is
  // merged.
  EXPECT_EQ(sighted(announce(R"("10.0.0.2:5000","10.0.0.2:4000","10.0.0.2:5000")")),
            (std::vector<std::string>{"10.0.0.2:4000", "10.0.0.2:5000"}));
}

TEST(ReadAnnouncement, TheNameArrivesCleaned) {
  const std::string text =
      fmt::format(R"({{"skerrivale":4,"id":"{}","name":"  De\u200bsk\u00ad ","addrs":["10.0.0.2:1","10.0.0.3:1"]}})", kId);
  const auto seen = read_announcement(bytes(text));
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& d : seen) EXPECT_EQ(d.name, "Desk");
}

}  // namespace
}  // namespace sk::nearby
