#include "core/net/state.h"

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/sessions/paths.h"
#include "core/quic/types.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
}

NetState::~NetState() = default;

SharedNet new_net_state(const std::array<std::uint8_t, 32>& key, std::optional<std::string> legacy_id,
                        EventSender events, Clock& clock) {
  return std::make_shared<NetState>(quic::key_to_hex(key), std::move(legacy_id), std::move(events), clock);
}

HandshakeSlotGuard::HandshakeSlotGuard(const SharedNet& net) : net_(net) {
  serial_ = net->next_handshake.fetch_add(1) + 1;
  net->handshakes.with([&](auto& set) { set.insert(serial_); });
}

HandshakeSlotGuard::HandshakeSlotGuard(HandshakeSlotGuard&& o) noexcept
    : net_(std::move(o.net_)), serial_(std::exchange(o.serial_, 0)) {}

HandshakeSlotGuard& HandshakeSlotGuard::operator=(HandshakeSlotGuard&& o) noexcept {
  if (this != &o) {
    release();
    net_ = std::move(o.net_);
    serial_ = std::exchange(o.serial_, 0);
  }
  return *this;
}

HandshakeSlotGuard::~HandshakeSlotGuard() { release(); }

void HandshakeSlotGuard::release() {
  if (serial_ == 0) return;
  if (auto net = net_.lock()) net->handshakes.with([&](auto& set) { set.erase(serial_); });
  serial_ = 0;
  net_.reset();
}

void post(NetState& net, NetEvent ev) { (void)net.events.send(std::move(ev)); }

Registered register_session(NetState& net, const std::string& id, kit::Sender<protocol::Message> outgoing,
                            kit::Sender<BulkChunk> blob_requests, kit::Sender<VideoItem> video_requests,
                            quic::Connection connection, EndSignal end_signal, bool dialled_here,
                            const std::optional<Link>& path, bool direct_redial,
                            std::shared_ptr<SessionDoor> door) {
  net.not_paired.with([&](IdSet& s) { s.erase(id); });
  const bool smaller = net.own_id < id;
  const bool preferred = dialled_here == smaller;
  SessionHandle entry{std::move(connection), std::move(outgoing), std::move(door), std::move(blob_requests),
                      std::move(video_requests), std::move(end_signal), 0, preferred, net.clock->now(),
                      direct_redial};
  const bool new_direct = path && path->direct.value_or(false);
  entry.registered_direct = new_direct;
  return net.sessions.with([&](auto& table) {
    auto it = table.find(id);
    const bool replacing = it != table.end();
    if (replacing) {
      // The session in place is judged by the path it was registered with, not the one it has
      // now: each computer sees a connection's current path its own way, and judged so the two
      // could each keep another connection and lose both.
      bool newcomer_wins;
      if (direct_redial && new_direct && !it->second.registered_direct)
        newcomer_wins = true;
      else
        newcomer_wins = !(it->second.preferred && !preferred);
      if (!newcomer_wins) return Registered{};
      it->second.end_signal.send(true);
    }
    entry.serial = net.next_serial.fetch_add(1);
    entry.link = path;
    const auto serial = entry.serial;
    table.insert_or_assign(id, std::move(entry));
    return Registered{true, serial, replacing};
  });
}

bool unregister_session(NetState& net, const std::string& id, std::uint64_t serial) {
  return net.sessions.with([&](auto& table) {
    auto it = table.find(id);
    if (it == table.end() || it->second.serial != serial) return false;
    table.erase(it);
    return true;
  });
}

void note_session_link(NetState& net, const std::string& id, std::uint64_t serial, const Link& link) {
  net.sessions.with([&](auto& table) {
    if (auto it = table.find(id); it != table.end() && it->second.serial == serial) it->second.link = link;
  });
}

void end_session(NetState& net, const std::string& id) {
  net.sessions.with([&](auto& table) {
    if (auto it = table.find(id); it != table.end()) it->second.end_signal.send(true);
  });
}

bool is_connected(const NetState& net, const std::string& id) {
  return net.sessions.with([&](const auto& table) { return table.count(id) != 0; });
}

std::optional<kit::Sender<BulkChunk>> blob_channel_of(NetState& net, const std::string& id) {
  return net.sessions.with([&](auto& table) -> std::optional<kit::Sender<BulkChunk>> {
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second.blob_requests;
  });
}

std::variant<kit::Sender<VideoItem>, std::string> video_channel_of(NetState& net, const std::string& id) {
  return net.sessions.with([&](auto& table) -> std::variant<kit::Sender<VideoItem>, std::string> {
    auto it = table.find(id);
    if (it == table.end()) return std::string("That computer is not connected.");
    if (!it->second.link) return std::string("Still working out how this computer is reached.");
    return it->second.video_requests;
  });
}

std::vector<std::string> connected_ids(const NetState& net) {
  return net.sessions.with([](const auto& table) {
    std::vector<std::string> ids;
    ids.reserve(table.size());
    for (const auto& [id, _] : table) ids.push_back(id);
    return ids;
  });
}

std::optional<std::uint32_t> round_trip_of(NetState& net, const std::string& id) {
  return net.sessions.with([&](const auto& table) -> std::optional<std::uint32_t> {
    auto it = table.find(id);
    if (it == table.end() || !it->second.link) return std::nullopt;
    return it->second.link->rtt_ms;
  });
}

std::optional<quic::Connection> connection_of(NetState& net, const std::string& id) {
  return net.sessions.with([&](auto& table) -> std::optional<quic::Connection> {
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second.connection;
  });
}

bool is_turned_down(const NetState& net, const std::string& id) {
  return net.turned_down.with([&](const IdSet& s) { return s.count(id) != 0; });
}

void set_input_lane(NetState& net, kit::Sender<InputItem> lane, InputHandler handle) {
  std::lock_guard lock(net.lane_mu_);
  if (net.lane_owner_) return;  // the given sender is dropped
  if (handle) {
    net.handler_owner_ = std::make_unique<const InputHandler>(std::move(handle));
    net.input_handler_.store(net.handler_owner_.get(), std::memory_order_release);
  }
  net.lane_owner_ = std::make_unique<kit::Sender<InputItem>>(std::move(lane));
  net.input_lane.store(net.lane_owner_.get(), std::memory_order_release);
}

bool InputTurn::take_or_queue(bool may_take) {
  std::lock_guard lock(mu_);
  if (may_take && !taken_ && queued_ == 0) {
    taken_ = true;
    return true;
  }
  ++queued_;
  return false;
}

void InputTurn::unqueue() {
  std::lock_guard lock(mu_);
  --queued_;
}

void InputTurn::take_for_lane_item() {
  std::unique_lock lock(mu_);
  free_.wait(lock, [&] { return !taken_; });
  taken_ = true;
  if (queued_ > 0) --queued_;
}

void InputTurn::give_back() {
  {
    std::lock_guard lock(mu_);
    taken_ = false;
  }
  free_.notify_one();
}

namespace {
// Set while this thread handles an input item: what it delivers meanwhile takes the lane.
thread_local bool t_handling_input = false;

void handle_in_turn(InputTurn& turn, const InputHandler& handle, InputItem item) {
  struct GiveBack {
    InputTurn& turn;
    ~GiveBack() {
      t_handling_input = false;
      turn.give_back();
    }
  } give_back{turn};
  t_handling_input = true;
  handle(std::move(item));
}
}  // namespace

void handle_lane_item(NetState& net, InputItem item) {
  const InputHandler* handle = net.input_handler_.load(std::memory_order_acquire);
  if (!handle) return;
  net.input_turn_.take_for_lane_item();
  handle_in_turn(net.input_turn_, *handle, std::move(item));
}

IdSet copy_account_computers(const NetState& net) {
  return net.account_computers.with([](const IdSet& s) { return s; });
}

std::map<std::string, Mismatch> copy_mismatches(const NetState& net) {
  return net.mismatches.with([](const auto& table) {
    std::map<std::string, Mismatch> out;
    for (const auto& [id, e] : table) out.emplace(id, e.mismatch);
    return out;
  });
}

bool queue_for_session(const std::string& id, SessionHandle& entry, protocol::Message message) {
  auto r = entry.outgoing.try_send(std::move(message));
  if (r.sent()) return true;
  if (r.full()) {
    // Once per session: the end signal, once raised, stays raised.
    if (!entry.end_signal.borrow()) {
      log::warn(kTarget, "{} is not reading what it is sent; ending the session", identity::short_id(id));
      entry.end_signal.send(true);
    }
  }
  return false;
}

bool send_to_computer(NetState& net, const std::string& id, protocol::Message message) {
  std::shared_ptr<SessionDoor> door;
  bool here = false;
  const bool queued = net.sessions.with([&](auto& table) {
    auto it = table.find(id);
    if (it == table.end()) return false;
    auto& entry = it->second;
    // With nothing queued ahead, the message goes from here, outside the table's lock: on the
    // session's own executor, or for input from another thread (the capture hook) by entering
    // that executor when it is free, sparing a worker's wake-up. The order holds either way:
    // the session's loop cannot run meanwhile, and anything queued since keeps the executor
    // taken until the loop has read it.
    if (entry.door && entry.outgoing.size() == 0) {
      here = entry.door->here();
      if (here || is_input_kind(message)) {
        door = entry.door;
        return false;
      }
    }
    return queue_for_session(id, entry, std::move(message));
  });
  if (!door) return queued;
  if (here ? door->try_send(message) : door->try_send_entering(message)) return true;
  return net.sessions.with([&](auto& table) {
    auto it = table.find(id);
    return it != table.end() && queue_for_session(id, it->second, std::move(message));
  });
}

void send_to_all(NetState& net, const protocol::Message& message) {
  net.sessions.with([&](auto& table) {
    for (auto& [id, entry] : table) queue_for_session(id, entry, message);
  });
}

bool is_input_kind(const protocol::Message& m) {
  using M = protocol::Message;
  return m.is<M::Enter>() || m.is<M::Leave>() || m.is<M::MouseMove>() || m.is<M::MouseRelMove>() ||
         m.is<M::MouseButton>() || m.is<M::MouseWheel>() || m.is<M::Key>() || m.is<M::ShowApps>() ||
         m.is<M::RaiseWindow>();
}

void deliver_incoming(NetState& net, const std::string& from, protocol::Message message) {
  if (is_input_kind(message)) {
    if (auto* lane = net.input_lane.load(std::memory_order_acquire)) {
      const InputHandler* handle = net.input_handler_.load(std::memory_order_acquire);
      if (!handle) {
        (void)lane->send(std::make_pair(from, std::move(message)));
        return;
      }
      // Re-entered from a handler, the item waits behind the one in hand.
      if (net.input_turn_.take_or_queue(!t_handling_input)) {
        handle_in_turn(net.input_turn_, *handle, {from, std::move(message)});
        return;
      }
      if (!lane->send(std::make_pair(from, std::move(message))).sent()) net.input_turn_.unqueue();
      return;
    }
  }
  post(net, event::Message{from, std::move(message)});
}

}  // namespace sk::net
