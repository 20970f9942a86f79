// The handshake of every connection: hellos, auth, the decision about the peer, then ready or
// rejected. Both sides run it; `dialled` tells them apart.

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/kit/select.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/generation.h"
#include "core/net/trust/letting_in.h"
#include "core/net/sessions/paths.h"
#include "core/net/sessions/race.h"
#include "core/net/sessions/session.h"
#include "core/net/sessions/transport.h"
#include "core/net/trust/trust.h"
#include "core/util/text.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
using namespace std::chrono_literals;
using M = protocol::Message;

SessionError fail(std::string text) { return SessionError{std::move(text), std::nullopt, std::nullopt}; }
SessionError fail(const Error& e) { return fail(e.to_string()); }
SessionError skewed(Mismatch m) {
  std::string text = skewed_text(m);
  return SessionError{std::move(text), std::move(m), std::nullopt};
}

bool in_set(const Guarded<IdSet>& set, const std::string& id) {
  return set.with([&](const IdSet& s) { return s.count(id) != 0; });
}

Bytes encode(const M& m) {
  auto text = protocol::encode_message(m);
  return Bytes(text.begin(), text.end());
}

struct Steps {
  quic::Connection& conn;
  quic::SendStream& tx;
  quic::RecvStream& rx;
  Clock& clock;
  asio::awaitable<Result<void>> write(const M& m, Duration limit) {
    auto bytes = encode(m);
    co_return co_await write_frame_within(tx, bytes, limit, clock);
  }
  asio::awaitable<Result<M>> read(Duration limit, std::string_view what) {
    return read_message(rx, limit, what, clock);
  }
};

// A rejection's reason read from the other side: a mismatch, or a refusal.
SessionError peer_rejected(NetState& net, const EndpointOptions& opts, quic::Connection& conn, const std::string& peer,
                           const std::string& peer_name, const std::string& reason) {
  conn.close(1, "rejected");
  if (auto m = protocol_mismatch_text(reason)) {
    std::optional<std::string> version;
    if (auto v = util::clean_version_text(m->second); !v.empty()) version = std::move(v);
    note_mismatch(net, *opts.paired, peer, version, m->first);
    return skewed(Mismatch{std::move(version), m->first});
  }
  if (reason == "declined") declined_answer(net, peer, reason);
  if (reason == "not paired") note_not_paired(net, *opts.paired, peer, reason);
  std::string text = fmt::format("{} said: {}", peer_name, reason);
  post(net, event::Refused{peer, peer_name, text, false});
  return fail(std::move(text));
}

}  // namespace

// Who this computer is and nothing it can do.
DeviceInfo stranger_view(const DeviceInfo& d) {
  DeviceInfo r;
  r.id = d.id;
  r.name = d.name;
  r.os = d.os;
  r.platform = d.platform;
  r.app_version = d.app_version;
  return r;
}

Result<bool> auth_step_error(const M& m) {
  if (auto* a = m.get<M::Auth>()) return a->request;
  if (auto* r = m.get<M::Rejected>()) return Error("rejected: " + r->reason);
  return Error("expected auth");
}

asio::awaitable<void> pause_after_rejection(std::string reason, quic::Connection conn, quic::SendStream& tx,
                                            Clock& clock) {
  M m = M::Rejected{std::move(reason)};
  auto bytes = encode(m);
  (void)co_await write_frame_within(tx, bytes, 10s, clock);
  (void)tx.finish();
  auto closed = closed_signal(conn);
  kit::Deadline linger = kit::Deadline::after(clock, 3s);
  (void)co_await kit::select(closed, linger);
  conn.close(1, "rejected");
}

namespace {

// Step R: tell the peer, close, and say so to the runtime unless this side turned it down.
asio::awaitable<SessionError> reject(NetState& net, quic::Connection& conn, quic::SendStream& tx,
                                     const std::string& peer, const std::string& peer_name, std::string reason) {
  co_await pause_after_rejection(reason, conn, tx, *net.clock);
  if (!is_turned_down(net, peer)) post(net, event::Refused{peer, peer_name, reason, true});
  co_return fail(std::move(reason));
}

asio::awaitable<SessionError> superseded(NetState& net, quic::Connection& conn, quic::SendStream& tx) {
  std::string reason = "asked again on a newer connection";
  co_await pause_after_rejection(std::move(reason), conn, tx, *net.clock);
  co_return fail("its question was taken over by a newer connection");
}

}  // namespace

namespace {
asio::awaitable<SessionResult> handshake_then_session(quic::Connection conn, bool dialled, EndpointOptions opts,
                                                      SharedNet shared, HandshakeSlotGuard slot,
                                                      std::optional<StrangerTicket> permit) {
  NetState& net = *shared;
  Clock& clock = *net.clock;
  const std::string peer = conn.remote_id();
  if (peer == net.own_id) co_return fail("connected to ourselves");
  const Duration step = dialled ? Duration(10s) : Duration(4s);

  // The control stream.
  quic::SendStream tx;
  quic::RecvStream rx;
  {
    auto give_up = [&conn] { conn.close(0, ""); };
    std::optional<quic::ConnResult<quic::BiStream>> opened;
    if (dialled) {
      auto open = conn.open_bi();
      opened = co_await within(clock, clock.now() + step, std::move(open), give_up);
    } else {
      auto accept = conn.accept_bi();
      opened = co_await within(clock, clock.now() + step, std::move(accept), give_up);
    }
    if (!opened) co_return fail(dialled ? "no room for a stream" : "no stream");
    if (!opened->ok()) co_return SessionError{opened->error().to_string(), std::nullopt, opened->error()};
    tx = std::move(opened->value().send);
    rx = std::move(opened->value().recv);
  }
  Steps io{conn, tx, rx, clock};

  // Hellos.
  auto own_paired = opts.paired->read([&](const PairedMap& m) -> std::optional<Paired> {
    auto it = m.find(peer);
    if (it == m.end()) return std::nullopt;
    return it->second;
  });
  const bool asked = in_set(net.outgoing_asks, peer);
  const bool trusted_or_asked = own_paired.has_value() || asked;
  const bool legacy_trust = own_paired && !(own_paired->introduced && !own_paired->via_account);
  {
    M::Hello hello;
    DeviceInfo device = copy_device(*opts.device);
    hello.device = trusted_or_asked ? std::move(device) : stranger_view(device);
    if (trusted_or_asked) {
      hello.relay = net.home_relay.copy();
      hello.legacy_id = net.legacy_id;
    }
    hello.version = spoken_generation();
    hello.direct_redial = true;
    const M hello_message(std::move(hello));
    auto w = co_await io.write(hello_message, step);
    if (!w) co_return fail(w.error());
  }
  M::Hello theirs;
  {
    auto got = co_await io.read(step, "hello");
    if (!got) co_return fail(got.error());
    auto* h = got->get<M::Hello>();
    if (!h) co_return fail("expected hello");
    theirs = std::move(*h);
  }
  if (theirs.device.id != peer)
    co_return fail(fmt::format("peer claims to be {} but holds the key of {}", identity::short_id(theirs.device.id),
                               identity::short_id(peer)));
  if (theirs.legacy_id && *theirs.legacy_id == theirs.device.id) theirs.legacy_id.reset();
  if (theirs.legacy_id && !legacy_trust) {
    log::info(kTarget, "{} says it used to be {}; not taken from a key trusted only since this session",
              identity::short_id(peer), identity::short_id(*theirs.legacy_id));
    theirs.legacy_id.reset();
  }
  if (theirs.relay) theirs.relay = util::parse_http_url(*theirs.relay);
  const std::string peer_name = theirs.device.name;
  if (theirs.version != spoken_generation()) {
    std::optional<std::string> version;
    if (auto v = util::clean_version_text(theirs.device.app_version); !v.empty()) version = std::move(v);
    note_mismatch(net, *opts.paired, peer, version, theirs.version);
    co_return skewed(Mismatch{std::move(version), theirs.version});
  }

  // Auth.
  const M::Auth own_auth{in_set(net.outgoing_asks, peer)};
  bool their_request = false;
  if (dialled) {
    const M auth_message(own_auth);
    auto w = co_await io.write(auth_message, 10s);
    if (!w) co_return fail(w.error());
    auto got = co_await io.read(60s, "answer");
    if (!got) co_return fail(got.error());
    if (auto* r = got->get<M::Rejected>()) co_return peer_rejected(net, opts, conn, peer, peer_name, r->reason);
    auto* a = got->get<M::Auth>();
    if (!a) co_return fail("expected auth");
    their_request = a->request;
  } else {
    auto got = co_await io.read(10s, "auth");
    if (!got) co_return fail(got.error());
    auto req = auth_step_error(*got);
    if (!req) co_return fail(req.error());
    their_request = *req;
  }

  // The decision, the same on both sides.
  LetInKind how = LetInKind::Paired;
  std::optional<std::string> refusal;
  bool taken_over = false;
  auto admit = [&](bool mutual) -> asio::awaitable<std::optional<LetInVerdict>> {
    const bool beyond = leaves_local_network(conn);
    auto outcome = co_await pairing_admission(net, opts, theirs.device, conn, beyond, mutual);
    if (auto* r = std::get_if<AdmissionRefused>(&outcome)) {
      refusal = r->reason;
      co_return std::nullopt;
    }
    co_return std::get<LetInVerdict>(outcome);
  };
  if (is_blocked(*opts.blocked, peer)) {
    log::info(kTarget, "turning away blocked {}", identity::short_id(peer));
    refusal = their_request ? "declined" : "not paired";
  } else if (is_paired(*opts.paired, peer)) {
    how = LetInKind::Paired;
  } else if (in_set(net.outgoing_asks, peer)) {
    auto v = co_await admit(true);
    if (v == LetInVerdict::Admitted) {
      how = LetInKind::Requested;
    } else if (v == LetInVerdict::Declined || v == LetInVerdict::NobodyAnswered) {
      cancel_ask(net, peer);
      refusal = v == LetInVerdict::Declined ? "declined" : "nobody answered";
    } else if (v == LetInVerdict::Superseded) {
      taken_over = true;
    }
  } else if (!their_request) {
    const auto now = clock.now();
    const bool vouched = net.vouch_questions.with([&](const auto& t) {
      auto it = t.find(peer);
      return it != t.end() && now - it->second.raised < 70s;
    });
    if (vouched) {
      refusal = "waiting for somebody there to let this computer in";
    } else {
      const auto mine = opts.paired->read([](const PairedMap& m) {
        std::vector<std::string> ids;
        for (const auto& [id, p] : m) ids.emplace_back(identity::short_id(id));
        return ids;
      });
      log::warn(kTarget, "rejecting {}: not paired; my paired = [{}]", identity::short_id(peer),
                fmt::join(mine, ", "));
      refusal = "not paired";
    }
  } else if (is_turned_down(net, peer)) {
    refusal = "declined";
  } else {
    auto v = co_await admit(false);
    if (v == LetInVerdict::Admitted)
      how = LetInKind::Allowed;
    else if (v == LetInVerdict::Declined)
      refusal = "declined";
    else if (v == LetInVerdict::NobodyAnswered)
      refusal = "nobody answered";
    else if (v == LetInVerdict::Superseded)
      taken_over = true;
  }
  if (taken_over) co_return co_await superseded(net, conn, tx);
  if (refusal) co_return co_await reject(net, conn, tx, peer, peer_name, std::move(*refusal));

  // Admitted.
  const std::uint64_t admitted_at = clock.system_ms();
  connection_tuning(conn);
  const M ready = M::Ready{roster_for_handshake(*opts.paired)};
  std::optional<M> last;
  if (dialled) {
    auto w = co_await io.write(ready, 10s);
    if (!w) co_return fail(w.error());
    auto got = co_await io.read(10s, "ready");
    if (!got) co_return fail(got.error());
    last = std::move(*got);
  } else {
    const M auth_message(own_auth);
    auto w = co_await io.write(auth_message, 10s);
    if (!w) co_return fail(w.error());
    w = co_await io.write(ready, 10s);
    if (!w) co_return fail(w.error());
    auto got = co_await io.read(60s, "ready");
    if (!got) co_return fail(got.error());
    last = std::move(*got);
  }
  if (auto* r = last->get<M::Rejected>()) co_return peer_rejected(net, opts, conn, peer, peer_name, r->reason);
  auto* their_ready = last->get<M::Ready>();
  if (!their_ready) co_return fail("expected ready");
  permit.reset();

  auto let_in = settle_after_handshake(net, opts, peer, peer_name, theirs.relay, their_ready->roster, admitted_at, how);
  if (!let_in) {
    conn.close(1, "rejected");
    co_return fail(fmt::format("{} was taken out of the trust group during the handshake", peer_name));
  }
  if (!let_in->empty()) send_to_all(net, M::Roster{std::move(*let_in)});

  Admitted a;
  a.tx = std::move(tx);
  a.rx = std::move(rx);
  a.peer_id = peer;
  a.hello = std::move(theirs);
  a.trusted_or_asked = trusted_or_asked;
  a.admitted_at = admitted_at;
  a.how = how;
  a.slot = std::move(slot);
  co_return co_await run_session(std::move(conn), dialled, std::move(opts), std::move(shared), std::move(a));
}

}  // namespace

asio::awaitable<SessionResult> run_connection_session(quic::Connection conn, bool dialled, EndpointOptions opts,
                                                      SharedNet net, HandshakeSlotGuard slot,
                                                      std::optional<StrangerTicket> permit) {
  auto result = co_await handshake_then_session(conn, dialled, std::move(opts), std::move(net), std::move(slot),
                                                std::move(permit));
  // Whatever is still waiting on the connection learns that it is over (dropping it would do the same).
  if (!conn.close_error()) conn.close(0, "");
  co_return result;
}

}  // namespace sk::net
