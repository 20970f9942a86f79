#pragma once
// Reading a record and writing it again, for tables of cases.

#include <string>
#include <string_view>

#include "core/json/codec.h"

namespace sk::ui::testing {

// The compact form of what text reads as, or "error: " and the reader's error.
template <typename T>
std::string rewrite(std::string_view text) {
  auto v = json::parse<T>(text);
  return v.ok() ? json::to_string(*v) : "error: " + v.error().message();
}

struct Case {
  std::string_view text;
  std::string_view want;  // "" for the text itself
};

}  // namespace sk::ui::testing
