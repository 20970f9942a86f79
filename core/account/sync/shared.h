#pragma once
// The account's two shared documents, users/<uid>/state/prefs and users/<uid>/state/layout:
// their fields, and at each sync whether this computer takes the account's copy, writes its
// own, or leaves both alone.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "core/config/config.h"
#include "core/config/rules.h"
#include "core/json/value.h"

namespace sk::account {

template <typename T>
struct SyncDecision {
  enum class Kind : std::uint8_t { Take, Push, InStep };
  Kind kind = Kind::InStep;
  std::optional<T> taken;  // with Take

  static SyncDecision take(T v) { return {Kind::Take, std::move(v)}; }
  static SyncDecision push() { return {Kind::Push, std::nullopt}; }
  static SyncDecision in_step() { return {Kind::InStep, std::nullopt}; }
};

// "users/{uid}/state/{name}", the uid encoded as a path segment.
Result<std::string> state_document_path(std::string_view uid, std::string_view name);

// The field maps written whole to the two documents.
json::Value prefs_fields(const SyncedPrefs& prefs);
json::Value layout_fields(const Layout& layout);

// The shared settings as the account holds them: defaults for what is absent, mistyped or
// out of range; the stamp 0 when absent.
SyncedPrefs read_synced_prefs(const json::Value& document);

// `document` is the prefs document, or null when the account has none.
SyncDecision<SyncedPrefs> prefs_decision(const json::Value* document, const SyncedPrefs& local);

// `document` is the layout document, or null; `now_ms` the system clock, since 1970.
SyncDecision<Layout> layout_decision(const json::Value* document, std::uint64_t local_stamp, std::uint64_t now_ms);

}  // namespace sk::account
