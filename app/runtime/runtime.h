#pragma once
// The runtime: the one shared record of the desktop program's core. It owns the
// engine, the running settings, the published status, the connection state and
// the small tables of the handlers; the thread skerrivale-runtime serves its
// loop, the hooks thread its input callback, and windows its requests.
//
// Each part has its own lock and no lock covers the whole record. Lock order:
// engine_mu -> crossing_mu -> pointer_mu; view_mu -> config_mu; view_mu -> icons_mu;
// history before view. engine_mu is never taken while view_mu is held. waker_mu is innermost and
// nothing is held when the view is marked changed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/ipc/request.h"
#include "app/runtime/features.h"
#include "app/runtime/screens/screen_state.h"
#include "app/runtime/transfers/transfers.h"
#include "core/base/clock.h"
#include "core/base/thread.h"
#include "core/config/config.h"
#include "core/config/folders/folders.h"
#include "core/config/keys/hotkey.h"
#include "core/engine/engine.h"
#include "core/history/history.h"
#include "core/kit/channel.h"
#include "core/kit/notify.h"
#include "core/kit/task.h"
#include "core/net/events.h"
#include "core/net/options.h"
#include "core/net/state.h"
#include "core/status/status.h"
#include "core/view/view.h"
#include "platform/api/clipboard.h"
#include "platform/api/platform.h"

namespace sk::shared_clipboard {
struct ClipboardSharing;  // app/runtime/clipboard.h
}

namespace sk::runtime::routing {
struct RoutingTables;  // app/runtime/routing.h
}

namespace sk::runtime::updating {
struct Updater;  // app/runtime/updating.h
}

namespace sk::runtime {

inline constexpr const char* kTarget = "skerrivale::runtime";

// Work handed to the loop; the index is the command's number.
namespace command {
struct SaveLayout {};
struct CopyFromHistory { std::uint64_t id = 0; };
struct OfferClipboard { std::string id; };
// arrival: its place among what came to go on the clipboard (shared_clipboard::next_arrival).
struct PutText { std::string text; std::uint64_t arrival = 0; };
struct SignIn {};
struct SignOut {};
struct TakeOffAccount { std::string id; };
struct StopAllStreams { std::string reason; };
struct RecheckStreams {};
struct RestartStream { std::string id; };
struct DisplaysChanged {};
struct SystemEvent { std::uint8_t kind = 0; };
struct FrontApp { std::string app; };
struct StartRouting {};
struct StartProxyService {};
struct SetDriver { std::optional<std::string> id; };
struct NextDriver {};
struct TestLink { std::string id; };
struct SendFiles { std::string to; std::vector<std::string> paths; };
struct SetEnabled { bool on = false; };
struct Wake { std::string id; };
struct EscapeChord {};
}  // namespace command

using RuntimeCommand =
    std::variant<command::SaveLayout, command::CopyFromHistory, command::OfferClipboard, command::PutText,
                 command::SignIn, command::SignOut, command::TakeOffAccount, command::StopAllStreams,
                 command::RecheckStreams, command::RestartStream, command::DisplaysChanged, command::SystemEvent,
                 command::FrontApp, command::StartRouting, command::StartProxyService, command::SetDriver,
                 command::NextDriver, command::TestLink, command::SendFiles, command::SetEnabled, command::Wake,
                 command::EscapeChord>;
static_assert(std::variant_size_v<RuntimeCommand> == 22);
std::string_view command_name(const RuntimeCommand& c);

// What the loop takes once when it starts.
struct StartPackage {
  net::EndpointOptions endpoint;
  kit::Receiver<net::NetEvent> events;
};

// The pointer's place in the arrangement as the enter and exit commands compare it.
struct LayoutSnapshot {
  std::optional<std::string> driven;
  std::optional<std::string> driving;
  double dimming = 0;
  friend bool operator==(const LayoutSnapshot&, const LayoutSnapshot&) = default;
};

// A computer's went-away record for the online and offline notices.
struct GoneEntry {
  enum class State : std::uint8_t { Online, Waiting, Announced };
  State state = State::Online;
  std::string name;  // Waiting
  Instant since{};   // Waiting
};

// What the computer driving this one was last told of the desk in front here.
struct DeskReport {
  std::optional<std::string> driver;
  protocol::DeskKind desk = protocol::DeskKind::desktop;
};
// What the driver was last told of a terminal in front.
struct TerminalReport {
  std::optional<std::string> driver;
  bool terminal = false;
};

// Where the runtime finds its folders and time; tests give each runtime its own.
// What this build carries out end to end of the abilities a computer announces. A
// flag stays off while the messages behind it are refused, so no peer is told yes
// to something nothing here does; each turns on with the feature that makes it real.
struct Abilities {
  bool sends_screens = true;   // made screens: ExtendRequest
  bool shows_screens = true;   // being another computer's screen: a picture drawn here
  bool takes_notes = true;     // notifications from other computers
};

struct Setup {
  const config::FolderSource* folders = &config::system_folders();
  Clock* clock = &system_clock();
  // Start the thread and the loop; tests that drive the handlers by hand leave it off.
  bool start_thread = true;
  // Whether the endpoint task group starts with the loop.
  bool start_endpoint = true;
  // The system clipboard clipboard sharing works on; none shares nothing of this computer's.
  std::shared_ptr<platform::ClipboardBackend> clipboard;
  Abilities abilities;
  // The updater's two checks of this copy, each nothing or its obstacle, asked at start by a
  // core without a window; null: the updater's own.
  std::function<std::optional<std::string>()> portable_copy;
  std::function<std::optional<std::string>()> update_obstacle;
  // The free space arriving files are admitted against; null: the volume's own answer.
  transfer::FreeSpaceOf free_space;
  // How this computer can be woken, asked at start and then once a minute; null: its adapters'.
  std::function<std::vector<Wake>()> wake_info;
  // How the window in this process draws, for the diagnostics; null: no window here to ask.
  std::function<std::optional<std::string>()> renderer;
};

// Starts the link test of one computer; `finished` runs once the test's task has ended,
// on whatever path it ends.
using LinkTestRunner = std::function<void(const std::string& id, std::function<void()> finished)>;

// One encoded picture of the watched screen, for the pipe windows that show it.
struct VideoFrame {
  std::uint64_t stream = 0;
  protocol::Bytes picture;
  std::uint64_t frame = 0;
  std::uint32_t value = 0;
  std::uint8_t flag = 0;
};
using VideoFramePtr = std::shared_ptr<const VideoFrame>;

// Each pipe window's queue holds this many pictures; a window behind misses the rest.
inline constexpr std::size_t kWindowVideoQueue = 3;

struct Runtime : std::enable_shared_from_this<Runtime> {
  Runtime(Config config, PlatformPtr platform, bool windowed, Setup setup);

  const PlatformPtr platform;  // may be null in tests
  const bool windowed;
  const bool start_endpoint;
  const Abilities abilities;
  const config::FolderSource* const folders;
  Clock* const clock;
  // This computer's facts, as they stood when the core started.
  const ui::Facts facts;
  const std::function<std::optional<std::string>()> renderer;
  bool key_is_persistent = false;
  std::uint64_t started_ms = 0;
  Instant started_at{};

  std::mutex config_mu;
  Config config;  // guarded by config_mu

  std::mutex engine_mu;
  engine::EngineState engine;  // guarded by engine_mu

  std::mutex view_mu;
  ui::Status status;  // the published status; guarded by view_mu

  // The live connection history, taken before view_mu; off without a cache folder.
  std::mutex history_mu;
  history::Log history;  // guarded by history_mu
  bool history_on = false;  // guarded by history_mu
  // Set by the updater when it quits the program to install an update.
  std::atomic<bool> quitting_for_update{false};
  // The updater, when this copy runs one, and whether the quit for its installer has begun.
  std::mutex updater_mu;
  std::shared_ptr<updating::Updater> updater;  // guarded by updater_mu
  std::atomic<bool> quit_started{false};

  net::SharedNet net;
  net::SharedDevice local_device;
  net::SharedPaired shared_paired;
  net::SharedBlocked shared_blocked;
  // What tunnels served here read: the settings' share_internet and open_ports.
  net::TunnelContext tunnels;
  // The local proxy and the port forwards through other computers.
  const std::shared_ptr<routing::RoutingTables> routing_tables;

  // The runtime's own sender of the loop's commands; taken out when the run stops, which
  // closes the channel and so ends the loop. Innermost lock.
  std::mutex commands_mu;
  kit::Sender<RuntimeCommand> commands_tx;  // guarded by commands_mu

  std::mutex start_mu;
  std::optional<StartPackage> start_package;  // guarded by start_mu
  // The command receiver of a runtime built without its thread (tests run the loop).
  std::optional<kit::Receiver<RuntimeCommand>> parked_commands;  // guarded by start_mu

  // The executor of the loop's runtime, while it runs.
  std::mutex handle_mu;
  std::optional<kit::Executor> executor;  // guarded by handle_mu
  // The one-thread context the network's gate runs on, when the runtime's thread made one.
  std::optional<kit::Executor> network_executor;  // guarded by handle_mu
  // Ready once the thread skerrivale-runtime has ended; invalid without that thread.
  std::shared_future<void> thread_ended;
  // That thread, for a stop to join once it has ended: the process may end right after the
  // stop, and a thread still on its way out must not be there then.
  std::mutex thread_mu;
  std::optional<Thread> thread;  // guarded by thread_mu

  // Raised by every change a window must see; starts at 1.
  std::atomic<std::uint64_t> change_counter{1};
  // One per layout transaction, raised under engine_mu.
  std::atomic<std::uint64_t> layout_counter{0};

  std::atomic<bool> view_changed{false};
  std::mutex waker_mu;
  std::function<void()> window_waker;  // guarded by waker_mu

  // Pipe windows whose hello was accepted and that have not gone.
  std::atomic<std::uint64_t> pipe_windows{0};

  // The pipe windows' picture queues. Once a pipe window has taken pictures, watched
  // streams are left to the pipe windows to decode, even while none is attached.
  std::mutex window_channels_mu;
  std::vector<kit::Sender<VideoFramePtr>> window_channels;  // guarded by window_channels_mu
  bool pipe_windows_decode = false;                         // guarded by window_channels_mu

  // Pictures that notes name by their icon, by name.
  std::mutex icons_mu;
  std::map<std::string, std::shared_ptr<const std::string>> note_icons;  // guarded by icons_mu
  // Per sender, the icon keys still expected or kept for it.
  std::map<std::string, std::set<std::string>> icons_expected;  // guarded by icons_mu

  std::atomic<bool> live_pointer{false};
  // From StartRecording until the recorded chord is taken, or the recording cancelled.
  std::atomic<bool> recording{false};
  std::atomic<bool> account_sync_pending{true};
  std::atomic<bool> ringing{false};
  std::atomic<bool> login_window_in_front{false};

  // Raised by every local pointer movement.
  kit::Notify local_motion;

  // The driving step's order: the last transaction let through per computer, and for the cursor.
  std::mutex crossing_mu;
  std::mutex pointer_mu;
  std::unordered_map<std::string, std::uint64_t> pointer_notes;  // guarded by pointer_mu
  std::uint64_t cursor_mark = 0;                                  // guarded by pointer_mu

  // Went-away records for the notices, and when the record began.
  std::mutex gone_mu;
  std::unordered_map<std::string, GoneEntry> gone_peers;  // guarded by gone_mu

  // The serial of the last Connected of each computer, so a late Disconnected of a
  // replaced session changes nothing.
  std::mutex serial_mu;
  std::unordered_map<std::string, std::uint64_t> connected_serial;  // guarded by serial_mu

  // Untrusted senders already warned about, by computer and message kind.
  std::mutex warned_mu;
  std::set<std::pair<std::string, std::string>> untrusted_warned;  // guarded by warned_mu

  // The last texts sent to each computer (slot 0: clipboard text).
  std::mutex last_sent_mu;
  std::map<std::string, std::array<std::optional<std::string>, 2>> last_sent;  // guarded by last_sent_mu
  // The computers a send the person asked for runs for now, and how many run; the
  // clipboard watch leaves them to it.
  std::map<std::string, unsigned> asked_sends;  // guarded by last_sent_mu

  // When a window last said it is in front.
  std::mutex front_mu;
  std::optional<Instant> window_front_at;  // guarded by front_mu

  // Housekeeping: ticks so far and the status last published by a tick.
  std::mutex tick_mu;
  std::uint64_t ticks = 0;                 // guarded by tick_mu
  std::optional<ui::Status> last_tick_status;  // guarded by tick_mu
  // When the ways to wake this computer were last looked at; monotonic, so a wall clock
  // set back does not stop the looks.
  Instant wake_looked_at{};  // guarded by tick_mu

  // What the link graph pass remembers: the graph last sent.
  std::mutex last_paths_mu;
  std::optional<protocol::Paths> last_sent_paths;  // guarded by last_paths_mu

  // When a peer's update request was last taken.
  std::mutex update_ask_mu;
  std::optional<Instant> update_asked_at;  // guarded by update_ask_mu

  // Computers whose link test task still runs; a test of one is asked again only after it ends.
  std::mutex link_tests_mu;
  std::set<std::string> link_tests_running;  // guarded by link_tests_mu
  LinkTestRunner link_tester;                // set before the loop starts; null ends each test at once

  // Clipboard sharing's state, with its own locks.
  const std::shared_ptr<shared_clipboard::ClipboardSharing> clip;

  // Files and clipboard items on their way to and from other computers.
  TransferState transfers;

  // The features' own small tables (features.h).
  FeatureState features;

  // Screens watched, sent and made (screen_state.h).
  ScreenState screens;

  // The desk in front and what the computer driving this one was told of it. Lock
  // order: desk_note_mu -> view_mu.
  std::mutex desk_note_mu;
  std::optional<Instant> desk_note_until;  // guarded by desk_note_mu
  std::mutex desk_report_mu;
  DeskReport desk_report;  // guarded by desk_report_mu
  std::mutex terminal_report_mu;
  TerminalReport terminal_report;  // guarded by terminal_report_mu

  // When each (computer, screen) not watched here was last told to stop sending.
  std::mutex refused_screens_mu;
  std::map<std::pair<std::string, std::uint32_t>, Instant> refused_screens;  // guarded by refused_screens_mu

  // Requests, commands and messages this build does not carry out, each logged once.
  std::mutex refused_kinds_mu;
  std::set<std::string, std::less<>> refused_kinds;  // guarded by refused_kinds_mu

  std::atomic<bool> shut_down{false};
};

using RuntimePtr = std::shared_ptr<Runtime>;

// Builds the runtime, starts its thread, registers the platform callbacks and starts
// input capture.
RuntimePtr new_runtime(Config config, PlatformPtr platform, bool windowed);
RuntimePtr new_runtime(Config config, PlatformPtr platform, bool windowed, Setup setup);

// Sets the view-changed flag and, when it was clear, calls the window waker once.
void mark_view_changed(Runtime& rt);
// A change that windows must see: the counter moves and the view is marked.
void note_change(Runtime& rt);
// A reader clears the flag just before its snapshot; true when it was set.
bool clear_view_changed(Runtime& rt);
// Replaces the one window waker (null empties the slot).
void set_window_waker(Runtime& rt, std::function<void()> waker);

// This computer's monitors asked of the platform again and given to the engine.
void refresh_local_screens(Runtime& rt);

// Puts a command on the loop's channel; dropped once the loop has gone.
void post_command(Runtime& rt, RuntimeCommand c);
// Runs f on the blocking pool, for work that may wait on the system (the
// clipboard, files); dropped when the runtime has gone before it starts.
void spawn_runtime_task(Runtime& rt, std::function<void(Runtime&)> f);

// ---- the loop (loop.cpp)
void runtime_thread(RuntimePtr rt, kit::Receiver<RuntimeCommand> commands);
asio::awaitable<void> run_runtime(RuntimePtr rt, kit::Receiver<RuntimeCommand> commands);
// The loop's start steps after the input lane: the endpoint task group and the rest (endpoint.cpp).
// `network` is the strand the endpoint's tasks run on beside the input lane.
void start_loop_tasks(const RuntimePtr& rt, StartPackage& package, const kit::Executor& ex, const kit::Executor& network,
                      kit::TaskSet& tasks);
asio::awaitable<void> feed_peer_input(kit::Receiver<std::pair<std::string, protocol::Message>> rx, RuntimePtr rt);
// One item of input from a peer, handled under the task's panic guard.
void take_peer_input(Runtime& rt, net::InputItem item);
void on_housekeeping_tick(Runtime& rt);
// The tick's duties between taking the status before and publishing (tick.cpp); `n`
// counts the ticks before this one.
void housekeeping_duties(Runtime& rt, std::uint64_t n);
// A settings file unreadable at start that reads now is merged in and applied (reload.cpp).
void reload_config(Runtime& rt);
// Runs f; an exception leaving it is logged with the label and swallowed.
void guarded(const char* label, const std::function<void()>& f);

// ---- handlers
void on_command(Runtime& rt, RuntimeCommand c);
void on_network_event(Runtime& rt, net::NetEvent ev);

// ---- local input and system callbacks (input.cpp)
InputAnswer on_local_input(Runtime& rt, const CapturedInput& input);
void on_system_event(const std::weak_ptr<Runtime>& rt, std::uint8_t kind);

// ---- layout transactions (transaction.cpp)
LayoutSnapshot snapshot_layout(const engine::EngineState& s);
// One engine operation under engine_mu, then the driving step and the pointer commands;
// with `view`, the change counter and the view mark too.
void layout_transaction(Runtime& rt, const std::function<void(engine::EngineState&, engine::Events&)>& op,
                        bool view = true);
void layout_change_on_peer_event(Runtime& rt, const std::string& from, protocol::Message m);
void layout_change_on_network_event(Runtime& rt, const std::string& from, protocol::Message m);
void layout_change_on_command(Runtime& rt);
void return_home(Runtime& rt);
void run_pointer_commands(Runtime& rt, const LayoutSnapshot& before, const LayoutSnapshot& after);
// The text without the characters the command interpreter treats specially and without
// control characters.
std::string clean_command_value(std::string_view text);

// ---- what connections are used for and the link graph (paths.cpp)
// True when the graphs differ beyond round-trip jitter: max(5 ms, a fifth of the old value).
bool paths_differ(const protocol::Paths& old_paths, const protocol::Paths& new_paths);
// The uses into the history and this computer's graph into the status and to the peers;
// a computer that just connected gets the graph even when it did not change.
void refresh_paths_and_uses(Runtime& rt, const std::optional<std::string>& new_peer);

// ---- peer requests the runtime answers (answers.cpp)
void on_update_asked(Runtime& rt, const std::string& from);
void on_input_refused(Runtime& rt, const std::string& from, std::string text);
// Another computer asks this one to wake `target`; the wake module decides and logs.
void on_wake_asked(Runtime& rt, const std::string& from, const std::string& target);
void on_privacy_state(Runtime& rt, const std::string& from, bool blacked_out, std::optional<std::string> note);
// A computer left the trust group: its notice, pairing, engine place and routes through it go.
void on_unpaired(Runtime& rt, const std::string& id);

// A picture of another computer's screen (frames.cpp).
void on_screen_frame(Runtime& rt, net::event::ScreenFrame frame);
// A computer went away: the screens it watched here, the screen made for it (kept a
// while when it is still trusted), the asks naming it and the watch of its screen end
// (screen_state.cpp).
void drop_screens_of(Runtime& rt, const std::string& id, bool trusted);

// ---- the desk in front (desk.cpp)
// Tells the driving computer of a secure desk coming and going, and announces who typed
// at the lock screen once the desktop is back.
void report_desk(Runtime& rt);
// Records the application in front and tells the driving computer whether it is a terminal.
void key_rules_for_front_app(Runtime& rt, std::optional<std::string> app);

// ---- pairing (pairing.cpp)
void request_pairing(Runtime& rt, const std::string& id);
void answer_request(Runtime& rt, const std::string& id, net::LetInAnswer answer);
void cancel_pending(Runtime& rt, const std::string& id);
void unblock(Runtime& rt, const std::string& id);
// Takes the trust tables of the network side into the settings and saves them.
void update_pairing(Runtime& rt);

namespace driving {
void driving_step(Runtime& rt, std::uint64_t n, engine::Events events);
}

// ---- names and notices (names.cpp)
// The name the engine has for that computer, connected or known; none for another.
std::optional<std::string> known_peer_name(Runtime& rt, const std::string& id);
// That name, or the id's short form.
std::string peer_display_name(Runtime& rt, const std::string& id);
// The name the other computers know this one by: what they are told where its own words
// would say "this computer".
std::string own_display_name(Runtime& rt);
// Runs each test on the computer's connection and publishes its record into the status.
LinkTestRunner link_tester_for(const RuntimePtr& rt);
bool is_trusted_peer(Runtime& rt, const std::string& id);
// Records the text in the slot; true when it differed from what was there.
bool note_last_sent(Runtime& rt, const std::string& id, std::size_t slot, std::string text);
// Shown unless announcements are off or a window was in front less than 40 s ago.
void show_notification(Runtime& rt, const std::string& tag, const std::string& text);
// Saves a copy of the running settings into the config folder; failures are logged.
Status save_settings(Runtime& rt);

// ---- window requests (requests.cpp)
// Applies one window request on the calling thread.
void apply_request(Runtime& rt, ipc::Request request);
// A request, command or message this build does not carry out: one info line per kind and run.
void refuse_unavailable(Runtime& rt, std::string_view what);
// The published status as a window reads it.
ui::Status snapshot_view(Runtime& rt);

// Offers the picture to every pipe window's queue without waiting; a full queue
// misses it, and the queue of a window that went is taken out.
void offer_video_frame(Runtime& rt, VideoFramePtr frame);
// A pipe window takes the watched pictures from here on.
void add_window_channel(Runtime& rt, kit::Sender<VideoFramePtr> tx);

// Takes the chord the engine recorded, leaving none; the recording ends with it.
std::optional<Chord> take_recorded_chord(Runtime& rt);
// The icon of that name, or null.
std::shared_ptr<const std::string> lookup_note_icon(Runtime& rt, const std::string& name);

// Whether a key chord is being recorded, or recorded and not taken yet.
bool is_recording(Runtime& rt);

// What depends on whether a pipe window shows the runtime, worked out again.
void update_takes_screen(Runtime& rt);
// A pipe window went: one less, and the rest worked out again.
void drop_watch_guard(Runtime& rt);

// Ends the run cleanly, once per process, on whichever thread asks first.
void shutdown(Runtime& rt);
// The whole stop, in order: shutdown, then the command channel closed, which ends the loop;
// its thread closes the endpoint (the computers connected are told), stops the tasks on
// its workers and ends. Waits up to `limit` for that thread; true once it has ended (at
// once without one). Never called on the runtime's own threads.
bool stop_runtime(Runtime& rt, std::chrono::milliseconds limit);

// The process's arguments without the program path.
std::vector<std::string> current_exe_path();
// The same with "--replacing", for a copy that takes this one's place.
std::vector<std::string> relaunch_arguments();

}  // namespace sk::runtime
