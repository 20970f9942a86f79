#pragma once
// Phones on a USB cable: which network adapters are a phone's, and the process-wide list of
// them that every path decision reads (net::phone_cable_list).

#include <optional>
#include <string_view>
#include <vector>

#include "core/discovery/discovery.h"
#include "core/net/sessions/paths.h"

namespace sk::cable {

inline constexpr const char* kTarget = "skerrivale_core::cable";

using PhoneCable = net::CableLink;

// By its name (rndis0, ncm1, usb12) or by what its description or friendly name begins with.
bool is_phone_cable_adapter(std::string_view name, std::optional<std::string_view> description,
                            std::optional<std::string_view> friendly_name);

// The next adapter from `it` on that is up, not loopback, a phone's and has an address; `it`
// is left past it. Nothing at the end.
using AdapterIt = std::vector<discovery::Interface>::const_iterator;
std::optional<PhoneCable> next_phone_cable(AdapterIt& it, AdapterIt end);

// Replaces the process-wide list when it differs, with a log line.
void watch_cables(std::vector<PhoneCable> cables);

// Whether a direct path runs over one of the phone cables now (read under the list's lock).
bool over_cable(const quic::PathInfo& path);

}  // namespace sk::cable
