/*
 * Checks how an account document is weighed against this computer's own copy, with no network or
 * real clock. The builders wrap field maps in the shape of a stored document, and the table tests
 * feed them to prefs_decision and layout_decision and compare the kind and the stamp of a taken
 * copy. Further tests write settings or a layout with the production functions and read them back,
 * so that both sides must agree. The last one pins how an account id becomes a document path.
 */
#include "core/account/sync/shared.h"

#include <gtest/gtest.h>

#include "core/account/sync/firestore.h"

namespace sk::account {
namespace {

using json::Value;
using Kind = SyncDecision<SyncedPrefs>::Kind;
using LayoutKind = SyncDecision<Layout>::Kind;

// A fixed clock for layout_decision. Its horizon lies 86'400'000 ms ahead, so kNow plus kTwoDays
// is past it by one day.
constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::uint64_t kTwoDays = 2 * 86'400'000;

Value document(Value fields) { return Value::Object{{"name", "x/state/d"}, {"fields", std::move(fields)}}; }

// The given stamp replaces the one in `p`. With none the field is erased, since prefs_fields
// writes it even when it is 0, and a missing stamp has to be tested apart from a zero one.
Value prefs_doc(std::optional<std::uint64_t> stamp, const SyncedPrefs& p = {}) {
  Value f = prefs_fields(p);
  if (stamp) {
    firestore::integer_value(f, "updated_at", static_cast<std::int64_t>(*stamp));
  } else {
    f.if_object()->erase("updated_at");
  }
  return document(std::move(f));
}

SyncedPrefs stamped(std::uint64_t stamp) {
  SyncedPrefs p;
  p.updated_at = stamp;
  return p;
}

TEST(PrefsDecision, StampsDecide) {
  SyncedPrefs other;
  // One setting off its default tells `other` from what stamped() builds, which matters when the
  // stamps are equal.
  other.nudge = false;
  struct Case {
    const char* name;
    std::optional<Value> doc;
    SyncedPrefs local;
    Kind kind;
    std::uint64_t taken_stamp = 0;
  } cases[] = {
      {"none, never changed here", std::nullopt, stamped(0), Kind::InStep},
      {"none, changed here", std::nullopt, stamped(5), Kind::Push},
      {"account stamp past 2^52", prefs_doc(4503599627370497ull), stamped(5), Kind::Push},
      {"account newer", prefs_doc(200), stamped(100), Kind::Take, 200},
      {"local newer", prefs_doc(100), stamped(200), Kind::Push},
      {"same stamp, same settings", prefs_doc(7), stamped(7), Kind::InStep},
      {"same stamp, other settings", prefs_doc(7, other), stamped(7), Kind::Take, 7},
      {"no stamp there, other settings, none here", prefs_doc(std::nullopt, other), stamped(0), Kind::Take, 0},
      {"no stamp there, other settings, changed here", prefs_doc(std::nullopt, other), stamped(9), Kind::Push},
      {"local stamp past 2^52 counts as 0", prefs_doc(0), stamped(4503599627370500ull), Kind::InStep},
  };
  for (const Case& c : cases) {
    // A case without a document passes null. In the last case the local stamp 2^52 + 4 counts as 0
    // and the account's is 0, so neither side is newer and the settings are not compared.
    auto d = prefs_decision(c.doc ? &*c.doc : nullptr, c.local);
    EXPECT_EQ(d.kind, c.kind) << c.name;
    EXPECT_EQ(d.taken.has_value(), c.kind == Kind::Take) << c.name;
    if (d.taken) {
      EXPECT_EQ(d.taken->updated_at, c.taken_stamp) << c.name;
    }
  }
}

TEST(PrefsDecision, ValuesOutOfRangeTakeTheirDefaultsNotTheLocalOnes) {
  Value f = Value::Object{};
  firestore::integer_value(f, "updated_at", 50);
  // 513 is one past the upper bound of 512, so the fallback 64 is read instead of the nearest
  // allowed value.
  firestore::integer_value(f, "max_clipboard_mb", 513);
  firestore::double_value(f, "pointer_speed", 5.0);
  // 17 is 0x11; the mask 0x0f keeps the low four bits, which leaves 1.
  firestore::integer_value(f, "dead_corners", 17);
  firestore::double_value(f, "dead_corner_px", 4.0);
  firestore::string_value(f, "hide_cursor", "false");  // of another kind
  (*f.if_object())["switch_delay_ms"] = Value::Object{{"integerValue", "-5"}};
  firestore::integer_value(f, "switch_double_tap_ms", 1000);
  firestore::double_value(f, "edge_resistance", 300.0);
  firestore::integer_value(f, "scroll_scale_x", 2);  // an integer is a number too
  Value doc = document(f);
  SyncedPrefs local = stamped(1);
  // Local values that differ from the defaults: if a bad or absent field fell back to the local
  // copy, 100, false and true would show up below.
  local.max_clipboard_mb = 100;
  local.hide_cursor = false;
  local.swap_meta_control = true;
  auto d = prefs_decision(&doc, local);
  ASSERT_EQ(d.kind, Kind::Take);
  const SyncedPrefs& p = *d.taken;
  EXPECT_EQ(p.updated_at, 50u);
  EXPECT_EQ(p.max_clipboard_mb, 64u);
  EXPECT_EQ(p.pointer_speed, 1.0);
  EXPECT_EQ(p.dead_corners, 1);
  EXPECT_EQ(p.dead_corner_px, 24.0);
  EXPECT_TRUE(p.hide_cursor);
  EXPECT_FALSE(p.swap_meta_control);
  EXPECT_EQ(p.switch_delay_ms, 0u);
  EXPECT_EQ(p.switch_double_tap_ms, 1000u);
  EXPECT_EQ(p.edge_resistance, 300.0);
  EXPECT_EQ(p.scroll_scale_x, 2.0);

  Value zero = document(Value::Object{{"max_clipboard_mb", Value::Object{{"integerValue", "0"}}}});
  EXPECT_EQ(read_synced_prefs(zero).max_clipboard_mb, 64u);
  EXPECT_EQ(read_synced_prefs(Value::Object{}).updated_at, 0u);
}

TEST(PrefsDecision, WhatIsWrittenReadsBackTheSame) {
  SyncedPrefs p = stamped(1234);
  p.share_clipboard = false;
  p.max_clipboard_mb = 128;
  p.pointer_speed = 1.5;
  p.dim_inactive = 0.9;
  p.switch_delay_ms = 250;
  p.dead_corners = 0x0b;
  p.dead_corner_px = 30.0;
  p.scroll_invert_y = true;
  Value doc = document(prefs_fields(p));
  EXPECT_EQ(firestore::integer_field(doc, "updated_at"), 1234u);
  EXPECT_EQ(firestore::number_field(doc, "pointer_speed"), 1.5);
  // Equal stamps make prefs_decision compare setting by setting, so a field lost or changed on the
  // way would give Take here.
  EXPECT_EQ(prefs_decision(&doc, p).kind, Kind::InStep);
  SyncedPrefs back = read_synced_prefs(doc);
  EXPECT_EQ(back.dead_corners, 0x0b);
  EXPECT_EQ(back.max_clipboard_mb, 128u);
  EXPECT_FALSE(back.share_clipboard);
}

// The document's stamp and the one inside the json text are set apart, because layout_decision
// takes by the inner stamp and pushes by the outer one.
Value layout_doc(std::optional<std::uint64_t> stamp, std::optional<std::string> json_text) {
  Value f = Value::Object{};
  if (stamp) firestore::integer_value(f, "updated_at", static_cast<std::int64_t>(*stamp));
  if (json_text) firestore::string_value(f, "json", *json_text);
  return document(std::move(f));
}

TEST(LayoutDecision, StampsAndTheHorizonDecide) {
  const std::string ahead = std::to_string(kNow + kTwoDays);
  struct Case {
    const char* name;
    std::optional<Value> doc;
    std::uint64_t local;
    LayoutKind kind;
    std::uint64_t taken_stamp = 0;
  } cases[] = {
      {"none, never arranged", std::nullopt, 0, LayoutKind::InStep},
      {"none, arranged here", std::nullopt, 4, LayoutKind::Push},
      {"none, local stamp past the horizon", std::nullopt, kNow + kTwoDays, LayoutKind::InStep},
      {"document two days ahead, none here", layout_doc(kNow + kTwoDays, R"({"updated_at":1,"positions":{}})"), 0,
       LayoutKind::InStep},
      {"document two days ahead, arranged here", layout_doc(kNow + kTwoDays, R"({"updated_at":1,"positions":{}})"),
       10, LayoutKind::Push},
      {"array form, newer", layout_doc(7, "[7,{}]"), 5, LayoutKind::Take, 7},
      {"object form, newer", layout_doc(9, R"( {"positions":{"a":{"x":1,"y":2}},"updated_at":9,"other":1} )"), 5,
       LayoutKind::Take, 9},
      {"unreadable", layout_doc(3, "{"), 5, LayoutKind::Push},
      {"trailing text", layout_doc(3, "[7,{}] x"), 5, LayoutKind::Push},
      {"negative stamp inside", layout_doc(3, R"({"updated_at":-7,"positions":{}})"), 5, LayoutKind::Push},
      {"older inside, older document", layout_doc(3, "[4,{}]"), 5, LayoutKind::Push},
      {"older inside, same document stamp", layout_doc(5, "[4,{}]"), 5, LayoutKind::InStep},
      {"no json, older document", layout_doc(3, std::nullopt), 5, LayoutKind::Push},
      // The json's own stamp past the horizon: never taken, so this computer's layout goes up.
      {"json stamped past the horizon", layout_doc(3, "[" + ahead + ",{}]"), 5, LayoutKind::Push},
      {"json stamped past the horizon, same document stamp", layout_doc(5, "[" + ahead + ",{}]"), 5,
       LayoutKind::InStep},
  };
  // For example, an inner stamp of 4 is not newer than the local 5, so nothing is taken; the
  // document's stamp then settles it, 3 giving Push and 5 giving InStep.
  for (const Case& c : cases) {
    auto d = layout_decision(c.doc ? &*c.doc : nullptr, c.local, kNow);
    EXPECT_EQ(d.kind, c.kind) << c.name;
    if (d.taken) {
      EXPECT_EQ(d.taken->updated_at, c.taken_stamp) << c.name;
    }
    EXPECT_EQ(d.taken.has_value(), c.kind == LayoutKind::Take) << c.name;
  }
}

TEST(LayoutDecision, WhatIsWrittenIsTakenWhole) {
  Layout l;
  l.updated_at = 77;
  l.positions["peer"] = RawOffset{-1920, 40};
  l.positions["here"] = RawOffset{0, 0};
  Value doc = document(layout_fields(l));
  EXPECT_EQ(firestore::integer_field(doc, "updated_at"), 77u);
  // 77 is newer than 10 and within the horizon. Against a local 77 below, neither stamp is newer
  // and nothing moves.
  auto d = layout_decision(&doc, 10, kNow);
  ASSERT_EQ(d.kind, LayoutKind::Take);
  EXPECT_EQ(*d.taken, l);
  EXPECT_EQ(layout_decision(&doc, 77, kNow).kind, LayoutKind::InStep);
}

TEST(SharedDocuments, PathsEncodeTheAccountId) {
  EXPECT_EQ(*state_document_path("u1", "prefs"), "users/u1/state/prefs");
  // The slash is encoded so that the id stays one segment and cannot lead into another path.
  EXPECT_EQ(*state_document_path("a/b", "layout"), "users/a%2Fb/state/layout");
  EXPECT_FALSE(state_document_path("..", "layout"));
  EXPECT_FALSE(state_document_path("", "prefs"));
}

}  // namespace
}  // namespace sk::account
