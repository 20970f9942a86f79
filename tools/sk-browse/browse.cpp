/*
 * Loads a page with libcurl and returns its status, body, title and first paragraph, visiting
 * loopback addresses only. Redirects are followed by a loop here and not by curl, so that
 * http_host and loopback judge every address before a request goes to it. A fresh curl handle and
 * Page serve each hop, and only the last hop's Page is returned.
 */
#include "tools/sk-browse/browse.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string_view>

namespace sk::browse {
namespace {

// The host of an http or https URL, as curl reads it (brackets of an IPv6 host dropped).
Result<std::string> http_host(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // With no flags set, curl guesses no scheme, so "localhost/x" is refused.
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Error::format("not an address: {}", url);
  }
  char* scheme = nullptr;
  char* host = nullptr;
  char* user = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  bool has_user = curl_url_get(u.get(), CURLUPART_USER, &user, 0) == CURLUE_OK;
  // Copied before the curl strings are freed; the null checks matter because std::string cannot be
  // built from a null pointer.
  std::string s = scheme ? scheme : "", h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  curl_free(user);
  if ((s != "http" && s != "https") || h.empty() || has_user) return Error::format("not an http address: {}", url);
  // Turns "[::1]" into "::1", the form loopback() compares with.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

// 127.0.0.0/8 written as four decimal parts, ::1 or localhost.
bool loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) return false;
  return parts[0] == 127 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256;
}

std::string between(const std::string& body, std::string_view open, std::string_view close) {
  std::size_t a = body.find(open);
  if (a == std::string::npos) return "";
  // Searching for the '>' separately lets the opening tag carry attributes: "<p id=x>Hi</p>" gives
  // "Hi". Inner tags and entities are left as they are.
  a = body.find('>', a);
  if (a == std::string::npos) return "";
  std::size_t b = body.find(close, a + 1);
  return b == std::string::npos ? "" : body.substr(a + 1, b - a - 1);
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  // Returning fewer bytes than offered makes curl abort the transfer, so a body over 16 MiB ends
  // as a load error in browse().
  if (body->size() + size * n > (16u << 20)) return 0;  // no sign-in page is this large
  body->append(data, size * n);
  return size * n;
}

}  // namespace

Result<Page> browse(const std::string& start, const Options& options) {
  // Runs once per process; if it fails, every later call fails too.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return Error("could not start libcurl");
  std::string url = start;
  for (int hop = 0;; ++hop) {
    SK_TRY(std::string host, http_host(url));
    if (!loopback(host)) return Error::format("only loopback addresses are visited, not {}", host);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return Error("could not start libcurl");
    Page page{url};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked above
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "sk-browse");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &page.body);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    CURLcode rc = curl_easy_perform(c);
    // HTTP error statuses do not count as curl failures, so a 404 still comes back as a Page.
    if (rc != CURLE_OK) return Error::format("could not load {}: {}", url, curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    page.status = static_cast<int>(status);
    char* next = nullptr;
    // curl gives the target as an absolute URL, with a relative Location already resolved.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (status >= 300 && status < 400 && next) {
      // With max_redirects 2, hops 0 and 1 may redirect, and a redirect from the third load is an
      // error.
      if (hop >= options.max_redirects) return Error::format("too many redirects from {}", start);
      // The text belongs to the curl handle, which is destroyed at the end of this round, so it
      // has to be copied first.
      url = next;
      continue;
    }
    page.title = between(page.body, "<title", "</title>");
    page.text = between(page.body, "<p", "</p>");
    return page;
  }
}

}  // namespace sk::browse
