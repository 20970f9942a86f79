/*
 * Tells a phone's USB adapter from other network adapters and keeps the shared list of phone
 * cables current. A caller steps one iterator through next_phone_cable until it yields nothing and
 * hands the collected cables to watch_cables. That function swaps them into net::phone_cable_list
 * under its write lock, and over_cable tests a path against the same list under the read side.
 */
#include "core/cable/phones.h"

#include <fmt/format.h>

#include "core/base/log.h"

namespace sk::cable {
namespace {

// At least one digit must follow the stem, and nothing else: "usb12" passes, "usb" and "usb0a" do
// not.
bool numbered(std::string_view name, std::string_view stem) {
  if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) return false;
  for (char c : name.substr(stem.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// Drops leading blanks and folds ASCII letters only, then compares the start, so a tail such as "
// #2" does no harm.
bool phone_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) text.remove_prefix(1);
  std::string low(text);
  for (auto& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view start : {"remote ndis", "usbncm", "apple mobile device ethernet", "iphone usb", "ipad usb"})
    if (low.starts_with(start)) return true;
  return false;
}

// The address alone: a link-local address's scope is the cable's own interface.
std::string plain_text(asio::ip::address a) {
  if (a.is_v6()) {
    auto v6 = a.to_v6();
    v6.scope_id(0);
    return v6.to_string();
  }
  return a.to_string();
}

}  // namespace

bool is_phone_cable_adapter(std::string_view name, std::optional<std::string_view> description,
                            std::optional<std::string_view> friendly_name) {
  if (numbered(name, "rndis") || numbered(name, "ncm") || numbered(name, "usb")) return true;
  return (description && phone_text(*description)) || (friendly_name && phone_text(*friendly_name));
}

std::optional<PhoneCable> next_phone_cable(AdapterIt& it, AdapterIt end) {
  for (; it != end; ++it) {
    const discovery::Interface& i = *it;
    if (!(i.flags & discovery::kIfUp) || (i.flags & discovery::kIfLoopback)) continue;
    const auto friendly = i.friendly_name.empty() ? std::nullopt : std::optional<std::string_view>(i.friendly_name);
    if (!is_phone_cable_adapter(i.name, i.description, friendly)) continue;
    PhoneCable c;
    c.interface_index = i.index;
    for (const auto& n : i.v4) c.networks.push_back({n.addr, n.prefix});
    for (const auto& n : i.v6) c.networks.push_back({n.addr, n.prefix});
    if (c.networks.empty()) continue;
    // The return skips the loop's own ++it; without this step the next call would find the same
    // adapter again.
    ++it;
    return c;
  }
  return std::nullopt;
}

void watch_cables(std::vector<PhoneCable> cables) {
  net::phone_cable_list().write([&](net::CableLinks& list) {
    // An unchanged list leaves before the log, so repeated scans stay quiet.
    if (list == cables) return;
    if (cables.empty()) {
      log::info(kTarget, "no cable to a phone any more");
    } else {
      std::string text;
      for (const auto& c : cables)
        for (const auto& n : c.networks) text += fmt::format("{}{}/{}", text.empty() ? "" : ", ", plain_text(n.addr), n.prefix);
      log::info(kTarget, "a phone's cable: {}", text);
    }
    list = std::move(cables);
  });
}

bool over_cable(const quic::PathInfo& path) {
  return net::phone_cable_list().read([&](const net::CableLinks& cables) { return net::is_cable_path(cables, path); });
}

}  // namespace sk::cable
