#include "core/account/sync/shared.h"

#include "core/account/sync/firestore.h"
#include "core/base/log.h"
#include "core/config/document_json.h"

namespace sk::account {
namespace {

using json::Value;

constexpr std::uint64_t kHorizonMs = 86'400'000;

// One shared setting: its field name and where it lives in the record, with the range and
// fallback a value read from the account must keep to.
struct BoolField {
  const char* name;
  bool SyncedPrefs::*member;
};
struct CountField {
  const char* name;
  std::uint64_t SyncedPrefs::*member;
  std::uint64_t lo, hi, fallback;
};
struct RealField {
  const char* name;
  double SyncedPrefs::*member;
  double lo, hi, fallback;
};

constexpr BoolField kBools[] = {
    {"share_clipboard", &SyncedPrefs::share_clipboard},
    {"share_clipboard_images", &SyncedPrefs::share_clipboard_images},
    {"hide_cursor", &SyncedPrefs::hide_cursor},
    {"swap_meta_control", &SyncedPrefs::swap_meta_control},
    {"remap_shortcuts", &SyncedPrefs::remap_shortcuts},
    {"swap_scroll_direction", &SyncedPrefs::swap_scroll_direction},
    {"relative_mouse", &SyncedPrefs::relative_mouse},
    {"scroll_invert_x", &SyncedPrefs::scroll_invert_x},
    {"scroll_invert_y", &SyncedPrefs::scroll_invert_y},
    {"nudge", &SyncedPrefs::nudge},
};
constexpr CountField kCounts[] = {
    {"max_clipboard_mb", &SyncedPrefs::max_clipboard_mb, 1, 512, 64},
    {"switch_delay_ms", &SyncedPrefs::switch_delay_ms, 0, 1000, 0},
    {"switch_double_tap_ms", &SyncedPrefs::switch_double_tap_ms, 0, 1000, 0},
};
constexpr RealField kReals[] = {
    {"pointer_speed", &SyncedPrefs::pointer_speed, 0.25, 3.0, 1.0},
    {"edge_resistance", &SyncedPrefs::edge_resistance, 0.0, 300.0, 0.0},
    {"scroll_scale_x", &SyncedPrefs::scroll_scale_x, 0.1, 10.0, 1.0},
    {"scroll_scale_y", &SyncedPrefs::scroll_scale_y, 0.1, 10.0, 1.0},
    {"dim_inactive", &SyncedPrefs::dim_inactive, 0.0, 0.9, 0.0},
    {"dead_corner_px", &SyncedPrefs::dead_corner_px, 8.0, 200.0, 24.0},
};
constexpr const char* kDeadCorners = "dead_corners";

std::int64_t signed_stamp(std::uint64_t v) { return static_cast<std::int64_t>(v); }

bool same_settings(const SyncedPrefs& a, const SyncedPrefs& b) {
  for (const BoolField& f : kBools) {
    if (a.*f.member != b.*f.member) return false;
  }
  for (const CountField& f : kCounts) {
    if (a.*f.member != b.*f.member) return false;
  }
  for (const RealField& f : kReals) {
    if (a.*f.member != b.*f.member) return false;
  }
  return a.dead_corners == b.dead_corners;
}

}  // namespace

Result<std::string> state_document_path(std::string_view uid, std::string_view name) {
  return firestore::document_path({"users", uid, "state", name});
}

Value prefs_fields(const SyncedPrefs& p) {
  Value fields = Value::Object{};
  // Stamps above 2^63 cannot be written as a signed count; such a stamp is read as 0 anyway.
  firestore::integer_value(fields, "updated_at", signed_stamp(p.updated_at));
  for (const BoolField& f : kBools) firestore::boolean_value(fields, f.name, p.*f.member);
  for (const CountField& f : kCounts) firestore::integer_value(fields, f.name, signed_stamp(p.*f.member));
  for (const RealField& f : kReals) firestore::double_value(fields, f.name, p.*f.member);
  firestore::integer_value(fields, kDeadCorners, p.dead_corners);
  return fields;
}

Value layout_fields(const Layout& layout) {
  Value fields = Value::Object{};
  firestore::integer_value(fields, "updated_at", signed_stamp(layout.updated_at));
  std::string text;
  config::write_layout(text, layout);
  firestore::string_value(fields, "json", std::move(text));
  return fields;
}

SyncedPrefs read_synced_prefs(const Value& doc) {
  SyncedPrefs p;
  p.updated_at = firestore::integer_field(doc, "updated_at").value_or(0);
  for (const BoolField& f : kBools) {
    if (auto b = firestore::boolean_field(doc, f.name)) p.*f.member = *b;
  }
  for (const CountField& f : kCounts) {
    auto n = firestore::integer_field(doc, f.name);
    p.*f.member = n && *n >= f.lo && *n <= f.hi ? *n : f.fallback;
  }
  for (const RealField& f : kReals) {
    auto x = firestore::number_field(doc, f.name);
    p.*f.member = x && *x >= f.lo && *x <= f.hi ? *x : f.fallback;
  }
  p.dead_corners = static_cast<std::uint8_t>(firestore::integer_field(doc, kDeadCorners).value_or(0) & 0x0f);
  return p;
}

SyncDecision<SyncedPrefs> prefs_decision(const Value* doc, const SyncedPrefs& local) {
  using D = SyncDecision<SyncedPrefs>;
  const std::uint64_t stamp = local.updated_at;
  const std::uint64_t usable = stamp > config::kMaxPrefsStamp ? 0 : stamp;
  const auto theirs_raw = doc ? firestore::integer_field(*doc, "updated_at") : std::nullopt;
  if (!doc || (theirs_raw && *theirs_raw > config::kMaxPrefsStamp)) return usable != 0 ? D::push() : D::in_step();
  SyncedPrefs theirs = read_synced_prefs(*doc);
  const std::uint64_t account = theirs.updated_at;
  if (account > usable) return D::take(theirs);
  if (stamp != account) return account < usable ? D::push() : D::in_step();
  return same_settings(theirs, local) ? D::in_step() : D::take(theirs);
}

SyncDecision<Layout> layout_decision(const Value* doc, std::uint64_t local_stamp, std::uint64_t now_ms) {
  using D = SyncDecision<Layout>;
  const std::uint64_t horizon = now_ms + kHorizonMs;
  if (doc) {
    auto stamped = firestore::integer_field(*doc, "updated_at");
    if (stamped && *stamped > horizon) doc = nullptr;
  }
  if (local_stamp > horizon) local_stamp = 0;
  if (!doc) return local_stamp > 0 ? D::push() : D::in_step();
  if (auto text = firestore::string_field(*doc, "json")) {
    // Read as the settings file's layout: a copy stamped below zero is refused as unreadable.
    // No computer writes such a stamp, and a negative one would never be newer than ours, so
    // refusing it decides as reading it would, and says why in the log.
    auto layout = json::parse<Layout>(*text);
    if (!layout) {
      log::warn("skerrivale_core::account", "the layout stored on the account is unreadable ({}); leaving it alone",
                layout.error().to_string());
    } else if (layout->updated_at > local_stamp && layout->updated_at <= horizon) {
      // A layout stamped past the horizon would be taken at every sync and refused by the
      // engine each time, and never written over: it is left to the push below.
      return D::take(std::move(*layout));
    }
  }
  const std::uint64_t theirs = firestore::integer_field(*doc, "updated_at").value_or(0);
  return theirs < local_stamp ? D::push() : D::in_step();
}

}  // namespace sk::account
