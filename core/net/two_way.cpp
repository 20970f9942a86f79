// Two-way streams the other computer opens: the first frame names the kind; tunnels go to the
// tunnel service, anything this side does not serve is left unread.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/framing.h"
#include "core/net/race.h"
#include "core/net/tunnel.h"

namespace sk::net {

namespace {

constexpr std::string_view kTarget = "skerrivale_core::net";

// The kind a 9-byte preamble names, if the frame is one.
std::optional<protocol::StreamKind> preamble_kind(const Bytes& b) {
  static constexpr std::string_view kMark = "SKSTREAM";
  if (b.size() != 9 || !std::equal(kMark.begin(), kMark.end(), b.begin()) || b[8] > 3) return std::nullopt;
  return static_cast<protocol::StreamKind>(b[8]);
}

asio::awaitable<void> handle_two_way_stream(quic::BiStream s, std::string peer, TunnelContext ctx, SharedNet net) {
  Clock& clock = *net->clock;
  // (Named: GCC 12 mishandles temporaries with destructors inside co_await.)
  std::function<void()> give_up = [&s] { s.recv.stop(0); };
  auto reading = read_stream_frame(s.recv, kTunnelFrameLimit, clock);
  auto first = co_await within(clock, clock.now() + kTunnelAnswerWait, std::move(reading), std::move(give_up));
  std::optional<protocol::StreamKind> kind;
  if (first && first->ok()) kind = preamble_kind(first->value());
  if (first && first->ok() && kind == protocol::StreamKind::Tunnel) {
    co_await tunnel_task(std::move(s.send), std::move(s.recv), std::move(peer), std::move(ctx), std::move(net));
    co_return;
  }
  if (first && first->ok())
    log::debug(kTarget, "a two-way {} stream from {}, left unread",
               kind ? protocol::fmt_stream_kind(*kind) : std::string_view("unmarked"), identity::short_id(peer));
  s.recv.stop(0);
  s.send.reset(0);
}

}  // namespace

asio::awaitable<void> accept_two_way_streams(quic::Connection conn, std::string peer, TunnelContext ctx,
                                             SharedNet net) {
  for (;;) {
    auto s = co_await conn.accept_bi();
    if (!s) co_return;
    asio::co_spawn(conn.executor(), handle_two_way_stream(std::move(s.value()), peer, ctx, net), asio::detached);
  }
}

}  // namespace sk::net
