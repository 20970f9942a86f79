#include "core/quic/detail.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/base/log.h"
#include "core/kit/gate.h"
#include "core/kit/stages.h"

namespace sk::quic::detail {
namespace {

constexpr std::size_t kCidLen = 18;
// Packets per flush before yielding to the receive side. Large: a flush that stops well short of
// the congestion window looks application-limited to the controller, which then stops growing it.
constexpr std::size_t kMaxBurst = 1024;
constexpr std::size_t kBatch = 64;             // packets in one segmented send
constexpr std::size_t kCopyChunk = 64 * 1024;  // capacity of the chunks that copied writes fill
constexpr std::size_t kMaxIov = 16;
constexpr std::size_t kMaxDatagramQueue = 256;
// With nothing of ours waiting, the timer never fires sooner than this: an expiry this close is
// the pacer's, which has nothing to pace, or an acknowledgement held for a reply to carry it. Far
// below the 25 ms the other side allows for acknowledgements (max_ack_delay).
constexpr std::uint64_t kIdleTimerFloorNs = 1'000'000;
// While a thread outside the executor's context sends (the capture hook), the timer is armed
// from inside at most this far ahead and checks again when it fires, so that a send from
// outside needs no re-arming, which would wake the context's thread. A second of quiet ends it.
constexpr std::uint64_t kCoarseTimerNs = 10'000'000;
constexpr std::uint64_t kOutsideQuietNs = 1'000'000'000;

void random_bytes(std::uint8_t* p, std::size_t n) { randombytes_buf(p, n); }

// Packets that opened with a connection's keys on this thread. Only the other side can seal
// one, so a packet read while the count moved was its own, whatever it held (a keep-alive too).
thread_local std::uint64_t t_opened = 0;

std::string cid_key(const ngtcp2_cid& cid) { return std::string(reinterpret_cast<const char*>(cid.data), cid.datalen); }

ngtcp2_addr make_addr(const Addr& a) {
  ngtcp2_addr out;
  out.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(a.data()));
  out.addrlen = static_cast<ngtcp2_socklen>(a.size());
  return out;
}

ngtcp2_path make_path(const Addr& local, const Addr& remote) {
  ngtcp2_path p{};
  p.local = make_addr(local);
  p.remote = make_addr(remote);
  return p;
}

ngtcp2_cc_algo cc_of(Congestion c) {
  switch (c) {
    case Congestion::Cubic: return NGTCP2_CC_ALGO_CUBIC;
    case Congestion::NewReno: return NGTCP2_CC_ALGO_RENO;
    case Congestion::Bbr: break;
  }
  return NGTCP2_CC_ALGO_BBR;
}

ConnectionError peer_close_error(ngtcp2_conn* conn) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(conn, &ccerr);
  ConnectionError e;
  e.code = ccerr.error_code;
  if (ccerr.reason && ccerr.reasonlen) e.reason.assign(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
  switch (ccerr.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION: e.kind = CloseKind::ApplicationClosed; break;
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION: e.kind = CloseKind::VersionMismatch; break;
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE: e.kind = CloseKind::TimedOut; break;
    default: e.kind = CloseKind::ConnectionClosed; break;
  }
  return e;
}

}  // namespace

asio::awaitable<void> Signal::wait() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        using H = std::decay_t<decltype(handler)>;
        auto h = std::make_shared<H>(std::move(handler));
        waiters_.push_back([h] {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h] { std::move (*h)(); });
        });
      },
      asio::use_awaitable);
}

void Signal::notify() {
  if (waiters_.empty()) return;
  auto w = std::move(waiters_);
  waiters_.clear();
  for (auto& f : w) f();
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The C callbacks of ngtcp2, forwarding to the connection.
struct Callbacks {
  static ConnCore& c(void* ud) { return *static_cast<ConnCore*>(ud); }

  static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

  static int decrypt(std::uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* ctx,
                     const std::uint8_t* in, std::size_t inlen, const std::uint8_t* nonce, std::size_t noncelen,
                     const std::uint8_t* aad, std::size_t aadlen) {
    const int rv = ngtcp2_crypto_decrypt_cb(dest, aead, ctx, in, inlen, nonce, noncelen, aad, aadlen);
    if (rv == 0) ++t_opened;
    return rv;
  }

  static int new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* ud) {
    random_bytes(cid->data, cidlen);
    cid->datalen = cidlen;
    auto& self = c(ud);
    self.ep_->reset_token(*cid, token);
    std::string key = cid_key(*cid);
    self.cids_.push_back(key);
    self.ep_->add_cid(key, self.shared_from_this());
    return 0;
  }

  static int remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
    auto& self = c(ud);
    std::string key = cid_key(*cid);
    self.ep_->remove_cid(key);
    std::erase(self.cids_, key);
    return 0;
  }

  static int handshake_completed(ngtcp2_conn*, void* ud) {
    auto& self = c(ud);
    if (self.server_) {
      // The client's key has been checked by now; a session without one never counts as up.
      if (!self.tls_.peer_key() || self.tls_.alpn().empty()) return NGTCP2_ERR_CALLBACK_FAILURE;
      // A server's handshake is confirmed once complete; ngtcp2 tells only the client.
      self.confirmed_ = self.confirmed_in_batch_ = true;
      self.established_ = true;
      self.ep_->handshake_finished(&self);
      self.state_sig_.notify();
    }
    return 0;
  }

  static int handshake_confirmed(ngtcp2_conn*, void* ud) {
    auto& self = c(ud);
    // In TLS 1.3 the client finishes before the server has judged its key: only confirmation
    // tells the dialler the server took it.
    self.confirmed_ = self.confirmed_in_batch_ = true;
    if (!self.server_ && !self.established_) {
      if (!self.tls_.peer_key()) return NGTCP2_ERR_CALLBACK_FAILURE;
      self.established_ = true;
      self.ep_->handshake_finished(&self);
      self.state_sig_.notify();
    }
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t offset, const std::uint8_t* data,
                              std::size_t len, void* ud, void*) {
    auto& self = c(ud);
    auto sp = self.find(id);
    if (!sp || sp->stopped_here) {
      // Nobody will read these: give the credit straight back.
      ngtcp2_conn_extend_max_offset(self.conn_, len);
      return 0;
    }
    auto& s = *sp;
    if (len) {
      if (!s.rq.empty() && s.rq.back().size() + len <= kCopyChunk) {
        s.rq.back().insert(s.rq.back().end(), data, data + len);
      } else {
        // A stream's first bytes take only their own size: a short message waiting to be accepted
        // costs what it holds, and a longer one grows into full chunks.
        Bytes b;
        b.reserve(offset == 0 ? len : std::max(len, kCopyChunk));
        b.assign(data, data + len);
        s.rq.push_back(std::move(b));
      }
      s.rq_bytes += len;
      self.rx_app_bytes_ = true;
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
      s.fin_received = true;
      self.settle_remote(s);
    }
    s.recv_sig.notify();
    return 0;
  }

  static int acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* ud, void*) {
    auto& self = c(ud);
    if (auto s = self.find(id)) self.on_acked(*s, offset, len);
    return 0;
  }

  static int stream_open(ngtcp2_conn*, std::int64_t id, void* ud) {
    auto& self = c(ud);
    auto& s = self.stream(id);
    s.has_recv = true;
    s.has_send = ngtcp2_is_bidi_stream(id);
    auto sp = self.find(id);
    (s.has_send ? self.incoming_bi_ : self.incoming_uni_).push_back(sp);
    self.accept_sig_.notify();
    return 0;
  }

  static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* ud, void*) {
    auto& self = c(ud);
    std::optional<std::uint64_t> app;
    if (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) app = code;
    self.on_stream_closed(id, app);
    return 0;
  }

  static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* ud, void*) {
    auto& self = c(ud);
    if (auto s = self.find(id)) {
      if (!s->fin_received || s->rq_bytes) {
        s->reset_code = code;
        // Unread bytes of a reset stream are thrown away; their credit goes back.
        if (s->rq_bytes) ngtcp2_conn_extend_max_offset(self.conn_, s->rq_bytes);
        s->rq.clear();
        s->rq_pos = 0;
        s->rq_bytes = 0;
      }
      s->recv_sig.notify();
      self.settle_remote(*s);
    }
    return 0;
  }

  static int extend_bidi(ngtcp2_conn*, std::uint64_t, void* ud) {
    c(ud).open_sig_.notify();
    return 0;
  }

  static int extend_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void*) {
    auto& self = c(ud);
    if (auto s = self.find(id)) {
      if (s->blocked) {
        s->blocked = false;
        self.mark_ready(*s);
      }
    }
    return 0;
  }

  static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* ud) {
    auto& self = c(ud);
    if (self.dgram_in_.size() >= kMaxDatagramQueue) self.dgram_in_.pop_front();  // unread datagrams age out
    self.dgram_in_.emplace_back(data, data + len);
    // Pointer movement: the lone acknowledgement waits, so the move is carried out first.
    self.rx_app_bytes_ = true;
    // With a sink, on_packet hands it over once the packet is read, outside the QUIC layer.
    if (!self.dgram_sink_) self.dgram_sig_.notify();
    return 0;
  }

  static int lost_datagram(ngtcp2_conn*, std::uint64_t, void* ud) {
    ++c(ud).dgrams_lost_;
    return 0;
  }

  static int stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* ud) {
    // The other side lost this connection (it restarted, or forgot it): everyone waiting learns.
    c(ud).set_closed(ConnectionError{CloseKind::Reset, 0, {}});
    return 0;
  }

  static ngtcp2_callbacks make(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = decrypt;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand;
    cb.get_new_connection_id = new_cid;
    cb.remove_connection_id = remove_cid;
    cb.handshake_completed = handshake_completed;
    cb.handshake_confirmed = handshake_confirmed;
    cb.recv_stream_data = recv_stream_data;
    cb.acked_stream_data_offset = acked;
    cb.stream_open = stream_open;
    cb.stream_close = stream_close;
    cb.stream_reset = stream_reset;
    cb.extend_max_local_streams_bidi = extend_bidi;
    cb.extend_max_local_streams_uni = extend_bidi;
    cb.extend_max_stream_data = extend_stream_data;
    cb.recv_datagram = recv_datagram;
    cb.lost_datagram = lost_datagram;
    cb.recv_stateless_reset = stateless_reset;
    return cb;
  }
};

namespace {

void fill_settings(ngtcp2_settings& s, ngtcp2_transport_params& p, const TransportConfig& cfg) {
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ns();
  s.cc_algo = cc_of(cfg.congestion);
  s.max_tx_udp_payload_size = cfg.max_udp_payload();
  s.handshake_timeout = static_cast<ngtcp2_duration>(cfg.handshake_timeout.count()) * NGTCP2_MILLISECONDS;
  // Every packet that leaves carries the acknowledgement owed; when a lone one goes is decided
  // here, after each receive (ConnCore::after_receive), not by ngtcp2's short delay of its own.
  s.ack_thresh = 1;
  // No window auto-tuning: credit is given back exactly as the reader consumes.
  s.max_window = 0;
  s.max_stream_window = 0;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = cfg.stream_window;
  p.initial_max_stream_data_bidi_remote = cfg.stream_window;
  p.initial_max_stream_data_uni = cfg.stream_window;
  p.initial_max_data = cfg.connection_window;
  p.initial_max_streams_bidi = cfg.max_bidi_streams;
  p.initial_max_streams_uni = cfg.max_uni_streams;
  p.max_idle_timeout = static_cast<ngtcp2_duration>(cfg.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  p.max_datagram_frame_size = cfg.max_datagram_frame;
  p.active_connection_id_limit = 8;
}

}  // namespace

ConnCore::ConnCore(EndpointCore* ep, bool server)
    : ep_(ep),
      transport_(ep->transport()),
      ex_(ep->executor()),
      server_(server),
      cfg_(ep->config()),
      timer_(ep->executor()),
      state_sig_(ep->executor()),
      open_sig_(ep->executor()),
      accept_sig_(ep->executor()),
      dgram_sig_(ep->executor()),
      window_sig_(ep->executor()) {}

ConnCore::~ConnCore() {
  if (conn_) ngtcp2_conn_del(conn_);
}

Status ConnCore::init_common(ngtcp2_conn* conn) {
  conn_ = conn;
  window_now_ = cfg_->connection_window;
  bidi_now_ = cfg_->max_bidi_streams;
  uni_now_ = cfg_->max_uni_streams;
  tls_.bind(conn_);
  ngtcp2_conn_set_keep_alive_timeout(conn_, static_cast<ngtcp2_duration>(cfg_->keep_alive.count()) * NGTCP2_MILLISECONDS);
  txbuf_.resize(kBatch * cfg_->max_udp_payload());
  return {};
}

Status ConnCore::start_client(const Addr& remote, const PublicKey& expected, const std::vector<std::string>& alpns) {
  remote_ = remote;
  local_ = transport_->local_for(remote);
  SK_CHECK(tls_.setup(false, ep_->credentials(), alpns, expected));
  ngtcp2_cid dcid, scid;
  dcid.datalen = scid.datalen = kCidLen;
  random_bytes(dcid.data, kCidLen);
  random_bytes(scid.data, kCidLen);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  fill_settings(s, p, *cfg_);
  ngtcp2_path path = make_path(local_, remote_);
  ngtcp2_callbacks cb = Callbacks::make(false);
  ngtcp2_conn* conn = nullptr;
  int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &s, &p, nullptr, this);
  if (rv != 0) return Error::format("starting a connection: {}", ngtcp2_strerror(rv));
  SK_CHECK(init_common(conn));
  std::string key = cid_key(scid);
  cids_.push_back(key);
  ep_->add_cid(key, shared_from_this());
  return {};
}

Status ConnCore::start_server(const Addr& local, const Addr& remote, const ngtcp2_pkt_hd& hd, const ngtcp2_cid* odcid) {
  local_ = local;
  remote_ = remote;
  SK_CHECK(tls_.setup(true, ep_->credentials(), ep_->alpns(), std::nullopt));
  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  random_bytes(scid.data, kCidLen);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  fill_settings(s, p, *cfg_);
  if (odcid) {
    // The client came back with our Retry's token: its address is proven.
    p.original_dcid = *odcid;
    p.retry_scid = hd.dcid;
    p.retry_scid_present = 1;
    s.token = hd.token;
  } else {
    p.original_dcid = hd.dcid;
  }
  p.stateless_reset_token_present = 1;
  ep_->reset_token(scid, p.stateless_reset_token);
  ngtcp2_path path = make_path(local_, remote_);
  ngtcp2_callbacks cb = Callbacks::make(true);
  ngtcp2_conn* conn = nullptr;
  int rv = ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &path, hd.version, &cb, &s, &p, nullptr, this);
  if (rv != 0) return Error::format("accepting a connection: {}", ngtcp2_strerror(rv));
  SK_CHECK(init_common(conn));
  for (const ngtcp2_cid* id : {&hd.dcid, static_cast<const ngtcp2_cid*>(&scid)}) {
    std::string key = cid_key(*id);
    cids_.push_back(key);
    ep_->add_cid(key, shared_from_this());
  }
  return {};
}

void ConnCore::on_packet(const Addr& local, const Addr& remote, std::span<const std::uint8_t> pkt) {
  if (close_error_ && !closing_) return;
  if (closing_) {
    // In the closing period every packet is answered with the close again.
    if (!close_pkt_.empty()) transport_->send(local_, remote_, close_pkt_, close_pkt_.size());
    return;
  }
  ++datagrams_received_;
  ++rx_since_send_;
  ngtcp2_path path = make_path(local, remote);
  ngtcp2_pkt_info pi{};
  const std::uint64_t now = now_ns();
  const std::uint64_t opened = t_opened;
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, pkt.data(), pkt.size(), now);
  if (t_opened != opened) heard_at_ = now;
  if (rv != 0) {
    handle_error(rv);
    return;
  }
  kit::stages::mark(kit::stages::Stage::PacketRead);
  if (dgram_sink_ && !dgram_in_.empty()) {
    // The sink may send, or let itself go: it runs on a copy, over what this packet brought.
    auto sink = dgram_sink_;
    auto got = std::move(dgram_in_);
    dgram_in_.clear();
    for (auto& d : got) sink(std::move(d));
  }
  ep_->mark_dirty(this);
}

void ConnCore::handle_error(int rv) {
  if (close_error_) {
    if (!closing_) finish_close();
    return;
  }
  ngtcp2_connection_close_error ccerr;
  ConnectionError err;
  switch (rv) {
    case NGTCP2_ERR_DRAINING:
      set_closed(handshake_error_.value_or(peer_close_error(conn_)));
      finish_close();
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      set_closed({CloseKind::TimedOut, 0, "idle"});
      finish_close();
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      set_closed({CloseKind::TimedOut, 0, "handshake"});
      finish_close();
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      set_closed({CloseKind::TransportError, NGTCP2_PROTOCOL_VIOLATION, "dropped"});
      finish_close();
      return;
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
    case NGTCP2_ERR_VERSION_NEGOTIATION_FAILURE:
      set_closed({CloseKind::VersionMismatch, 0, {}});
      finish_close();
      return;
    case NGTCP2_ERR_CRYPTO: {
      // ngtcp2 does not send the alert by itself: close with the TLS alert as the transport code
      // (0x100 + alert), which is how the other side learns why.
      std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
      err = {CloseKind::TransportError, NGTCP2_CRYPTO_ERROR + alert, tls_.refusal()};
      if (err.reason.empty()) err.reason = "tls handshake failed";
      break;
    }
    default:
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      err = {CloseKind::TransportError, ccerr.error_code, ngtcp2_strerror(rv)};
      break;
  }
  set_closed(err);
  send_close(ccerr);
}

// Writes the CONNECTION_CLOSE once and lingers in the closing period, or ends at once
// when there is nothing to send.
void ConnCore::send_close(const ngtcp2_connection_close_error& ccerr) {
  Bytes pkt(cfg_->max_udp_payload());
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, pkt.data(), pkt.size(), &ccerr, now_ns());
  if (n > 0) {
    pkt.resize(static_cast<std::size_t>(n));
    enter_closing(pkt);
  } else {
    finish_close();
  }
}

void ConnCore::set_closed(ConnectionError err) {
  if (close_error_) return;
  if (!established_ && handshake_error_) err = *handshake_error_;
  close_error_ = std::move(err);
  // Streams nobody took go with the connection.
  incoming_bi_.clear();
  incoming_uni_.clear();
  for (auto& [id, s] : streams_) {
    s->send_sig.notify();
    s->recv_sig.notify();
  }
  for (auto* sig : {&state_sig_, &open_sig_, &accept_sig_, &dgram_sig_, &window_sig_}) sig->notify();
  if (ep_) ep_->handshake_finished(this);
}

void ConnCore::enter_closing(std::span<const std::uint8_t> close_pkt) {
  closing_ = true;
  close_pkt_.assign(close_pkt.begin(), close_pkt.end());
  transport_->send(local_, remote_, close_pkt_, close_pkt_.size());
  // Linger three probe time-outs to answer stray packets, then forget the connection.
  ngtcp2_duration pto = conn_ ? ngtcp2_conn_get_pto(conn_) : 100 * NGTCP2_MILLISECONDS;
  timer_at_ = UINT64_MAX;
  timer_.expires_after(std::chrono::nanoseconds(3 * pto));
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->finish_close();
  });
}

void ConnCore::finish_close() {
  closing_ = false;
  timer_.cancel();
  if (ep_) ep_->forget(this);
}

void ConnCore::abandon(ConnectionError err) {
  set_closed(std::move(err));
  finish_close();
}

void ConnCore::fail_handshake(ConnectionError err) {
  if (established_ || close_error_) return;
  handshake_error_ = err;
  close_app(0, {});
}

void ConnCore::close_app(std::uint64_t code, std::string_view reason) {
  if (close_error_ || !conn_) return;
  set_closed({CloseKind::LocallyClosed, code, std::string(reason)});
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) {
    finish_close();
    return;
  }
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_set_application_error(&ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                       reason.size());
  send_close(ccerr);
}

void ConnCore::last_handle_dropped() { close_app(0, {}); }

void ConnCore::schedule_flush() {
  if (flush_pending_ || close_error_) return;
  flush_pending_ = true;
  asio::post(ex_, [self = shared_from_this()] {
    self->flush_pending_ = false;
    self->flush();
  });
}

void ConnCore::after_receive() {
  // One message in, nothing of ours waiting or unacknowledged: the application is likely to
  // answer within a few turns of the loop, and the answer carries the acknowledgement instead of
  // a packet of its own. Anything more (a second packet, our data or datagrams queued, data of
  // ours still in flight that may need resending, the handshake just confirmed) is answered now.
  const bool hold = confirmed_ && !confirmed_in_batch_ && rx_app_bytes_ && rx_since_send_ == 1 &&
                    ready_.empty() && dgram_out_.empty() && probe_.empty() && buffered_ == 0;
  confirmed_in_batch_ = false;
  rx_app_bytes_ = false;
  if (!hold) {
    // Posted, so it runs after the coroutines this batch woke: an echo leaves in the same packet.
    schedule_flush();
    return;
  }
  ack_held_ = true;
  held_at_ = now_ns();
  held_credit_ = 0;
  arm_timer();  // sends the acknowledgement alone if no answer comes in time
}

void ConnCore::mark_ready(StreamState& s) {
  if (s.in_ready || s.blocked || s.reset_here || s.closed || s.stop_code) return;
  if (s.sent == s.written && !(s.fin_queued && !s.fin_sent)) return;
  s.in_ready = true;
  ready_[s.priority].push_back(&s);
}

StreamState* ConnCore::pick_ready() {
  while (!ready_.empty()) {
    auto it = ready_.begin();
    auto& q = it->second;
    while (!q.empty()) {
      StreamState* s = q.front();
      q.pop_front();
      s->in_ready = false;
      if (s->priority != it->first) {
        mark_ready(*s);  // moved to another priority since it was queued
        continue;
      }
      if (s->blocked || s->reset_here || s->closed || s->stop_code) continue;
      if (s->sent == s->written && !(s->fin_queued && !s->fin_sent)) continue;
      return s;
    }
    ready_.erase(it);
  }
  return nullptr;
}

void ConnCore::advance_sent(StreamState& s, std::size_t n) {
  s.sent += n;
  while (n > 0) {
    std::size_t left = s.chunks[s.send_idx].size() - s.send_off;
    if (n < left) {
      s.send_off += n;
      return;
    }
    n -= left;
    ++s.send_idx;
    s.send_off = 0;
  }
  // Land on the next chunk when this one is used up, so a later append starts a fresh one.
  while (s.send_idx < s.chunks.size() && s.send_off == s.chunks[s.send_idx].size()) {
    ++s.send_idx;
    s.send_off = 0;
  }
}

void ConnCore::send_packets(std::span<const std::uint8_t> data, std::size_t segment, const ngtcp2_path& path) {
  Addr to;
  std::memcpy(to.data(), path.remote.addr, path.remote.addrlen);
  to.resize(path.remote.addrlen);
  std::size_t count = (data.size() + segment - 1) / segment;
  datagrams_sent_ += count;
  transport_->send(local_, to, data, segment);
}

void ConnCore::flush() {
  if (!conn_ || close_error_ || in_flush_) return;
  in_flush_ = true;
  // Whatever acknowledgement is owed leaves with this flush.
  rx_since_send_ = 0;
  ack_held_ = false;
  const std::uint64_t ts = now_ns();
  const std::size_t mtu = ngtcp2_conn_get_max_tx_udp_payload_size(conn_);
  const std::size_t path_mtu = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  const std::size_t max_pkt = std::max(mtu, path_mtu);
  if (txbuf_.size() < kBatch * max_pkt) txbuf_.resize(kBatch * max_pkt);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::size_t batch_len = 0, segment = 0, packets = 0;
  bool conn_blocked = false;
  bool more_left = false;
  std::vector<StreamState*> requeue;
  auto send_batch = [&] {
    if (batch_len) send_packets(std::span<const std::uint8_t>(txbuf_.data(), batch_len), segment, ps.path);
    batch_len = 0;
    segment = 0;
  };
  int fatal = 0;
  for (auto it = probe_.begin(); it != probe_.end();) {
    StreamState& s = **it;
    if (s.closed || s.send_done || s.stop_code || s.reset_here || s.fin_queued || s.sent != s.written) {
      it = probe_.erase(it);
      continue;
    }
    ngtcp2_ssize nd = -1;
    auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, txbuf_.data(), max_pkt, &nd,
                                       NGTCP2_WRITE_STREAM_FLAG_NONE, s.id, nullptr, 0, ts);
    if (n == NGTCP2_ERR_STREAM_SHUT_WR) {
      peer_stopped(s, std::nullopt);
      it = probe_.erase(it);
      continue;
    }
    if (n > 0) {
      ++packets;
      send_packets(std::span<const std::uint8_t>(txbuf_.data(), static_cast<std::size_t>(n)), static_cast<std::size_t>(n),
                   ps.path);
    } else if (n < 0 && n != NGTCP2_ERR_STREAM_NOT_FOUND && n != NGTCP2_ERR_STREAM_DATA_BLOCKED) {
      fatal = static_cast<int>(n);
      break;
    }
    ++it;
  }
  for (; !fatal;) {
    if (packets >= kMaxBurst) {
      more_left = true;
      break;
    }
    std::uint8_t* dest = txbuf_.data() + batch_len;
    const std::size_t destlen = max_pkt;
    ngtcp2_ssize nwrite;
    if (!dgram_out_.empty()) {
      int accepted = 0;
      ngtcp2_vec v{dgram_out_.front().data(), dgram_out_.front().size()};
      nwrite = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, dest, destlen, &accepted, NGTCP2_WRITE_DATAGRAM_FLAG_MORE,
                                           0, &v, 1, ts);
      if (accepted || nwrite == NGTCP2_ERR_INVALID_ARGUMENT || nwrite == NGTCP2_ERR_INVALID_STATE) dgram_out_.pop_front();
      if (nwrite == NGTCP2_ERR_WRITE_MORE || nwrite == NGTCP2_ERR_INVALID_ARGUMENT || nwrite == NGTCP2_ERR_INVALID_STATE)
        continue;
    } else {
      StreamState* s = conn_blocked ? nullptr : pick_ready();
      std::int64_t sid = s ? s->id : -1;
      ngtcp2_vec iov[kMaxIov];
      std::size_t niov = 0;
      std::uint32_t flags = s ? NGTCP2_WRITE_STREAM_FLAG_MORE : NGTCP2_WRITE_STREAM_FLAG_NONE;
      if (s) {
        // Only as many chunks as one packet can take: the end goes along once the rest fits.
        std::size_t idx = s->send_idx, off = s->send_off, covered = 0;
        while (idx < s->chunks.size() && niov < kMaxIov && covered < destlen) {
          auto& ch = s->chunks[idx];
          if (off < ch.size()) {
            iov[niov++] = {ch.data() + off, ch.size() - off};
            covered += ch.size() - off;
          }
          ++idx;
          off = 0;
        }
        if (s->fin_queued && idx >= s->chunks.size()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        // Queued bytes have long left the cache (they were written up to a send window ago,
        // often by another thread): ask for those of the packet three ahead, so the copy into
        // each packet finds its bytes there.
        if (niov > 0) {
          const std::size_t ahead = std::min<std::size_t>(iov[0].len, 4 * max_pkt);
          for (std::size_t o = 3 * max_pkt; o < ahead; o += 64) __builtin_prefetch(iov[0].base + o);
        }
      }
      ngtcp2_ssize ndatalen = -1;
      nwrite = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, dest, destlen, &ndatalen, flags, sid, iov, niov, ts);
      if (s) {
        if (ndatalen >= 0) {
          advance_sent(*s, static_cast<std::size_t>(ndatalen));
          if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->written) s->fin_sent = true;
        }
        if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          if (ngtcp2_conn_get_max_stream_data_left(conn_, sid) == 0) {
            s->blocked = true;
          } else {
            conn_blocked = true;  // the connection's credit is used up: wait for MAX_DATA
            requeue.push_back(s);
          }
          continue;
        }
        if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
          // Not ended here: the other side asked us to stop (the code comes with the close).
          if (!s->reset_here) peer_stopped(*s, std::nullopt);
          continue;
        }
        mark_ready(*s);  // round robin: to the back of its priority
      }
      if (nwrite == NGTCP2_ERR_WRITE_MORE) continue;
    }
    if (nwrite < 0) {
      fatal = static_cast<int>(nwrite);
      break;
    }
    if (nwrite == 0) break;  // congestion or pacing limited, or nothing to send
    ++packets;
    auto n = static_cast<std::size_t>(nwrite);
    if (segment != 0 && n > segment) {
      // A longer packet (a path MTU probe) cannot follow shorter ones in one segmented send,
      // which the kernel cuts at the first one's size: those go first, it starts the next.
      const std::size_t before = batch_len;
      send_batch();
      std::memmove(txbuf_.data(), txbuf_.data() + before, n);
    }
    if (segment == 0) segment = n;
    batch_len += n;
    // A short packet ends a segmented batch; so does the size limit of one send. With nothing of
    // ours behind it (a pointer datagram, an acknowledgement) it leaves before the pass that
    // would only find that it was the last.
    if (n < segment || batch_len + segment > 65'000 - segment || (dgram_out_.empty() && ready_.empty()))
      send_batch();
  }
  send_batch();
  for (auto* s : requeue) mark_ready(*s);
  in_flush_ = false;
  if (fatal) {
    handle_error(fatal);
    return;
  }
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  if (more_left) schedule_flush();
  arm_timer();
}

void ConnCore::arm_timer() {
  if (close_error_) return;
  std::uint64_t at = ngtcp2_conn_get_expiry(conn_);
  std::uint64_t now = now_ns();
  if (ready_.empty() && dgram_out_.empty()) {
    if (ack_held_) {
      // The held acknowledgement leaves then, whatever else is due: earlier waits with it, and
      // a later deadline of the QUIC layer no longer counts it (its own ack timer was handled).
      at = held_at_ + kIdleTimerFloorNs;
    } else if (at < now + kIdleTimerFloorNs) {
      at = now + kIdleTimerFloorNs;
    }
  }
  const bool outside = outside_check_.outside();
  if (outside)
    outside_arm_at_ = now;
  else if (outside_arm_at_ && now - outside_arm_at_ < kOutsideQuietNs && at > now + kCoarseTimerNs)
    at = now + kCoarseTimerNs;
  // A timer armed no later than needed stays: firing early costs a look, re-arming a system call.
  if (at == UINT64_MAX || at >= timer_at_) return;
  // From outside, one due within the coarse period does while nothing of ours waits to go.
  if (outside && timer_at_ <= now + kCoarseTimerNs && ready_.empty() && dgram_out_.empty()) return;
  timer_at_ = at;
  auto delay = at > now ? std::chrono::nanoseconds(at - now) : std::chrono::nanoseconds(0);
  timer_.expires_after(delay);
  timer_.async_wait([w = weak_from_this(), at](const asio::error_code& ec) {
    auto self = w.lock();
    if (ec || !self || self->timer_at_ != at) return;
    self->timer_at_ = UINT64_MAX;
    self->on_timer();
  });
}

void ConnCore::on_timer() {
  if (close_error_) return;
  const std::uint64_t now = now_ns();
  int rv = ngtcp2_conn_handle_expiry(conn_, now);
  if (rv != 0) {
    handle_error(rv);
    return;
  }
  // Armed for an earlier hold: a younger held acknowledgement still waits for its answer. (A
  // probe or keep-alive due now waits with it, well inside their own time-outs.)
  if (ack_held_ && now < held_at_ + kIdleTimerFloorNs && ready_.empty() && dgram_out_.empty()) {
    arm_timer();
    return;
  }
  flush();
}

StreamState& ConnCore::stream(std::int64_t id) {
  auto& sp = streams_[id];
  if (!sp) sp = std::make_shared<StreamState>(ex_, id);
  return *sp;
}

std::shared_ptr<StreamState> ConnCore::find(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

void ConnCore::on_acked(StreamState& s, std::uint64_t offset, std::uint64_t len) {
  std::uint64_t end = offset + len;
  if (end <= s.acked) return;
  std::uint64_t newly = end - s.acked;
  s.acked = end;
  buffered_ -= std::min(buffered_, newly);
  while (!s.chunks.empty() && s.base + s.chunks.front().size() <= s.acked && s.send_idx > 0) {
    s.base += s.chunks.front().size();
    s.chunks.pop_front();
    --s.send_idx;
  }
  window_sig_.notify();
  check_send_done(s);
}

void ConnCore::check_send_done(StreamState& s) {
  if (!s.send_done && s.fin_sent && s.acked >= s.written) {
    s.send_done = true;
    s.send_sig.notify();
  }
}

void ConnCore::settle_remote(StreamState& s) {
  // A stream the other side opened holds one of its places from its opening until the application
  // has taken it and it has ended, or the application stopped or reset it. So the streams waiting
  // to be accepted never outnumber the limit, however fast the other side opens and ends them.
  // (The library never raises stream limits by itself.)
  if (s.credit_returned || !s.accepted || !conn_ || close_error_ || ngtcp2_conn_is_local_stream(conn_, s.id)) return;
  const bool bidi = ngtcp2_is_bidi_stream(s.id);
  const bool ended = s.closed || s.stopped_here || s.reset_here || (!bidi && (s.fin_received || s.reset_code));
  if (!ended) return;
  s.credit_returned = true;
  if (bidi) {
    ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  } else {
    ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    // ngtcp2 0.12 never closes a stream the other side opened one-way (fixed upstream in 0.13):
    // once nothing more can arrive on it, this side forgets it.
    streams_.erase(s.id);
  }
  schedule_flush();
}

void ConnCore::peer_stopped(StreamState& s, std::optional<std::uint64_t> code) {
  if (s.reset_here || s.send_done) return;
  if (!s.stop_code || (code && *s.stop_code == 0)) s.stop_code = code.value_or(0);
  // The QUIC layer dropped what was queued: it no longer takes room in the send window.
  buffered_ -= std::min(buffered_, s.written - s.acked);
  s.acked = s.written;
  window_sig_.notify();
  s.send_sig.notify();
}

void ConnCore::on_stream_closed(std::int64_t id, std::optional<std::uint64_t> code) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  auto s = it->second;
  stream_losses_closed_ += ngtcp2_conn_get_stream_loss_count(conn_, id);
  s->closed = true;
  settle_remote(*s);
  if (s->has_send && !s->send_done && !s->reset_here) {
    // A sending half closes early only when the other side stopped it.
    if (code) peer_stopped(*s, code);
    else if (s->fin_sent) s->send_done = true;
  }
  buffered_ -= std::min(buffered_, s->written - s->acked);
  s->chunks.clear();
  window_sig_.notify();
  s->send_sig.notify();
  s->recv_sig.notify();
  streams_.erase(it);
}

asio::awaitable<ConnResult<std::shared_ptr<StreamState>>> ConnCore::open(bool bidi) {
  auto keep = shared_from_this();
  for (;;) {
    if (close_error_) co_return *close_error_;
    std::int64_t id = -1;
    int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
    if (rv == 0) {
      auto& s = stream(id);
      s.has_send = true;
      s.has_recv = bidi;
      co_return find(id);
    }
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return ConnectionError{CloseKind::TransportError, 0, ngtcp2_strerror(rv)};
    co_await open_sig_.wait();  // the other side's stream limit is used up
  }
}

asio::awaitable<ConnResult<std::shared_ptr<StreamState>>> ConnCore::accept(bool bidi) {
  auto keep = shared_from_this();
  auto& q = bidi ? incoming_bi_ : incoming_uni_;
  for (;;) {
    if (!q.empty()) {
      auto s = q.front();
      q.pop_front();
      s->accepted = true;
      settle_remote(*s);  // it may have ended while it waited
      co_return s;
    }
    if (close_error_) co_return *close_error_;
    co_await accept_sig_.wait();
  }
}

asio::awaitable<StreamResult<std::size_t>> ConnCore::write(StreamState& s, std::span<const std::uint8_t> data, bool all) {
  auto keep = shared_from_this();
  std::size_t done = 0;
  while (done < data.size() || data.empty()) {
    if (close_error_) co_return stream_lost();
    if (s.stop_code) co_return StreamError{StreamErrorKind::Stopped, *s.stop_code, {}};
    if (s.reset_here || s.fin_queued || s.closed) co_return StreamError{StreamErrorKind::LocallyStopped, 0, {}};
    if (data.empty()) co_return std::size_t{0};
    const std::uint64_t window = cfg_->send_window;
    if (buffered_ >= window) {
      if (!all && done > 0) break;
      co_await window_sig_.wait();
      continue;
    }
    std::size_t n = std::min<std::uint64_t>(data.size() - done, window - buffered_);
    const std::uint8_t* p = data.data() + done;
    std::size_t left = n;
    while (left > 0) {
      // Bytes appended to a chunk the send cursor has already passed would never be sent.
      if (!s.tail_open || s.send_idx >= s.chunks.size() || s.chunks.back().size() == s.chunks.back().capacity()) {
        Bytes b;
        b.reserve(std::max(left, kCopyChunk));
        s.chunks.push_back(std::move(b));
        s.tail_open = true;
      }
      // Never grow a chunk past its capacity: the QUIC layer holds pointers into it.
      auto& tail = s.chunks.back();
      std::size_t take = std::min(left, tail.capacity() - tail.size());
      tail.insert(tail.end(), p, p + take);
      p += take;
      left -= take;
    }
    s.written += n;
    buffered_ += n;
    done += n;
    mark_ready(s);
    schedule_flush();
    if (!all) break;
  }
  co_return done;
}

std::optional<StreamError> ConnCore::send_refusal(const StreamState& s) const {
  if (close_error_) return stream_lost();
  if (s.stop_code) return StreamError{StreamErrorKind::Stopped, *s.stop_code, {}};
  if (s.reset_here || s.fin_queued || s.closed) return StreamError{StreamErrorKind::LocallyStopped, 0, {}};
  return std::nullopt;
}

void ConnCore::queue_owned(StreamState& s, std::vector<Bytes>& bufs) {
  for (auto& b : bufs) {
    if (b.empty()) continue;
    s.written += b.size();
    buffered_ += b.size();
    s.chunks.push_back(std::move(b));
    s.tail_open = false;
  }
  mark_ready(s);
}

asio::awaitable<StreamResult<Done>> ConnCore::write_owned(StreamState& s, std::vector<Bytes> bufs) {
  auto keep = shared_from_this();
  for (;;) {
    if (auto refused = send_refusal(s)) co_return *refused;
    if (buffered_ < cfg_->send_window) break;
    co_await window_sig_.wait();
  }
  queue_owned(s, bufs);
  schedule_flush();
  co_return Done{};
}

bool ConnCore::try_write_owned(StreamState& s, std::vector<Bytes>& bufs, bool now) {
  if (send_refusal(s) || buffered_ >= cfg_->send_window) return false;
  queue_owned(s, bufs);
  if (now && !in_flush_) flush();
  else schedule_flush();
  return true;
}

StreamResult<Done> ConnCore::finish(StreamState& s) {
  if (close_error_) return stream_lost();
  if (s.stop_code) return StreamError{StreamErrorKind::Stopped, *s.stop_code, {}};
  if (s.reset_here || s.fin_queued || s.closed) return StreamError{StreamErrorKind::LocallyStopped, 0, {}};
  s.fin_queued = true;
  mark_ready(s);
  schedule_flush();
  return Done{};
}

void ConnCore::reset(StreamState& s, std::uint64_t code) {
  if (close_error_ || s.reset_here || s.closed || s.send_done) return;
  s.reset_here = true;
  ngtcp2_conn_shutdown_stream_write(conn_, s.id, code);
  buffered_ -= std::min(buffered_, s.written - s.acked);
  s.acked = s.written;
  window_sig_.notify();
  s.send_sig.notify();
  settle_remote(s);
  schedule_flush();
}

asio::awaitable<StreamResult<Done>> ConnCore::stopped(StreamState& s) {
  auto keep = shared_from_this();
  for (;;) {
    if (s.stop_code) co_return StreamError{StreamErrorKind::Stopped, *s.stop_code, {}};
    if (s.send_done) co_return Done{};
    if (s.reset_here || s.closed) co_return StreamError{StreamErrorKind::LocallyStopped, 0, {}};
    if (close_error_) co_return stream_lost();
    // A one-way stream closes with the stop's code a round trip after it; a two-way one may stay
    // open for its other half, so ask (its code is then unknown: 0).
    if (!s.fin_queued && ngtcp2_is_bidi_stream(s.id)) {
      if (auto sp = find(s.id)) probe_.insert(sp);
    }
    co_await s.send_sig.wait();
  }
}

void ConnCore::set_priority(StreamState& s, std::int32_t p) {
  s.priority = p;  // a stream already queued moves when it comes up under its old priority
}

void ConnCore::consumed(StreamState& s, std::size_t n) {
  if (n == 0 || close_error_) return;
  // Credit goes back only as the reader takes bytes: a reader that stops stops its writer.
  ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
  // The credit for the one packet whose acknowledgement waits for the reply waits with it; more
  // than a packet's worth goes at once.
  if (ack_held_ && (held_credit_ += n) <= cfg_->max_udp_payload()) return;
  schedule_flush();
}

asio::awaitable<StreamResult<std::optional<Bytes>>> ConnCore::read_chunk(StreamState& s, std::size_t max) {
  auto keep = shared_from_this();
  for (;;) {
    if (s.stopped_here) co_return StreamError{StreamErrorKind::LocallyStopped, 0, {}};
    if (s.rq_bytes > 0) {
      Bytes& front = s.rq.front();
      std::size_t avail = front.size() - s.rq_pos;
      Bytes out;
      if (s.rq_pos == 0 && avail <= max) {
        out = std::move(front);
        s.rq.pop_front();
      } else {
        std::size_t n = std::min(avail, max);
        out.assign(front.begin() + static_cast<std::ptrdiff_t>(s.rq_pos),
                   front.begin() + static_cast<std::ptrdiff_t>(s.rq_pos + n));
        s.rq_pos += n;
        if (s.rq_pos == front.size()) {
          s.rq.pop_front();
          s.rq_pos = 0;
        }
      }
      s.rq_bytes -= out.size();
      consumed(s, out.size());
      co_return std::optional<Bytes>(std::move(out));
    }
    if (s.reset_code) co_return StreamError{StreamErrorKind::Reset, *s.reset_code, {}};
    if (s.fin_received) co_return std::optional<Bytes>();
    if (close_error_ || s.closed) co_return stream_lost();
    if (max == 0) co_return std::optional<Bytes>(Bytes{});
    co_await s.recv_sig.wait();
  }
}

std::size_t ConnCore::copy_out(StreamState& s, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size() && s.rq_bytes > 0) {
    Bytes& front = s.rq.front();
    std::size_t n = std::min(front.size() - s.rq_pos, out.size() - got);
    std::memcpy(out.data() + got, front.data() + s.rq_pos, n);
    got += n;
    s.rq_pos += n;
    s.rq_bytes -= n;
    if (s.rq_pos == front.size()) {
      s.rq.pop_front();
      s.rq_pos = 0;
    }
  }
  consumed(s, got);
  return got;
}

asio::awaitable<StreamResult<std::size_t>> ConnCore::read_some(StreamState& s, std::span<std::uint8_t> out) {
  auto keep = shared_from_this();
  for (;;) {
    if (s.stopped_here) co_return StreamError{StreamErrorKind::LocallyStopped, 0, {}};
    if (out.empty()) co_return std::size_t{0};
    if (s.rq_bytes > 0) co_return copy_out(s, out);
    if (s.reset_code) co_return StreamError{StreamErrorKind::Reset, *s.reset_code, {}};
    if (s.fin_received) co_return std::size_t{0};
    if (close_error_ || s.closed) co_return stream_lost();
    co_await s.recv_sig.wait();
  }
}

asio::awaitable<StreamResult<Done>> ConnCore::read_exact(StreamState& s, std::span<std::uint8_t> out) {
  auto keep = shared_from_this();
  std::size_t got = 0;
  while (got < out.size()) {
    if (s.stopped_here) co_return StreamError{StreamErrorKind::LocallyStopped, 0, {}};
    if (s.rq_bytes > 0) {
      got += copy_out(s, out.subspan(got));
      continue;
    }
    if (s.reset_code) co_return StreamError{StreamErrorKind::Reset, *s.reset_code, {}};
    if (s.fin_received) co_return StreamError{StreamErrorKind::Finished, 0, {}};
    if (close_error_ || s.closed) co_return stream_lost();
    co_await s.recv_sig.wait();
  }
  co_return Done{};
}

void ConnCore::stop(StreamState& s, std::uint64_t code) {
  if (s.stopped_here) return;
  s.stopped_here = true;
  if (close_error_) return;
  if (s.rq_bytes) ngtcp2_conn_extend_max_offset(conn_, s.rq_bytes);
  s.rq.clear();
  s.rq_pos = 0;
  s.rq_bytes = 0;
  if (!s.closed && !(s.fin_received)) ngtcp2_conn_shutdown_stream_read(conn_, s.id, code);
  s.recv_sig.notify();
  settle_remote(s);
  schedule_flush();
}

void ConnCore::drop_send(const std::shared_ptr<StreamState>& s) {
  // A sending half dropped without an ending is finished, so what was written still arrives.
  if (!s->fin_queued && !s->reset_here && !s->closed && !close_error_) (void)finish(*s);
}

void ConnCore::drop_recv(const std::shared_ptr<StreamState>& s) {
  if (!s->fin_received && !s->reset_code && !s->closed) {
    stop(*s, 0);
  } else if (s->rq_bytes && !close_error_) {
    ngtcp2_conn_extend_max_offset(conn_, s->rq_bytes);  // unread bytes give their credit back
    s->rq.clear();
    s->rq_bytes = 0;
    s->rq_pos = 0;
    schedule_flush();
  }
}

std::optional<std::size_t> ConnCore::max_datagram_size() const {
  if (!conn_ || close_error_) return std::nullopt;
  const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(conn_);
  if (!p || p->max_datagram_frame_size == 0) return std::nullopt;
  // What fits in one packet: the path's payload minus the short header, tag and frame header.
  std::size_t payload = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  std::size_t overhead = 1 + kCidLen + 4 + 16 + 1 + 8;
  std::size_t fit = payload > overhead ? payload - overhead : 0;
  std::size_t frame_max = p->max_datagram_frame_size > 9 ? static_cast<std::size_t>(p->max_datagram_frame_size) - 9 : 0;
  return std::min(fit, frame_max);
}

ConnResult<Done> ConnCore::send_datagram(Bytes data) {
  kit::stages::mark(kit::stages::Stage::DatagramHanded);
  if (close_error_) return *close_error_;
  auto max = max_datagram_size();
  if (!max) return ConnectionError{CloseKind::TransportError, 0, "the other side takes no datagrams"};
  if (data.size() > *max) return ConnectionError{CloseKind::TransportError, 0, "datagram too large"};
  if (dgram_out_.size() >= kMaxDatagramQueue) dgram_out_.pop_front();  // stale ones give way
  dgram_out_.push_back(std::move(data));
  // Datagrams carry pointer movement: out at once rather than after the next turn of the loop.
  if (in_flush_) schedule_flush();
  else flush();
  return Done{};
}

asio::awaitable<ConnResult<Bytes>> ConnCore::read_datagram() {
  auto keep = shared_from_this();
  for (;;) {
    if (!dgram_in_.empty()) {
      Bytes b = std::move(dgram_in_.front());
      dgram_in_.pop_front();
      co_return b;
    }
    if (close_error_) co_return *close_error_;
    co_await dgram_sig_.wait();
  }
}

void ConnCore::raise_connection_window(std::uint64_t window) {
  if (close_error_ || window <= window_now_) return;
  // The difference is credit for the other side at once; later reads keep the window this size.
  ngtcp2_conn_extend_max_offset(conn_, window - window_now_);
  window_now_ = window;
  schedule_flush();
}

void ConnCore::raise_stream_limits(std::uint64_t bidi, std::uint64_t uni) {
  if (close_error_) return;
  // The QUIC layer gives a stream back to the limit whenever one closes; this widens how many may
  // be open at once.
  if (bidi > bidi_now_) ngtcp2_conn_extend_max_streams_bidi(conn_, bidi - bidi_now_);
  if (uni > uni_now_) ngtcp2_conn_extend_max_streams_uni(conn_, uni - uni_now_);
  bidi_now_ = std::max(bidi_now_, bidi);
  uni_now_ = std::max(uni_now_, uni);
  schedule_flush();
}

ConnectionStats ConnCore::stats() const {
  ConnectionStats out;
  out.udp_datagrams_sent = datagrams_sent_;
  out.udp_datagrams_received = datagrams_received_;
  out.packets_lost = dgrams_lost_ + stream_losses_closed_;
  if (conn_) {
    ngtcp2_conn_stat st;
    ngtcp2_conn_get_conn_stat(conn_, &st);
    out.rtt = std::chrono::microseconds(st.smoothed_rtt / 1000);
    out.cwnd = st.cwnd;
    for (const auto& [id, s] : streams_) out.packets_lost += ngtcp2_conn_get_stream_loss_count(conn_, id);
  }
  out.send_buffered = buffered_;
  for (const auto& [id, s] : streams_) out.recv_buffered += s->rq_bytes;
  for (const auto& q : {&incoming_bi_, &incoming_uni_}) {
    for (const auto& s : *q)
      if (s->closed) out.recv_buffered += s->rq_bytes;  // closed but not yet taken
  }
  return out;
}

std::vector<PathInfo> ConnCore::paths() const {
  PathInfo p;
  p.kind = PathInfo::Kind::Direct;
  p.remote = remote_;
  p.local = local_;
  if (conn_) {
    ngtcp2_conn_stat st;
    ngtcp2_conn_get_conn_stat(conn_, &st);
    if (st.first_rtt_sample_ts != UINT64_MAX) p.rtt = std::chrono::microseconds(st.smoothed_rtt / 1000);
  }
  return {p};
}

asio::awaitable<ConnResult<Done>> ConnCore::wait_established() {
  auto keep = shared_from_this();
  for (;;) {
    if (close_error_) co_return *close_error_;
    if (established_) co_return Done{};
    co_await state_sig_.wait();
  }
}

asio::awaitable<ConnectionError> ConnCore::wait_closed() {
  auto keep = shared_from_this();
  while (!close_error_) co_await state_sig_.wait();
  co_return *close_error_;
}

}  // namespace sk::quic::detail
