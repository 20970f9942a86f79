/*
 * Routes UDP packets to QUIC connections and gives applications the handles they work with. The
 * transport calls on_packet() for each packet and on_batch_done() after a batch; a known
 * connection id leads to its ConnCore, an unknown one to a new handshake, a Retry, a stateless
 * reset or silence. New connections wait in a queue for Endpoint::accept(), while Endpoint::dial()
 * starts one attempt per address and keeps one winner. The stream and connection handles forward
 * to a shared ConnCore, and their destructors send the clean-up to its executor. Closing the
 * endpoint tells its connections first, then closes the transport and wakes the waiters.
 */
#include "core/quic/endpoint.h"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include "core/base/log.h"
#include "core/quic/detail.h"
#include "core/quic/paths.h"

namespace sk::quic {
namespace detail {
namespace {
// A short header doesn't state how long its connection id is, so the decoder must be told. Ids
// that come back to this endpoint in short headers need this length, or the lookup in by_cid_
// misses them.
constexpr std::size_t kShortCidLen = 18;
// How long a Retry token proves the client's address.
constexpr ngtcp2_duration kRetryTokenLifetime = 10 * NGTCP2_SECONDS;
// Stateless resets answered per second at most: they are small, but nobody should be able to make
// this endpoint send without bound.
constexpr std::uint32_t kResetsPerSecond = 100;

// Points into the Addr itself, so the result is good only as long as that Addr lives.
const ngtcp2_sockaddr* sockaddr_of(const Addr& a) { return reinterpret_cast<const ngtcp2_sockaddr*>(a.data()); }
ngtcp2_socklen socklen_of(const Addr& a) { return static_cast<ngtcp2_socklen>(a.size()); }
}  // namespace

// The last handle may go on any thread, while the connection belongs to its executor. The lambda's
// copy keeps the core alive until last_handle_dropped() has run.
ConnHandle::~ConnHandle() {
  auto c = std::move(core);
  asio::dispatch(c->executor(), [c] { c->last_handle_dropped(); });
}

EndpointCore::EndpointCore(const asio::any_io_executor& ex, std::shared_ptr<PacketTransport> transport,
                           std::shared_ptr<const Credentials> creds, std::shared_ptr<const TransportConfig> cfg,
                           std::vector<std::string> alpns, bool accept_incoming, std::size_t max_pending,
                           const SecretKey& identity_seed)
    : ex_(ex),
      transport_(std::move(transport)),
      creds_(std::move(creds)),
      cfg_(std::move(cfg)),
      alpns_(std::move(alpns)),
      accept_incoming_(accept_incoming),
      max_pending_(max_pending),
      incoming_sig_(ex),
      closed_sig_(ex) {
  // New at each start: a Retry token handed out by an earlier run does not verify here, and its
  // client gets the invalid-token answer.
  randombytes_buf(retry_secret_.data(), retry_secret_.size());
  static_assert(sizeof(SecretKey) == crypto_kdf_KEYBYTES);
  // The same seed, subkey number and eight-character context give the same key again. Changing any
  // of them makes reset tokens already given out useless.
  crypto_kdf_derive_from_key(reset_key_.data(), reset_key_.size(), 1, "sk-reset", identity_seed.data());
}

// Computed from the id and reset_key_ alone, so no table of tokens is kept. `token` must have room
// for NGTCP2_STATELESS_RESET_TOKENLEN bytes; if the derivation fails it gets random bytes rather
// than staying unset.
void EndpointCore::reset_token(const ngtcp2_cid& cid, std::uint8_t* token) const {
  if (ngtcp2_crypto_generate_stateless_reset_token(token, reset_key_.data(), reset_key_.size(), &cid) != 0)
    randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
}

void EndpointCore::start() {
  // The endpoint owns the transport, so a strong pointer in its callbacks would keep both alive
  // for good. shared_from_this() also needs an existing owner, which is why this is not done in
  // the constructor.
  std::weak_ptr<EndpointCore> w = shared_from_this();
  PacketTransport::Receiver r;
  r.packet = [w](const Addr& local, const Addr& from, std::span<const std::uint8_t> pkt) {
    if (auto self = w.lock()) self->on_packet(local, from, pkt);
  };
  r.batch_done = [w] {
    if (auto self = w.lock()) self->on_batch_done();
  };
  transport_->start(std::move(r));
}

void EndpointCore::on_packet(const Addr& local, const Addr& from, std::span<const std::uint8_t> pkt) {
  if (closed_ || pkt.empty()) return;
  in_batch_ = true;  // answered together when the batch is done
  ngtcp2_version_cid vc;
  // Reads only the version and the connection ids; nothing is decrypted or authenticated yet.
  int rv = ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), kShortCidLen);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    send_version_negotiation(local, from, vc, pkt.size());
    return;
  }
  if (rv != 0) return;
  std::string_view key(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  // The lookup uses a view into the packet, so the key must not be kept past this call.
  if (auto it = by_cid_.find(key); it != by_cid_.end()) {
    auto c = it->second;  // the connection may forget itself while handling the packet
    // A connection the path layer carries moves only as the path layer says. Another address is
    // the peer gone direct before this side heard back from it there: its packets wait for that
    // answer rather than migrating the connection off the layer (which ngtcp2 cannot do safely).
    if (is_virtual(c->remote()) && from != c->remote()) return;
    c->on_packet(local, from, pkt);
    return;
  }
  // A short header belongs to an established connection this endpoint no longer knows (a restart,
  // or one long forgotten): a stateless reset tells the other side at once.
  if (!(pkt[0] & 0x80)) {
    on_unknown_short(local, from, vc, pkt);
    return;
  }
  // Only a client's first packet can start a connection; everything else unknown is dropped.
  if (accept_incoming_) on_first_packet(local, from, pkt);
}

void EndpointCore::on_unknown_short(const Addr& local, const Addr& from, const ngtcp2_version_cid& vc,
                                    std::span<const std::uint8_t> pkt) {
  // A stateless reset carries no connection id of ours: it may be the answer of the other side of
  // a connection from that address, whose token then tells.
  std::vector<std::shared_ptr<ConnCore>> same;
  // Collected first, because handling a packet may make a connection forget itself, and erasing
  // from conns_ would break this loop.
  for (const auto& c : conns_)
    if (!c->is_closed() && c->remote() == from) same.push_back(c);
  for (const auto& c : same) {
    c->on_packet(local, from, pkt);
    // One of them recognised its token and closed, so the packet was a reset and gets no answer.
    // If none does, the packet is taken for one of a forgotten connection.
    if (c->close_error() && c->close_error()->kind == CloseKind::Reset) return;
  }
  send_stateless_reset(local, from, vc, pkt.size());
}

void EndpointCore::on_first_packet(const Addr& local, const Addr& from, std::span<const std::uint8_t> pkt) {
  // Counts both unfinished handshakes and connections nobody has accepted yet, so a slow acceptor
  // also stops new ones. The packet is dropped without an answer.
  if (handshaking_.size() >= max_pending_ || incoming_.size() >= max_pending_) return;
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, pkt.data(), pkt.size()) != 0) return;
  // Forged first packets could hold every handshake place until its deadline. Once a quarter of
  // them are taken, a client must first prove its address by returning a Retry's token; a quiet
  // endpoint takes first packets as they come, without the extra round trip.
  ngtcp2_cid odcid;
  // The first byte tells a Retry token from other kinds; a token of another kind counts as none.
  // The length is tested first, since an empty token has no first byte.
  const bool retried = hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY;
  if (retried) {
    // The token holds only for the same version, client address and connection id, and within its
    // lifetime. On success odcid receives the id the client chose before the Retry, which
    // start_server() needs.
    if (ngtcp2_crypto_verify_retry_token(&odcid, hd.token.base, hd.token.len, retry_secret_.data(),
                                         retry_secret_.size(), hd.version, sockaddr_of(from), socklen_of(from),
                                         &hd.dcid, kRetryTokenLifetime, now_ns()) != 0) {
      send_invalid_token(local, from, hd);
      return;
    }
  } else if (handshaking_.size() > max_pending_ / 4) {
    // With max_pending_ at 64 the quarter is 16, so Retry starts once 17 handshakes are under way.
    // The division rounds down: with 3 it is 0, and a single handshake is enough.
    send_retry(local, from, hd);
    return;
  }
  auto c = std::make_shared<ConnCore>(this, true);
  // Entered in both sets before anything can fail, so the new handshake counts against the limit
  // at once and forget() finds it however it ends.
  conns_.insert(c);
  handshaking_.insert(c);
  if (auto st = c->start_server(local, from, hd, retried ? &odcid : nullptr); !st) {
    log::debug("skerrivale_core::quic", "cannot accept a connection: {}", st.error());
    c->abandon({CloseKind::TransportError, 0, st.error().to_string()});
    return;
  }
  // ngtcp2_accept() only looked at the header; the connection still has to read the packet itself.
  c->on_packet(local, from, pkt);
  if (!c->is_closed()) {
    // Queued while the handshake may still be running; Incoming::finish() waits for the rest. A
    // connection closed by its very first packet is not offered.
    incoming_.push_back(c);
    incoming_sig_.notify();
  }
}

void EndpointCore::send_retry(const Addr& local, const Addr& to, const ngtcp2_pkt_hd& hd) {
  // The client answers to the new connection id; the token holds the one it chose, its address
  // and the time, sealed so that only this endpoint can open it.
  ngtcp2_cid scid;
  // Nothing about this client is stored here: the token carries what on_first_packet() needs when
  // the client returns with scid as its destination id.
  scid.datalen = kShortCidLen;
  randombytes_buf(scid.data, scid.datalen);
  std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  auto tokenlen = ngtcp2_crypto_generate_retry_token(token, retry_secret_.data(), retry_secret_.size(), hd.version,
                                                     sockaddr_of(to), socklen_of(to), &scid, &hd.dcid, now_ns());
  if (tokenlen < 0) return;
  std::uint8_t out[256];
  // The client's source id becomes the destination of the answer, and the id it first chose goes
  // in as well, because the integrity tag of a Retry covers it.
  auto n = ngtcp2_crypto_write_retry(out, sizeof out, hd.version, &hd.scid, &scid, &hd.dcid, token,
                                     static_cast<std::size_t>(tokenlen));
  if (n > 0) transport_->send(local, to, std::span<const std::uint8_t>(out, static_cast<std::size_t>(n)),
                              static_cast<std::size_t>(n));
}

void EndpointCore::send_invalid_token(const Addr& local, const Addr& to, const ngtcp2_pkt_hd& hd) {
  // An expired or forged token: the client learns at once instead of waiting out its dial.
  std::uint8_t out[256];
  // Written without a connection object, from the ids and version in the client's header, with the
  // two ids swapped.
  auto n = ngtcp2_crypto_write_connection_close(out, sizeof out, hd.version, &hd.scid, &hd.dcid,
                                                NGTCP2_INVALID_TOKEN, nullptr, 0);
  if (n > 0) transport_->send(local, to, std::span<const std::uint8_t>(out, static_cast<std::size_t>(n)),
                              static_cast<std::size_t>(n));
}

void EndpointCore::send_stateless_reset(const Addr& local, const Addr& to, const ngtcp2_version_cid& vc,
                                        std::size_t size) {
  // Always shorter than what came, so two endpoints that have both forgotten a connection cannot
  // keep answering each other; never shorter than the 21 bytes a reset needs.
  constexpr std::size_t kMinReset = NGTCP2_MIN_STATELESS_RESET_RANDLEN + NGTCP2_STATELESS_RESET_TOKENLEN;
  constexpr std::size_t kMaxReset = 1 + kShortCidLen + 1 + 16 + 4;  // the size of a short packet
  // The answer is one byte shorter than the packet, so a packet of 21 bytes or fewer leaves no
  // room for the 21 a reset needs; 22 is the smallest that is answered.
  if (vc.dcidlen != kShortCidLen || size <= kMinReset) return;
  const std::uint64_t now = now_ns();
  // The count restarts with the first packet that comes a full second or more after the window
  // began; no timer is needed.
  if (now - reset_window_start_ >= NGTCP2_SECONDS) {
    reset_window_start_ = now;
    resets_in_window_ = 0;
  }
  if (resets_in_window_ >= kResetsPerSecond) return;
  ++resets_in_window_;
  ngtcp2_cid cid;
  ngtcp2_cid_init(&cid, vc.dcid, vc.dcidlen);
  std::uint8_t token[NGTCP2_STATELESS_RESET_TOKENLEN];
  // Must be the token the other side was given for this id, or it will not take the packet for a
  // reset.
  reset_token(cid, token);
  // A 30-byte packet gets 29 bytes, 13 random and 16 of token; a 1200-byte one gets the cap of 40,
  // 24 random and 16 of token.
  const std::size_t total = std::min(size - 1, kMaxReset);
  std::uint8_t rand[kMaxReset];
  randombytes_buf(rand, sizeof rand);
  std::uint8_t out[kMaxReset];
  auto n = ngtcp2_pkt_write_stateless_reset(out, sizeof out, token, rand, total - NGTCP2_STATELESS_RESET_TOKENLEN);
  if (n > 0) transport_->send(local, to, std::span<const std::uint8_t>(out, static_cast<std::size_t>(n)),
                              static_cast<std::size_t>(n));
}

void EndpointCore::send_version_negotiation(const Addr& local, const Addr& to, const ngtcp2_version_cid& vc,
                                            std::size_t size) {
  // Only to a first packet of full size, so the answer can never be larger than what came.
  if (!accept_incoming_ || size < 1200) return;
  std::uint8_t out[256];
  const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
  std::uint8_t unused = 0;
  // The free bits of the first byte are random, so that nobody comes to rely on a fixed value.
  randombytes_buf(&unused, 1);
  // Both ids go back exchanged, the client's source id as destination, which lets the client match
  // the answer to its attempt.
  auto n = ngtcp2_pkt_write_version_negotiation(out, sizeof out, unused, vc.scid, vc.scidlen, vc.dcid, vc.dcidlen,
                                                versions, 1);
  if (n > 0) transport_->send(local, to, std::span<const std::uint8_t>(out, static_cast<std::size_t>(n)),
                              static_cast<std::size_t>(n));
}

// Keeps a connection in the list once, however many of its packets a batch holds. Outside a batch
// no on_batch_done() would follow, so the list is worked off at once.
void EndpointCore::mark_dirty(ConnCore* c) {
  for (auto& d : dirty_)
    if (d.get() == c) return;
  dirty_.push_back(c->shared_from_this());
  if (!in_batch_) on_batch_done();
}

void EndpointCore::on_batch_done() {
  // The flag and the list are reset before the calls: a connection that marks itself dirty again
  // from after_receive() then goes into a fresh list, not into the one being walked.
  in_batch_ = false;
  auto list = std::move(dirty_);
  dirty_.clear();
  for (auto& c : list) c->after_receive();
}

void EndpointCore::add_cid(const std::string& cid, const std::shared_ptr<ConnCore>& c) { by_cid_[cid] = c; }

void EndpointCore::remove_cid(const std::string& cid) { by_cid_.erase(cid); }

// Does nothing when the connection is not in the set, so forget() may call it for dialled or long
// established ones too.
void EndpointCore::handshake_finished(ConnCore* c) {
  for (auto it = handshaking_.begin(); it != handshaking_.end(); ++it) {
    if (it->get() == c) {
      handshaking_.erase(it);
      return;
    }
  }
}

void EndpointCore::forget(ConnCore* c) {
  for (const auto& key : c->cids()) {
    auto it = by_cid_.find(key);
    // An id may have been given to another connection since; only entries that still lead to this
    // one go.
    if (it != by_cid_.end() && it->second.get() == c) by_cid_.erase(it);
  }
  handshake_finished(c);
  for (auto it = conns_.begin(); it != conns_.end(); ++it) {
    if (it->get() == c) {
      // Freed later: the connection may be in the middle of one of its own calls.
      asio::post(ex_, [keep = *it] {});
      conns_.erase(it);
      break;
    }
  }
}

asio::awaitable<std::shared_ptr<ConnCore>> EndpointCore::next_incoming() {
  // Keeps the endpoint, and with it the queue and the signal, alive while the coroutine is
  // suspended.
  auto keep = shared_from_this();
  for (;;) {
    while (!incoming_.empty()) {
      auto c = incoming_.front();
      incoming_.pop_front();
      // A connection may have closed while it waited in the queue; such ones are skipped. Null
      // comes back only once the queue is empty and the endpoint closed.
      if (!c->is_closed()) co_return c;
    }
    if (closed_) co_return nullptr;
    co_await incoming_sig_.wait();
  }
}

// Returns as soon as the first packets are on their way, not when the handshake is done. `err` is
// written only when null is returned.
std::shared_ptr<ConnCore> EndpointCore::dial_one(const Addr& to, const PublicKey& expected,
                                                 const std::vector<std::string>& alpns, ConnectionError& err) {
  if (closed_) {
    err = {CloseKind::LocallyClosed, 0, "the endpoint is closed"};
    return nullptr;
  }
  auto c = std::make_shared<ConnCore>(this, false);
  conns_.insert(c);
  if (auto st = c->start_client(to, expected, alpns); !st) {
    err = {CloseKind::TransportError, 0, st.error().to_string()};
    c->abandon(err);
    return nullptr;
  }
  c->flush();
  return c;
}

EndpointCore::~EndpointCore() { close(); }

void EndpointCore::close() {
  if (closed_) return;
  // Set first, so that a nested call returns at once and packets still arriving are dropped.
  closed_ = true;
  // A copy, since closing connections may call forget(), which erases from conns_; it also keeps
  // each one alive through all three passes.
  auto all = conns_;
  // The order matters: the closes are sent while the transport is still open, then what is left is
  // ended locally. Detaching comes last, because handles can keep a connection alive after this
  // endpoint is gone.
  for (auto& c : all) c->close_app(0, {});
  for (auto& c : all) c->abandon({CloseKind::LocallyClosed, 0, "the endpoint is closed"});
  for (auto& c : all) c->detach();
  incoming_.clear();
  transport_->close();
  // Wakes next_incoming(), which finds the queue empty and closed_ set, and returns null.
  incoming_sig_.notify();
  closed_sig_.notify();
}

}  // namespace detail

// ---- streams

SendStream& SendStream::operator=(SendStream&& o) noexcept {
  // Without this test, assigning a stream to itself would release it first and lose it.
  if (this != &o) {
    release();
    h_ = std::move(o.h_);
    st_ = std::move(o.st_);
  }
  return *this;
}
SendStream::~SendStream() { release(); }
// An empty st_ means the stream was moved away or released already, so a second call does nothing.
// The drop is dispatched before the handle is let go: if this was the last handle, the connection
// hears of the dropped stream before last_handle_dropped().
void SendStream::release() {
  if (!st_) return;
  auto core = h_->core;
  auto st = std::move(st_);
  asio::dispatch(core->executor(), [core, st] { core->drop_send(st); });
  h_.reset();
}
std::int64_t SendStream::id() const { return st_->id; }
void SendStream::set_priority(std::int32_t p) { h_->core->set_priority(*st_, p); }
std::int32_t SendStream::priority() const { return st_->priority; }
// The awaitable is passed on as it is, and `data` is only a view: the caller must keep the bytes
// until the write has finished.
asio::awaitable<StreamResult<std::size_t>> SendStream::write(std::span<const std::uint8_t> data) {
  return h_->core->write(*st_, data, false);
}
asio::awaitable<StreamResult<Done>> SendStream::write_all(std::span<const std::uint8_t> data) {
  auto r = co_await h_->core->write(*st_, data, true);
  if (!r) co_return r.error();
  co_return Done{};
}
asio::awaitable<StreamResult<Done>> SendStream::write_owned(std::vector<Bytes> buffers) {
  return h_->core->write_owned(*st_, std::move(buffers));
}
bool SendStream::try_write_owned(std::vector<Bytes>& buffers, SendNow now) {
  return h_->core->try_write_owned(*st_, buffers, now == SendNow::Yes);
}
StreamResult<Done> SendStream::finish() { return h_->core->finish(*st_); }
void SendStream::reset(std::uint64_t code) { h_->core->reset(*st_, code); }
asio::awaitable<StreamResult<Done>> SendStream::stopped() { return h_->core->stopped(*st_); }

RecvStream& RecvStream::operator=(RecvStream&& o) noexcept {
  if (this != &o) {
    release();
    h_ = std::move(o.h_);
    st_ = std::move(o.st_);
  }
  return *this;
}
RecvStream::~RecvStream() { release(); }
// Drops the receiving half only; the sending half of the same stream lives on until its own handle
// goes.
void RecvStream::release() {
  if (!st_) return;
  auto core = h_->core;
  auto st = std::move(st_);
  asio::dispatch(core->executor(), [core, st] { core->drop_recv(st); });
  h_.reset();
}
std::int64_t RecvStream::id() const { return st_->id; }
asio::awaitable<StreamResult<Done>> RecvStream::read_exact(std::span<std::uint8_t> out) {
  return h_->core->read_exact(*st_, out);
}
asio::awaitable<StreamResult<std::optional<Bytes>>> RecvStream::read_chunk(std::size_t max) {
  return h_->core->read_chunk(*st_, max);
}
asio::awaitable<StreamResult<std::size_t>> RecvStream::read_some(std::span<std::uint8_t> out) {
  return h_->core->read_some(*st_, out);
}
bool RecvStream::readable_now() const { return h_->core->readable_now(*st_); }
// Counts bytes that have arrived in order and wait to be read, not what the other side has still
// to send.
std::uint64_t RecvStream::unread() const { return st_->rq_bytes; }
void RecvStream::stop(std::uint64_t code) { h_->core->stop(*st_, code); }

// ---- connection

detail::ConnCore& Connection::core() const { return *h_->core; }

asio::awaitable<ConnResult<BiStream>> Connection::open_bi() {
  auto r = co_await core().open(true);
  if (!r) co_return r.error();
  // Both halves share one StreamState and each holds the connection's handle, so either of them
  // alone keeps the connection open.
  co_return BiStream{SendStream(h_, r.value()), RecvStream(h_, r.value())};
}
asio::awaitable<ConnResult<SendStream>> Connection::open_uni() {
  auto r = co_await core().open(false);
  if (!r) co_return r.error();
  co_return SendStream(h_, std::move(r.value()));
}
asio::awaitable<ConnResult<BiStream>> Connection::accept_bi() {
  auto r = co_await core().accept(true);
  if (!r) co_return r.error();
  co_return BiStream{SendStream(h_, r.value()), RecvStream(h_, r.value())};
}
asio::awaitable<ConnResult<RecvStream>> Connection::accept_uni() {
  auto r = co_await core().accept(false);
  if (!r) co_return r.error();
  co_return RecvStream(h_, std::move(r.value()));
}
std::optional<std::size_t> Connection::max_datagram_size() const { return core().max_datagram_size(); }
ConnResult<Done> Connection::send_datagram(Bytes data) { return core().send_datagram(std::move(data)); }
asio::awaitable<ConnResult<Bytes>> Connection::read_datagram() { return core().read_datagram(); }
void Connection::set_datagram_sink(std::function<void(Bytes&&)> sink) { core().set_datagram_sink(std::move(sink)); }
void Connection::close(std::uint64_t code, std::string_view reason) { core().close_app(code, reason); }
asio::awaitable<ConnectionError> Connection::closed() const { return core().wait_closed(); }
std::optional<ConnectionError> Connection::close_error() const { return core().close_error(); }
PublicKey Connection::remote_key() const { return core().remote_key(); }
std::string Connection::remote_id() const { return key_to_hex(core().remote_key()); }
std::string Connection::alpn() const { return core().alpn(); }
Addr Connection::remote_address() const { return core().remote(); }
bool Connection::is_dialled() const { return !core().server(); }
ConnectionStats Connection::stats() const { return core().stats(); }
std::chrono::nanoseconds Connection::silent_for() const {
  const std::uint64_t now = detail::now_ns(), heard = core().heard_at();
  // The values are unsigned: a packet noted after `now` was taken would otherwise wrap to a huge
  // silence. With now 400 and heard 500 the answer is 0.
  return std::chrono::nanoseconds(now > heard ? now - heard : 0);
}
std::vector<PathInfo> Connection::paths() const {
  auto* ep = core().endpoint();
  auto quic_paths = core().paths();
  // After detach() there is no endpoint and so no transport to ask; the QUIC layer's own view is
  // returned. Otherwise the transport describes the first path, so paths() must give at least one.
  return ep ? ep->transport()->describe(core().remote(), quic_paths.front()) : quic_paths;
}
void Connection::set_receive_window(std::uint64_t bytes) { core().raise_connection_window(bytes); }
void Connection::set_max_concurrent_streams(std::uint64_t bidi, std::uint64_t uni) {
  core().raise_stream_limits(bidi, uni);
}
const asio::any_io_executor& Connection::executor() const { return core().executor(); }
// Two handles are equal when they lead to the same connection; two empty ones are equal as well.
bool operator==(const Connection& a, const Connection& b) {
  return (a.h_ ? a.h_->core.get() : nullptr) == (b.h_ ? b.h_->core.get() : nullptr);
}

// ---- incoming

Addr Incoming::remote_address() const { return conn_.remote_address(); }

namespace {
// Fails the handshake of `c` with a time-out unless it is up by then.
std::shared_ptr<asio::steady_timer> handshake_deadline(const std::shared_ptr<detail::ConnCore>& c,
                                                       std::chrono::milliseconds timeout, std::string what) {
  // The caller must hold on to the returned timer: destroying it cancels the wait, just as
  // cancel() does, and the handler then gets an error and leaves the connection alone. The weak
  // pointer keeps the timer from prolonging the connection's life.
  auto t = std::make_shared<asio::steady_timer>(c->executor());
  t->expires_after(timeout);
  t->async_wait([w = std::weak_ptr<detail::ConnCore>(c), what = std::move(what)](const asio::error_code& ec) {
    if (ec) return;
    if (auto c = w.lock()) c->fail_handshake({CloseKind::TimedOut, 0, what});
  });
  return t;
}
}  // namespace

asio::awaitable<ConnResult<Connection>> Incoming::finish(std::chrono::milliseconds timeout) {
  // Its own reference, so the core outlasts the wait even if the handle goes meanwhile.
  auto c = conn_.h_->core;
  auto timer = handshake_deadline(c, timeout, "the handshake did not finish in time");
  auto r = co_await c->wait_established();
  timer->cancel();
  if (!r) co_return r.error();
  co_return conn_;
}

void Incoming::refuse() { conn_.close(0, {}); }

// ---- endpoint

Result<Endpoint> Endpoint::bind_on(const asio::any_io_executor& ex, EndpointConfig config,
                                   std::shared_ptr<PacketTransport> transport) {
  return make(ex, std::move(config), std::move(transport), false);
}

Result<Endpoint> Endpoint::make(const asio::any_io_executor& ex, EndpointConfig config,
                                std::shared_ptr<PacketTransport> transport, bool keyless) {
  SK_TRY(auto creds, keyless ? detail::Credentials::make_keyless() : detail::Credentials::make(config.secret_key));
  auto cfg = config.transport ? config.transport : std::make_shared<const TransportConfig>();
  Endpoint ep;
  ep.core_ = std::make_shared<detail::EndpointCore>(ex, std::move(transport), std::move(creds), std::move(cfg),
                                                    std::move(config.alpns), config.accept_incoming,
                                                    config.max_pending, config.secret_key);
  // Only now does a shared_ptr own the core, which start() needs for its weak pointers.
  ep.core_->start();
  // A shared_ptr runs its deleter even for a null pointer, so the core is closed when the last
  // holder of closer_ goes. The core's destructor alone would not do: a waiting accept() holds the
  // core itself and would never be woken.
  ep.closer_ = std::shared_ptr<void>(nullptr, [w = std::weak_ptr<detail::EndpointCore>(ep.core_)](void*) {
    if (auto c = w.lock()) c->close();
  });
  return ep;
}

namespace detail {
Result<Endpoint> TestAccess::bind_keyless(const asio::any_io_executor& ex, EndpointConfig config) {
  SK_TRY(auto transport, bind_udp(ex, config.port, config.ipv4, config.ipv6));
  return Endpoint::make(ex, std::move(config), std::move(transport), true);
}
}  // namespace detail

PublicKey Endpoint::public_key() const { return core_->credentials().public_key(); }
std::string Endpoint::id() const { return key_to_hex(public_key()); }
std::vector<Addr> Endpoint::local_addresses() const { return core_->transport()->local_addresses(); }
const asio::any_io_executor& Endpoint::executor() const { return core_->executor(); }
bool Endpoint::is_closed() const { return core_->closed(); }
std::size_t Endpoint::connection_count() const { return core_->connection_count(); }

asio::awaitable<ConnResult<Connection>> Endpoint::dial(std::vector<Addr> addrs, PublicKey expected,
                                                       std::vector<std::string> alpns,
                                                       std::chrono::milliseconds timeout) {
  // The coroutine may outlive the Endpoint it was called on, so it holds the core itself.
  auto core = core_;
  if (addrs.empty()) co_return ConnectionError{CloseKind::TransportError, 0, "no address to dial"};
  ConnectionError err{CloseKind::TimedOut, 0, "the dial did not finish in time"};
  std::vector<std::shared_ptr<detail::ConnCore>> attempts;
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
  // Shared with the coroutines spawned below, some of which may finish after this one has
  // returned.
  auto wake = std::make_shared<detail::Signal>(core->executor());
  for (const auto& a : addrs) {
    ConnectionError e;
    auto c = core->dial_one(a, expected, alpns, e);
    if (!c) {
      err = e;
      continue;
    }
    attempts.push_back(c);
    timers.push_back(handshake_deadline(c, timeout, "the dial did not finish in time"));
    // One watcher per attempt. It notifies on failure as well as success; otherwise a dial whose
    // attempts all fail would wait forever.
    asio::co_spawn(core->executor(), [c, wake]() -> asio::awaitable<void> {
      (void)co_await c->wait_established();
      wake->notify();
    }, asio::detached);
  }
  std::shared_ptr<detail::ConnCore> winner;
  for (;;) {
    bool pending = false;
    for (auto& c : attempts) {
      // Checked in the order of the addresses, so when two attempts are up at the same wake-up the
      // earlier address wins.
      if (c->established() && !c->is_closed()) {
        winner = c;
        break;
      }
      if (!c->is_closed()) pending = true;
    }
    // The state is looked at before each wait, so an attempt that finished already is not missed.
    // With no attempt left open the loop ends without a winner.
    if (winner || !pending) break;
    co_await wake->wait();
  }
  // The winner's deadline must not fire on a connection already handed over.
  for (auto& t : timers) t->cancel();
  for (auto& c : attempts) {
    if (c == winner) continue;
    c->close_app(0, {});
    // A refusal by the other side says more than a time-out elsewhere.
    if (auto e = c->close_error(); e && (err.kind == CloseKind::TimedOut || e->kind != CloseKind::TimedOut)) err = *e;
  }
  if (!winner) co_return err;
  // Only the winner gets a handle; from here on the connection closes when its last handle goes.
  co_return Connection(std::make_shared<detail::ConnHandle>(winner));
}

// Gives no value once the endpoint is closed. The connection may still be in its handshake, and an
// Incoming that is dropped takes its handle with it.
asio::awaitable<std::optional<Incoming>> Endpoint::accept() {
  auto c = co_await core_->next_incoming();
  if (!c) co_return std::nullopt;
  co_return Incoming(Connection(std::make_shared<detail::ConnHandle>(c)));
}

// May be called from any thread: the work runs on the executor, at once if the caller is already
// there, so elsewhere the endpoint may still be open on return.
void Endpoint::close() {
  auto core = core_;
  asio::dispatch(core->executor(), [core] { core->close(); });
}

asio::awaitable<void> Endpoint::closed() const {
  // Holds the core, because the signal being waited on is one of its members.
  auto core = core_;
  while (!core->closed()) co_await core->closed_signal().wait();
}

}  // namespace sk::quic
