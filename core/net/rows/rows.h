#pragma once
// The computers the window lists: one row for every computer that is paired, connected, heard on
// the local network, asked, or asking, built from read-only views of where each fact is kept.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/device/device_info.h"
#include "core/net/events.h"
#include "core/status/status.h"
#include "core/view/view.h"

namespace sk::rows {

struct RowSources {
  const std::string& own_id;
  const std::optional<std::string>& legacy_id;
  const std::map<std::string, Paired>& paired;
  const std::map<std::string, DeviceInfo>& known;
  const std::map<std::string, DeviceInfo>& peers;
  const std::map<ui::Id, std::pair<ui::Discovered, std::uint64_t>>& discovered;
  const std::set<std::string>& asked;
  const std::map<ui::Id, std::pair<ui::Asker, std::uint64_t>>& pair_requests;
  const std::map<std::string, std::uint64_t>& last_seen;
  const std::map<ui::Id, std::tuple<std::string, ui::Refusal, std::uint64_t>>& auth_failures;
  const std::set<std::string>& not_paired;
  const std::map<ui::Id, ui::Link>& connected;
  const std::string& program_version;
  const std::map<std::string, net::Mismatch>& mismatches;
  const ui::TextMap& account_versions;
  const std::set<std::string>& on_account;
};

// In display order: connected, then nearby, then pending, then the rest; by name, then id.
std::vector<ui::Row> build_rows(const RowSources& s);
// Nothing for this computer's own ids.
std::optional<ui::Row> build_row(const RowSources& s, const std::string& id);

}  // namespace sk::rows
