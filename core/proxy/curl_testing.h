#pragma once
// For tests that drive the local proxy with libcurl: an HTTP origin answering every request with
// a known pattern, a blocking fetch, and the check of what came back.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "core/proxy/server.h"

namespace sk::proxy::testing {

inline char pattern(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); }

// Answers every request on the acceptor with `size` bytes of the pattern, until it closes. The
// body is made a piece at a time as it is written: the loop it runs on may be the one carrying
// the tunnel's connection, and making 64 MiB at once held that loop for up to 14 s under load,
// near the connection's 15 s idle limit.
inline asio::awaitable<void> origin(asio::ip::tcp::acceptor& a, std::size_t size) {
  using Tcp = asio::ip::tcp;
  for (;;) {
    asio::error_code ec;
    Tcp::socket s = co_await a.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(
        a.get_executor(),
        [](Tcp::socket s, std::size_t size) -> asio::awaitable<void> {
          std::string head;
          asio::error_code ec;
          co_await asio::async_read_until(s, asio::dynamic_buffer(head), "\r\n\r\n",
                                          asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
          std::string out = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", size);
          co_await asio::async_write(s, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
          for (std::size_t at = 0; at < size && !ec;) {
            out.resize(std::min<std::size_t>(size - at, 256 * 1024));
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = pattern(at + i);
            at += out.size();
            co_await asio::async_write(s, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
          }
          s.shutdown(Tcp::socket::shutdown_send, ec);
        }(std::move(s), size),
        asio::detached);
  }
}

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// `tunnel`: through the HTTP proxy by CONNECT.
inline Fetched fetch(const std::string& url, const std::string& proxy, bool tunnel = false, long timeout_s = 20) {
  Fetched f;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (!proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (tunnel) curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, n);
    return n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
  f.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_cleanup(c);
  return f;
}

inline bool intact(const std::string& body, std::size_t size) {
  if (body.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i)
    if (body[i] != pattern(i)) return false;
  return true;
}

// The figures once nothing is relaying any more.
inline ui::Snapshot settled(ProxyStats& stats) {
  for (int i = 0; i < 400 && stats.open != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return read_shared_state(stats);
}

// A refusal is recorded just after its answer has gone to the program.
inline std::optional<std::string> recorded_error(ProxyStats& stats) {
  for (int i = 0; i < 400 && !read_shared_state(stats).last_error; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return read_shared_state(stats).last_error;
}

}  // namespace sk::proxy::testing
