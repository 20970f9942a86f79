#pragma once
// The net state: the one shared record through which the runtime, the endpoint's tasks and
// every session reach the live sessions and the trust tables of the network side.
//
// Lock order: the shared paired map, then the shared blocked set, then the net state's own
// mutexes, never two of those at once (the merges of received rosters are the exception, and
// say so). Events are posted and sessions ended after the locks are released.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/config/config.h"
#include "core/kit/channel.h"
#include "core/kit/oneshot.h"
#include "core/kit/watch.h"
#include "core/net/events.h"
#include "core/net/options.h"
#include "core/protocol/message.h"
#include "core/quic/connection.h"

namespace sk::net {

// A value behind a plain mutex; f runs with the lock held.
template <typename T>
class Guarded {
 public:
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mu_);
    return f(value_);
  }
  template <typename F>
  auto with(F&& f) const {
    std::lock_guard lock(mu_);
    return f(static_cast<const T&>(value_));
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

using Bytes = quic::Bytes;

inline constexpr std::size_t kOutgoingCapacity = 8192;
inline constexpr std::size_t kBlobRequestCapacity = 4;
inline constexpr std::size_t kVideoRequestCapacity = 2;

// One chunk of a bulk item for the session's bulk stream.
struct BulkChunk {
  Bytes payload;
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  std::uint32_t chunk = 0;
};

// One encoded picture for a video stream.
struct VideoItem {
  Bytes payload;
  std::uint32_t monitor = 0;
  std::uint64_t seq = 0;
  std::uint32_t timestamp = 0;
  bool keyframe = false;
};

using EndSignal = kit::WatchSender<bool>;

// A session's way in for callers already on its connection's executor: a message with nothing
// queued ahead of it goes out from the caller, without a turn through the session's queue.
class SessionDoor {
 public:
  virtual ~SessionDoor() = default;
  // Whether the caller runs on the session's executor, where try_send may be called.
  virtual bool here() const = 0;
  // True when the message has gone; false, with the message untouched, when it must be queued.
  virtual bool try_send(protocol::Message& m) = 0;
  // From another thread: try_send inside the session's executor, when that can be entered at
  // once (nobody is inside and nothing waits there); false, the message untouched, otherwise.
  virtual bool try_send_entering(protocol::Message&) { return false; }
};

// The session table's entry for one computer.
struct SessionHandle {
  quic::Connection connection;
  kit::Sender<protocol::Message> outgoing;
  std::shared_ptr<SessionDoor> door;  // none for a session without one
  kit::Sender<BulkChunk> blob_requests;
  kit::Sender<VideoItem> video_requests;
  EndSignal end_signal;
  std::uint64_t serial = 0;
  bool preferred = false;
  Instant registered_at{};
  bool direct_redial = false;
  bool registered_direct = false;  // its path was direct when it was registered
  // As the session last told it: read here by those who must not wait on the connection.
  std::optional<Link> link;
};

// The dialler's back-off for one computer.
struct Backoff {
  Instant next_allowed{};
  Duration current{};
};

struct MismatchEntry {
  Mismatch mismatch;
  Instant recorded{};
};

struct Sighting {
  quic::Addr addr;
  Instant at{};
};

struct AddressCount {
  std::uint32_t count = 0;
  Instant window_start{};
};

// A pending question about a computer another one vouched for; gone once 70 s old.
inline constexpr Duration kVouchQuestionLife = std::chrono::seconds(70);
struct VouchQuestion {
  Instant raised{};
  std::string voucher;
  std::string name;
  bool expired = false;
  std::optional<std::string> relay;
  std::uint64_t since = 0;  // as vouched, limited to the time of the merge
};

// A session waiting for the person's answer about the computer at its other end.
enum class LetInVerdict : std::uint8_t { Admitted, Declined, NobodyAnswered, Superseded };
struct LetInQuestion {
  kit::OneshotSender<bool> answer;  // true: let in
  std::uint64_t number = 0;
  bool beyond = false;  // the connection's path leaves the local network
  Instant deadline{};
};

struct ForgettingTables {
  IdTimeMap forgotten;
  IdTimeMap forgotten_here;
  std::map<std::string, ForgettingNote> forgotten_notes;
  std::unordered_set<std::string> forgotten_strangers;
};

struct StepDown {
  std::uint64_t last_throttle_count = 0;
  std::optional<Instant> until;
};

using IdSet = std::unordered_set<std::string>;

using InputItem = std::pair<std::string, protocol::Message>;
// The runtime's handling of one input item; guards itself against what it throws.
using InputHandler = std::function<void(InputItem)>;

// Input items are handled one at a time, in the order delivered: at once on the delivering
// thread while nothing waits in the lane and nothing is being handled, through the lane
// otherwise.
class InputTurn {
 public:
  // True: the turn is the caller's, to give back. False: the item is counted as queued.
  bool take_or_queue(bool may_take = true);
  // A queued item that did not reach the lane after all.
  void unqueue();
  // For the lane's reader: waits for the turn, and counts the item as no longer queued.
  void take_for_lane_item();
  void give_back();

 private:
  std::mutex mu_;
  std::condition_variable free_;
  bool taken_ = false;       // guarded by mu_
  std::size_t queued_ = 0;   // guarded by mu_; items in the lane not yet taken from it
};

struct NetState {
  NetState(std::string own, std::optional<std::string> legacy, EventSender ev, Clock& c)
      : own_id(std::move(own)), legacy_id(std::move(legacy)), events(std::move(ev)), clock(&c) {}
  NetState(const NetState&) = delete;
  NetState& operator=(const NetState&) = delete;

  const std::string own_id;
  const std::optional<std::string> legacy_id;
  EventSender events;
  // First: the endpoint is down; second: LAN announcements go out every 15 s while true.
  kit::WatchSender<bool> endpoint_down = kit::Watch<bool>::make(false).first;
  kit::WatchSender<bool> announce_trigger = kit::Watch<bool>::make(false).first;
  Guarded<std::unordered_map<std::string, SessionHandle>> sessions;
  std::atomic<std::uint64_t> next_serial{1};
  Guarded<IdSet> outgoing_asks;
  Guarded<std::unordered_map<std::string, LetInQuestion>> let_in_questions;
  // Let-in requests per path class (0 local, 1 beyond), their times.
  Guarded<std::unordered_map<int, std::deque<Instant>>> recent_let_in_requests;
  Guarded<IdSet> turned_down;
  Guarded<std::unordered_map<std::string, VouchQuestion>> vouch_questions;
  Guarded<IdSet> account_computers;
  Guarded<IdSet> not_paired;
  Guarded<std::unordered_map<std::string, MismatchEntry>> mismatches;
  Guarded<std::unordered_map<std::string, std::vector<Sighting>>> sightings;
  Guarded<std::unordered_map<std::string, AddressCount>> new_address_counts;
  Guarded<std::unordered_map<std::string, Backoff>> dial_backoff;
  Guarded<std::unordered_map<std::string, std::uint64_t>> account_seen;
  Locked<std::optional<std::string>> home_relay;
  Guarded<std::optional<kit::Sender<std::monostate>>> roster_signal;
  Guarded<std::unordered_map<std::string, std::uint64_t>> sharing_flows;
  Guarded<std::map<std::uint16_t, std::map<std::string, std::uint64_t>>> forward_flows;
  // Port-forward tunnels opened by each computer since the history last took them.
  Guarded<std::map<std::string, std::uint64_t>> forwards_opened;
  Guarded<ForgettingTables> trust;
  Guarded<IdSet> account_let_go;
  // Set once by the runtime; read without the lock afterwards.
  std::atomic<kit::Sender<std::pair<std::string, protocol::Message>>*> input_lane{nullptr};
  Guarded<StepDown> relay_step_down_until;
  // Beyond the list above: the let-in question counter and the upkeep pass's tables.
  std::atomic<std::uint64_t> question_counter{0};
  Guarded<IdSet> dialling;
  Guarded<std::unordered_map<std::string, std::pair<Instant, std::vector<std::uint8_t>>>> cable_redials;
  Guarded<std::unordered_map<std::string, Instant>> direct_redials;
  // The connections still in their handshake, by the number their slot guard took.
  Guarded<std::unordered_set<std::uint64_t>> handshakes;
  std::atomic<std::uint64_t> next_handshake{0};

  // The clock of every rule of the net state; tests replace it.
  Clock* clock;

  ~NetState();

 private:
  friend void set_input_lane(NetState&, kit::Sender<InputItem>, InputHandler);
  friend void deliver_incoming(NetState&, const std::string&, protocol::Message);
  friend void handle_lane_item(NetState&, InputItem);
  std::unique_ptr<kit::Sender<std::pair<std::string, protocol::Message>>> lane_owner_;
  std::unique_ptr<const InputHandler> handler_owner_;
  std::atomic<const InputHandler*> input_handler_{nullptr};  // published before input_lane
  InputTurn input_turn_;
  std::mutex lane_mu_;
};

using SharedNet = std::shared_ptr<NetState>;

// A connection's entry in the net state's set of those still in their handshake, made by whoever
// starts the connection's handshake; releasing it, or dropping it, takes the entry out.
class HandshakeSlotGuard {
 public:
  HandshakeSlotGuard() = default;
  explicit HandshakeSlotGuard(const SharedNet& net);
  HandshakeSlotGuard(HandshakeSlotGuard&& o) noexcept;
  HandshakeSlotGuard& operator=(HandshakeSlotGuard&& o) noexcept;
  HandshakeSlotGuard(const HandshakeSlotGuard&) = delete;
  HandshakeSlotGuard& operator=(const HandshakeSlotGuard&) = delete;
  ~HandshakeSlotGuard();
  void release();

 private:
  std::weak_ptr<NetState> net_;
  std::uint64_t serial_ = 0;
};

SharedNet new_net_state(const std::array<std::uint8_t, 32>& key, std::optional<std::string> legacy_id,
                        EventSender events, Clock& clock = system_clock());

// Posts an event; dropped when the runtime is gone.
void post(NetState& net, NetEvent ev);

// The session table.
struct Registered {
  bool registered = false;
  std::uint64_t serial = 0;
  bool replaced = false;  // a live session of the same computer was told to end for this one
};
Registered register_session(NetState& net, const std::string& id, kit::Sender<protocol::Message> outgoing,
                            kit::Sender<BulkChunk> blob_requests, kit::Sender<VideoItem> video_requests,
                            quic::Connection connection, EndSignal end_signal, bool dialled_here,
                            const std::optional<Link>& path, bool direct_redial,
                            std::shared_ptr<SessionDoor> door = nullptr);
bool unregister_session(NetState& net, const std::string& id, std::uint64_t serial);
// The session `serial` of `id` is reached this way now; a later session's entry is left alone.
void note_session_link(NetState& net, const std::string& id, std::uint64_t serial, const Link& link);
void end_session(NetState& net, const std::string& id);
bool is_connected(const NetState& net, const std::string& id);
std::optional<kit::Sender<BulkChunk>> blob_channel_of(NetState& net, const std::string& id);
// The sender, or "That computer is not connected." / "Still working out how this computer is reached.".
// This and round_trip_of go by the link the session last noted, so they never wait on the
// connection: the runtime's loop calls them, and may share its threads with the connection's.
std::variant<kit::Sender<VideoItem>, std::string> video_channel_of(NetState& net, const std::string& id);
std::vector<std::string> connected_ids(const NetState& net);
std::optional<std::uint32_t> round_trip_of(NetState& net, const std::string& id);
std::optional<quic::Connection> connection_of(NetState& net, const std::string& id);
bool is_turned_down(const NetState& net, const std::string& id);
// Set once. With a handler, input items are handed to it directly on the delivering thread
// while the lane is empty and no item is being handled; the lane's reader then hands what it
// takes to handle_lane_item.
void set_input_lane(NetState& net, kit::Sender<InputItem> lane, InputHandler handle = {});
void handle_lane_item(NetState& net, InputItem item);
IdSet copy_account_computers(const NetState& net);
std::map<std::string, Mismatch> copy_mismatches(const NetState& net);

// Sending.
bool queue_for_session(const std::string& id, SessionHandle& entry, protocol::Message message);
bool send_to_computer(NetState& net, const std::string& id, protocol::Message message);
void send_to_all(NetState& net, const protocol::Message& message);
void deliver_incoming(NetState& net, const std::string& from, protocol::Message message);
// Whether a message travels on the input lane.
bool is_input_kind(const protocol::Message& message);

}  // namespace sk::net
