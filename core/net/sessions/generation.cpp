#include "core/net/sessions/generation.h"

#include <charconv>

#include <fmt/format.h>

#include "core/net/sessions/transport.h"

namespace sk::net {

namespace {
constexpr std::string_view kPrefix = "it runs Skerrivale ";
constexpr std::string_view kOpen = " (protocol ";
constexpr std::string_view kChecked = ", which this version cannot talk to";
}  // namespace

std::string mismatch_text(std::string_view app_version) {
  return fmt::format("{}{}{}{}){}: update this computer to connect", kPrefix, app_version, kOpen,
                     spoken_generation(), kChecked);
}

std::optional<std::pair<std::uint16_t, std::string>> protocol_mismatch_text(std::string_view reason) {
  if (reason.size() < kPrefix.size() || reason.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = reason.substr(kPrefix.size());
  auto open = rest.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view version = rest.substr(0, open);
  rest = rest.substr(open + kOpen.size());
  auto close = rest.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view number = rest.substr(0, close);
  std::string_view after = rest.substr(close + 1);
  if (after.size() < kChecked.size() || after.substr(0, kChecked.size()) != kChecked) return std::nullopt;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint16_t gen = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), gen);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return std::make_pair(gen, std::string(version));
}

std::string skewed_text(const Mismatch& m) {
  if (m.protocol) return fmt::format("peer speaks protocol {}, we speak {}", *m.protocol, spoken_generation());
  return fmt::format("peer does not speak protocol {}", spoken_generation());
}

}  // namespace sk::net
