#pragma once
// The updater as the runtime reaches it: its shared state, the checks for a
// signed release, the download and install attempt, the idle install of a
// downloaded update and the quit that lets the installer replace the program.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/base/clock.h"
#include "core/kit/notify.h"
#include "core/update/installer.h"
#include "core/update/update.h"

namespace sk::runtime {
struct Runtime;
}

namespace sk::runtime::updating {

inline constexpr const char* kUpdatingTarget = "skerrivale::runtime::updating";

inline constexpr const char* kUpdatesTarget = "skerrivale::updates";

struct Updater {
  // Where installers are downloaded unless a protected folder applies.
  std::filesystem::path download_folder;
  // A version an earlier run started to install that has not taken.
  std::optional<std::string> attempted;
  update::StartMode start_mode;
  std::mutex mu;
  update::State state;  // guarded by mu
  // Set once the installer has been started; the program then quits for it.
  std::atomic<bool> launched{false};
  // One install attempt at a time.
  std::atomic<bool> busy{false};
  // Whether a Ready update may be installed while nobody uses the program; written each tick.
  std::atomic<bool> auto_install{false};
  // Raised each time an install attempt starts, so that a check that began before
  // it does not put its news over the attempt's.
  std::atomic<std::uint64_t> generation{0};
  // Tells the check loop to look now; one permit is kept for a loop that is busy
  // checking, so an ask during a check gives another check right after it.
  kit::Notify look_now;
  // Tests replace these: one update check, given the generation it began at (on
  // "updates"), and one install attempt of the offer with the installer already
  // fetched when there is a file (on "update-install"). Unset, the real ones run.
  std::function<void(Updater&, std::uint64_t generation)> check;
  std::function<void(Updater&, update::Available offer, std::optional<std::string> file)> attempt;
  // Called after every change of the state and of `launched`.
  std::function<void()> on_change;
  // Ends the process; tests replace it.
  std::function<void(int code)> exit_process;
};
using UpdaterPtr = std::shared_ptr<Updater>;

// Fills the runtime's updater slot once and starts the "updates" thread.
void start_updater(Runtime& rt, update::StartMode mode);
// Puts the updater in the runtime's slot and has its changes reach the runtime.
void attach_updater(Runtime& rt, UpdaterPtr updater);
// The runtime's updater, or null when this copy runs none.
UpdaterPtr updater_of(Runtime& rt);

update::State update_state_snapshot(Updater& u);
void set_state(Updater& u, update::State s);
// One real check: the signed manifest, then a Found offer, or the download ahead when
// the updater may install by itself.
asio::awaitable<void> check_once(UpdaterPtr u, std::uint64_t generation);
// One real install attempt: the download when there is no file, the installer's
// start, the "update-attempt" note and `launched`.
void update_install_thread(const UpdaterPtr& u, update::Available offer, std::optional<std::string> file);
// The window's InstallUpdate: installs the offer when it is this version and may be installed.
void ask_to_update(Runtime& rt, const std::string& version);
// Installs the offer, with the downloaded file when the state is Ready for that version.
void install(const UpdaterPtr& u, update::Available offer);
// Starts installing the offer on "update-install" unless an attempt runs already.
void spawn_install_thread(const UpdaterPtr& u, update::Available offer, std::optional<std::string> file);
// The updater's change callback: once the installer runs and no window of this
// process must close first, the program shuts down and exits.
void quit_for_update(const std::weak_ptr<Runtime>& rt);
// The check loop: the first check 30 s after it starts, then one 21,600 s after
// each check ends, and one at once whenever look_now is notified; none while an
// attempt is busy.
asio::awaitable<void> update_check_task(UpdaterPtr u, Clock& clock);
// Housekeeping: a downloaded update is installed once nobody has used the program for 300 s.
void install_when_idle(Runtime& rt);

}  // namespace sk::runtime::updating
