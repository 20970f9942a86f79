#include "core/proxy/parse.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/time.h>
#endif

#include <gtest/gtest.h>

#include "core/proxy/testing.h"

namespace sk::proxy {
namespace {

using namespace testing;

TEST(RewriteRequestHead, HopByHopGoAndFramingIsChecked) {
  struct Case {
    std::string head;
    std::string out;  // the new head, or the failure sentence
    Framing framing;
  } cases[] = {
      {"GET http://a/ HTTP/1.1\r\nHost: a\r\nProxy-Connection: keep-alive\r\nConnection: x\r\nKeep-Alive: 5\r\n"
       "X-Y:  v  \r\n\r\n",
       "GET http://a/ HTTP/1.1\r\nHost: a\r\nX-Y: v\r\nConnection: close\r\n\r\n",
       {}},
      {"POST http://a/ HTTP/1.1\r\nContent-Length: 7, 7\r\n\r\n",
       "POST http://a/ HTTP/1.1\r\nContent-Length: 7, 7\r\nConnection: close\r\n\r\n",
       {false, 7}},
      {"POST http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 10\r\n\r\n",
       "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n",
       {true, 0}},
      {"P http://a/ H\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "A request body with no way to tell where it ends.", {}},
      {"P http://a/ H\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
       "A request body with no way to tell where it ends.", {}},
      {"P http://a/ H\r\nTransfer-Encoding: chunked\r\nContent-Length: ten\r\n\r\n",
       "A Content-Length that is not a number.", {}},
      {"P http://a/ H\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "Two different Content-Lengths.", {}},
      {"P http://a/ H\r\nContent-Length: +1\r\n\r\n", "A Content-Length that is not a number.", {}},
      {"P http://a/ H\r\nContent-Length:\r\n\r\n", "A Content-Length that is not a number.", {}},
      {"P http://a/ H\r\nContent-Length: 99999999999999999999\r\n\r\n", "A Content-Length that is not a number.", {}},
      {"P http://a/ H\r\nA: b\r\n\tfolded\r\n\r\n", "A header folded over two lines.", {}},
      {"P http://a/ H\r\nno colon here\r\n\r\n", "A header with no colon.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    auto r = rewrite_request_head(c.head);
    if (auto* ok = std::get_if<RewrittenHead>(&r)) {
      EXPECT_EQ(ok->head, c.out);
      EXPECT_EQ(ok->framing, c.framing);
    } else {
      EXPECT_EQ(std::get<std::string>(r), c.out);
    }
  }
}

TEST(ParseAuthority, Forms) {
  using R = std::optional<std::pair<std::string, std::uint16_t>>;
  auto hp = [](const char* h, std::uint16_t p) { return R(std::make_pair(std::string(h), p)); };
  struct Case {
    const char* in;
    R out;
  } cases[] = {
      {"example.org", hp("example.org", 443)},
      {"user:pw@Example.org:+0080", hp("Example.org", 80)},
      {"[::1]:8443", hp("::1", 8443)},
      {"[::1]", hp("::1", 443)},
      {"fe80::1", hp("fe80::1", 443)},
      {":25", hp("", 25)},
      {"example.org:", std::nullopt},
      {"example.org:-1", std::nullopt},
      {"example.org:65536", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"", std::nullopt},
      {"a@", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_authority(c.in, 443), c.out) << c.in;
}

TEST(ParseChunkSize, Lines) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"1A;name=value\r\n", 26}, {" ff \r\n", 255}, {"00000000000000001\r\n", 1}, {"\r\n", std::nullopt},
      {";x\r\n", std::nullopt},  {"fg\r\n", std::nullopt}, {"fffffffffffffffff\r\n", std::nullopt},
      {"+1\r\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_chunk_size(c.line), c.size) << c.line;
}

// One request through the parser over loopback: what it gave back, what the program read, and
// what the opener was asked.
struct Parsed {
  ProxyOutcome outcome;
  std::string answer;
  std::vector<std::pair<std::string, std::uint16_t>> asked;
};

Parsed parse(const std::string& input, RecordingOpener::Answer answer) {
  asio::io_context io;
  auto [client, server] = tcp_pair(io);
  asio::write(client, asio::buffer(input));
  client.shutdown(Tcp::socket::shutdown_send);
  RecordingOpener opener(std::move(answer));
  Parsed p;
  run(io, [&]() -> asio::awaitable<void> {
    p.outcome = co_await parse_proxy_request(static_cast<std::uint8_t>(input[0]), server, opener, 1080);
  });
  asio::error_code ec;
  // What the parser left unread goes first, so that closing sends no reset over the answer.
  std::string rest;
  asio::read(server, asio::dynamic_buffer(rest), ec);
  server.close();
  asio::read(client, asio::dynamic_buffer(p.answer), ec);
  p.asked = opener.asked();
  return p;
}

RecordingOpener::Answer connected(std::shared_ptr<std::string> written = std::make_shared<std::string>()) {
  return [written](const std::string&, std::uint16_t) -> asio::awaitable<TunnelOpen> {
    co_return TunnelOpen(std::make_unique<MemoryTunnel>(written));
  };
}
RecordingOpener::Answer failing(TunnelOpen why) {
  auto shared = std::make_shared<TunnelOpen>(std::move(why));
  return [shared](const std::string&, std::uint16_t) -> asio::awaitable<TunnelOpen> {
    co_return std::visit(
        [](const auto& v) -> TunnelOpen {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, TunnelPtr>) return TunnelPtr();
          else return v;
        },
        *shared);
  };
}

std::string error_answer(int status, const char* reason, const std::string& text) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}\n",
      status, reason, text.size() + 1, text);
}

std::string declined_text(const Parsed& p) {
  auto* d = std::get_if<outcome::Declined>(&p.outcome);
  return d ? d->text : "(not declined)";
}

TEST(ParseProxyRequest, PlainRequestIsRewrittenAndOpened) {
  auto p = parse(
      "GET HTTP://User:pw@EXAMPLE.com:8080/p?q HTTP/1.1\r\nHost: example.com\r\nProxy-Connection: keep-alive\r\n"
      "Content-Length: 3\r\n\r\nabc",
      connected());
  auto* r = std::get_if<outcome::PlainRequest>(&p.outcome);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first,
            "GET HTTP://User:pw@EXAMPLE.com:8080/p?q HTTP/1.1\r\nHost: example.com\r\nContent-Length: 3\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(r->body_start, "abc");
  EXPECT_EQ(r->framing, (Framing{false, 3}));
  EXPECT_EQ(p.answer, "");  // the answer comes from the far end
  EXPECT_EQ(p.asked, (std::vector<std::pair<std::string, std::uint16_t>>{{"EXAMPLE.com", 8080}}));

  p = parse("GET http://[fd00::5]/x HTTP/1.1\r\n\r\n", connected());
  EXPECT_EQ(p.asked, (std::vector<std::pair<std::string, std::uint16_t>>{{"fd00::5", 80}}));
}

TEST(ParseProxyRequest, ConnectAnswersBeforeTheRelay) {
  auto p = parse("connect [::1]:8443 HTTP/1.1\r\nHost: x\r\n\r\nHELLO", connected());
  auto* r = std::get_if<outcome::Relay>(&p.outcome);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "HELLO");
  EXPECT_EQ(p.answer, "HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_EQ(p.asked, (std::vector<std::pair<std::string, std::uint16_t>>{{"::1", 8443}}));
  p = parse("CONNECT example.org HTTP/1.1\r\n\r\n", connected());
  EXPECT_EQ(p.asked, (std::vector<std::pair<std::string, std::uint16_t>>{{"example.org", 443}}));
}

TEST(ParseProxyRequest, RefusalsAnswerAndDecline) {
  using protocol::TunnelFailure;
  struct Case {
    std::string input;
    RecordingOpener::Answer opener;
    std::string answer, declined;
  } cases[] = {
      {"CONNECT example.org: HTTP/1.1\r\n\r\n", connected(),
       error_answer(400, "Bad Request", "CONNECT needs a host and a port."),
       "A CONNECT without a host: \"example.org:\""},
      {"GET http:/// HTTP/1.1\r\n\r\n", connected(), error_answer(400, "Bad Request", "The URL has no host."),
       "A request for a URL with no host: \"http:///\""},
      {"GET https://a/ HTTP/1.1\r\n\r\n", connected(),
       error_answer(400, "Bad Request", "An encrypted connection goes through CONNECT, not through a plain request."),
       "A plain request for an https URL."},
      {"NONSENSE\r\n\r\n", connected(), error_answer(400, "Bad Request", "That is not an HTTP request."),
       "An HTTP request the proxy could not read: \"NONSENSE\""},
      {"GET http://a/ HTTP/1.1\r\nbad\r\n\r\n", connected(), error_answer(400, "Bad Request", "A header with no colon."),
       "A request for \"http://a/\" the proxy could not forward: A header with no colon."},
      {std::string(70'000, 'x'), connected(),
       error_answer(431, "Request Header Fields Too Large", "The request head is too large."),
       "An HTTP request head larger than 64 KB."},
      {"CONNECT a:1 HTTP/1.1\r\n\r\n", failing(open::NotConnected{}),
       error_answer(503, "Service Unavailable", "The computer this traffic goes through is not connected."),
       "a:1: The computer this traffic goes through is not connected."},
      {"CONNECT a:1 HTTP/1.1\r\n\r\n", failing(open::Failed{"stream reset"}),
       error_answer(502, "Bad Gateway", "The other computer could not be reached: stream reset"),
       "a:1: The other computer could not be reached: stream reset"},
      {"GET http://localhost:9/ HTTP/1.1\r\n\r\n",
       failing(protocol::TunnelReply{false, "Port 9 on B is not open.", TunnelFailure::NotAllowed}),
       error_answer(403, "Forbidden", "Port 9 on B is not open."), "localhost:9: Port 9 on B is not open."},
      {"CONNECT a:1 HTTP/1.1\r\n\r\n", failing(protocol::TunnelReply{false, "", TunnelFailure::Timeout}),
       error_answer(504, "Gateway Timeout", "Refused by the other computer (Timeout)."),
       "a:1: Refused by the other computer (Timeout)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    auto p = parse(c.input, c.opener);
    EXPECT_EQ(p.answer, c.answer);
    EXPECT_EQ(declined_text(p), c.declined);
  }
}

TEST(ParseProxyRequest, AnythingElseGetsTheInformationPage) {
  for (const char* input : {"GET / HTTP/1.1\r\n\r\n", "OPTIONS * HTTP/1.1\r\n\r\n"}) {
    auto p = parse(input, connected());
    EXPECT_TRUE(std::holds_alternative<outcome::Ended>(p.outcome));
    EXPECT_NE(p.answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(p.answer.find("Use 127.0.0.1:1080 as a SOCKS5 or HTTP proxy.\n"), std::string::npos);
    EXPECT_TRUE(p.asked.empty());
  }
  // Closed before the head ended: nothing written.
  auto p = parse("GET http://a/ HTTP/1.1\r\n", connected());
  EXPECT_TRUE(std::holds_alternative<outcome::Ended>(p.outcome));
  EXPECT_EQ(p.answer, "");
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

TEST(ParseProxyRequest, Socks) {
  const std::string granted5 = bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  using protocol::TunnelFailure;
  struct Case {
    std::string input;
    RecordingOpener::Answer opener;
    std::string answer;
    std::string declined;  // empty: a Relay
    std::vector<std::pair<std::string, std::uint16_t>> asked;
  } cases[] = {
      {bytes({5, 2, 2, 0, 5, 1, 0, 3, 11}) + "example.org" + bytes({0, 80}), connected(), granted5, "",
       {{"example.org", 80}}},
      {bytes({5, 1, 0, 5, 1, 0, 3, 0, 1, 187}), connected(), granted5, "", {{"", 443}}},
      {bytes({5, 1, 0, 5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}), connected(), granted5, "",
       {{"::1", 22}}},
      {bytes({5, 1, 2}), connected(), bytes({5, 255}), "A program insisted on authenticating with the proxy.", {}},
      {bytes({5, 0}), connected(), bytes({5, 255}), "A program insisted on authenticating with the proxy.", {}},
      {bytes({5, 1, 0, 5, 1, 0, 2, 9, 9}), connected(), bytes({5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0}),
       "A SOCKS5 address of a kind the proxy does not know (2).", {}},
      {bytes({5, 1, 0, 5, 2, 0, 1, 10, 0, 0, 1, 0, 80}), connected(), bytes({5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
       "A program asked for SOCKS command 2; only connecting is supported.", {}},
      {bytes({5, 1, 0, 4, 1, 0, 1, 10, 0, 0, 1, 0, 80}), connected(), bytes({5, 0}),
       "A SOCKS5 request from a different version.", {}},
      {bytes({5, 1, 0, 5, 1, 0, 1, 10, 0, 0, 1, 0, 80}),
       failing(protocol::TunnelReply{false, "", TunnelFailure::Refused}), bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}),
       "10.0.0.1:80: Refused by the other computer (Refused).", {{"10.0.0.1", 80}}},
      {bytes({4, 1, 0x1f, 0x90, 10, 0, 0, 5, 0}), connected(), bytes({0, 90, 0x1f, 0x90, 10, 0, 0, 5}), "",
       {{"10.0.0.5", 8080}}},
      {bytes({4, 1, 0, 80, 0, 0, 0, 1}) + "me" + bytes({0}) + "example.org" + bytes({0}), connected(),
       bytes({0, 90, 0, 80, 0, 0, 0, 1}), "", {{"example.org", 80}}},
      {bytes({4, 1, 0, 80, 1, 2, 3, 4}) + std::string(256, 'u') + bytes({0}), connected(),
       bytes({0, 90, 0, 80, 1, 2, 3, 4}), "", {{"1.2.3.4", 80}}},
      {bytes({4, 1, 0, 80, 1, 2, 3, 4}) + std::string(257, 'u'), connected(), "", "A SOCKS4 request that never ended.",
       {}},
      {bytes({4, 2, 0, 80, 1, 2, 3, 4, 0}), connected(), bytes({0, 91, 0, 80, 1, 2, 3, 4}),
       "A program asked for SOCKS4 command 2; only connecting is supported.", {}},
      {bytes({4, 1, 0, 80, 1, 2, 3, 4, 0}), failing(open::NotConnected{}), bytes({0, 91, 0, 80, 1, 2, 3, 4}),
       "1.2.3.4:80: The computer this traffic goes through is not connected.", {{"1.2.3.4", 80}}},
      {bytes({4, 1, 0}), connected(), "", "", {}},  // cut short: Ended
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    auto p = parse(c.input, c.opener);
    EXPECT_EQ(p.answer, c.answer);
    EXPECT_EQ(p.asked, c.asked);
    if (!c.declined.empty()) {
      EXPECT_EQ(declined_text(p), c.declined);
    } else if (!c.asked.empty()) {
      auto* r = std::get_if<outcome::Relay>(&p.outcome);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->first, "");
    } else {
      EXPECT_TRUE(std::holds_alternative<outcome::Ended>(p.outcome));
    }
  }
}

// The host a SOCKS5 IPv6 request opens is written the way RFC 5952 asks, also where the
// system's own formatter would write the compatible form in dots.
TEST(ParseProxyRequest, Socks5Ipv6HostText) {
  struct Case {
    std::array<std::uint8_t, 16> addr;
    std::string host;
  } cases[] = {
      {{}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, "::102:304"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, "::1:0"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 20}, "::ffff:192.168.1.20"},
      {{0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0x20, 1, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:0:1::1"},
      {{0x20, 1, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x0a, 0xbc, 0, 0, 0, 0, 0, 0}, "fe80::abc:0:0:0"},
      {{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "1::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string input = bytes({5, 1, 0, 5, 1, 0, 4});
    input.append(reinterpret_cast<const char*>(c.addr.data()), c.addr.size());
    input += bytes({0, 80});
    auto p = parse(input, connected());
    EXPECT_EQ(p.asked, (std::vector<std::pair<std::string, std::uint16_t>>{{c.host, 80}}));
  }
}

#ifndef _WIN32
// A fuzzer's timers land in whatever its harness is doing, a blocking connect too.
TEST(TcpPair, IsMadeWhileSignalsKeepComing) {
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};  // no SA_RESTART, as a fuzzer's own
  ASSERT_EQ(::sigaction(SIGALRM, &quiet, nullptr), 0);
  itimerval every{{0, 20}, {0, 20}}, off{};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  int broken = 0;
  for (int i = 0; i < 500; ++i) {
    asio::io_context io;
    try {
      tcp_pair(io);
    } catch (const std::exception&) {
      ++broken;
    }
  }
  ::setitimer(ITIMER_REAL, &off, nullptr);
  EXPECT_EQ(broken, 0);
}
#endif

}  // namespace
}  // namespace sk::proxy
