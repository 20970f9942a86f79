/*
 * Carries an endpoint's packets over plugged cables, each a byte stream of frames with a two-byte
 * length in front. Cables::plug gives a cable an id, a bounded pipe in Inner's map, and a reader
 * and a writer on one strand. Outgoing packets pass from Transport::send through cable_send into
 * the pipe, and write_frames puts them on the stream. Incoming frames from all cables meet in one
 * bounded channel, which cable_transport_recv empties in batches once Transport::bind has started
 * it. Plugging in and pulling out both bump the changes counter.
 */
#include "core/cable/transport.h"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"

namespace sk::cable {
namespace {

using Socket = asio::generic::stream_protocol::socket;

// How much a cable's reader and writer move per system call.
constexpr std::size_t kChunk = 256 * 1024;

// One plugged cable, shared by its reader and writer, which run on one strand.
struct Plugged {
  Plugged(Socket s, std::uint32_t i, std::shared_ptr<Inner> in) : sock(std::move(s)), id(i), inner(std::move(in)) {}
  Socket sock;
  std::uint32_t id;
  std::shared_ptr<Inner> inner;
  // Set by whichever half ends first, so the other half's unplug does nothing. It needs no lock
  // because both halves run on the same strand.
  bool gone = false;
};

// Either half ending pulls the whole cable out: the other half sees its socket closed or its
// frames end.
void unplug(Plugged& p, std::string_view why) {
  if (p.gone) return;
  p.gone = true;
  // The pipe leaves the map before the socket closes, so a later cable_send reports the cable as
  // not plugged in. The result is kept so that the counter moves only if this call really removed
  // an entry.
  const bool removed = p.inner->pipes.with([&](auto& pipes) { return pipes.erase(p.id) > 0; });
  asio::error_code ec;
  p.sock.shutdown(asio::socket_base::shutdown_both, ec);
  p.sock.close(ec);
  if (removed) p.inner->changes.modify([](std::uint64_t& v) { ++v; });
  log::debug(kTransportTarget, "cable {}: pulled out ({})", p.id, why);
}

// Held as a local by both coroutines, so every way out, including the destruction of a suspended
// frame, ends in unplug. Since why is only a view, it must point at text that outlives the
// coroutine, such as a literal.
struct Unplugging {
  std::shared_ptr<Plugged> p;
  std::string_view why = "ended";
  ~Unplugging() { unplug(*p, why); }
};

asio::awaitable<void> read_frames(std::shared_ptr<Plugged> p, kit::Sender<Frame> tx) {
  Unplugging end{p};
  // The unfinished frame carried over between reads is at most 65,536 bytes, its two length bytes
  // included, so every read still has room to fill.
  std::vector<std::uint8_t> buf(kChunk + kMaxFrame + 2);
  std::size_t have = 0;
  for (;;) {
    asio::error_code ec;
    const std::size_t n = co_await p->sock.async_read_some(asio::buffer(buf.data() + have, buf.size() - have),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Bytes left in the buffer at this point belong to a frame whose end never came.
      end.why = have ? "cut off inside a frame" : "the stream ended";
      co_return;
    }
    have += n;
    std::size_t at = 0;
    while (have - at >= 2) {
      // High byte first: 01 2C means 300 bytes. A length of zero is a valid, empty frame and is
      // passed on.
      const std::size_t len = (std::size_t(buf[at]) << 8) | buf[at + 1];
      // The frame is not all here yet; at stays on its length bytes, so the next round reads them
      // again.
      if (have - at - 2 < len) break;
      Frame f{p->id, quic::Bytes(buf.begin() + at + 2, buf.begin() + at + 2 + len)};
      at += 2 + len;
      // Waits while the endpoint is behind: the stream itself then holds the phone back.
      if ((co_await tx.async_send(std::move(f))).closed()) {
        end.why = "the endpoint is gone";
        co_return;
      }
    }
    // Moves the unfinished tail to the front, where the next read appends to it.
    std::copy(buf.begin() + at, buf.begin() + have, buf.begin());
    have -= at;
  }
}

// The header holds 16 bits, so a frame may not be longer than 65,535 bytes; cable_send leaves out
// those above kMaxFrame before they reach the pipe.
void append_frame(quic::Bytes& out, const quic::Bytes& frame) {
  out.push_back(static_cast<std::uint8_t>(frame.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(frame.size()));
  out.insert(out.end(), frame.begin(), frame.end());
}

asio::awaitable<void> write_frames(std::shared_ptr<Plugged> p, kit::Receiver<quic::Bytes> rx) {
  Unplugging end{p, "unplugged"};
  quic::Bytes out;
  for (;;) {
    // Sleeps until there is one frame, then adds what is already queued, so a burst costs one
    // write and a lone frame is not held back.
    auto first = co_await rx.async_recv();
    if (!first) co_return;
    out.clear();
    append_frame(out, *first);
    // The size is checked before a frame is added, so the last one may take the buffer past
    // kChunk.
    while (out.size() < kChunk) {
      auto more = rx.try_recv();
      if (!more) break;
      append_frame(out, *more.item);
    }
    asio::error_code ec;
    co_await asio::async_write(p->sock, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      end.why = "could not write";
      co_return;
    }
  }
}

}  // namespace

std::shared_ptr<Inner> make_inner(std::array<std::uint8_t, 32> key) {
  auto inner = std::make_shared<Inner>();
  inner->key = key;
  auto channel = kit::Channel<Frame>::bounded(kRecvFrames);
  inner->recv_tx = std::move(channel.first);
  // The receiving end waits in a slot until bind_cables takes it out.
  inner->recv_rx.with([&](auto& slot) { slot.emplace(std::move(channel.second)); });
  inner->changes = kit::Watch<std::uint64_t>::make(0).first;
  return inner;
}

// The id goes high byte first, so 0x01020304 becomes 1, 2, 3, 4; cable_send puts it together in
// the same order, and the two must stay in step.
quic::CustomAddr cable_address(std::uint32_t id) {
  return {{static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
           static_cast<std::uint8_t>(id)},
          kTransportId};
}

bool is_cable_address(const quic::CustomAddr& addr) { return addr.transport == kTransportId; }

Result<std::shared_ptr<CableEndpoint>> bind_cables(const std::shared_ptr<Inner>& inner) {
  // Taking the receiver and clearing the slot under one lock lets a single caller win. The reset
  // is needed because an optional that was moved from still counts as full.
  auto rx = inner->recv_rx.with([](auto& slot) {
    auto taken = std::move(slot);
    slot.reset();
    return taken;
  });
  if (!rx) return Error("these cables are already bound to an endpoint");
  auto ep = std::make_shared<CableEndpoint>();
  ep->rx = std::move(*rx);
  ep->inner = inner;
  return ep;
}

Status cable_send(Inner& inner, const quic::CustomAddr& to, std::span<const std::uint8_t> data, std::size_t segment) {
  if (to.transport != kTransportId || to.bytes.size() != 4) return Error("not a cable's address");
  const std::uint32_t id = (std::uint32_t(to.bytes[0]) << 24) | (std::uint32_t(to.bytes[1]) << 16) |
                           (std::uint32_t(to.bytes[2]) << 8) | to.bytes[3];
  // Copies the sender out, so the map's lock is not held while frames are queued.
  auto pipe = inner.pipes.with([&](auto& pipes) -> std::optional<kit::Sender<quic::Bytes>> {
    auto it = pipes.find(id);
    if (it == pipes.end()) return std::nullopt;
    return it->second;
  });
  if (!pipe) return Error("that cable is not plugged in");
  // Zero means the data is one packet. Otherwise it is cut up: 2,500 bytes with a segment of 1,200
  // go out as 1,200, 1,200 and 100. Empty data never enters the loop, so the step cannot be zero
  // there.
  if (segment == 0) segment = data.size();
  for (std::size_t at = 0; at < data.size(); at += segment) {
    const std::size_t n = std::min(segment, data.size() - at);
    if (n > kMaxFrame) continue;  // no frame can carry it: lost
    auto sent = pipe->try_send(quic::Bytes(data.begin() + at, data.begin() + at + n));
    if (sent.closed()) return Error("that cable was pulled out");
    // A full cable drops the frame, as a network would.
  }
  return {};
}

asio::awaitable<void> cable_transport_recv(std::shared_ptr<CableEndpoint> ep, quic::CustomTransport::Receiver to) {
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // Waits only when nothing is left over from the last turn; otherwise leftover frames would sit
    // until a new one arrived.
    if (ep->waiting.empty()) {
      auto first = co_await ep->rx.async_recv();
      if (!first) {
        log::debug(kTransportTarget, "the cables have closed");
        co_return;
      }
      ep->waiting.push_back(std::move(*first));
    }
    while (ep->waiting.size() < kTurnFrames) {
      auto more = ep->rx.try_recv();
      if (!more) break;
      ep->waiting.push_back(std::move(*more.item));
    }
    std::size_t given = 0;
    // Dropped frames do not count towards the turn, so batch_done is called only after at least
    // one frame was let through.
    while (given < kTurnFrames && !ep->waiting.empty()) {
      Frame f = std::move(ep->waiting.front());
      ep->waiting.pop_front();
      if (f.bytes.size() > kMaxDatagram) {
        log::debug(kTransportTarget, "cable {}: dropped a frame of {} bytes", f.cable, f.bytes.size());
        continue;
      }
      if (to.packet) to.packet(cable_address(f.cable), f.bytes);
      ++given;
    }
    if (given > 0 && to.batch_done) to.batch_done();
    // The endpoint's other work gets its turn between batches.
    co_await asio::post(ex, asio::use_awaitable);
  }
}

Status Transport::bind(Receiver receiver) {
  if (!receiver.executor) return Error("the cables have no executor to deliver on");
  auto ep = bind_cables(cables_->inner);
  if (!ep) return std::move(ep).error();
  // Copied out first: the receiver is moved from in the same call that uses the executor, and the
  // order in which arguments are evaluated is not fixed.
  const auto ex = receiver.executor;
  receiving_ = kit::spawn(ex, cable_transport_recv(std::move(*ep), std::move(receiver)));
  return {};
}

void Transport::send(const quic::CustomAddr& to, std::span<const std::uint8_t> data, std::size_t segment) {
  // A failed send is a lost packet to the endpoint above.
  if (auto st = cable_send(*cables_->inner, to, data, segment); !st)
    log::debug(kTransportTarget, "a packet over a cable was lost: {}", st.error().to_string());
}

// Aborts only the delivery loop. Plugged cables are not touched here; a reader stops once its send
// finds the channel closed.
void Transport::close() {
  if (receiving_.valid()) receiving_.abort();
}

// Each part takes its own lock in turn, so the text is not one snapshot of a busy Inner. The ids
// are sorted to keep the output independent of the map's order.
std::string debug_text(const Inner& inner, bool pretty) {
  const std::string pipes = inner.pipes.with([](const auto& m) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, _] : m) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return fmt::format("Mutex {{ data: [{}] }}", fmt::join(ids, ", "));
  });
  const std::string peers = inner.peers.with([](const auto& m) { return fmt::format("Mutex {{ data: {} peers }}", m.size()); });
  const std::string rx = inner.recv_rx.with(
      [](const auto& slot) { return std::string(slot ? "Mutex { data: Some(Receiver) }" : "Mutex { data: None }"); });
  return text::debug_struct(
      "Inner",
      {{"key", text::debug_quoted(quic::key_to_hex(inner.key))},
       {"next", std::to_string(inner.next.load())},
       {"pipes", pipes},
       {"peers", peers},
       {"recv_tx", fmt::format("Sender {{ len: {}, capacity: {} }}", inner.recv_tx.size(), inner.recv_tx.capacity())},
       {"recv_rx", rx},
       {"changes", fmt::format("WatchSender {{ version: {} }}", inner.changes.version())}},
      pretty);
}

std::string debug_text(const net::Cables& cables, bool pretty) {
  return text::debug_struct("Cables", {{"inner", cables.inner ? debug_text(*cables.inner, pretty) : "None"}}, pretty);
}

}  // namespace sk::cable

namespace sk::net {

std::uint32_t Cables::plug(asio::generic::stream_protocol::socket stream) {
  using namespace cable;
  const std::uint32_t id = inner->next.fetch_add(1);
  auto channel = kit::Channel<quic::Bytes>::bounded(kPipeFrames);
  // The pipe is in the map before either half starts, so a stream that ends at once still finds
  // its entry to erase and is counted as a change.
  inner->pipes.with([&](auto& pipes) { pipes[id] = std::move(channel.first); });
  // Taken while the stream still owns its socket, since the next line moves it away. Both halves
  // share this strand, which is what lets them use Plugged without a lock.
  const auto strand = asio::make_strand(stream.get_executor());
  auto p = std::make_shared<Plugged>(std::move(stream), id, inner);
  kit::spawn(strand, read_frames(p, inner->recv_tx));
  kit::spawn(strand, write_frames(p, std::move(channel.second)));
  inner->changes.modify([](std::uint64_t& v) { ++v; });
  log::debug(kTransportTarget, "cable {}: plugged in", id);
  return id;
}

kit::WatchSender<std::uint64_t>& Cables::changes() { return inner->changes; }

}  // namespace sk::net
