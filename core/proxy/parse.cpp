#include "core/proxy/parse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "core/base/text.h"

namespace sk::proxy {

namespace {

constexpr std::size_t kReadBuffer = 4096;
constexpr std::size_t kMaxHead = 65'535;
constexpr std::string_view kBlankLine = "\r\n\r\n";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) { return text::equal_ascii_case(a, b); }

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// 0 to 65535, leading zeros and one "+" allowed.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

asio::awaitable<ProxyOutcome> declined(Socket& conn, int status, std::string_view reason, std::string_view answer,
                                       std::string text) {
  co_await write_error_answer(conn, status, reason, answer);
  co_return outcome::Declined{std::move(text)};
}

// Opens the tunnel; a failure is answered and declined.
asio::awaitable<std::variant<TunnelPtr, ProxyOutcome>> open_or_answer(Socket& conn, TunnelOpener& opener,
                                                                      const std::string& host, std::uint16_t port) {
  TunnelOpen got = co_await opener.open(host, port);
  if (auto* t = std::get_if<TunnelPtr>(&got)) co_return std::move(*t);
  const auto [status, reason] = http_status_of(got);
  const std::string answer = net::tunnel_unreachable_text(got);
  co_await write_error_answer(conn, status, reason, answer);
  co_return ProxyOutcome(outcome::Declined{detail::failed_text(host, port, got)});
}

asio::awaitable<ProxyOutcome> connect(Socket& conn, TunnelOpener& opener, std::string_view target, std::string rest) {
  auto where = parse_authority(target, 443);
  if (!where) {
    std::string why = "A CONNECT without a host: " + text::debug_quoted(target);
    co_return co_await declined(conn, 400, "Bad Request", "CONNECT needs a host and a port.", std::move(why));
  }
  auto opened = co_await open_or_answer(conn, opener, where->first, where->second);
  if (auto* o = std::get_if<ProxyOutcome>(&opened)) co_return std::move(*o);
  TunnelPtr tunnel = std::move(std::get<TunnelPtr>(opened));
  if (!co_await detail::write_all(conn, "HTTP/1.1 200 Connection established\r\n\r\n")) co_return outcome::Ended{};
  co_return outcome::Relay{std::move(rest), std::move(tunnel)};
}

asio::awaitable<ProxyOutcome> plain(Socket& conn, TunnelOpener& opener, std::string_view target, std::string_view head,
                                    std::string rest) {
  std::string_view authority = target.substr(7);
  authority = authority.substr(0, std::min(authority.size(), authority.find_first_of("/?#")));
  auto where = parse_authority(authority, 80);
  if (!where) {
    std::string why = "A request for a URL with no host: " + text::debug_quoted(target);
    co_return co_await declined(conn, 400, "Bad Request", "The URL has no host.", std::move(why));
  }
  auto rewritten = rewrite_request_head(head);
  if (auto* why = std::get_if<std::string>(&rewritten)) {
    std::string told = fmt::format("A request for {} the proxy could not forward: {}", text::debug_quoted(target), *why);
    co_return co_await declined(conn, 400, "Bad Request", *why, std::move(told));
  }
  auto& ok = std::get<RewrittenHead>(rewritten);
  auto opened = co_await open_or_answer(conn, opener, where->first, where->second);
  if (auto* o = std::get_if<ProxyOutcome>(&opened)) co_return std::move(*o);
  co_return outcome::PlainRequest{ok.framing, std::move(ok.head), std::move(rest),
                                  std::move(std::get<TunnelPtr>(opened))};
}

asio::awaitable<ProxyOutcome> http(Socket& conn, TunnelOpener& opener, std::uint16_t own_port) {
  std::string buf;
  std::array<std::uint8_t, kReadBuffer> chunk{};
  std::size_t end = std::string::npos;
  for (;;) {
    chunk.fill(0);
    const std::size_t n = co_await detail::read_some(conn, chunk);
    if (n == 0) co_return outcome::Ended{};
    buf.append(reinterpret_cast<const char*>(chunk.data()), n);
    if (buf.size() < 4) continue;
    if ((end = buf.find(kBlankLine)) != std::string::npos) break;
    if (buf.size() > kMaxHead) {
      std::string why = "An HTTP request head larger than 64 KB.";
      co_return co_await declined(conn, 431, "Request Header Fields Too Large", "The request head is too large.",
                                  std::move(why));
    }
  }
  const std::string_view head = std::string_view(buf).substr(0, end + kBlankLine.size());
  std::string rest = buf.substr(head.size());
  const std::string line = text::lossy_utf8(head.substr(0, head.find("\r\n")));
  const auto sp = line.find(' ');
  if (sp == std::string::npos) {
    std::string why = "An HTTP request the proxy could not read: " + text::debug_quoted(line);
    co_return co_await declined(conn, 400, "Bad Request", "That is not an HTTP request.", std::move(why));
  }
  const std::string_view method = std::string_view(line).substr(0, sp);
  std::string_view target = std::string_view(line).substr(sp + 1);
  target = target.substr(0, std::min(target.size(), target.find(' ')));

  if (iequals(method, "CONNECT")) co_return co_await connect(conn, opener, target, std::move(rest));
  if (istarts_with(target, "http://")) co_return co_await plain(conn, opener, target, head, std::move(rest));
  if (istarts_with(target, "https://")) {
    std::string why = "A plain request for an https URL.";
    co_return co_await declined(conn, 400, "Bad Request",
                                "An encrypted connection goes through CONNECT, not through a plain request.",
                                std::move(why));
  }
  const std::string body = fmt::format(
      "This is Skerrivale, routing this computer's internet traffic through another computer.\n"
      "Use 127.0.0.1:{} as a SOCKS5 or HTTP proxy.\n",
      own_port);
  const std::string answer = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
  (void)co_await detail::write_all(conn, answer);
  co_return outcome::Ended{};
}

}  // namespace

namespace detail {

asio::awaitable<bool> write_all(Socket& conn, std::string_view bytes) {
  asio::error_code ec;
  co_await asio::async_write(conn, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

asio::awaitable<std::size_t> read_some(Socket& conn, std::span<std::uint8_t> into) {
  asio::error_code ec;
  const std::size_t n =
      co_await conn.async_read_some(asio::buffer(into.data(), into.size()), asio::redirect_error(asio::use_awaitable, ec));
  co_return ec ? 0 : n;
}

std::string failed_text(std::string_view host, std::uint16_t port, const TunnelOpen& failed) {
  return fmt::format("{}:{}: {}", host, port, net::tunnel_unreachable_text(failed));
}

}  // namespace detail

asio::awaitable<ProxyOutcome> parse_proxy_request(std::uint8_t first, Socket& conn, TunnelOpener& opener,
                                                  std::uint16_t own_port) {
  if (first == 4) return detail::socks4(conn, opener);
  if (first == 5) return detail::socks5(conn, opener);
  return http(conn, opener, own_port);
}

std::variant<RewrittenHead, std::string> rewrite_request_head(std::string_view head) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < head.size();) {
    std::size_t nl = head.find('\n', at);
    std::string_view l = head.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    if (l.empty()) continue;
    if (l.front() == ' ' || l.front() == '\t') return std::string("A header folded over two lines.");
    const auto colon = l.find(':');
    if (colon == std::string_view::npos) return std::string("A header with no colon.");
    headers.emplace_back(l.substr(0, colon), trim(l.substr(colon + 1)));
  }
  Framing framing;
  const std::pair<std::string_view, std::string_view>* te = nullptr;
  for (const auto& h : headers)
    if (iequals(h.first, "transfer-encoding")) te = &h;
  if (te) {
    const auto comma = te->second.rfind(',');
    const std::string_view last = trim(comma == std::string_view::npos ? te->second : te->second.substr(comma + 1));
    if (!iequals(last, "chunked")) return std::string("A request body with no way to tell where it ends.");
    framing.chunked = true;
  }
  std::optional<std::uint64_t> length;
  for (const auto& h : headers) {
    if (!iequals(h.first, "content-length")) continue;
    std::string_view v = h.second;
    for (;;) {
      const auto comma = v.find(',');
      auto n = parse_decimal(trim(v.substr(0, comma)));
      if (!n) return std::string("A Content-Length that is not a number.");
      if (length && *length != *n) return std::string("Two different Content-Lengths.");
      length = n;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  if (!framing.chunked) framing.length = length.value_or(0);

  RewrittenHead out;
  out.framing = framing;
  out.head.reserve(head.size() + 19);
  out.head.append(lines.empty() ? std::string_view() : lines[0]).append("\r\n");
  for (const auto& [name, value] : headers) {
    if (iequals(name, "proxy-connection") || iequals(name, "connection") || iequals(name, "keep-alive")) continue;
    if (framing.chunked && iequals(name, "content-length")) continue;
    out.head.append(name).append(": ").append(value).append("\r\n");
  }
  out.head.append("Connection: close\r\n\r\n");
  return out;
}

std::optional<std::pair<std::string, std::uint16_t>> parse_authority(std::string_view a, std::uint16_t default_port) {
  if (const auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  if (a.empty()) return std::nullopt;
  if (a.front() == '[') {
    const auto close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string host(a.substr(1, close - 1));
    const std::string_view after = a.substr(close + 1);
    if (after.empty()) return std::make_pair(std::move(host), default_port);
    if (after.front() != ':') return std::nullopt;
    auto port = parse_port(after.substr(1));
    if (!port) return std::nullopt;
    return std::make_pair(std::move(host), *port);
  }
  const auto colon = a.rfind(':');
  if (colon == std::string_view::npos || a.substr(0, colon).find(':') != std::string_view::npos)
    return std::make_pair(std::string(a), default_port);
  auto port = parse_port(a.substr(colon + 1));
  if (!port) return std::nullopt;
  return std::make_pair(std::string(a.substr(0, colon)), *port);
}

std::optional<std::uint64_t> parse_chunk_size(std::string_view line) {
  const auto cut = line.find_first_of("\r\n;");
  if (cut == 0) return std::nullopt;
  const std::string_view digits = trim(line.substr(0, cut));
  if (digits.empty()) return std::nullopt;
  std::string_view d = digits;
  while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v, 16);
  if (ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
  return v;
}

asio::awaitable<void> write_error_answer(Socket& conn, int status, std::string_view reason, std::string_view text) {
  const std::string body = std::string(text) + "\n";
  const std::string answer = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, reason, body.size(), body);
  (void)co_await detail::write_all(conn, answer);
}

std::pair<int, std::string_view> http_status_of(const TunnelOpen& failed) {
  if (std::holds_alternative<open::NotConnected>(failed)) return {503, "Service Unavailable"};
  if (const auto* r = std::get_if<protocol::TunnelReply>(&failed)) {
    if (r->failure == protocol::TunnelFailure::NotAllowed) return {403, "Forbidden"};
    if (r->failure == protocol::TunnelFailure::Timeout) return {504, "Gateway Timeout"};
  }
  return {502, "Bad Gateway"};
}

std::uint8_t socks5_code_of(const TunnelOpen& failed) {
  if (std::holds_alternative<open::NotConnected>(failed)) return 3;
  if (const auto* r = std::get_if<protocol::TunnelReply>(&failed)) {
    switch (r->failure) {
      case protocol::TunnelFailure::NotAllowed: return 2;
      case protocol::TunnelFailure::Unresolved: return 4;
      case protocol::TunnelFailure::Refused: return 5;
      case protocol::TunnelFailure::Timeout: return 6;
      case protocol::TunnelFailure::Other: return 1;
    }
  }
  return 1;
}

}  // namespace sk::proxy

namespace sk::net {

std::string tunnel_unreachable_text(const proxy::TunnelOpen& failed) {
  if (std::holds_alternative<proxy::open::NotConnected>(failed))
    return "The computer this traffic goes through is not connected.";
  if (const auto* f = std::get_if<proxy::open::Failed>(&failed)) return "The other computer could not be reached: " + f->text;
  if (const auto* r = std::get_if<protocol::TunnelReply>(&failed)) {
    if (!r->reason.empty()) return r->reason;
    return fmt::format("Refused by the other computer ({}).", protocol::fmt_tunnel_failure(r->failure));
  }
  return "The other computer could not be reached.";
}

}  // namespace sk::net
