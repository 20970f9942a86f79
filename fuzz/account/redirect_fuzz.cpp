// Any bytes as the request line a browser sends to the sign-in listener: never a crash, a
// code or a refusal only with the right state, and a reply whose length is its page's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/account/sign_in/oauth.h"

namespace {
constexpr std::string_view kState = "fuzzstate-fuzzstate-fuzzstate-fuzzstate-fu";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)sk::account::parse_redirect_query(line);
  auto answer = sk::account::answer_redirect(line, kState);
  if (!answer) return 0;
  if (answer->outcome) {
    const auto pairs = sk::account::parse_redirect_query(line);
    (void)pairs;
    if (line.find(kState) == std::string_view::npos && line.find('%') == std::string_view::npos &&
        line.find('+') == std::string_view::npos) {
      std::abort();  // an outcome without the state in the line
    }
  }
  const std::string reply = sk::account::sign_in_reply(answer->page);
  const std::string length = "Content-Length: " + std::to_string(answer->page.size()) + "\r\n";
  if (reply.find(length) == std::string::npos || !reply.ends_with(answer->page)) std::abort();
  return 0;
}
