/*
 * Runs one sync of this computer with its account and converts device entries to and from stored
 * documents. sync_account first lists the devices, the shared state and, when due, the removal
 * marks side by side, and stops if this computer has been marked. Otherwise it collects the other
 * computers, lets layout_decision and prefs_decision compare stamps, and writes what is stale or
 * newer here, again side by side. A taken copy reaches the caller only after the writes have gone
 * through. The set of marked ids belongs to the caller and carries over from one sync to the next.
 */
#include "core/account/sync/sync.h"

#include <algorithm>
#include <functional>

#include <asio/this_coro.hpp>

#include "core/account/sync/firestore.h"
#include "core/account/sync/shared.h"
#include "core/base/log.h"
#include "core/device/names.h"
#include "core/kit/channel.h"
#include "core/kit/task.h"
#include "core/net/events.h"
#include "core/net/ids.h"
#include "core/util/text.h"

namespace sk::account {
namespace {

using json::Value;
constexpr std::string_view kTarget = "skerrivale_core::account";

SyncOutcome failed(std::string text, const FirestoreError& cause) {
  return {SyncOutcome::Kind::Failed, {}, Error(std::move(text), cause.to_error())};
}

SyncOutcome failed_path(std::string text, Error cause) {
  return {SyncOutcome::Kind::Failed, {}, Error(std::move(text), std::move(cause))};
}

// A revoked document counts with a key for an id and a readable `revoked_at`.
std::optional<std::string> revoked_id(const Value& document) {
  auto id = net::canonical_computer_id(firestore::doc_name_field(document));
  if (!id) return std::nullopt;
  const Value* fields = document.find("fields");
  const Value* at = fields ? fields->find("revoked_at") : nullptr;
  const Value* stamp = at ? at->find("timestampValue") : nullptr;
  if (!stamp || !stamp->if_string() || !firestore::parse_timestamp(*stamp->if_string())) return std::nullopt;
  return id;
}

// The pointer leads into `documents`, which must stay alive and unchanged while it is used. Null
// means there is no such document.
const Value* by_id(const std::vector<Value>& documents, std::string_view id) {
  for (const Value& d : documents) {
    if (firestore::doc_name_field(d) == id) return &d;
  }
  return nullptr;
}

Os os_from_text(std::string_view text) {
  if (text == "macOS") return Os::MacOs;
  if (text == "Windows") return Os::Windows;
  if (text == "Linux") return Os::Linux;
  return Os::Unknown;
}

// One request of a group; true when it went through.
using Job = std::function<asio::awaitable<bool>()>;
using JobEnd = std::pair<std::size_t, bool>;

// `job` is taken by reference, and its lambda holds the captures the running coroutine uses, so
// the caller must keep it in place until this task has ended.
asio::awaitable<void> run_job(const Job& job, kit::Sender<JobEnd> ends, std::size_t index) {
  auto running = job();
  const bool ok = co_await std::move(running);
  (void)ends.try_send({index, ok});
}

// Runs the jobs side by side. The first one to fail, in the order they end, stops the
// group: the others still under way are dropped. Gives that job's index, or none.
asio::awaitable<std::optional<std::size_t>> side_by_side(std::vector<Job> jobs) {
  const auto ex = co_await asio::this_coro::executor;
  // Room for one end per job, so try_send does not find the channel full; the 1 covers an empty
  // group.
  auto [tx, rx] = kit::Channel<JobEnd>::bounded(std::max<std::size_t>(jobs.size(), 1));
  std::vector<kit::Task> tasks;
  for (std::size_t i = 0; i < jobs.size(); ++i) tasks.push_back(kit::spawn(ex, run_job(jobs[i], tx, i)));
  { auto dropped = std::move(tx); }
  std::optional<std::size_t> failed;
  for (std::size_t left = jobs.size(); left > 0 && !failed; --left) {
    auto receiving = rx.async_recv();
    auto end = co_await std::move(receiving);
    // The sender held here is already dropped, so the tasks alone keep the channel open and the
    // wait can end when they are gone.
    if (!end) break;
    if (!end->second) failed = end->first;
  }
  // Wait for every task, finished or stopped, before returning: the tasks use `jobs` and, through
  // captured references, variables of the caller, which must not go away under them.
  for (kit::Task& t : tasks) {
    auto stopping = t.async_abort_and_join();
    co_await std::move(stopping);
  }
  co_return failed;
}

}  // namespace

std::string_view os_text(Os os) { return net::os_display_name(os); }

std::optional<AccountDevice> read_device(const Value& document) {
  auto id = net::canonical_computer_id(firestore::doc_name_field(document));
  if (!id) return std::nullopt;
  AccountDevice d;
  d.id = std::move(*id);
  d.name = device::clean_name(firestore::string_field(document, "name").value_or(""));
  d.os = os_from_text(firestore::string_field(document, "os").value_or(""));
  // Empty text is how device_fields writes a missing platform, so it reads back as none.
  if (auto p = firestore::string_field(document, "platform"); p && !p->empty()) d.platform = std::move(*p);
  if (auto r = firestore::string_field(document, "relay"); r && util::parse_http_url(*r)) d.relay = std::move(*r);
  d.app_version = firestore::string_field(document, "app_version").value_or("");
  d.seen_at = firestore::integer_field(document, "seen_at").value_or(0);
  // device_fields writes -1 for no battery. Neither that nor 101 passes as a charge, so the cast
  // to eight bits cannot cut a value.
  if (auto b = firestore::integer_field(document, "battery"); b && *b <= 100) d.battery = static_cast<std::uint8_t>(*b);
  d.charging = firestore::boolean_field(document, "charging").value_or(false);
  return d;
}

Value device_fields(const AccountDevice& d) {
  Value f;
  firestore::string_value(f, "name", d.name);
  firestore::string_value(f, "os", std::string(os_text(d.os)));
  firestore::string_value(f, "platform", d.platform.value_or(""));
  firestore::string_value(f, "relay", d.relay.value_or(""));
  firestore::string_value(f, "app_version", d.app_version);
  firestore::integer_value(f, "seen_at", static_cast<std::int64_t>(d.seen_at));
  firestore::integer_value(f, "battery", d.battery ? std::int64_t{*d.battery} : -1);
  firestore::boolean_value(f, "charging", d.charging);
  return f;
}

// Battery and charging are not compared: a change in them alone causes no write, and they go up
// with the next one.
bool device_is_stale(const Value* doc, const AccountDevice& d) {
  if (!doc) return true;
  auto text = [&](std::string_view name) { return firestore::string_field(*doc, name); };
  if (text("name") != d.name) return true;
  if (text("os") != os_text(d.os)) return true;
  if (text("platform").value_or("") != d.platform.value_or("")) return true;
  if (text("relay").value_or("") != d.relay.value_or("")) return true;
  if (text("app_version") != d.app_version) return true;
  const std::uint64_t stored = firestore::integer_field(*doc, "seen_at").value_or(0);
  // The first test keeps the unsigned subtraction from wrapping: with 1000 stored and 900 here it
  // would give a huge gap. A gap of exactly kStaleSeenMs is not stale yet.
  return d.seen_at > stored && d.seen_at - stored > kStaleSeenMs;
}

// `id_token` is held by value because the jobs refer to it across suspensions. `account` and
// `revoked` are references and must outlive the call.
asio::awaitable<SyncOutcome> sync_account(AccountState& account, SyncInput input, std::string id_token,
                                          std::string uid, std::optional<RevokedCache>& revoked) {
  const DocumentStore& store = account.store;
  const std::string& me = input.device.id;
  auto devices_path = firestore::document_path({"users", uid, "devices"});
  auto state_path = firestore::document_path({"users", uid, "state"});
  auto revoked_path = firestore::document_path({"users", uid, "revoked"});
  auto mine_path = firestore::document_path({"users", uid, "devices", me});
  auto my_mark_path = firestore::document_path({"users", uid, "revoked", me});
  if (!devices_path) co_return failed_path("could not read the computers on this account", devices_path.error());
  if (!mine_path) co_return failed_path("could not add this computer to the account", mine_path.error());

  const bool due = !revoked || account.clock->now() >= revoked->next_reading;

  using Listing = std::optional<FirestoreResult<std::vector<Value>>>;
  Listing listed, state, marks;
  std::vector<Job> reads;
  auto list_into = [&](Listing& into, std::string path) -> Job {
    return [&store, &id_token, &into, path = std::move(path)]() -> asio::awaitable<bool> {
      auto listing = firestore_list(store, path, id_token);
      into.emplace(co_await std::move(listing));
      co_return static_cast<bool>(*into);
    };
  };
  // The order counts: the checks after the run know these two readings by their places, 0 and 1.
  reads.push_back(list_into(listed, *devices_path));
  reads.push_back(list_into(state, *state_path));
  if (due) {
    reads.push_back([&]() -> asio::awaitable<bool> {
      auto listing = firestore_list(store, *revoked_path, id_token);
      marks.emplace(co_await std::move(listing));
      if (!*marks) {
        log::debug(kTarget, "could not read the computers taken off the account: {}", marks->error().display());
      }
      co_return true;  // a failed reading still counts as done
    });
  }
  auto reading = side_by_side(std::move(reads));
  const std::optional<std::size_t> read_failed = co_await std::move(reading);
  if (read_failed == 0) co_return failed("could not read the computers on this account", listed->error());
  if (read_failed == 1) co_return failed("could not read the shared layout and settings", state->error());
  if (due) {
    if (!revoked) revoked.emplace();
    // Ids are added and not cleared, so a failed reading keeps what earlier ones found.
    if (marks && *marks) {
      for (const Value& d : **marks) {
        if (auto id = revoked_id(d)) revoked->ids.insert(std::move(*id));
      }
    }
    // Set after a failed reading too, so the next try waits a full interval as well.
    revoked->next_reading = account.clock->now() + kRevokedEvery;
  }
  const std::vector<Value>& devices = **listed;
  const std::vector<Value>& states = **state;
  const Value* mine = by_id(devices, me);

  // Checked before the writes, since a marked computer would otherwise put its device document
  // back.
  if (revoked && revoked->ids.contains(me)) co_return SyncOutcome{SyncOutcome::Kind::TakenOff, {}, std::nullopt};
  // remove_from_account writes the mark and then deletes the device document, so a missing
  // document between two readings of the marks may mean a removal. This one mark is asked for
  // directly; a computer new to the account has none and goes on.
  if (!mine && !due && my_mark_path) {
    auto mark = co_await firestore_get(store, *my_mark_path, id_token);
    if (!mark) {
      log::debug(kTarget, "could not ask whether this computer was taken off the account: {}", mark.error().display());
    } else if (*mark && revoked_id(**mark)) {
      // Not being due implies that the cache exists, so it can be used without a check.
      revoked->ids.insert(me);
      co_return SyncOutcome{SyncOutcome::Kind::TakenOff, {}, std::nullopt};
    }
  }

  SyncResult result;
  for (const Value& d : devices) {
    const std::string id = firestore::doc_name_field(d);
    if (id == me || (revoked && revoked->ids.contains(id))) continue;
    auto device = read_device(d);
    if (!device) {
      log::warn(kTarget, "ignoring an account entry that is not a device key: {}", id);
      continue;
    }
    // The first check used the name as stored; this one catches a marked id whose stored spelling
    // differs from the canonical form.
    if (revoked && revoked->ids.contains(device->id)) continue;
    result.devices.push_back(std::move(*device));
  }
  if (revoked) result.revoked.assign(revoked->ids.begin(), revoked->ids.end());

  const Value* layout_doc = by_id(states, "layout");
  const Value* prefs_doc = by_id(states, "prefs");
  auto layout = layout_decision(layout_doc, input.layout.updated_at, account.clock->system_ms());
  auto prefs = prefs_decision(prefs_doc, input.prefs);

  // Each write with the text its failure ends the sync with.
  std::vector<Job> writes;
  // `writes`, `write_failure` and `write_error` share an index. Which write gets which index
  // varies: if the device document is current, a pushed layout is 0 and pushed settings are 1.
  std::vector<std::string> write_failure;
  std::vector<std::optional<FirestoreError>> write_error;
  auto patch = [&](std::string path, Value fields, std::string failure) {
    const std::size_t at = writes.size();
    write_failure.push_back(std::move(failure));
    writes.push_back([&store, &id_token, &write_error, at, path = std::move(path),
                      fields = std::move(fields)]() -> asio::awaitable<bool> {
      auto putting = firestore_patch(store, path, fields, id_token);
      auto put = co_await std::move(putting);
      if (!put) write_error[at] = put.error();
      co_return static_cast<bool>(put);
    });
  };
  if (device_is_stale(mine, input.device)) {
    patch(*mine_path, device_fields(input.device), "could not add this computer to the account");
  }
  if (layout.kind == SyncDecision<Layout>::Kind::Push) {
    auto path = state_document_path(uid, "layout");
    if (!path) co_return failed_path("could not save the layout to the account", path.error());
    patch(*path, layout_fields(input.layout), "could not save the layout to the account");
  }
  if (prefs.kind == SyncDecision<SyncedPrefs>::Kind::Push) {
    auto path = state_document_path(uid, "prefs");
    if (!path) co_return failed_path("could not save the settings to the account", path.error());
    patch(*path, prefs_fields(input.prefs), "could not save the settings to the account");
  }
  // Sized before a job runs, since a failing job stores its error by index; the vector must not
  // grow after this.
  write_error.resize(writes.size());
  auto writing = side_by_side(std::move(writes));
  if (const std::optional<std::size_t> bad = co_await std::move(writing)) {
    // A job that returns false has stored its error first, so both lookups hold. Writes that ended
    // before the failure stay on the account.
    co_return failed(write_failure[*bad], *write_error[*bad]);
  }
  result.layout = std::move(layout.taken);
  result.prefs = std::move(prefs.taken);
  co_return SyncOutcome{SyncOutcome::Kind::Synced, std::move(result), std::nullopt};
}

}  // namespace sk::account
