#pragma once
// The runtime's features beyond the pointer crossing: settings changes, the
// capabilities announced to peers, rings and the laser dot, wake-ups, forgetting,
// phones on a cable, the account's check-in triggers and the person's enter and
// exit commands. Their small tables live in FeatureState, each behind its own
// lock; none of these locks is held together with another runtime lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/ipc/request.h"
#include "core/account/account.h"
#include "core/base/error.h"

#include "core/base/clock.h"
#include "core/config/config.h"
#include "core/config/rules.h"
#include "core/engine/state.h"
#include "core/kit/channel.h"
#include "core/kit/task.h"
#include "core/view/view.h"
#include "core/net/options.h"
#include "core/status/status.h"
#include "core/wake/wake.h"
#include "platform/api/cables.h"

namespace sk::overlay {
class Overlay;
}
namespace sk::net {
struct NetState;
}

namespace sk::runtime {

struct Runtime;

// What a check-in carries to the account.
struct CheckinInputs {
  std::string id;
  std::string name;
  Os os = Os::Unknown;
  std::string version;
  std::uint64_t now_ms = 0;
  std::optional<std::pair<std::optional<std::string>, bool>> relay;
  Layout layout;
  Config prefs;  // only the synced preferences are meaningful
  std::optional<std::uint8_t> battery;
  bool charging = false;
};

// One computer of the person's account, as a synced check-in brings it back.
struct AccountDevice {
  std::string id;
  Paired trust;  // the name and relay the account gives, held through the account
  std::uint64_t seen_at = 0;
};

// What a synced check-in brings back.
struct SyncResult {
  std::vector<AccountDevice> devices;  // in the account's order
  std::vector<std::string> revoked;    // computers taken off the account for good
  std::optional<Layout> layout;        // the account's, to be taken
  std::optional<SyncedPrefs> prefs;    // the account's, to be taken
  std::map<std::string, std::string> versions;  // program versions the account lists
};

// Runs one check-in; a synced one hands its result to `account_sync::apply_sync_result` first.
// `done` must be called once when it has ended, on whatever path.
using CheckinRunner = std::function<void(CheckinInputs inputs, std::function<void()> done)>;
// Takes a computer off the account; `done` gets the error text on failure.
using AccountRemover = std::function<void(const std::string& id, std::function<void(std::optional<std::string>)> done)>;

// The platform's phone-cable service, as the runtime uses it.
using CableService = CableTransport;

struct FeatureState {
  // Ringing: who rings this computer and until when.
  std::mutex ring_mu;
  std::optional<std::string> ringer;  // guarded by ring_mu
  Instant ring_ends{};                // guarded by ring_mu
  std::atomic<std::uint64_t> ring_generation{0};

  // The watched computer the local pointer drives through its picture here; guarded
  // by the runtime's crossing_mu, set by the watched-screen requests.
  struct WatchDrive {
    std::optional<std::string> peer;  // none: nothing is driven
    double x = 0, y = 0;              // the last place sent, on the watched computer's desktop
    std::set<MouseButton> held;       // pressed in the picture and not yet let go
    std::uint32_t monitor = 0;        // the watched screen the place belongs to
  };
  WatchDrive picture_drive;

  // The computer whose laser dot shows here.
  std::mutex laser_mu;
  std::optional<std::string> laser_owner;  // guarded by laser_mu

  // What was last told to which computer about the application holding the keyboard.
  std::mutex keyboard_mu;
  std::optional<std::pair<std::string, std::optional<std::string>>> keyboard_note;  // guarded by keyboard_mu

  // When each computer was last sent a wake-up.
  std::mutex wake_mu;
  wake::WakeLimiter wakes;  // guarded by wake_mu
  // Sends the wake-up packets, and lists how this computer can be woken; tests
  // replace both before using the runtime.
  wake::PacketSender wake_sender = wake::send_magic_packets;
  std::function<std::vector<Wake>()> wake_info = wake::local_wake_info;

  // Names of the computers that typed here at the lock screen through the service.
  std::mutex typists_mu;
  bool typists_on = false;             // guarded by typists_mu
  std::vector<std::string> typists;    // guarded by typists_mu

  // The last display wake-up done for the computer driving this one.
  std::mutex display_wake_mu;
  std::optional<Instant> display_woken;  // guarded by display_wake_mu

  // Since when this computer has not been in use.
  std::mutex idle_mu;
  std::optional<Instant> idle_since;  // guarded by idle_mu

  // Phones on a cable now, shared with the cable service.
  std::mutex plugged_mu;
  std::set<std::string> plugged;  // guarded by plugged_mu
  std::shared_ptr<CableService> cables;  // set before the loop starts; null without a service

  // Whether dimming or black-out windows may be needed, as last told to the overlay.
  std::atomic<bool> overlay_needed{false};
  std::atomic<bool> keep_awake{false};
  // Calls into the overlay; tests replace them before using the runtime.
  std::function<void(bool)> overlay_wanted;
  std::function<void(bool)> overlay_blink;
  std::function<void(bool, double, double)> overlay_laser;
  std::function<bool()> overlay_curtain_up;
  std::function<void(std::optional<std::string>)> overlay_curtain;
  std::function<void()> overlay_renew;
  // The overlay that covers, dims and follows this computer's monitors; null: the process's.
  overlay::Overlay* overlay = nullptr;
  // Locks this computer when a black-out ends; null uses the desktop's own lock.
  std::function<void()> lock_computer;
  // Shows a saved file in the file manager; null opens its folder with xdg-open.
  std::function<Status(const std::filesystem::path&)> show_file;

  // One elevated driver install and one lock-screen switch at a time; the next
  // housekeeping tick looks at the driver and the service again once either ends.
  std::atomic<bool> driver_install_running{false};
  std::atomic<bool> lock_screen_running{false};
  std::atomic<bool> look_again{false};

  // The account, opened with the runtime; never null once it is built.
  account::AccountHandle account;
  CheckinRunner checkin;    // null: the account's own check-in
  AccountRemover remover;   // null: the account's own removal
};

// ---- settings (settings_change.cpp)
// Saves a stamped copy into the config folder; a failure, also for want of a folder, is logged
// under `target` and returned.
Status save_stamped_settings(Runtime& rt, const StampedConfig& copy,
                             std::string_view target = "skerrivale::runtime");
// Asks the overlay to run or stop (a test's hook when one is set).
void tell_overlay_wanted(Runtime& rt, bool wanted);
// What every settings change reaches once saved: the pointer's look, a clipboard pause let go
// when sharing went off, the engine's input settings and this computer's name.
void apply_to_running_parts(Runtime& rt, const Config& now, bool shared_clipboard_before);
using SettingsChange = std::function<void(Config&)>;
// Every change of the running settings: the edit runs once under the settings lock,
// then the save and every consequence follow.
void save_and_apply_settings(Runtime& rt, const SettingsChange& change);
// The loop's executor, once the loop runs.
std::optional<kit::Executor> executor_of(Runtime& rt);
// A window's SetConfig: only what it changed against its base, never the kept settings.
void apply_window_settings(Runtime& rt, Config base, Config edited);
void enable_crash_reports(Runtime& rt);
void set_screen_for(Runtime& rt, const std::optional<std::string>& id);

// ---- capabilities (capabilities.cpp)
void publish_shares_internet(Runtime& rt);
void publish_clipboard_off(Runtime& rt);
void publish_screen_sharing(Runtime& rt);
void refresh_pending_asks(Runtime& rt);
void note_keyboard_holder(Runtime& rt);
void dismiss_action_error(Runtime& rt);
// A key or button injected while the service link is up: the driving computer typed at the lock screen.
void note_lock_screen_typist(Runtime& rt);

// ---- rings, the laser, wake-ups and input asks (rings.cpp)
void ring_from_peer(Runtime& rt, std::string id, bool on);
void laser_from_peer(Runtime& rt, std::string id, double x, double y, bool on);
void stop_ringing(Runtime& rt);
void ring_peer(Runtime& rt, const std::string& id, bool on);
void wake_peer(Runtime& rt, const std::string& id);
void ask_input(Runtime& rt, const std::string& id);
// Whether the ring has run its course; one watch step, for the ring's timer.
bool ring_watch_step(Runtime& rt, std::uint64_t generation);
bool is_in_use(Runtime& rt);
void window_in_front(Runtime& rt);

// ---- the layout transactions of window requests (transactions.cpp)
void dismiss_nudge(Runtime& rt);
// Takes away the offer at the edge when it is that computer's.
void take_nudge_of(Runtime& rt, const std::string& id);
void send_ctrl_alt_del(Runtime& rt, const std::string& id);
void go_to_peer(Runtime& rt, const std::string& id);
void move_device(Runtime& rt, const std::string& id, std::int32_t x, std::int32_t y);
void confirm_nudge(Runtime& rt, const std::string& id);
void auto_arrange(Runtime& rt);
// This computer first, then by lower-case name and id, in one row touching edge to edge.
std::map<std::string, RawOffset> row_arrangement(const engine::EngineState& s);
void start_recording(Runtime& rt);
void cancel_recording(Runtime& rt);

// ---- forgetting (forgetting.cpp)
void unpair(Runtime& rt, const std::string& id, bool everywhere);
void forget_peer(Runtime& rt, const std::string& id, bool everywhere);
void undo_forgetting(Runtime& rt, const std::string& id);
// Hands the three forgetting tables of a settings record to the network side, which brings
// times ahead of now down to now and moves a computer that dropped this one itself to the
// computers forgotten here; the notes go last, as they are judged against the other two.
void load_forgetting_tables(net::NetState& net, const Config& c);

// ---- phones on a cable (cables.cpp)
void on_cable_event(Runtime& rt, CableEvent ev);
void use_cable(Runtime& rt, const std::string& phone);
void dismiss_cable_failure(Runtime& rt);
void forget_cable_phones(Runtime& rt);

// ---- the account's tasks and check-in triggers (account/account_sync.cpp)
namespace account_sync {
bool signed_in(Runtime& rt);
// The account as a window shows it.
ui::Account view_account(Runtime& rt);
// The account's list replaces the computers held through it; those taken off for good go.
void apply_sync_result(Runtime& rt, const SyncResult& result);
bool maybe_check_in(Runtime& rt, std::chrono::seconds interval);
void check_in_now(Runtime& rt);
void sign_in(Runtime& rt);
void sign_out(Runtime& rt);
// Starts the sign-in in the browser.
void sign_in_task(Runtime& rt);
// Signs this computer out of the account; the computers held through it are let go.
void sign_out_task(Runtime& rt);
void take_off_account(Runtime& rt, const std::string& id);
}  // namespace account_sync

// ---- worker threads (workers.cpp, workers_report.cpp)
void start_driver_install(Runtime& rt);
void start_lock_screen_switch(Runtime& rt, bool on);
namespace diagnostics {
// The report archive of this moment: the person's words, the computer it is about,
// the address to reply to, and what the runtime and the disk hold.
Result<std::string> build_diagnostics(Runtime& rt, const std::string& words, const std::optional<std::string>& about,
                                      const std::optional<std::string>& reply_to, std::uint64_t now_ms);
// The window's Report: written on "skerrivale-report" into the folder for received files.
void spawn_report_sender(Runtime& rt, ipc::req::Report request);
// The window's SendReport: built on a worker and uploaded by a task the slot keeps, which
// StopReport and the next SendReport abort.
void send_report(Runtime& rt, ipc::req::SendReport request);
void stop_report(Runtime& rt);
// Sends the waiting crash records, one send at a time; nothing before the loop runs.
void send_crashes(Runtime& rt);
}  // namespace diagnostics
namespace window_list {
// A watching phone asks for this computer's windows; one listing answers all who asked meanwhile.
void spawn_window_lister(Runtime& rt, const std::string& from);
// Appends name while the list is kept (it is there) and holds no byte-equal entry.
void add_name_once(std::optional<std::vector<std::string>>& list, std::string_view name);
}  // namespace window_list

// ---- the person's enter and exit commands (commands_run.cpp)
inline constexpr int kMaxCommandsRunning = 8;
struct CommandRun {
  std::string line;  // as the person typed it
  std::string event, role, peer, peer_id;  // not yet cleaned
};
// Starts the command on a thread of its own through the system's shell (/bin/sh, cmd.exe); logs how it went.
void start_user_command(CommandRun run);
// Commands of this process running now.
int user_commands_running();

}  // namespace sk::runtime
