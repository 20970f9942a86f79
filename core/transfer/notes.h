#pragma once
// The status-line texts of transfers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/transfer/receiving/items.h"

namespace sk::transfer {

// "Receiving {} from {}", the file items counted up to the 200 that are looked at.
std::string receiving_note(const std::vector<ClipItem>& items, const std::string& from);
// "Receiving from {}: {} of {}", the sizes in MB.
std::string progress_note(const std::string& from, std::uint64_t received, std::uint64_t total);
// Whether a status line is one of the receiving notes about this computer.
bool is_receiving_note_about(std::string_view line, const std::string& name);
std::string sending_note(std::uint64_t files, const std::string& to);
std::string carrying_on_note(std::uint64_t files, const std::string& from);
std::string went_away_note(const std::string& name, std::uint64_t files);
std::string connection_dropped_text(const std::string& name);

}  // namespace sk::transfer
