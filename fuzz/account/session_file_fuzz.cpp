// Any bytes as account.json: never a crash, and a session only with a uid and a token.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/account/session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A folder with no key in it: a sealed token never opens, the plain form still reads.
  auto parsed = sk::account::parse_account_session(bytes, "/nonexistent/sk-fuzz-config");
  if (!parsed || !*parsed) return 0;
  const sk::account::AccountSession& s = **parsed;
  if (s.uid.empty() || s.refresh_token.empty()) std::abort();
  // What is written back reads as the same person.
  auto again = sk::account::parse_account_session(sk::account::account_session_text(s, "AAAA"),
                                                  "/nonexistent/sk-fuzz-config");
  if (!again || *again) std::abort();  // a seal that does not open gives no session
  return 0;
}
