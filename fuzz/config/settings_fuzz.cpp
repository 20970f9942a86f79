// Any bytes as a settings document: never a crash, and every accepted document
// written and read again gives the same record and the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/config/document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = sk::config::parse_config_json(input);
  if (!parsed) return 0;
  std::string text;
  sk::config::write_config_pretty(*parsed, text);
  auto again = sk::config::parse_config_json(text);
  if (!again) std::abort();
  std::string text_again;
  sk::config::write_config_pretty(*again, text_again);
  if (text != text_again) std::abort();
  return 0;
}
