// The runtime's account tasks: sign-in, check-in (one at a time, on the triggers the loop
// and the network give), sign-out and taking another computer off the account, and what a
// check-in brings back applied to trust, layout and settings.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include "core/account/sync/checkin.h"
#include "core/account/sign_in/sign_in.h"
#include "core/account/sync/sign_out.h"
#include "core/base/log.h"
#include "core/base/version.h"
#include "core/config/identity.h"
#include "core/config/store.h"
#include "core/engine/engine.h"
#include "core/net/trust/trust.h"
#include "platform/overlay/overlay.h"

namespace sk::runtime::account_sync {

namespace {

constexpr std::string_view kSyncTarget = "skerrivale::runtime::account_sync";

void let_go_of_account(Runtime& rt) { net::trust_group_update(*rt.net, *rt.shared_paired, *rt.shared_blocked, {}); }

ui::AccountState view_state(account::SignInState s) {
  switch (s) {
    case account::SignInState::Unconfigured: return ui::AccountState::Unconfigured;
    case account::SignInState::SignedOut: return ui::AccountState::SignedOut;
    case account::SignInState::SigningIn: return ui::AccountState::SigningIn;
    case account::SignInState::SignedIn: break;
  }
  return ui::AccountState::SignedIn;
}

// Wall-clock milliseconds of a monotonic instant: now less the time since it.
std::uint64_t wall_ms_of(const Clock& clock, Instant at) {
  const Instant now = clock.now();
  const auto elapsed = now > at ? std::chrono::duration_cast<std::chrono::milliseconds>(now - at).count() : 0;
  const std::uint64_t wall = clock.system_ms();
  return wall > static_cast<std::uint64_t>(elapsed) ? wall - static_cast<std::uint64_t>(elapsed) : 0;
}

// Runs an account task on the loop's executor; a runtime without its loop runs it in place.
void run_account_task(Runtime& rt, asio::awaitable<void> task) {
  if (auto ex = executor_of(rt)) {
    kit::spawn(*ex, std::move(task));
    return;
  }
  asio::io_context io;
  asio::co_spawn(io, std::move(task), asio::detached);
  io.run();
}

account::SyncInput sync_input_of(const CheckinInputs& in) {
  account::SyncInput out;
  account::AccountDevice& d = out.device;
  d.id = in.id;
  d.name = in.name;
  d.os = in.os;
  d.app_version = in.version;
  d.seen_at = in.now_ms;
  if (in.relay && in.relay->first) d.relay = *in.relay->first;
  d.battery = in.battery;
  d.charging = in.charging;
  out.prefs = config::synced_prefs_of(in.prefs);
  out.layout = in.layout;
  return out;
}

SyncResult runtime_result(account::SyncResult r) {
  SyncResult out;
  auto entries = account::account_trust_entries(r.devices);
  for (std::size_t i = 0; i < entries.size(); ++i)
    out.devices.push_back({std::move(entries[i].first), std::move(entries[i].second), r.devices[i].seen_at});
  out.versions = account::collect_account_versions(r.devices);
  out.revoked = std::move(r.revoked);
  out.layout = std::move(r.layout);
  out.prefs = std::move(r.prefs);
  return out;
}

// Calls `done` on every way out of the task, a throw among them.
struct Ending {
  std::function<void()> done;
  ~Ending() {
    if (done) done();
  }
};

asio::awaitable<void> real_checkin(std::weak_ptr<Runtime> weak, account::AccountHandle account, CheckinInputs in,
                                   std::function<void()> done) {
  Ending ending{std::move(done)};
  std::string id = in.id;
  auto result = co_await account::account_checkin(std::move(account), std::move(id), sync_input_of(in));
  if (!result) co_return;
  if (auto rt = weak.lock()) apply_sync_result(*rt, runtime_result(std::move(*result)));
}

bool start_checkin(Runtime& rt) {
  account::AccountState& a = *rt.features.account;
  // A key that lasts for this run only would put a device on the account that never comes back.
  if (!rt.key_is_persistent || !signed_in(rt)) return false;
  {
    std::lock_guard lock(a.checkin_mu);
    if (a.checking_in) return false;
    a.checking_in = true;
    a.last_check_in = rt.clock->now();
  }
  CheckinInputs in;
  in.version = kAppVersion;
  in.now_ms = rt.clock->system_ms();
  in.os = rt.platform ? rt.platform->os() : Os::Unknown;
  if (rt.local_device) {
    const DeviceInfo d = rt.local_device->copy();
    in.battery = d.battery;
    in.charging = d.charging;
  }
  {
    std::lock_guard lock(rt.view_mu);
    in.relay = rt.status.relay;
  }
  {
    std::lock_guard lock(rt.engine_mu);
    in.layout = rt.engine.layout;
  }
  {
    std::lock_guard lock(rt.config_mu);
    in.id = rt.config.device_id;
    in.name = rt.config.device_name;
    in.prefs = rt.config;
  }
  auto done = [weak = rt.weak_from_this(), account = rt.features.account] {
    auto r = weak.lock();
    if (r && !signed_in(*r)) let_go_of_account(*r);  // nothing stays held through a lost account
    {
      std::lock_guard lock(account->checkin_mu);
      account->checking_in = false;
    }
    if (r) note_change(*r);
  };
  if (rt.features.checkin) {
    rt.features.checkin(std::move(in), std::move(done));
  } else if (auto ex = executor_of(rt)) {
    kit::spawn(*ex, real_checkin(rt.weak_from_this(), rt.features.account, std::move(in), std::move(done)));
  } else {
    done();  // no loop to run it on
  }
  return true;
}

// The account's shared settings taken whole, with their own stamp.
void take_shared_settings(Runtime& rt, const SyncedPrefs& prefs) {
  bool old_share, old_dim;
  StampedConfig after;
  {
    std::lock_guard lock(rt.config_mu);
    old_share = rt.config.share_clipboard;
    old_dim = rt.config.dim_inactive > 0;
    if (!config::apply_synced_prefs(rt.config, prefs)) return;
    after = config::clone_config(rt.config);
  }
  const Config& c = after.config;
  if ((c.dim_inactive > 0) != old_dim) {
    const bool wanted = c.dim_inactive > 0 || c.allow_blackout;
    if (rt.features.overlay_needed.exchange(wanted) != wanted) tell_overlay_wanted(rt, wanted);
  }
  (void)save_stamped_settings(rt, after);
  apply_to_running_parts(rt, c, old_share);
  if (c.share_clipboard != old_share) publish_clipboard_off(rt);
}

}  // namespace

bool signed_in(Runtime& rt) { return rt.features.account->copy_status().state == account::SignInState::SignedIn; }

ui::Account view_account(Runtime& rt) {
  const account::AccountStatus st = rt.features.account->copy_status();
  ui::Account out;
  out.state = view_state(st.state);
  out.who = st.who;
  out.devices = st.devices;
  if (st.synced) out.synced_ms = wall_ms_of(*rt.clock, *st.synced);
  out.error = st.error;
  out.missing = st.missing;
  return out;
}

void apply_sync_result(Runtime& rt, const SyncResult& result) {
  net::AccountEntries entries;
  entries.reserve(result.devices.size());
  for (const auto& d : result.devices) entries.emplace_back(d.id, d.trust);
  net::trust_group_update(*rt.net, *rt.shared_paired, *rt.shared_blocked, entries);
  net::roster_drop_removed(*rt.net, *rt.shared_paired, result.revoked);
  for (const auto& d : result.devices) net::note_account_seen(*rt.net, d.id, d.seen_at);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.account_versions = ui::TextMap(result.versions.begin(), result.versions.end());
  }
  if (result.layout) {
    log::info(kTarget, "taking the screen layout from the account");
    layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
      ev = engine::merge_positions(s, *result.layout);
      if (!ev.empty()) ev.push_back({engine::EngineEvent::ToAll{protocol::Message::Layout{s.layout}}});
    });
  }
  if (result.prefs) {
    log::info(kTarget, "taking the shared settings from the account");
    take_shared_settings(rt, *result.prefs);
  }
}

bool maybe_check_in(Runtime& rt, std::chrono::seconds interval) {
  {
    auto& a = *rt.features.account;
    std::lock_guard lock(a.checkin_mu);
    // A tick that comes up to 2 s early still counts.
    if (a.last_check_in && rt.clock->now() + std::chrono::seconds(2) < *a.last_check_in + interval) return false;
  }
  return start_checkin(rt);
}

void check_in_now(Runtime& rt) {
  if (!rt.key_is_persistent) return;
  {
    std::lock_guard lock(rt.handle_mu);
    if (!rt.executor) return;
  }
  if (start_checkin(rt)) rt.account_sync_pending.store(false);
}

void sign_in(Runtime& rt) { post_command(rt, command::SignIn{}); }
void sign_out(Runtime& rt) { post_command(rt, command::SignOut{}); }

void sign_in_task(Runtime& rt) {
  account::SignInHooks hooks;
  hooks.check_in_now = [weak = rt.weak_from_this()] {
    if (auto r = weak.lock()) {
      r->account_sync_pending.store(true);
      check_in_now(*r);
    }
  };
  hooks.view_changed = [weak = rt.weak_from_this()] {
    if (auto r = weak.lock()) note_change(*r);
  };
  run_account_task(rt, account::firebase_sign_in(rt.features.account, std::move(hooks)));
}

void sign_out_task(Runtime& rt) {
  std::string id;
  {
    std::lock_guard lock(rt.config_mu);
    id = rt.config.device_id;
  }
  auto task = [](std::weak_ptr<Runtime> weak, account::AccountHandle account, std::string id) -> asio::awaitable<void> {
    const bool signed_out = co_await account::sign_out_account(std::move(id), std::move(account));
    if (auto r = weak.lock()) {
      // A sign-in that finished meanwhile keeps the computers its account brings.
      if (signed_out) let_go_of_account(*r);
      note_change(*r);
    }
  };
  run_account_task(rt, task(rt.weak_from_this(), rt.features.account, std::move(id)));
}

void take_off_account(Runtime& rt, const std::string& id) {
  auto finish = [weak = rt.weak_from_this(), id](std::optional<std::string> error) {
    auto r = weak.lock();
    if (!r) return;
    {
      std::lock_guard lock(r->view_mu);
      r->status.removing.erase(id);
    }
    if (!error) {
      log::info(kSyncTarget, "took {} off the account", identity::short_id(id));
      forget_peer(*r, id, false);
      r->account_sync_pending.store(true);
      check_in_now(*r);
    } else {
      log::warn(kSyncTarget, "could not take {} off the account: {}", identity::short_id(id), *error);
      std::lock_guard lock(r->view_mu);
      r->status.action_error = ui::action_error::forget{*error};
    }
    // The window rebuilds its view only when the change count moves.
    note_change(*r);
  };
  if (rt.features.remover) {
    rt.features.remover(id, std::move(finish));
    return;
  }
  auto task = [](account::AccountHandle account, std::string id,
                 std::function<void(std::optional<std::string>)> finish) -> asio::awaitable<void> {
    Status removed = co_await account::remove_from_account(std::move(id), std::move(account));
    finish(removed ? std::nullopt : std::optional<std::string>(removed.error().to_string()));
  };
  run_account_task(rt, task(rt.features.account, id, std::move(finish)));
}

}  // namespace sk::runtime::account_sync
