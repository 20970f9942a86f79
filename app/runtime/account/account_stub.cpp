// When the account is asked for a check-in, one at a time, and the removal of a
// computer from it. The account's own tasks are handed in by the account module;
// until then a check-in ends at once and a removal fails.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include "core/base/log.h"
#include "core/base/version.h"
#include "core/config/identity.h"
#include "core/net/trust.h"

namespace sk::runtime::account_sync {

// The back-end settings a build needs before anybody can sign in; none is set here.
constexpr const char* kMissingSettings[] = {"SKERRIVALE_FIREBASE_PROJECT_ID", "SKERRIVALE_FIREBASE_API_KEY",
                                            "SKERRIVALE_GOOGLE_CLIENT_ID"};

ui::Account view_account(Runtime& rt) {
  ui::Account out;
  auto& a = rt.features.account;
  std::lock_guard lock(a.mu);
  if (a.signed_in) {
    out.state = ui::AccountState::SignedIn;
    out.devices = a.listed.size();
  } else {
    out.state = ui::AccountState::Unconfigured;
    out.missing.assign(std::begin(kMissingSettings), std::end(kMissingSettings));
  }
  return out;
}

namespace {

void let_go_of_account(Runtime& rt) { net::trust_group_update(*rt.net, *rt.shared_paired, *rt.shared_blocked, {}); }

bool start_checkin(Runtime& rt) {
  auto& a = rt.features.account;
  {
    std::lock_guard lock(a.mu);
    if (!a.signed_in) return false;
  }
  if (a.checkin_running.exchange(true)) return false;
  {
    std::lock_guard lock(a.clock_mu);
    a.last_start = rt.clock->now();
  }
  CheckinInputs in;
  in.version = kAppVersion;
  in.now_ms = rt.clock->system_ms();
  in.os = rt.platform ? rt.platform->os() : Os::Unknown;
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
  auto done = [weak = rt.weak_from_this()] {
    auto r = weak.lock();
    if (!r) return;
    // Signed out meanwhile (or by this check-in): nothing stays held through the account.
    if (!signed_in(*r)) let_go_of_account(*r);
    r->features.account.checkin_running.store(false);
    note_change(*r);
  };
  if (rt.features.checkin) rt.features.checkin(std::move(in), std::move(done));
  else done();
  return true;
}

}  // namespace

bool signed_in(Runtime& rt) {
  std::lock_guard lock(rt.features.account.mu);
  return rt.features.account.signed_in;
}

void apply_sync_result(Runtime& rt, const SyncResult& result) {
  net::AccountEntries entries;
  entries.reserve(result.devices.size());
  for (const auto& d : result.devices) entries.emplace_back(d.id, d.trust);
  net::trust_group_update(*rt.net, *rt.shared_paired, *rt.shared_blocked, entries);
  net::roster_drop_removed(*rt.net, *rt.shared_paired, result.revoked);
  for (const auto& d : result.devices) net::note_account_seen(*rt.net, d.id, d.seen_at);
}

bool maybe_check_in(Runtime& rt, std::chrono::seconds interval) {
  {
    auto& a = rt.features.account;
    std::lock_guard lock(a.clock_mu);
    // A tick that comes up to 2 s early still counts.
    if (a.last_start && rt.clock->now() + std::chrono::seconds(2) < *a.last_start + interval) return false;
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

void sign_out_task(Runtime& rt) {
  {
    std::lock_guard lock(rt.features.account.mu);
    rt.features.account.signed_in = false;
  }
  let_go_of_account(rt);
  note_change(rt);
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
      log::info(kTarget, "took {} off the account", identity::short_id(id));
      forget_peer(*r, id, false);
      r->account_sync_pending.store(true);
      check_in_now(*r);
    } else {
      log::warn(kTarget, "could not take {} off the account: {}", identity::short_id(id), *error);
      std::lock_guard lock(r->view_mu);
      r->status.action_error = ui::action_error::forget{*error};
    }
    mark_view_changed(*r);
  };
  if (rt.features.remover) rt.features.remover(id, std::move(finish));
  else finish(std::string("the account cannot be reached from this computer"));
}

}  // namespace sk::runtime::account_sync
