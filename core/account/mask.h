#pragma once
// Every account error text and log line passes through a mask of the secrets in hand, so
// that a service that echoes a token back cannot put it into a log or the window.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::account {

inline constexpr std::string_view kHidden = "[hidden]";

class SecretMask {
 public:
  SecretMask() = default;
  SecretMask(std::initializer_list<std::string_view> secrets) {
    for (std::string_view s : secrets) add(s);
  }
  // Empty texts are not secrets and are skipped.
  void add(std::string_view secret);
  void add(const SecretMask& other);

  // The text with each secret, and its percent-encoded form, replaced by "[hidden]".
  std::string apply(std::string_view text) const;
  // The error with every message of its chain masked.
  Error apply(const Error& error) const;

 private:
  void insert(std::string form);
  std::vector<std::string> secrets_;  // longest first, so a secret inside another goes whole
};

}  // namespace sk::account
