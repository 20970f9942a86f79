#pragma once
// Internals shared by the endpoint and its connections. Everything here runs on the endpoint's
// executor; nothing is locked.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <ngtcp2/ngtcp2.h>

#include "core/kit/gate.h"
#include "core/quic/endpoint.h"
#include "core/quic/path.h"
#include "core/quic/tls.h"
#include "core/quic/types.h"

namespace sk::quic::detail {

// Wakes every coroutine waiting on it; waiters look at their condition again. (No timer
// underneath: re-arming kernel timers per packet costs more than the packet.)
class Signal {
 public:
  explicit Signal(const asio::any_io_executor&) {}
  asio::awaitable<void> wait();
  void notify();

 private:
  std::vector<std::function<void()>> waiters_;
};

std::uint64_t now_ns();

class ConnCore;
class EndpointCore;

// Lets a packet's connection id be looked up without building a string for it.
struct CidHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// What the public Connection shares: the last one to go closes the connection.
struct ConnHandle {
  explicit ConnHandle(std::shared_ptr<ConnCore> c) : core(std::move(c)) {}
  ~ConnHandle();
  std::shared_ptr<ConnCore> core;
};

struct StreamState {
  StreamState(const asio::any_io_executor& ex, std::int64_t id) : id(id), send_sig(ex), recv_sig(ex) {}
  std::int64_t id;

  // Sending half. `chunks` holds every byte not yet acknowledged, the first starting at `base`.
  bool has_send = false;
  std::deque<Bytes> chunks;
  std::uint64_t base = 0;     // stream offset of chunks.front()[0]
  std::uint64_t acked = 0;    // acknowledged prefix
  std::uint64_t written = 0;  // everything queued by the writer
  std::uint64_t sent = 0;     // handed to the QUIC layer
  std::size_t send_idx = 0;   // chunk holding offset `sent`
  std::size_t send_off = 0;
  bool tail_open = false;     // the last chunk is ours and may take more bytes within its capacity
  bool fin_queued = false, fin_sent = false, reset_here = false, send_done = false, blocked = false;
  bool in_ready = false;
  std::optional<std::uint64_t> stop_code;  // the other side asked us to stop
  std::int32_t priority = 0;

  // Receiving half: bytes arrived in order and not yet read.
  bool has_recv = false;
  std::deque<Bytes> rq;
  std::size_t rq_pos = 0;
  std::uint64_t rq_bytes = 0;
  bool fin_received = false, stopped_here = false;
  std::optional<std::uint64_t> reset_code;

  bool closed = false;  // the QUIC layer has forgotten the stream
  bool accepted = false;  // the application has taken it (streams the other side opened)
  bool credit_returned = false;  // its place among the other side's streams has been given back
  Signal send_sig, recv_sig;
};

class ConnCore : public std::enable_shared_from_this<ConnCore> {
 public:
  ConnCore(EndpointCore* ep, bool server);
  ~ConnCore();

  // Client side: set up and send the first flight.
  Status start_client(const Addr& remote, const PublicKey& expected, const std::vector<std::string>& alpns);
  // Server side: from the client's first packet; `odcid` when its Retry token proved its address.
  Status start_server(const Addr& local, const Addr& remote, const ngtcp2_pkt_hd& hd, const ngtcp2_cid* odcid);

  void on_packet(const Addr& local, const Addr& remote, std::span<const std::uint8_t> pkt);
  void flush();
  void schedule_flush();
  // A batch of packets has been taken in: answer now, or let the acknowledgement wait for the reply.
  void after_receive();
  void close_app(std::uint64_t code, std::string_view reason);
  // Ends the connection at once without telling the other side (the endpoint is gone).
  void abandon(ConnectionError err);
  void fail_handshake(ConnectionError err);
  void last_handle_dropped();

  bool established() const { return established_; }
  bool is_closed() const { return close_error_.has_value(); }
  const std::optional<ConnectionError>& close_error() const { return close_error_; }
  ConnectionError lost() const { return close_error_.value_or(ConnectionError{CloseKind::LocallyClosed, 0, {}}); }

  // Streams.
  asio::awaitable<ConnResult<std::shared_ptr<StreamState>>> open(bool bidi);
  asio::awaitable<ConnResult<std::shared_ptr<StreamState>>> accept(bool bidi);
  asio::awaitable<StreamResult<std::size_t>> write(StreamState& s, std::span<const std::uint8_t> data, bool all);
  asio::awaitable<StreamResult<Done>> write_owned(StreamState& s, std::vector<Bytes> bufs);
  // Queues without waiting when the window has room (false, nothing taken, otherwise); `now`
  // sends at once instead of after this turn of the executor.
  bool try_write_owned(StreamState& s, std::vector<Bytes>& bufs, bool now);
  StreamResult<Done> finish(StreamState& s);
  void reset(StreamState& s, std::uint64_t code);
  asio::awaitable<StreamResult<Done>> stopped(StreamState& s);
  void set_priority(StreamState& s, std::int32_t p);
  asio::awaitable<StreamResult<std::optional<Bytes>>> read_chunk(StreamState& s, std::size_t max);
  asio::awaitable<StreamResult<Done>> read_exact(StreamState& s, std::span<std::uint8_t> out);
  asio::awaitable<StreamResult<std::size_t>> read_some(StreamState& s, std::span<std::uint8_t> out);
  bool readable_now(const StreamState& s) const {
    return s.stopped_here || s.rq_bytes > 0 || s.reset_code || s.fin_received || close_error_ || s.closed;
  }
  void stop(StreamState& s, std::uint64_t code);
  void drop_send(const std::shared_ptr<StreamState>& s);
  void drop_recv(const std::shared_ptr<StreamState>& s);

  // Datagrams.
  std::optional<std::size_t> max_datagram_size() const;
  ConnResult<Done> send_datagram(Bytes data);
  asio::awaitable<ConnResult<Bytes>> read_datagram();
  void set_datagram_sink(std::function<void(Bytes&&)> sink) { dgram_sink_ = std::move(sink); }

  // Limits after admission.
  void raise_connection_window(std::uint64_t window);
  void raise_stream_limits(std::uint64_t bidi, std::uint64_t uni);

  ConnectionStats stats() const;
  std::vector<PathInfo> paths() const;
  std::uint64_t heard_at() const { return heard_at_; }

  asio::awaitable<ConnResult<Done>> wait_established();
  asio::awaitable<ConnectionError> wait_closed();

  PublicKey remote_key() const { return tls_.peer_key().value_or(PublicKey{}); }
  std::string alpn() const { return tls_.alpn(); }
  Addr remote() const { return remote_; }
  bool server() const { return server_; }
  const std::vector<std::string>& cids() const { return cids_; }
  // The endpoint is going away: nothing may reach it from here on.
  void detach() { ep_ = nullptr; }
  const asio::any_io_executor& executor() const { return ex_; }
  EndpointCore* endpoint() const { return ep_; }
  bool in_closing_period() const { return closing_; }

 private:
  friend struct Callbacks;
  Status init_common(ngtcp2_conn* conn);
  void handle_error(int rv);
  void set_closed(ConnectionError err);
  void send_close(const ngtcp2_connection_close_error& ccerr);
  void enter_closing(std::span<const std::uint8_t> close_pkt);
  void finish_close();
  void arm_timer();
  void on_timer();
  StreamState& stream(std::int64_t id);
  std::shared_ptr<StreamState> find(std::int64_t id);
  void mark_ready(StreamState& s);
  StreamState* pick_ready();
  void advance_sent(StreamState& s, std::size_t n);
  // Why this sending half takes no more bytes; none when it does.
  std::optional<StreamError> send_refusal(const StreamState& s) const;
  void queue_owned(StreamState& s, std::vector<Bytes>& bufs);
  void consumed(StreamState& s, std::size_t n);
  // Moves buffered bytes into out, as far as both go, and gives their credit back.
  std::size_t copy_out(StreamState& s, std::span<std::uint8_t> out);
  void on_acked(StreamState& s, std::uint64_t offset, std::uint64_t len);
  void check_send_done(StreamState& s);
  void on_stream_closed(std::int64_t id, std::optional<std::uint64_t> code);
  void settle_remote(StreamState& s);
  void peer_stopped(StreamState& s, std::optional<std::uint64_t> code);
  void send_packets(std::span<const std::uint8_t> data, std::size_t segment, const ngtcp2_path& path);
  StreamError stream_lost() const { return StreamError{StreamErrorKind::ConnectionLost, 0, lost()}; }

  EndpointCore* ep_;
  std::shared_ptr<PacketTransport> transport_;
  asio::any_io_executor ex_;
  kit::ContextCheck outside_check_{ex_};  // whether the caller is on another thread than ex_'s
  bool server_;
  ngtcp2_conn* conn_ = nullptr;
  TlsSession tls_;
  Addr local_, remote_;
  std::vector<std::string> cids_;  // routing keys of this connection at the endpoint
  std::shared_ptr<const TransportConfig> cfg_;

  bool established_ = false;
  bool closing_ = false;  // the close packet has gone; answering stray packets with it
  Bytes close_pkt_;
  std::optional<ConnectionError> close_error_;
  std::optional<ConnectionError> handshake_error_;

  std::map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  std::map<std::int32_t, std::deque<StreamState*>, std::greater<>> ready_;
  // Idle sending halves someone waits on: ngtcp2 tells of a stop only when asked to send.
  std::set<std::shared_ptr<StreamState>> probe_;
  std::deque<std::shared_ptr<StreamState>> incoming_bi_, incoming_uni_;
  std::uint64_t buffered_ = 0;  // unacknowledged bytes of all sending halves
  std::uint64_t window_now_ = 0, bidi_now_ = 0, uni_now_ = 0;  // limits given to the other side

  std::deque<Bytes> dgram_out_, dgram_in_;
  std::function<void(Bytes&&)> dgram_sink_;  // takes dgram_in_ once each packet is read
  std::uint64_t dgrams_lost_ = 0;
  std::uint64_t stream_losses_closed_ = 0;
  std::uint64_t datagrams_sent_ = 0, datagrams_received_ = 0;
  std::uint64_t heard_at_ = now_ns();  // when a packet of the other side's last opened

  asio::steady_timer timer_;
  std::uint64_t timer_at_ = UINT64_MAX;  // when the armed timer fires, UINT64_MAX when none is
  std::uint64_t outside_arm_at_ = 0;     // when a thread outside the executor's context last sent
  bool flush_pending_ = false;
  bool in_flush_ = false;
  // What the batch being taken in brought, for after_receive.
  std::uint32_t rx_since_send_ = 0;  // packets arrived since the last flush
  bool rx_app_bytes_ = false;        // stream bytes or a datagram for the application
  bool confirmed_ = false, confirmed_in_batch_ = false;
  bool ack_held_ = false;            // an acknowledgement waits for the reply (after_receive)
  std::uint64_t held_at_ = 0;        // since when
  std::uint64_t held_credit_ = 0;    // stream credit the reader gave back meanwhile
  Signal state_sig_, open_sig_, accept_sig_, dgram_sig_, window_sig_;
  std::vector<std::uint8_t> txbuf_;
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(const asio::any_io_executor& ex, std::shared_ptr<PacketTransport> transport,
               std::shared_ptr<const Credentials> creds, std::shared_ptr<const TransportConfig> cfg,
               std::vector<std::string> alpns, bool accept_incoming, std::size_t max_pending,
               const SecretKey& identity_seed);

  ~EndpointCore();
  void start();
  void close();

  void add_cid(const std::string& cid, const std::shared_ptr<ConnCore>& c);
  void remove_cid(const std::string& cid);
  void forget(ConnCore* c);
  void mark_dirty(ConnCore* c);

  asio::awaitable<std::shared_ptr<ConnCore>> next_incoming();
  std::shared_ptr<ConnCore> dial_one(const Addr& to, const PublicKey& expected, const std::vector<std::string>& alpns,
                                     ConnectionError& err);

  const asio::any_io_executor& executor() const { return ex_; }
  const std::shared_ptr<PacketTransport>& transport() const { return transport_; }
  const Credentials& credentials() const { return *creds_; }
  const std::shared_ptr<const TransportConfig>& config() const { return cfg_; }
  const std::vector<std::string>& alpns() const { return alpns_; }
  bool closed() const { return closed_; }
  Signal& closed_signal() { return closed_sig_; }
  std::size_t connection_count() const { return conns_.size(); }
  void handshake_finished(ConnCore* c);
  // The stateless reset token of one of this endpoint's connection ids.
  void reset_token(const ngtcp2_cid& cid, std::uint8_t* token) const;

 private:
  void on_packet(const Addr& local, const Addr& from, std::span<const std::uint8_t> pkt);
  void on_batch_done();
  void send_version_negotiation(const Addr& local, const Addr& to, const ngtcp2_version_cid& vc, std::size_t size);
  void on_first_packet(const Addr& local, const Addr& from, std::span<const std::uint8_t> pkt);
  void on_unknown_short(const Addr& local, const Addr& from, const ngtcp2_version_cid& vc,
                        std::span<const std::uint8_t> pkt);
  void send_retry(const Addr& local, const Addr& to, const ngtcp2_pkt_hd& hd);
  void send_invalid_token(const Addr& local, const Addr& to, const ngtcp2_pkt_hd& hd);
  void send_stateless_reset(const Addr& local, const Addr& to, const ngtcp2_version_cid& vc, std::size_t size);

  asio::any_io_executor ex_;
  std::shared_ptr<PacketTransport> transport_;
  std::shared_ptr<const Credentials> creds_;
  std::shared_ptr<const TransportConfig> cfg_;
  std::vector<std::string> alpns_;
  bool accept_incoming_;
  std::size_t max_pending_;
  std::unordered_map<std::string, std::shared_ptr<ConnCore>, CidHash, std::equal_to<>> by_cid_;
  std::set<std::shared_ptr<ConnCore>> conns_;
  std::set<std::shared_ptr<ConnCore>> handshaking_;
  std::vector<std::shared_ptr<ConnCore>> dirty_;
  std::deque<std::shared_ptr<ConnCore>> incoming_;
  Signal incoming_sig_, closed_sig_;
  bool closed_ = false;
  bool in_batch_ = false;
  // Retry tokens are sealed with a secret of this endpoint's own; stateless reset tokens come from
  // a key derived from the identity seed, so that a restarted copy of this computer still knows
  // the tokens it gave out before.
  std::array<std::uint8_t, 32> retry_secret_{};
  std::array<std::uint8_t, 32> reset_key_{};
  std::uint64_t reset_window_start_ = 0;
  std::uint32_t resets_in_window_ = 0;
};

// For tests: an endpoint that shows no key when it dials.
struct TestAccess {
  static Result<Endpoint> bind_keyless(const asio::any_io_executor& ex, EndpointConfig config);
};

}  // namespace sk::quic::detail
