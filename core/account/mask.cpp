#include "core/account/mask.h"

#include <algorithm>

#include "core/util/text.h"

namespace sk::account {

void SecretMask::insert(std::string form) {
  if (std::find(secrets_.begin(), secrets_.end(), form) != secrets_.end()) return;
  auto at = std::find_if(secrets_.begin(), secrets_.end(),
                         [&](const std::string& s) { return s.size() < form.size(); });
  secrets_.insert(at, std::move(form));
}

void SecretMask::add(std::string_view secret) {
  if (secret.empty()) return;
  insert(std::string(secret));
  insert(util::percent_encode(secret));
}

void SecretMask::add(const SecretMask& other) {
  for (const std::string& s : other.secrets_) insert(s);
}

std::string SecretMask::apply(std::string_view text) const {
  std::string out(text);
  for (const std::string& s : secrets_) {
    for (std::size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + kHidden.size())) {
      out.replace(at, s.size(), kHidden);
    }
  }
  return out;
}

Error SecretMask::apply(const Error& error) const {
  if (!error.cause()) return Error(apply(error.message()));
  return Error(apply(error.message()), apply(*error.cause()));
}

}  // namespace sk::account
