/*
 * Accepts TCP clients, takes each from an HTTP upgrade to framed relay traffic, has it prove a
 * key, and forwards packets by destination key. accept_loop makes a Session per connection; its
 * run() coroutine does the optional TLS, the upgrade and then feeds frames to handle(), while
 * writer() drains the outgoing queue. Sessions reach each other through the server: sessions_ owns
 * them and by_key_ only points at them. Nothing here is locked, so the code relies on one executor
 * that never runs two handlers at once. A session leaves the server's tables through close().
 */
#include "core/relay/server.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <sodium.h>

#include "core/base/log.h"
#include "core/relay/protocol.h"
#include "core/relay/stream.h"

namespace sk::relay {
namespace {

using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kLog = "skerrivale_relay";
constexpr std::size_t kMaxHead = 8192;

class ServerImpl;

// One client connection. The server's set and the running coroutines hold it by shared_ptr, so it
// can outlive its removal from the server; server_ is null from then on and has to be checked
// before use.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerImpl* server, tcp::socket s) : server_(server), stream_(std::move(s)), wake_(stream_.socket().get_executor()) {
    wake_.expires_at(Clock::time_point::max());
  }
  void start();
  // Queues one frame unless the queue is full; false when dropped.
  bool send(FrameType type, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {});
  void close(std::string_view why = {});
  const std::optional<Key>& key() const { return key_; }
  const std::optional<Bytes>& record() const { return record_; }
  bool authenticated() const { return key_.has_value(); }
  void detach() { server_ = nullptr; }

 private:
  asio::awaitable<void> run();
  asio::awaitable<void> writer();
  asio::awaitable<bool> upgrade(Bytes& rest);
  bool handle(Frame& f);
  bool admit_packet(std::size_t bytes);

  ServerImpl* server_;
  Stream stream_;
  // Used as a signal, not a clock: its expiry is never reached, and cancelling it wakes writer().
  asio::steady_timer wake_;
  OutQueue out_;
  // closing_ refuses new frames but lets the queue drain; closed_ means the socket is shut and the
  // server has let go of the session.
  bool closed_ = false, closing_ = false;
  std::array<std::uint8_t, 32> challenge_{};
  // Ties the client's answer to this TLS session; stays empty on plain http.
  Bytes binding_;
  std::optional<Key> key_;
  // Lives with the connection: a session that replaces this one for the same key starts with no
  // record.
  std::optional<Bytes> record_;
  double tokens_ = 0;
  Clock::time_point refill_{}, last_notice_{};
};

// Owns the sockets and the sessions. Its loops hold it by shared_ptr, so dropping the caller's
// pointer does not end it; stop() does, by closing the sockets they wait on.
class ServerImpl final : public Server, public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl(const asio::any_io_executor& ex, ServerConfig cfg)
      : ex_(ex), cfg_(std::move(cfg)), acceptor_(ex), udp_(ex) {}

  // Loads and binds everything before any coroutine starts, so a bad address, certificate or busy
  // port comes back to the caller as an error.
  Status open() {
    SK_TRY(auto at, parse_listen(cfg_.listen));
    if (cfg_.tls_cert.has_value() != cfg_.tls_key.has_value()) return Error("--tls-cert and --tls-key go together");
    if (cfg_.tls_cert) {
      SK_TRY(auto c, ServerCredentials::load(*cfg_.tls_cert, *cfg_.tls_key));
      creds_ = std::move(c);
    }
    asio::error_code ec;
    // The shared ec makes a chain: after the first failure the later steps are skipped and that
    // error is the one reported.
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(1024, ec);
    if (ec) return Error::format("listening on {}: {}", cfg_.listen, ec.message());
    // Asked of the socket, not taken from the config, because port 0 becomes the port the system
    // picked; url() and the probe socket need the real one.
    local_ = acceptor_.local_endpoint();
    // The probe port has the same number; a busy one leaves the relay without probes.
    udp_.open(local_.protocol() == tcp::v4() ? udp::v4() : udp::v6(), ec);
    if (!ec) udp_.bind(udp::endpoint(local_.address(), local_.port()), ec);
    if (ec) {
      log::warn(kLog, "no address probes: udp/{}: {}", local_.port(), ec.message());
      udp_.close(ec);
    }
    return {};
  }

  void run() {
    asio::co_spawn(ex_, accept_loop(shared_from_this()), asio::detached);
    if (udp_.is_open()) asio::co_spawn(ex_, probe_loop(shared_from_this()), asio::detached);
  }

  std::string url() const override {
    std::string host = local_.address().is_v6() ? "[" + local_.address().to_string() + "]" : local_.address().to_string();
    return fmt::format("{}://{}:{}", creds_ ? "https" : "http", host, local_.port());
  }
  tcp::endpoint local() const override { return local_; }
  ServerStats stats() const override {
    ServerStats s = stats_;
    // A replaced session still sending its reason counts as a connection but not as authenticated,
    // since its key already points to the newer one.
    s.connections = sessions_.size();
    s.authenticated = by_key_.size();
    return s;
  }
  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    asio::error_code ec;
    acceptor_.close(ec);
    udp_.close(ec);
    // close() without a reason calls gone() at once, which erases from sessions_, so the loop
    // walks a copy.
    auto all = sessions_;
    for (auto& s : all) s->close();
    sessions_.clear();
    by_key_.clear();
  }

  // ---- for the sessions
  const ServerConfig& config() const { return cfg_; }
  const std::shared_ptr<ServerCredentials>& credentials() const { return creds_; }
  ServerStats& counters() { return stats_; }

  void authenticated(const std::shared_ptr<Session>& s) {
    --unauthenticated_;
    auto& slot = by_key_[*s->key()];
    if (auto old = slot.lock(); old && old != s) old->close("replaced by a newer connection with this key");
    slot = s;
  }
  std::shared_ptr<Session> find(const Key& k) const {
    auto it = by_key_.find(k);
    return it == by_key_.end() ? nullptr : it->second.lock();
  }
  void gone(Session* s) {
    if (s->key()) {
      auto it = by_key_.find(*s->key());
      // If a newer session took the key, the entry is no longer this session's and must stay, or
      // the new client could not be found.
      if (it != by_key_.end() && it->second.lock().get() == s) by_key_.erase(it);
    } else {
      --unauthenticated_;
    }
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->get() == s) {
        asio::post(ex_, [keep = *it] {});  // freed after the call that got here
        sessions_.erase(it);
        break;
      }
    }
  }

 private:
  static asio::awaitable<void> accept_loop(std::shared_ptr<ServerImpl> self) {
    while (!self->stopped_) {
      asio::error_code ec;
      tcp::socket s = co_await self->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (self->stopped_) break;
      if (ec) {
        // Out of descriptors and the like: wait a moment instead of spinning.
        asio::steady_timer t(self->ex_, std::chrono::milliseconds(50));
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      // Both limits are checked before a Session exists. With the default of 2000 unauthenticated
      // clients, one more is turned away while 2000 have yet to prove a key, however few clients
      // are connected in all.
      if (self->sessions_.size() >= self->cfg_.max_clients || self->unauthenticated_ >= self->cfg_.max_unauthenticated) {
        ++self->stats_.refused;
        s.close(ec);
        continue;
      }
      auto session = std::make_shared<Session>(self.get(), std::move(s));
      self->sessions_.insert(session);
      // Matched by one decrement: in authenticated(), or in gone() if no key was proved.
      ++self->unauthenticated_;
      session->start();
    }
  }

  // The answer is built from the probe's nonce and the address it came from. A datagram that is no
  // probe gets no reply, and a receive error other than cancellation just leads to the next
  // receive.
  static asio::awaitable<void> probe_loop(std::shared_ptr<ServerImpl> self) {
    std::array<std::uint8_t, 512> buf;
    while (!self->stopped_) {
      udp::endpoint from;
      asio::error_code ec;
      std::size_t n =
          co_await self->udp_.async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
      if (self->stopped_ || ec == asio::error::operation_aborted) break;
      if (ec) continue;
      auto nonce = read_probe(std::span<const std::uint8_t>(buf.data(), n));
      if (!nonce) continue;
      Bytes answer = make_probe_answer(*nonce, from);
      self->udp_.send_to(asio::buffer(answer), from, 0, ec);
    }
  }

  asio::any_io_executor ex_;
  ServerConfig cfg_;
  tcp::acceptor acceptor_;
  udp::socket udp_;
  tcp::endpoint local_;
  std::shared_ptr<ServerCredentials> creds_;
  std::set<std::shared_ptr<Session>> sessions_;
  std::map<Key, std::weak_ptr<Session>> by_key_;
  std::size_t unauthenticated_ = 0;
  ServerStats stats_;
  bool stopped_ = false;
};

// Kept out of the constructor because shared_from_this() works only once a shared_ptr owns the
// object.
void Session::start() {
  asio::co_spawn(stream_.socket().get_executor(), [self = shared_from_this()]() { return self->run(); },
                 asio::detached);
}

// Never waits: the frame goes into the queue and the cancelled timer wakes writer(). If writer()
// is not asleep the cancel does nothing, as it looks at the queue before it sleeps.
bool Session::send(FrameType type, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (closed_ || closing_ || !server_) return false;
  if (!out_.push(type, a, b, server_->config().queue_limit)) return false;
  wake_.cancel();
  return true;
}

// With a reason, the first call only begins the end: the session closes once the queue is written,
// or after a second. A call without a reason, or another call while closing, shuts it at once.
// Later calls do nothing.
void Session::close(std::string_view why) {
  if (closed_) return;
  if (!why.empty() && !closing_) {
    // The reason goes out first; the writer closes once it is written (or the timer below does).
    std::string text(why.substr(0, 200));
    // Has to come before closing_ is set, since send() refuses frames from then on.
    send(FrameType::Closing, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    closing_ = true;
    auto t = std::make_shared<asio::steady_timer>(stream_.socket().get_executor(), std::chrono::seconds(1));
    // The handler holds the session and its own timer, so both last until it fires.
    t->async_wait([self = shared_from_this(), t](const asio::error_code&) { self->close(); });
    wake_.cancel();
    return;
  }
  closed_ = true;
  stream_.close();
  wake_.cancel();
  if (server_) server_->gone(this);
  server_ = nullptr;
}

// Reads the HTTP head and, if it is a GET that asks for the relay protocol, answers 101 with the
// challenge in the same write. Bytes that came after the head go back in rest, so no early frame
// is lost.
asio::awaitable<bool> Session::upgrade(Bytes& rest) {
  std::string head;
  std::array<std::uint8_t, 2048> buf;
  std::size_t end = std::string::npos;
  while (end == std::string::npos) {
    auto n = co_await stream_.read_some(buf);
    if (!n || *n == 0) co_return false;
    head.append(reinterpret_cast<const char*>(buf.data()), *n);
    end = head.find("\r\n\r\n");
    // Checked only after a read that did not complete the head, so head can reach 8192 + 2048 =
    // 10240 bytes before it is given up.
    if (end == std::string::npos && head.size() > kMaxHead) co_return false;
  }
  rest.assign(head.begin() + static_cast<std::ptrdiff_t>(end + 4), head.end());
  // Keeps the CRLF of the last line, so each find in the loop below succeeds. For "GET / HTTP/1.1"
  // with no headers, end is 14 and the size 16; the loop would start at 16 and does not run.
  head.resize(end + 2);
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::size_t eol = head.find("\r\n");
  const std::string first = head.substr(0, eol);
  bool upgrade = false;
  for (std::size_t pos = eol + 2; pos < head.size();) {
    std::size_t next = head.find("\r\n", pos);
    std::string line = head.substr(pos, next - pos);
    pos = next + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string value = lower(line.substr(colon + 1));
    // For a blank value this erase gets npos and empties it; the next one gets npos + 1, which is
    // 0, and has nothing to remove.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "upgrade" && value == kUpgradeToken) upgrade = true;
  }
  // "GET " and " HTTP/1.1" are 13 characters together, so a longer line has at least one character
  // of target between them; "GET / HTTP/1.1" has 14.
  const bool get = first.rfind("GET ", 0) == 0 && first.size() > 13 && first.ends_with(" HTTP/1.1");
  if (!get || !upgrade) {
    static constexpr std::string_view kRefuse =
        "HTTP/1.1 426 Upgrade Required\r\nUpgrade: skerrivale-relay\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    (void)co_await stream_.write_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kRefuse.data()), kRefuse.size()));
    co_return false;
  }
  static constexpr std::string_view kSwitch =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: skerrivale-relay\r\nConnection: Upgrade\r\n\r\n";
  Bytes reply(kSwitch.begin(), kSwitch.end());
  // Fresh for each connection, so an answer made for one challenge does not fit another.
  randombytes_buf(challenge_.data(), challenge_.size());
  put_frame(reply, FrameType::Challenge, challenge_);
  co_return (co_await stream_.write_all(reply)).ok();
}

// Goes through TLS, upgrade and frames in that order. closed_ is checked again after waits,
// because the deadline, stop() or a replacing client can close the session while this is
// suspended.
asio::awaitable<void> Session::run() {
  auto self = shared_from_this();
  // Nothing is forwarded for a client that has not answered in time.
  auto deadline = std::make_shared<asio::steady_timer>(stream_.socket().get_executor(), server_->config().auth_timeout);
  // The weak pointer keeps the timer from holding a finished client. When run() returns, the timer
  // goes with its frame and the handler gets an error.
  deadline->async_wait([w = weak_from_this()](const asio::error_code& ec) {
    if (ec) return;
    if (auto s = w.lock(); s && !s->authenticated()) {
      if (s->server_) ++s->server_->counters().refused;
      s->close();
    }
  });
  if (auto creds = server_->credentials()) {
    if (!(co_await stream_.tls_accept(creds))) {
      close();
      co_return;
    }
    binding_ = stream_.channel_binding();
    // Without this, check_answer() would get the same empty binding over TLS as on plain http.
    if (binding_.empty()) {
      close();
      co_return;
    }
  }
  Bytes rest;
  if (closed_ || !(co_await upgrade(rest))) {
    close();
    co_return;
  }
  // Started only now because upgrade() writes to the stream itself, and two writers at once would
  // mix their bytes.
  asio::co_spawn(stream_.socket().get_executor(), [self]() { return self->writer(); }, asio::detached);
  FrameReader reader;
  reader.feed(rest);
  std::array<std::uint8_t, 4096> buf;
  for (;;) {
    // One read can bring several frames, or part of one, so the complete ones are used up before
    // reading on.
    while (auto f = reader.next()) {
      if (closed_ || !handle(*f)) {
        if (!key_ && server_) ++server_->counters().refused;
        // Only a client with a proved key is told why; any other is cut off at once.
        close(key_ ? "protocol fault" : "");
        co_return;
      }
    }
    if (reader.fault()) {
      close(*reader.fault());
      co_return;
    }
    if (closed_) co_return;
    auto n = co_await stream_.read_some(buf);
    if (closed_) co_return;
    if (!n || *n == 0) {
      close();
      co_return;
    }
    reader.feed(std::span<const std::uint8_t>(buf.data(), *n));
  }
}

// Ends when the session is closed, a write fails, or closing_ is set and the queue has run dry;
// the close() at the end then completes a close that gave a reason.
asio::awaitable<void> Session::writer() {
  auto self = shared_from_this();
  Bytes batch;
  while (!closed_) {
    if (out_.empty()) {
      if (closing_) break;
      // An idle client keeps no write buffer.
      if (batch.capacity() > 4096) Bytes().swap(batch);
      asio::error_code ec;
      wake_.expires_at(Clock::time_point::max());
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Frames waiting together leave in one write.
    out_.take(batch);
    if (!(co_await stream_.write_all(batch))) break;
  }
  close();
}

// A token bucket, counted in bytes. With a rate of 1000 and burst 0 it starts at 1000; an 800-byte
// packet leaves 200, and 0.3 s later it holds 500, so a 600-byte packet is dropped and the 500
// stay. A packet larger than the burst never passes.
bool Session::admit_packet(std::size_t bytes) {
  const auto& cfg = server_->config();
  if (!cfg.rate_limit) return true;
  const double rate = static_cast<double>(*cfg.rate_limit);
  const double burst = cfg.burst ? static_cast<double>(cfg.burst) : rate;
  const auto now = Clock::now();
  if (refill_ == Clock::time_point{}) {
    tokens_ = burst;
  } else {
    tokens_ = std::min(burst, tokens_ + rate * std::chrono::duration<double>(now - refill_).count());
  }
  refill_ = now;
  if (tokens_ >= static_cast<double>(bytes)) {
    tokens_ -= static_cast<double>(bytes);
    return true;
  }
  // At most one notice a second; further drops in between are not reported to the sender.
  if (now - last_notice_ >= std::chrono::seconds(1)) {
    last_notice_ = now;
    send(FrameType::RateLimited, {});
  }
  return false;
}

// False means the client broke the protocol and makes run() close it; a packet that cannot be
// delivered still returns true. Until a key is proved, only an Answer is accepted.
bool Session::handle(Frame& f) {
  if (!server_) return false;
  if (!key_) {
    if (f.type != FrameType::Answer) return false;
    auto k = check_answer(f.body, challenge_, binding_);
    if (!k) return false;
    // Set before authenticated(), which files the session under this key.
    key_ = *k;
    server_->authenticated(shared_from_this());
    send(FrameType::Welcome, {});
    return true;
  }
  switch (f.type) {
    case FrameType::SendPacket: {
      // The body is the receiver's 32-byte key and then the packet, so 32 bytes would mean an
      // empty packet. Of a 1232-byte body, 1200 count against the rate, even if the receiver turns
      // out to be absent.
      if (f.body.size() <= 32) return false;
      const Key to = key_at(f.body);
      const auto packet = std::span<const std::uint8_t>(f.body).subspan(32);
      if (!admit_packet(packet.size())) {
        ++server_->counters().dropped;
        return true;
      }
      auto peer = server_->find(to);
      if (!peer) {
        send(FrameType::PeerGone, to);
        return true;
      }
      // The receiver sees the key this sender proved, not one written in the frame.
      if (peer->send(FrameType::RecvPacket, *key_, packet)) {
        ++server_->counters().forwarded;
      } else {
        ++server_->counters().dropped;
      }
      return true;
    }
    case FrameType::Publish: {
      auto r = open_record(f.body);
      // Only the key's own connection may speak for it.
      if (r && r->key == *key_) {
        auto prev = record_ ? open_record(*record_) : Result<Record>(Error(""));
        // With sequence 7 stored, 6 is ignored while 7 or 8 replaces it. With nothing stored, prev
        // is an error and the new record is taken.
        if (!prev || prev->sequence <= r->sequence) record_ = std::move(f.body);
      }
      return true;
    }
    case FrameType::Lookup: {
      if (f.body.size() != 32) return false;
      auto peer = server_->find(key_at(f.body));
      static const Bytes kNone;
      // An absent peer and a peer without a record give the same reply: the key with nothing after
      // it.
      send(FrameType::LookupReply, f.body, peer && peer->record() ? *peer->record() : kNone);
      return true;
    }
    case FrameType::Ping:
      send(FrameType::Pong, f.body);
      return true;
    case FrameType::Pong:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Takes literal IP addresses only, no host names. For "[::1]:8080" the bracket closes at 4, so the
// host is the 3 characters from 1 and the port starts at 6.
Result<asio::ip::tcp::endpoint> parse_listen(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return Error::format("{} is not ADDR:PORT", text);
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon splits, so an IPv6 address without brackets works too: "::1:80" gives "::1"
    // and "80".
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return Error::format("{} is not ADDR:PORT", text);
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  asio::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return Error::format("{} is not an IP address", host);
  unsigned value = 0;
  // Five digits at most keep value at 99999 or below, so it cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) return Error::format("{} is not a port", port);
  for (char c : port) {
    if (c < '0' || c > '9') return Error::format("{} is not a port", port);
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return Error::format("{} is not a port", port);
  return tcp::endpoint(addr, static_cast<std::uint16_t>(value));
}

Result<std::shared_ptr<Server>> Server::start(const asio::any_io_executor& ex, ServerConfig config) {
  // Needed before any other libsodium call; it returns 1 when already initialised, so only a
  // negative result is a failure.
  if (sodium_init() < 0) return Error("libsodium cannot start");
  auto s = std::make_shared<ServerImpl>(ex, std::move(config));
  SK_CHECK(s->open());
  s->run();
  return std::shared_ptr<Server>(std::move(s));
}

}  // namespace sk::relay
