// The session of one admitted connection: registration, the loop that sends and receives, and
// its end.

#include "core/net/sessions/session.h"

#include <deque>
#include <thread>
#include <typeinfo>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/kit/gate.h"
#include "core/kit/select.h"
#include "core/kit/stages.h"
#include "core/kit/time.h"
#include "core/net/streams/bulk.h"
#include "core/net/sessions/framing.h"
#include "core/net/ids.h"
#include "core/net/sessions/lanes.h"
#include "core/net/trust/letting_in.h"
#include "core/net/sessions/paths.h"
#include "core/net/sessions/race.h"
#include "core/net/sessions/transport.h"
#include "core/net/trust/trust.h"
#include "core/net/tunnels/tunnel.h"
#include "core/net/streams/two_way.h"
#include "core/net/streams/video.h"
#include "core/protocol/datagram.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
constexpr std::size_t kHeldPointerLimit = 256;
constexpr std::size_t kFrameHeaderBytes = 4;  // the length before each frame's body
using namespace std::chrono_literals;
using M = protocol::Message;
using SendNow = quic::SendStream::SendNow;


// Resets the control stream's sending half when the session is told to end, so that a write
// held up by a peer that reads nothing ends too.
asio::awaitable<void> replace_watch(kit::WatchReceiver<bool> ended, kit::OneshotReceiver<std::monostate> over,
                                    std::shared_ptr<detail::RaceState> st, quic::SendStream* tx) {
  while (!ended.borrow()) {
    auto got = co_await kit::select(ended, over);
    if (got.index() == 1 || !std::get<0>(got)) co_return;
  }
  if (st->done) co_return;
  st->gave_up = true;
  tx->reset(0);
}

bool link_unchanged(const std::optional<Link>& last, const std::optional<Link>& now) {
  if (!last || !now) return !last && !now;
  if (last->direct != now->direct || last->public_relay != now->public_relay || last->cable != now->cable)
    return false;
  if (!last->rtt_ms || !now->rtt_ms) return !last->rtt_ms && !now->rtt_ms;
  const std::uint32_t a = *last->rtt_ms, b = *now->rtt_ms;
  const std::uint32_t diff = a > b ? a - b : b - a;
  return diff < std::max<std::uint32_t>(10, a / 5);
}

// The form of pointer datagrams a computer's record asks for.
DatagramMode datagram_form(const DeviceInfo& d) { return d.compact_lanes ? DatagramMode::Compact : DatagramMode::Json; }

struct Loop {
  quic::Connection conn;
  SharedNet shared;
  EndpointOptions opts;
  std::string peer;
  std::string peer_name;
  quic::SendStream tx;
  EndSignal end_tx;
  PointerLanes lanes;
  DatagramMode mode = DatagramMode::None;
  std::optional<Instant> flush_due;
  std::optional<Link> last_link;
  std::shared_ptr<detail::RaceState> replaced = std::make_shared<detail::RaceState>();
  // Set once the session is on its way out: what arrives after that is not handled.
  bool ending = false;
  // While the loop handles something it took; a message sent meanwhile must queue behind it.
  bool busy = false;
  // The control stream while its reader runs, the bytes its reader has taken, and the pointer
  // datagrams that came after bytes of it not read yet, each with the count of bytes it waits
  // for: a crossing's messages reach the runtime before the moves sent after them.
  const quic::RecvStream* control_rx = nullptr;
  std::uint64_t control_taken = 0;
  struct HeldPointer {
    M m;
    std::uint64_t after;
  };
  std::deque<HeldPointer> held_pointer;

  NetState& net() { return *shared; }

  // Writes one message as a frame, unless the session is replaced first. With nothing queued
  // behind it the frame leaves at once; otherwise it goes in one packet with the ones after it.
  asio::awaitable<std::optional<std::string>> write_frame(const M& m, SendNow now = SendNow::Yes) {
    auto text = protocol::encode_message(m);
    Bytes bytes(text.begin(), text.end());
    if (try_write_owned_frame(tx, bytes, now)) co_return std::nullopt;
    auto r = co_await write_owned_frame(tx, std::move(bytes));
    if (replaced->gave_up) co_return std::string("replaced");
    if (!r.ok()) co_return fmt::format("write failed: {}", r.error().to_string());
    co_return std::nullopt;
  }

  // A peer tells a computer it does not know yet little of itself in its hello, and its whole
  // record once let in: from then on pointer datagrams take the form that record asks for.
  void take_datagram_form(const DeviceInfo& d) {
    if (mode == DatagramMode::None) return;
    const DatagramMode form = datagram_form(d);
    if (std::exchange(mode, form) != form)
      log::debug(kTarget, "pointer datagrams to {} go {} from now on", peer_name,
                 form == DatagramMode::Compact ? "in the compact form" : "as JSON");
  }

  // False when the message is too large for a datagram now, or datagrams are off.
  bool send_as_datagram(const M& m) {
    auto bytes = datagram_bytes(m, mode);
    if (!bytes) return false;
    auto room = conn.max_datagram_size();
    return room && *room >= bytes->size() && conn.send_datagram(Bytes(bytes->begin(), bytes->end())).ok();
  }

  asio::awaitable<std::optional<std::string>> flush() {
    for (auto& m : lanes.take()) {
      if (end_tx.borrow()) co_return std::string("replaced");
      if (send_as_datagram(m)) continue;
      if (auto e = co_await write_frame(m)) co_return e;
    }
    co_return std::nullopt;
  }

  // Whether pointer moves sent now would come sooner than the pace allows.
  bool pacing() const { return flush_due && *flush_due > net_clock().now(); }
  Clock& net_clock() const { return *shared->clock; }

  asio::awaitable<std::optional<std::string>> queue_pointer(M m) {
    if (lanes.must_flush_before(m)) {
      if (auto e = co_await flush()) co_return e;
    }
    lanes.hold(std::move(m));
    if (pacing()) co_return std::nullopt;
    if (auto e = co_await flush()) co_return e;
    flush_due = net_clock().now() + kPointerPace;
    co_return std::nullopt;
  }

  // A message from a caller on this executor while the loop waits: what the loop would do with
  // it when that needs no waiting and nothing is held ahead of it. False: it goes to the queue.
  bool send_here(M& m) {
    if (ending || busy || end_tx.borrow() || !lanes.empty()) return false;
    if (is_pointer(m)) {
      // A move inside the pace waits in its lane, which the loop's timer flushes.
      if (pacing()) return false;
      lanes.hold(m);
      auto taken = lanes.take();
      // Too large for a datagram: the loop writes it as a frame (its lane's seq moves on by one).
      if (!send_as_datagram(taken.front())) return false;
      flush_due = net_clock().now() + kPointerPace;
      return true;
    }
    // The farewell's linger belongs to the loop.
    if (const auto* u = m.get<M::Unpaired>(); u && u->value == peer) return false;
    auto text = protocol::encode_message(m);
    Bytes bytes(text.begin(), text.end());
    return try_write_owned_frame(tx, bytes, SendNow::Yes);
  }

  // `now`: nothing else waits in the queue behind m.
  asio::awaitable<std::optional<std::string>> outgoing(M m, SendNow now) {
    if (is_pointer(m)) co_return co_await queue_pointer(std::move(m));
    if (auto e = co_await flush()) co_return e;
    const auto* unpaired = m.get<M::Unpaired>();
    const bool bye = unpaired && unpaired->value == peer;
    if (auto e = co_await write_frame(m, bye ? SendNow::Yes : now)) co_return e;
    if (bye) {
      ending = true;
      (void)tx.finish();
      auto closed = closed_signal(conn);
      kit::Deadline linger = kit::Deadline::after(*net().clock, 3s);
      (void)co_await kit::select(closed, linger);
      co_return std::string("unpaired");
    }
    co_return std::nullopt;
  }

  void pass_pointer(M m) {
    if (lanes.check_incoming(m)) deliver_incoming(net(), peer, std::move(m));
  }

  // A datagram as soon as its packet has been read, or from the reader for those that came
  // before the sink was set; on the connection's executor.
  void take_datagram(const Bytes& body) {
    kit::stages::mark(kit::stages::Stage::DatagramSink);
    if (ending || end_tx.borrow()) return;
    auto decoded = protocol::decode_datagram(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    // Only pointer messages travel as datagrams; anything else there is dropped unseen.
    if (!decoded || !is_pointer(*decoded)) return;
    const std::uint64_t unread = control_rx ? control_rx->unread() : 0;
    if (held_pointer.empty() && unread == 0) {
      pass_pointer(std::move(*decoded));
      return;
    }
    // Stale moves give way, as in the sender's lanes; the newest is never lost.
    if (held_pointer.size() >= kHeldPointerLimit) held_pointer.pop_front();
    held_pointer.push_back({std::move(*decoded), control_taken + unread});
  }
  // After each frame the reader has handled: the moves that waited for it.
  void release_held() {
    while (!held_pointer.empty() && held_pointer.front().after <= control_taken) {
      M m = std::move(held_pointer.front().m);
      held_pointer.pop_front();
      pass_pointer(std::move(m));
    }
  }

  asio::awaitable<std::optional<std::string>> incoming(M m) {
    NetState& n = net();
    if (m.is<M::Hello>() || m.is<M::Auth>() || m.is<M::Ready>() || m.is<M::Rejected>())
      co_return std::string("handshake message after handshake");
    if (auto* r = m.get<M::Roster>()) {
      auto let_in = take_roster(n, opts, peer, r->value);
      if (!let_in.empty()) send_to_all(n, M::Roster{std::move(let_in)});
      co_return std::nullopt;
    }
    if (auto* f = m.get<M::Forgotten>()) {
      if (may_spread_forgetting(n, opts, peer)) {
        auto fresh = roster_drop_forgotten(n, *opts.paired, peer, std::move(f->value));
        if (!fresh.empty()) send_to_all(n, M::Forgotten{std::move(fresh)});
      }
      co_return std::nullopt;
    }
    if (auto* u = m.get<M::Unpaired>()) {
      auto id = canonical_computer_id(u->value).value_or(u->value);
      if (id != n.own_id) {
        take_third_party_unpaired(n, opts, peer, id);
        co_return std::nullopt;
      }
      auto removed = opts.paired->write([&](PairedMap& pm) -> std::optional<Paired> {
        auto it = pm.find(peer);
        if (it == pm.end()) return std::nullopt;
        auto p = it->second;
        pm.erase(it);
        return p;
      });
      // The event names the computer alone: its removed entry goes to the forgotten record
      // just below, and the runtime names the computer from records of its own.
      if (removed) post(n, event::Unpaired{peer});
      remember_forgotten(n, peer, n.clock->system_ms(), ForgetReach::Here,
                         removed ? std::optional(removed->name) : std::nullopt, peer);
      co_return std::string("unpaired");
    }
    if (auto* p = m.get<M::Ping>()) {
      const M pong(M::Pong{p->value});
      co_return co_await write_frame(pong);
    }
    if (m.is<M::Pong>()) co_return std::nullopt;
    if (auto* d = m.get<M::DeviceInfo>(); d && d->value.id == peer) {
      refresh_paired_name(n, *opts.paired, peer, d->value.name);
      take_datagram_form(d->value);
    }
    if (lanes.check_incoming(m)) deliver_incoming(n, peer, std::move(m));
    co_return std::nullopt;
  }
};

// Valid only on the connection's executor, from the loop's start to its end.
class LoopDoor final : public SessionDoor {
 public:
  explicit LoopDoor(asio::any_io_executor ex)
      : ex_(std::move(ex)), gate_(kit::gate_of(ex_)), here_(ex_) {}
  // Only executors that can tell: a strand, or an io_context run by one thread as the
  // connectivity layer requires.
  bool here() const override { return here_.runs_here(); }
  bool try_send(M& m) override { return loop && loop->send_here(m); }
  // Only where the connection's executor runs on a gate: inside it nothing else of the
  // connection runs, whichever thread is there.
  bool try_send_entering(M& m) override {
    bool sent = false;
    if (gate_) gate_->try_run_here([&] { sent = try_send(m); });
    // A send wakes its receiver onto this CPU when it is on this machine: it goes first,
    // before what the capture thread still has to do for this input.
    if (sent) std::this_thread::yield();
    return sent;
  }
  Loop* loop = nullptr;  // read and written inside the connection's executor only

 private:
  asio::any_io_executor ex_;
  std::optional<kit::GateExecutor> gate_;
  kit::ContextCheck here_;  // looked through once: every send asks
};

// The control stream's frames and the datagrams are handled where they are read, on the
// connection's executor like the loop, rather than handed to the loop one by one: a message
// from the other computer reaches the runtime without a further turn of the executor. What ends
// the session goes to the loop as its reason.
// After a read: whether the reader goes on; when it stops, the loop has been told why.
template <typename R>
bool carry_on(const Loop& loop, const R& read, kit::Sender<std::string>& ended) {
  if (loop.ending) return false;
  if (!read) {
    (void)ended.send(fmt::format("connection lost: {}", read.error().to_string()));
    return false;
  }
  if (loop.end_tx.borrow()) {
    (void)ended.send("replaced");
    return false;
  }
  return true;
}

asio::awaitable<void> frame_reader(std::shared_ptr<Loop> loop, quic::RecvStream rx, kit::Sender<std::string> ended,
                                   Clock& clock) {
  struct Reading {
    Loop& loop;
    ~Reading() { loop.control_rx = nullptr; }
  } reading{*loop};
  loop->control_rx = &rx;
  for (;;) {
    loop->release_held();
    auto frame = co_await read_stream_frame(rx, kFrameLimit, clock);
    if (!carry_on(*loop, frame, ended)) co_return;
    const auto& body = frame.value();
    loop->control_taken += kFrameHeaderBytes + body.size();
    auto decoded = protocol::decode_message_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!decoded) {
      log::warn(kTarget, "ignoring a message from {} this build does not know: {}", loop->peer,
                decoded.error().to_string());
      continue;
    }
    auto reason = co_await loop->incoming(std::move(*decoded));
    if (reason) {
      (void)ended.send(std::move(*reason));
      co_return;
    }
  }
}

asio::awaitable<void> datagram_reader(std::shared_ptr<Loop> loop, kit::Sender<std::string> ended) {
  for (;;) {
    auto d = co_await loop->conn.read_datagram();
    if (!carry_on(*loop, d, ended)) co_return;
    loop->take_datagram(d.value());
  }
}

}  // namespace

EndedAs close_reason_kind(std::string_view reason, const std::optional<quic::ConnectionError>& close,
                          bool still_paired) {
  if (reason == "closed") return EndedAs::WeClosed;
  if (reason == "unpaired") return EndedAs::Forgotten;
  if (reason == "replaced") return still_paired ? EndedAs::WeClosed : EndedAs::Forgotten;
  if (reason.size() >= 9 && reason.substr(0, 9) == "handshake") return EndedAs::Protocol;
  if (!close) return EndedAs::Lost;
  switch (close->kind) {
    case quic::CloseKind::VersionMismatch: return EndedAs::Protocol;
    case quic::CloseKind::ApplicationClosed: return EndedAs::TheyClosed;
    case quic::CloseKind::TimedOut: return EndedAs::TimedOut;
    case quic::CloseKind::LocallyClosed: return EndedAs::WeClosed;
    default: return EndedAs::Lost;
  }
}

std::optional<Mismatch> find_error_in_chain(const SessionError& e) {
  if (e.skewed) return e.skewed;
  if (e.connection && e.connection->kind == quic::CloseKind::ConnectionClosed && e.connection->code == 0x178)
    return Mismatch{};
  return std::nullopt;
}

asio::awaitable<SessionResult> run_session(quic::Connection conn, bool dialled, EndpointOptions opts, SharedNet shared,
                                           Admitted a) {
  NetState& net = *shared;
  Clock& clock = *net.clock;
  const std::string peer = a.peer_id;
  const std::string name = a.hello.device.name;

  auto [out_tx, out_rx] = kit::Channel<M>::bounded(kOutgoingCapacity);
  auto [blob_tx, blob_rx] = kit::Channel<BulkChunk>::bounded(kBlobRequestCapacity);
  auto [video_tx, video_rx] = kit::Channel<VideoItem>::bounded(kVideoRequestCapacity);
  auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
  EndSignal end_keep = end_tx;
  auto [path, route] = path_now(conn);
  auto door = std::make_shared<LoopDoor>(conn.executor());
  auto reg = register_session(net, peer, std::move(out_tx), std::move(blob_tx), std::move(video_tx), conn,
                              std::move(end_tx), dialled, path, a.hello.direct_redial, door);
  if (!reg.registered) {
    conn.close(0, "duplicate");
    co_return SessionError{fmt::format("duplicate session with {}", name), std::nullopt, std::nullopt};
  }
  if (!is_paired(*opts.paired, peer)) {
    // The live session this one replaced leaves the table without a word of its own: told
    // here, or the computer would stay listed as connected.
    if (unregister_session(net, peer, reg.serial) && reg.replaced)
      post(net, event::Disconnected{peer, "unpaired", EndedAs::Forgotten, reg.serial});
    conn.close(1, "rejected");
    // An error rather than a finished session: none began, and a dial that met it backs off
    // as after any other refusal.
    co_return SessionError{fmt::format("{} was taken out of the trust group as its session started", name),
                           std::nullopt, std::nullopt};
  }
  clear_mismatch(net, peer);
  a.slot.release();
  post(net, event::Connected{a.hello.device, a.hello.legacy_id, path.value_or(Link{}), reg.serial, std::move(route)});
  if (a.hello.legacy_id) change_id(net, *opts.paired, *a.hello.legacy_id);
  {
    auto forgotten = copy_forgotten_entries(net);
    if (!forgotten.empty()) {
      std::vector<protocol::Forgotten> list;
      for (auto& [id, at] : forgotten) list.push_back({id, at});
      send_to_computer(net, peer, M::Forgotten{std::move(list)});
    }
  }
  if (!a.trusted_or_asked) send_to_computer(net, peer, M::DeviceInfo{copy_device(*opts.device)});
  log::info(kTarget, "connected to {} ({})", name, os_display_name(a.hello.device.os));

  // The connection's other tasks; they end with the connection.
  auto ex = conn.executor();
  asio::co_spawn(ex, accept_one_way_streams(conn, peer, net.events, clock), asio::detached);
  asio::co_spawn(ex, bulk_sender_task(conn, std::move(blob_rx)), asio::detached);
  TunnelContext tunnels = opts.tunnels;
  if (!tunnels.device) tunnels.device = opts.device;
  asio::co_spawn(ex, accept_two_way_streams(conn, peer, std::move(tunnels), shared), asio::detached);
  asio::co_spawn(ex, pump_data_stream(conn, std::move(video_rx), clock), asio::detached);

  auto shared_loop = std::make_shared<Loop>();
  Loop& loop = *shared_loop;
  loop.conn = conn;
  loop.shared = shared;
  loop.opts = opts;
  loop.peer = peer;
  loop.peer_name = name;
  loop.tx = std::move(a.tx);
  loop.end_tx = end_keep;
  loop.last_link = path;
  if (conn.max_datagram_size())
    loop.mode = datagram_form(a.hello.device);
  kit::Interval path_timer(clock, clock.now() + 2s, 2s);
  auto [over_tx, over_rx] = kit::Oneshot<std::monostate>::make();
  asio::co_spawn(ex, replace_watch(end_keep.subscribe(), std::move(over_rx), loop.replaced, &loop.tx), asio::detached);
  auto [ended_tx, ended_rx] = kit::Channel<std::string>::unbounded();
  asio::co_spawn(ex, frame_reader(shared_loop, std::move(a.rx), ended_tx, clock), asio::detached);
  asio::co_spawn(ex, datagram_reader(shared_loop, std::move(ended_tx)), asio::detached);

  // Pointer datagrams reach the runtime from the packet's read, not through datagram_reader.
  conn.set_datagram_sink([w = std::weak_ptr<Loop>(shared_loop)](quic::Bytes&& d) {
    if (auto l = w.lock()) l->take_datagram(d);
  });
  door->loop = &loop;
  std::optional<std::string> reason;
  // Set when the session ended because nothing was heard from the other side for the limit.
  std::optional<quic::ConnectionError> silent;
  while (!reason) {
    if (end_rx.borrow()) {
      reason = "replaced";
      break;
    }
    // The flush timer matters only while moves wait in their lanes; unarmed, it is a deadline
    // that never comes.
    const bool held = !loop.lanes.empty() && loop.flush_due;
    kit::Deadline flush_at(clock, held ? *loop.flush_due : clock.now() + std::chrono::hours(24 * 365));
    // The QUIC layer's own idle limit is at least three probe time-outs, which round trips
    // measured across a pause (a computer stopped or asleep) stretch to minutes: the session
    // holds to the limit itself, counted in real time from the last packet heard.
    const auto quiet = std::chrono::duration_cast<Duration>(conn.silent_for());
    if (quiet >= kSilenceLimit) {
      silent = quic::ConnectionError{quic::CloseKind::TimedOut, 0, "idle"};
      reason = fmt::format("connection lost: {}", silent->to_string());
      break;
    }
    kit::Deadline silence_at(clock, clock.now() + (kSilenceLimit - quiet));
    auto got = co_await kit::select(out_rx, flush_at, ended_rx, path_timer, end_rx, silence_at);
    loop.busy = true;
    switch (got.index()) {
      case 0: {
        auto& m = std::get<0>(got);
        if (!m) {
          reason = "closed";
          break;
        }
        reason = co_await loop.outgoing(std::move(*m), out_rx.size() == 0 ? SendNow::Yes : SendNow::No);
        break;
      }
      case 1: {
        loop.flush_due.reset();
        if (!loop.lanes.empty()) {
          reason = co_await loop.flush();
          loop.flush_due = clock.now() + kPointerPace;
        }
        break;
      }
      case 2: {
        auto& ended = std::get<2>(got);
        reason = ended ? std::move(*ended) : std::string("connection lost");
        break;
      }
      case 3: {
        auto now = path_now(conn);
        if (!link_unchanged(loop.last_link, now.link)) {
          loop.last_link = now.link;
          // A path that cannot be measured this time is not news: the session still runs on the
          // path last told, and the next measure that finds one tells it.
          if (now.link) {
            note_session_link(net, peer, reg.serial, *now.link);
            post(net, event::LinkChanged{peer, *now.link, std::move(now.route)});
          }
        }
        break;
      }
      case 4:
        if (end_rx.borrow()) reason = "replaced";
        break;
      case 5:
        break;  // looked at on the next turn
    }
    loop.busy = false;
  }

  door->loop = nullptr;
  conn.set_datagram_sink({});
  loop.ending = true;
  loop.replaced->done = true;
  (void)over_tx.send(std::monostate{});
  auto close = conn.close_error();
  if (!close) close = silent;
  const bool still_paired = is_paired(*opts.paired, peer);
  const EndedAs ended = close_reason_kind(*reason, close, still_paired);
  conn.close(0, "bye");
  // The send half goes with the last reader, which may still be inside a write of its own.
  if (unregister_session(net, peer, reg.serial)) {
    post(net, event::Disconnected{peer, *reason, ended, reg.serial});
    log::info(kTarget, "disconnected from {}: {}", name, *reason);
  }
  if (reason->starts_with("undecodable") || reason->starts_with("handshake") ||
      reason->find("duplicate") != std::string::npos)
    co_return SessionError{*reason, std::nullopt, std::nullopt};
  co_return std::nullopt;
}

}  // namespace sk::net
