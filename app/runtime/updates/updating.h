#pragma once
// The updater as the runtime reaches it: its shared state, the idle install of a
// downloaded update and the quit that lets the installer replace the program.
// This build fetches nothing itself; a copy runs an updater only when one is
// attached, and the attempt of installing is the updater's own.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/kit/notify.h"
#include "core/update/update.h"

namespace sk::runtime {
struct Runtime;
}

namespace sk::runtime::updating {

inline constexpr const char* kUpdatingTarget = "skerrivale::runtime::updating";

struct Updater {
  std::mutex mu;
  update::State state;  // guarded by mu
  // Set once the installer has been started; the program then quits for it.
  std::atomic<bool> launched{false};
  // One install attempt at a time.
  std::atomic<bool> busy{false};
  // Whether a Ready update may be installed while nobody uses the program; written each tick.
  std::atomic<bool> auto_install{false};
  // Tells the updater's task to look for an update now.
  kit::Notify look_now;
  // One install attempt of the offer, with the installer already fetched when there is a file;
  // runs on the thread "update-install" and calls on_change after each change.
  std::function<void(Updater&, update::Available offer, std::optional<std::string> file)> attempt;
  // Called after every change of the state and of `launched`.
  std::function<void()> on_change;
  // Ends the process; tests replace it.
  std::function<void(int code)> exit_process;
};
using UpdaterPtr = std::shared_ptr<Updater>;

// Puts the updater in the runtime's slot and has its changes reach the runtime.
void attach_updater(Runtime& rt, UpdaterPtr updater);
// The runtime's updater, or null when this copy runs none.
UpdaterPtr updater_of(Runtime& rt);

update::State update_state_snapshot(Updater& u);
void set_state(Updater& u, update::State s);
// Starts installing the offer on "update-install" unless an attempt runs already.
void spawn_install_thread(const UpdaterPtr& u, update::Available offer, std::optional<std::string> file);
// The updater's change callback: once the installer runs and no window of this
// process must close first, the program shuts down and exits.
void quit_for_update(const std::weak_ptr<Runtime>& rt);
// Housekeeping: a downloaded update is installed once nobody has used the program for 300 s.
void install_when_idle(Runtime& rt);

}  // namespace sk::runtime::updating
