// The diagnostics snapshot: copies of what the runtime knows, taken one lock at a
// time, turned into the report's input.

#include "app/runtime/reports/diagnostics.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/logging/logging.h"
#include "core/account/account.h"
#include "core/account/session/session.h"
#include "core/account/settings.h"
#include "core/base/version.h"
#include "core/config/folders/folders.h"
#include "core/config/identity.h"
#include "core/json/codec.h"
#include "core/net/sessions/transport.h"
#include "core/report/capture.h"
#include "core/report/crash.h"
#include "platform/api/diagnostics.h"

namespace sk::runtime {

namespace {

using json::Value;
using Object = json::Value::Object;

// Gathers what a problem report says about this computer. report_input is the way in: it copies
// the status and the settings once and hands those copies to the tree builders, so the sections
// drawn from them agree with each other. A value that is not known is mostly written as null
// rather than left out, which keeps the report's shape steady. report_secrets collects the values
// that must not appear in a report, from the files on disk and from the live account.
template <typename T>
Value optional_value(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

// A record's tree with the members it leaves out when absent written as null.
template <typename T>
Value with_nulls(const T& record, std::initializer_list<const char*> keys) {
  Value v = json::to_value(record);
  // try_emplace leaves a member that is already there alone, so only missing keys become null. A
  // record that is not written as an object passes through unchanged.
  if (auto* o = v.if_object())
    for (const char* k : keys) o->try_emplace(k, nullptr);
  return v;
}

// Returns null when there was no measurement, which differs from a measured rate of zero.
Value rate_tree(const std::optional<ui::Rate>& r) {
  if (!r) return nullptr;
  return Object{{"bits_per_sec", r->bits_per_sec}, {"bytes", r->bytes}, {"ms", r->ms}};
}

Value link_tree(const ui::Link* link) {
  if (!link) return nullptr;
  Object o;
  o.emplace("direct", optional_value(link->direct));
  o.emplace("rtt_ms", link->rtt_ms ? Value(std::uint64_t{*link->rtt_ms}) : Value(nullptr));
  return o;
}

// Walks the paired computers, not the known ones. A paired computer that is offline and was never
// described still gets its entry, with link, platform and version null; a known but unpaired one
// gets none.
Value computers_tree(const Config& config, const std::map<std::string, DeviceInfo>& known, const ui::Status& status) {
  Value::Array out;
  for (const auto& [id, paired] : config.paired) {
    const auto dev = known.find(id);
    const auto link = status.connected.find(id);
    Object o;
    o.emplace("key", std::string(identity::short_id(id)));
    o.emplace("link", link_tree(link == status.connected.end() ? nullptr : &link->second));
    o.emplace("name", paired.name);
    o.emplace("platform", dev == known.end() ? Value(nullptr) : json::to_value(dev->second.os));
    o.emplace("trust", paired.via_account ? "account" : "paired here");
    o.emplace("version", dev == known.end() ? Value(nullptr) : Value(dev->second.app_version));
    out.emplace_back(std::move(o));
  }
  return out;
}

Value monitors_tree(const DeviceInfo& device) {
  Value::Array out;
  for (const auto& m : device.monitors) {
    Object o;
    o.emplace("primary", m.primary);
    // JSON has no form for infinity or NaN, so such a scale is written as null.
    o.emplace("scale", std::isfinite(m.scale) ? Value(double{m.scale}) : Value(nullptr));
    o.emplace("size", Value::Array{Value(std::int64_t{m.rect.w}), Value(std::int64_t{m.rect.h})});
    out.emplace_back(std::move(o));
  }
  return out;
}

}  // namespace

json::Value read_platform_facts() { return platform::facts_tree(platform::platform_diagnostics()); }

namespace diagnostics {

std::string started_as(const std::vector<std::string>& args) {
  auto has = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  // Checked first, so with both flags given the answer is "serve".
  if (has("--serve")) return "serve";
  if (has("--headless")) return "headless";
  return "window";
}

// The texts come out in this fixed order, whatever order the errors arose in. With nothing wrong
// the list is empty.
std::vector<std::string> wrong_now(const ui::Status& s) {
  std::vector<std::string> out;
  if (s.net_error) out.push_back(*s.net_error);
  if (s.capture_error) out.push_back(*s.capture_error);
  // action_error is a variant; each of its kinds has a text member, and a new kind needs one too
  // for this to compile.
  if (s.action_error) out.push_back(std::visit([](const auto& e) { return e.text; }, *s.action_error));
  if (s.watch_error) out.push_back(*s.watch_error);
  if (s.routing && s.routing->error) out.push_back(*s.routing->error);
  return out;
}

// Expects status and config to be copies the caller owns, since it reads them without a lock. Only
// the engine's known devices are copied here, under engine_mu, which is released before the trees
// are built.
json::Value collect_facts(Runtime& rt, const ui::Status& status, const Config& config) {
  // With no local device yet, an empty record stands in, and the monitors are whatever a default
  // DeviceInfo holds.
  const DeviceInfo device = rt.local_device ? rt.local_device->copy() : DeviceInfo{};
  std::map<std::string, DeviceInfo> known;
  {
    std::lock_guard lock(rt.engine_mu);
    known = rt.engine.known;
  }
  const bool signed_in = account_sync::signed_in(rt);
  Object f;
  f.emplace("arch", "x86_64");
  f.emplace("bluetooth", status.bluetooth ? json::to_value(*status.bluetooth) : Value(nullptr));
  f.emplace("capture", json::to_value(status.screen_capture));
  f.emplace("computers", computers_tree(config, known, status));
  f.emplace("decode", json::to_value(status.screen_decode));
  f.emplace("display_driver_behind", status.driver_update.has_value());
  // False both when no update is waiting and when one is waiting without a restart;
  // display_driver_behind tells the two apart.
  f.emplace("display_driver_restart", status.driver_update && status.driver_update->restart);
  f.emplace("elevated", optional_value(rt.facts.elevated));
  f.emplace("extend", json::to_value(status.screen_extend));
  f.emplace("lock_screen", json::to_value(status.lock_screen));
  f.emplace("monitors", monitors_tree(device));
  f.emplace("os", json::to_value(rt.facts.os));
  f.emplace("permissions_ok", status.permissions_ok);
  f.emplace("port", status.endpoint ? Value(std::uint64_t{status.endpoint->second}) : Value(nullptr));
  f.emplace("protocol", std::uint64_t{net::kProtocolGeneration});
  f.emplace("proxy", Object{{"port", std::uint64_t{config.proxy_port}},
                            {"set_system_proxy", config.set_system_proxy},
                            {"share_internet", config.share_internet}});
  // Says only whether a relay address was set, not which one. "connected" is null when there is no
  // relay status at all.
  f.emplace("relay", Object{{"connected", status.relay ? Value(status.relay->second) : Value(nullptr)},
                            {"custom", !config.relay_url.empty()}});
  // The callback may be unset or may return nothing; both are written as null.
  std::optional<std::string> renderer = rt.renderer ? rt.renderer() : std::nullopt;
  f.emplace("renderer", renderer ? Value(std::move(*renderer)) : Value(nullptr));
  if (status.routing) {
    f.emplace("routing", Object{{"error", optional_value(status.routing->error)},
                                {"via", std::string(identity::short_id(status.routing->via))}});
  } else {
    f.emplace("routing", nullptr);
  }
  // Just the number of computers, without their ids.
  f.emplace("routing_for", std::uint64_t{status.routing_for.size()});
  f.emplace("signed_in", signed_in);
  f.emplace("started_as", started_as(current_exe_path()));
  f.emplace("system", read_platform_facts());
  f.emplace("version", kAppVersion);
  return f;
}

json::Value link_tests_tree(const ui::Status& status) {
  Object out;
  for (const auto& [id, t] : status.link_tests) {
    // The two rates are not in this list because they are overwritten below through rate_tree,
    // which writes its own null.
    Value v = with_nulls(t, {"direct", "error", "latency", "loss", "via"});
    if (auto* o = v.if_object()) {
      (*o)["download"] = rate_tree(t.download);
      (*o)["upload"] = rate_tree(t.upload);
    }
    out.emplace(id, std::move(v));
  }
  return out;
}

json::Value clipboard_tree(const ui::Status& status) {
  static constexpr const char* kOutcomes[] = {"offered", "moving", "done", "failed", "skipped"};
  Value::Array out;
  for (const auto& e : status.clip_history) {
    Object o;
    o.emplace("computer", e.peer_name);
    o.emplace("direction", e.direction == ui::ClipDirection::in ? "in" : "out");
    o.emplace("kind", e.what);
    // The state's variant index picks the word, so the array must follow the order of the
    // variant's alternatives. Indexes are capped at 4: a sixth alternative would read as "skipped"
    // rather than run past the array.
    o.emplace("outcome", kOutcomes[std::min<std::size_t>(e.state.index(), 4)]);
    o.emplace("when_ms", e.when_ms);
    out.emplace_back(std::move(o));
  }
  return out;
}

// Works with either source missing: without a config directory the files are passed over, and
// without an account the built-in client secret is used.
std::vector<std::string> report_secrets(const std::optional<std::filesystem::path>& config_dir,
                                        account::AccountState* account) {
  std::vector<std::string> out;
  // Drops empty values and repeats, so a refresh token found both in the session file and in the
  // live session is listed once.
  auto keep = [&out](const std::string& s) {
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  if (config_dir) {
    for (const std::string& s : report::secrets_in_config(*config_dir)) keep(s);
    // Read here rather than through the session loader, which would log a signing-out.
    if (auto bytes = report::read_file_at_most(*config_dir / account::kSessionFile, account::kMaxSessionFile)) {
      // Two checks: the parse has to succeed, and it has to yield a session.
      auto parsed = account::parse_account_session(*bytes, *config_dir);
      if (parsed && *parsed) keep((*parsed)->refresh_token);
    }
  }
  keep(account ? account->settings.client_secret : account::firebase_defaults().client_secret);
  if (account) {
    // Only when nobody holds the session: a report never waits on a renewal. The
    // scrubbing cuts tokens of these shapes anyway; this catches them by value.
    if (auto guard = account->session.try_lock()) {
      // Read while the guard is held. If another thread has the session, these live values are
      // left out, but the refresh token from the file above has already been kept.
      if (account->slot.session) keep(account->slot.session->refresh_token);
      if (account->slot.token) {
        keep(account->slot.token->id_token);
        keep(account->slot.token->refresh_token);
      }
    }
  }
  return out;
}

report::ReportInput report_input(Runtime& rt, const std::string& words, const std::optional<std::string>& about,
                                 const std::optional<std::string>& reply_to, std::uint64_t now_ms) {
  // One snapshot serves every section below, so the error list, the facts, the link tests and the
  // clipboard describe the same moment.
  const ui::Status status = snapshot_view(rt);
  Config config;
  {
    // Held for the copy alone; the slower work of building trees and reading files happens after
    // it is released.
    std::lock_guard lock(rt.config_mu);
    config = rt.config;
  }
  report::ReportInput in;
  in.what_went_wrong = words;
  in.wrong_now = wrong_now(status);
  {
    // The description is made under the lock because it reads the engine's state directly instead
    // of a copy.
    std::lock_guard lock(rt.engine_mu);
    in.recent = engine::describe_input_state(rt.engine, now_ms);
  }
  if (about) in.computer = peer_display_name(rt, *about);
  const Value os_name = json::to_value(rt.facts.os);
  // Falls back to "Unknown" if the system's name is not written as a string.
  const std::string os = os_name.if_string() ? *os_name.if_string() : "Unknown";
  in.about = {fmt::format("Skerrivale {} (protocol {}) on {} x86_64", kAppVersion, net::kProtocolGeneration, os),
              fmt::format("This computer: {} ({})", identity::short_id(config.device_id), config.device_name)};
  in.reply_to = reply_to;
  in.environment = collect_facts(rt, status, config);
  in.link_tests = link_tests_tree(status);
  in.clipboard = clipboard_tree(status);
  in.detailed_log = logging::detailed_log_this_run.load();
  // Reads the files again for each report, so values saved since the last one are included.
  in.secrets = report_secrets(config::config_dir(*rt.folders), rt.features.account.get());
  return in;
}

}  // namespace diagnostics

}  // namespace sk::runtime
