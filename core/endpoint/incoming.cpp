/*
 * Takes connections other computers open from accept to session, each on a task of its own. The
 * accept loop hands out a queue ticket before it spawns the task, and the ticket then travels with
 * the connection: through the handshake, into the stranger limits, and on into the session. Once
 * the handshake gives the remote key, the ALPN picks the way: our generation runs the session, an
 * older one is turned away with a hello and the update text, and anything else is closed.
 */
#include "core/endpoint/incoming.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/admission.h"
#include "core/config/identity.h"
#include "core/kit/kit.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/generation.h"
#include "core/net/sessions/race.h"
#include "core/net/sessions/session.h"
#include "core/net/sessions/transport.h"
#include "core/net/trust/trust.h"
#include "core/util/text.h"

namespace sk::net {

namespace {

constexpr std::string_view kLog = "skerrivale_core::net";
using namespace std::chrono_literals;
using M = protocol::Message;
constexpr auto kHandshakeLimit = 10s;
// Applies to each step of turn_away by itself: waiting for the stream, writing our hello and
// reading theirs can take 4 s each, 12 s together before the closing pause.
constexpr auto kOlderStepLimit = 4s;

// Looked up afresh at each call. The paired map is shared through the options, so a computer
// paired after the accept loop started is known here too.
bool is_known(const NetState& net, const EndpointOptions& opts, const std::string& id) {
  return check_incoming_computer(net, *opts.paired, *opts.blocked, id);
}

// An older computer learns our version in its own generation's words, then is closed. A
// stranger sees only who we are, whatever generation it speaks.
asio::awaitable<void> turn_away(quic::Connection& conn, const SharedNet& shared, const EndpointOptions& opts,
                                const std::string& id, std::uint16_t generation) {
  NetState& net = *shared;
  Clock& clock = *net.clock;
  auto ended = [&](std::string_view why) {
    log::debug(kLog, "inbound session from {} ended: {}", identity::short_id(id), why);
  };
  // Named, not a temporary of the awaited expression: GCC 12 destroys those twice.
  auto give_up = [&conn] { conn.close(0, ""); };
  auto accept = conn.accept_bi();
  // The dialler has to open the stream. If none comes in 4 s the result is empty and give_up has
  // closed the connection with code 0, so the update text is not sent.
  auto opened = co_await within(clock, clock.now() + kOlderStepLimit, std::move(accept), give_up);
  if (!opened) co_return ended("no stream");
  if (!opened->ok()) co_return ended(opened->error().to_string());
  quic::SendStream tx = std::move(opened->value().send);
  quic::RecvStream rx = std::move(opened->value().recv);

  M::Hello hello;
  DeviceInfo own = copy_device(*opts.device);
  // Copied before the next line, which may move own away; the rejection text still needs our
  // version.
  const std::string own_version = own.app_version;
  hello.device = is_known(net, opts, id) ? std::move(own) : stranger_view(own);
  hello.version = generation;
  hello.direct_redial = false;
  const std::string bytes = protocol::encode_message(M(std::move(hello)));
  auto sent = co_await write_frame_within(
      tx, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kOlderStepLimit, clock);
  if (!sent) co_return ended(sent.error().to_string());

  std::optional<std::string> version;
  if (auto got = co_await read_message(rx, kOlderStepLimit, "hello", clock)) {
    if (const auto* theirs = got->get<M::Hello>(); theirs && theirs->device.id == id) {
      if (auto v = util::clean_version_text(theirs->device.app_version); !v.empty()) version = std::move(v);
    }
  }
  log::info(kLog, "turning away {}, which speaks protocol {}{}", identity::short_id(id), generation,
            version ? fmt::format(" (Skerrivale {})", *version) : std::string());
  note_mismatch(net, *opts.paired, id, version, generation);
  auto reason = mismatch_text(own_version);
  co_await pause_after_rejection(std::move(reason), conn, tx, clock);
}

// Runs apart from accept_inbound so that one can wait for the result and for its ticket at the
// same time. The receiver may be gone by the time of the send, so its outcome is ignored.
asio::awaitable<void> finish_handshake(quic::Incoming in, kit::OneshotSender<quic::ConnResult<quic::Connection>> out) {
  auto r = co_await in.finish(kHandshakeLimit);
  (void)out.send(std::move(r));
}

asio::awaitable<void> accept_inbound(quic::Incoming in, QueueTicket ticket, SharedAdmission adm, SharedNet shared,
                                     EndpointOptions opts) {
  NetState& net = *shared;
  // First stage: the QUIC and TLS handshake, unless a newer connection takes our place.
  auto [done_tx, done_rx] = kit::Oneshot<quic::ConnResult<quic::Connection>>::make();
  kit::spawn(co_await asio::this_coro::executor, finish_handshake(in, std::move(done_tx)));
  auto first = co_await kit::select(done_rx, ticket.gave_way());
  if (first.index() == 1) {
    in.refuse();  // ends the handshake still running
    co_return log::debug(kLog, "inbound connection gave its place in the handshake to a newer one");
  }
  auto& finished = std::get<0>(first);
  if (!finished) co_return;  // the handshake task went without a word: the runtime is stopping
  if (!finished->ok()) {
    if (finished->error().kind == quic::CloseKind::TimedOut)
      co_return log::debug(kLog, "inbound connection did not finish its handshake in time");
    co_return log::debug(kLog, "inbound connection failed: {}", finished->error().to_string());
  }
  quic::Connection conn = std::move(finished->value());

  // Second stage: the computer behind the key, against the stranger limits.
  const std::string id = conn.remote_id();
  const bool known = is_known(net, opts, id);
  AdmitVerdict verdict = admit_stranger(adm, std::move(ticket), conn.remote_key(), known);
  // Comes before the look at the ALPN, so a stranger over its limit hears "busy" whatever
  // generation it speaks.
  if (verdict.kind == AdmitVerdict::Kind::Refused) co_return conn.close(0, "busy");

  const auto generation = parse_alpn(conn.alpn());
  // With 4 as our generation, "skerrivale/9" is too new and "other" does not parse; both end here,
  // while "skerrivale/3" goes on to turn_away.
  if (!generation || *generation > spoken_generation()) co_return conn.close(0, "unknown protocol");
  if (*generation < spoken_generation()) {
    co_await turn_away(conn, shared, opts, id, *generation);
    co_return;
  }
  HandshakeSlotGuard slot(shared);
  auto r = co_await run_connection_session(std::move(conn), false, opts, shared, std::move(slot),
                                           std::move(verdict.ticket));
  if (r) log::debug(kLog, "inbound session from {} ended: {}", identity::short_id(id), r->text);
}

}  // namespace

HandshakeSource source_of(const quic::RemoteAddr& remote) {
  if (const auto* custom = std::get_if<quic::CustomAddr>(&remote)) {
    HandshakeSource s;
    if (custom->bytes.empty()) return s;  // a cable address that names nothing: elsewhere
    s.kind = HandshakeSource::Kind::Cable;
    s.bytes = custom->bytes;
    s.transport = custom->transport;
    return s;
  }
  return HandshakeSource::of(endpoint::unmap_source_addr(remote));
}

asio::awaitable<void> incoming_connections_task(quic::Endpoint ep, SharedNet net, EndpointOptions opts,
                                                SharedAdmission admission) {
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto in = co_await ep.accept();
    if (!in) co_return;  // the endpoint has closed
    const quic::RemoteAddr remote = in->remote();
    // Before the handshake only a relay path names a key. A direct or cable connection queues as
    // unknown, even from a paired computer, until accept_inbound asks again.
    bool known = false;
    if (const auto* relayed = std::get_if<quic::RelayPath>(&remote))
      known = is_known(*net, opts, quic::key_to_hex(relayed->endpoint_id));
    QueueTicket ticket = admit_connection(admission, source_of(remote), known);
    kit::spawn(ex, accept_inbound(std::move(*in), std::move(ticket), admission, net, opts));
  }
}

}  // namespace sk::net
