#include "core/relay/client.h"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <sodium.h>

#include "core/base/log.h"
#include "core/kit/select.h"
#include "core/kit/time.h"
#include "core/relay/race.h"

// SK_CHECK for coroutines.
#define CO_CHECK(expr)                                  \
  do {                                                  \
    auto co_check_r = (expr);                           \
    if (!co_check_r) co_return std::move(co_check_r).error(); \
  } while (0)

namespace sk::relay {
namespace {

using asio::ip::tcp;
using Steady = std::chrono::steady_clock;

std::string request_target(const std::string& target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "10 s", or "300 ms" for a limit of less than whole seconds.
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// The wait after one more failed try: 1 s, doubling to the longest.
std::chrono::milliseconds grown(std::chrono::milliseconds wait) {
  return wait.count() == 0 ? std::chrono::milliseconds(1000) : std::min(wait * 2, kLongestWait);
}

}  // namespace

// One try to connect, and what its time limit cuts short when it runs out.
struct Client::Attempt {
  Attempt(const asio::any_io_executor& ex, Instant start)
      : start(start), lookup_done(ex), connector(socket_connector(ex)) {}
  Instant start;
  kit::Notify ended;               // wakes the limit once the try is over
  asio::steady_timer lookup_done;  // wakes the try once the lookup has ended
  std::unique_ptr<Connector> connector;
  std::shared_ptr<Race> race;          // while its addresses are raced
  std::vector<tcp::endpoint> tried;    // once the race has ended
  bool looked_up = false;
  bool connected = false;  // to one of the addresses
  bool over = false;       // welcomed, ended or closed: the limit no longer counts
  bool expired = false;    // the limit ran out first
};

// A lookup of the relay's host. getaddrinfo cannot be cut short: the lookup runs by itself, a
// try waits for it only until its limit, and an answer that comes after that serves the next.
struct Client::Lookup {
  std::weak_ptr<Attempt> waiting;
  bool ended = false;
  Instant ended_at{};
  asio::error_code error;
  std::vector<tcp::endpoint> addresses;
};

Result<std::shared_ptr<Client>> Client::make(const asio::any_io_executor& ex, ClientConfig config,
                                             ClientHandlers handlers) {
  if (sodium_init() < 0) return Error("libsodium cannot start");
  SK_TRY(auto url, util::split_http_url(config.url));
  return std::shared_ptr<Client>(new Client(ex, std::move(config), std::move(url), std::move(handlers)));
}

Client::Client(const asio::any_io_executor& ex, ClientConfig cfg, util::HttpUrl url, ClientHandlers h)
    : ex_(ex), cfg_(std::move(cfg)), url_(std::move(url)), h_(std::move(h)), wake_(ex),
      wait_(cfg_.backoff.wait), not_before_(cfg_.backoff.not_before) {
  // The earlier client's last try failed, and this one waits as it would have.
  retrying_ = not_before_ > cfg_.clock->now();
}

Client::~Client() = default;

Backoff Client::backoff() const {
  if (state_ == ClientState::Connected) return {};
  if (attempt_) return {cfg_.clock->now() + grown(wait_), grown(wait_)};
  return {not_before_, wait_};
}

void Client::start() {
  if (started_) return;
  started_ = true;
  asio::co_spawn(ex_, [self = shared_from_this()] { return self->run(); }, asio::detached);
}

void Client::close() {
  if (closed_) return;
  closed_ = true;
  if (attempt_) {
    end_limit(*attempt_);
    cut(*attempt_);
  }
  if (stream_) stream_->close();
  wake_.cancel();
  closing_.notify_one();
  for (auto& [k, w] : lookups_) {
    w->done = true;
    if (w->timer) w->timer->cancel();
  }
}

void Client::set_state(ClientState s, std::string error) {
  if (s == state_ && error == error_) return;
  state_ = s;
  error_ = std::move(error);
  if (h_.state) h_.state(state_, error_);
}

bool Client::queue(FrameType type, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, bool control) {
  if (closed_ || state_ != ClientState::Connected) return false;
  if (!out_.push(type, a, b, control ? SIZE_MAX : cfg_.queue_limit)) return false;
  wake_.cancel();
  return true;
}

bool Client::send_packet(const Key& to, std::span<const std::uint8_t> packet) {
  if (packet.empty() || packet.size() > kMaxPacket) return false;
  return queue(FrameType::SendPacket, to, packet);
}

void Client::publish(Bytes signed_record) {
  record_ = std::move(signed_record);
  queue(FrameType::Publish, *record_, {}, true);
}

asio::awaitable<std::optional<Record>> Client::lookup(Key key, std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  if (!queue(FrameType::Lookup, key, {}, true)) co_return std::nullopt;
  auto w = std::make_shared<Waiter>();
  w->timer = std::make_shared<asio::steady_timer>(ex_, timeout);
  lookups_.emplace(key, w);
  const auto deadline = Steady::now() + timeout;
  while (!w->done && Steady::now() < deadline) {
    asio::error_code ec;
    co_await w->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  for (auto it = lookups_.begin(); it != lookups_.end(); ++it) {
    if (it->second == w) {
      lookups_.erase(it);
      break;
    }
  }
  if (!w->reply || w->reply->empty()) co_return std::nullopt;
  auto r = open_record(*w->reply);
  if (!r || r->key != key) co_return std::nullopt;
  co_return std::move(*r);
}

void Client::on_lookup_reply(std::span<const std::uint8_t> body) {
  if (body.size() < 32) return;
  const Key k = key_at(body);
  auto range = lookups_.equal_range(k);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->done) continue;
    it->second->done = true;
    it->second->reply = Bytes(body.begin() + 32, body.end());
    if (it->second->timer) it->second->timer->cancel();
  }
}

// A lookup still under way, or one whose answer came after its try was cut and is fresh, is
// the next try's: a slow name server then does not cut every try.
std::shared_ptr<Client::Lookup> Client::lookup_for_try() {
  if (lookup_ && lookup_->ended && cfg_.clock->now() - lookup_->ended_at > kLookupKept) lookup_.reset();
  if (!lookup_) {
    lookup_ = std::make_shared<Lookup>();
    asio::co_spawn(ex_, look_up(lookup_, ex_, cfg_.clock, cfg_.resolve, url_.host, std::to_string(url_.port)),
                   asio::detached);
  }
  return lookup_;
}

asio::awaitable<Status> Client::connect() {
  auto a = attempt_;
  auto l = lookup_for_try();
  l->waiting = a;
  a->lookup_done.expires_at(asio::steady_timer::time_point::max());
  while (!l->ended && !a->expired && !closed_) {
    asio::error_code ec;
    co_await a->lookup_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // A limit or a close that came while this try waited has cut what was there to cut; what it
  // starts now nothing would stop. An answer it leaves serves the next try.
  if (!l->ended || cut_off(*a)) co_return Error::format("looking up {}: cut short", url_.host);
  a->looked_up = true;
  if (lookup_ == l) lookup_.reset();
  if (l->error) co_return Error::format("looking up {}: {}", url_.host, l->error.message());
  a->race = Race::make(*cfg_.clock, *a->connector, interleave_families(l->addresses));
  auto race = a->race;
  auto won = co_await race->run();
  a->tried = race->tried();
  a->race.reset();
  if (!won) co_return Error::format("connecting to {}{}: {}", url_.host, tried_text(*a), won.error());
  a->connected = true;
  // Won as the limit ran out: the cut found no stream to close, so the socket goes here.
  if (cut_off(*a)) co_return Error("cut short");
  remote_ = won->at;
  stream_ = std::make_unique<Stream>(std::move(won->socket));
  if (url_.https) {
    if (!trust_) {
      auto t = ClientTrust::load(cfg_.ca_file);
      if (!t) co_return t.error();
      trust_ = std::move(*t);
    }
    CO_CHECK(co_await stream_->tls_connect(trust_, url_.host));
  }
  co_return Status{};
}

asio::awaitable<void> Client::look_up(std::shared_ptr<Lookup> l, asio::any_io_executor ex, Clock* clock,
                                      Resolve resolve, std::string host, std::string port) {
  Found found;
  if (resolve) {
    auto asked = resolve(std::move(host), std::move(port));
    found = co_await std::move(asked);
  } else {
    tcp::resolver resolver(ex);
    auto results =
        co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, found.error));
    if (!found.error)
      for (const auto& r : results) found.addresses.push_back(r.endpoint());
  }
  l->error = found.error;
  l->addresses = std::move(found.addresses);
  if (!l->error && l->addresses.empty()) l->error = asio::error::host_not_found;
  l->ended = true;
  l->ended_at = clock->now();
  if (auto a = l->waiting.lock()) a->lookup_done.cancel();
}

asio::awaitable<void> Client::limit(std::shared_ptr<Attempt> a) {
  auto self = shared_from_this();
  kit::Deadline end(*cfg_.clock, a->start + cfg_.connect_timeout);
  for (;;) {
    auto ticket = a->ended.ticket();
    if (a->over || closed_) co_return;
    if (end.expired()) break;
    co_await kit::select(end, ticket);
  }
  a->expired = true;
  cut(*a);
}

void Client::end_limit(Attempt& a) {
  a.over = true;
  a.ended.notify_one();
}

bool Client::cut_off(const Attempt& a) const { return a.expired || closed_; }

void Client::cut(Attempt& a) {
  a.lookup_done.cancel();
  if (a.race) a.race->stop();
  if (stream_) stream_->close();
}

// " (tried 192.0.2.1, 2001:db8::1)"; nothing for a host that is its one address.
std::string Client::tried_text(const Attempt& a) const {
  asio::error_code ec;
  const auto literal = asio::ip::make_address(url_.host, ec);
  if (a.tried.empty() || (!ec && a.tried.size() == 1 && a.tried[0].address() == literal)) return {};
  return fmt::format(" (tried {})", addresses_text(a.tried));
}

// What did not answer: the name server, the addresses when none took the connection, else the
// relay behind the one that did.
std::string Client::expired_text(const Attempt& a) const {
  const std::string within = duration_text(cfg_.connect_timeout);
  if (!a.looked_up) return fmt::format("the name server did not answer for {} within {}", url_.host, within);
  return fmt::format("the relay {} did not answer within {}{}", url_.host, within, a.connected ? "" : tried_text(a));
}

asio::awaitable<Status> Client::session() {
  CO_CHECK(co_await connect());
  if (closed_) co_return Error("closed");
  const std::string host = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
  const std::string req = "GET " + request_target(url_.target) + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: skerrivale-relay\r\nConnection: Upgrade\r\n\r\n";
  CO_CHECK(co_await stream_->write_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(req.data()), req.size())));

  // The answer's head, then frames.
  std::string head;
  std::array<std::uint8_t, 4096> buf;
  std::size_t end = std::string::npos;
  while (end == std::string::npos) {
    auto n = co_await stream_->read_some(buf);
    if (!n) co_return n.error();
    if (*n == 0) co_return Error("the relay closed the connection");
    head.append(reinterpret_cast<const char*>(buf.data()), *n);
    end = head.find("\r\n\r\n");
    if (end == std::string::npos && head.size() > 8192) co_return Error("the relay's answer is not HTTP");
  }
  if (head.rfind("HTTP/1.1 101", 0) != 0) {
    co_return Error::format("the relay refused the upgrade: {}", head.substr(0, std::min<std::size_t>(head.find("\r\n"), 100)));
  }
  FrameReader reader;
  reader.feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(head.data()) + end + 4,
                                            head.size() - end - 4));
  const Bytes binding = stream_->channel_binding();
  if (stream_->is_tls() && binding.empty()) co_return Error("the relay's TLS session gives no channel binding");
  auto alive = std::make_shared<bool>(true);
  struct Done {
    std::shared_ptr<bool> a;
    ~Done() { *a = false; }
  } done{alive};
  bool welcomed = false;
  for (;;) {
    while (auto f = reader.next()) {
      switch (f->type) {
        case FrameType::Challenge: {
          if (welcomed || f->body.size() != 32) co_return Error("the relay sent a malformed challenge");
          Bytes answer = make_answer(cfg_.seed, f->body, binding);
          Bytes frame;
          put_frame(frame, FrameType::Answer, answer);
          CO_CHECK(co_await stream_->write_all(frame));
          break;
        }
        case FrameType::Welcome:
          if (welcomed) break;
          // A try whose limit has run out is over, Welcome or not: showing Connected now would be
          // for a moment only. (The stream's waits end once the cut has closed it, so today no
          // Welcome is read after that; this keeps it so should that change.)
          if (attempt_->expired) co_return Error("welcomed after the limit");
          welcomed = true;
          end_limit(*attempt_);
          set_state(ClientState::Connected);
          asio::co_spawn(ex_, [self = shared_from_this(), alive] { return self->writer(alive); }, asio::detached);
          asio::co_spawn(ex_, [self = shared_from_this(), alive] { return self->pinger(alive); }, asio::detached);
          if (record_) queue(FrameType::Publish, *record_, {}, true);
          break;
        case FrameType::RecvPacket:
          if (welcomed && f->body.size() > 32 && h_.packet)
            h_.packet(key_at(f->body), std::span<const std::uint8_t>(f->body).subspan(32));
          break;
        case FrameType::PeerGone:
          if (f->body.size() == 32 && h_.peer_gone) h_.peer_gone(key_at(f->body));
          break;
        case FrameType::LookupReply:
          on_lookup_reply(f->body);
          break;
        case FrameType::Ping:
          queue(FrameType::Pong, f->body, {}, true);
          break;
        case FrameType::Pong:
          if (ping_outstanding_ && f->body.size() == 8) {
            std::uint64_t seq = 0;
            for (auto b : f->body) seq = (seq << 8) | b;
            if (seq == ping_seq_) {
              ping_outstanding_ = false;
              rtt_ = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - ping_sent_);
            }
          }
          break;
        case FrameType::RateLimited:
          if (h_.rate_limited) h_.rate_limited();
          break;
        case FrameType::Closing:
          co_return Error::format("the relay closed the connection: {}",
                                  std::string(f->body.begin(), f->body.end()));
        default:
          co_return Error::format("the relay sent an unexpected frame {}", static_cast<int>(f->type));
      }
      if (closed_) co_return Error("closed");
    }
    if (h_.batch_done) h_.batch_done();
    if (reader.fault()) co_return Error::format("the relay broke the protocol: {}", *reader.fault());
    auto n = co_await stream_->read_some(buf);
    if (closed_) co_return Error("closed");
    if (!n) co_return n.error();
    if (*n == 0) co_return Error("the relay closed the connection");
    reader.feed(std::span<const std::uint8_t>(buf.data(), *n));
  }
}

asio::awaitable<void> Client::writer(std::shared_ptr<bool> alive) {
  auto self = shared_from_this();
  Bytes batch;
  while (*alive && !closed_) {
    if (out_.empty()) {
      asio::error_code ec;
      wake_.expires_at(Steady::time_point::max());
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    out_.take(batch);
    if (!stream_ || !(co_await stream_->write_all(batch))) {
      if (stream_) stream_->close();
      break;
    }
  }
}

asio::awaitable<void> Client::pinger(std::shared_ptr<bool> alive) {
  auto self = shared_from_this();
  asio::steady_timer t(ex_);
  // The first ping at once measures the relay's round trip; a missing pong ends the connection.
  for (bool first = true; *alive && !closed_; first = false) {
    if (!first) {
      if (ping_outstanding_) {
        if (stream_) stream_->close();
        break;
      }
      t.expires_after(cfg_.ping_interval);
      asio::error_code ec;
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!*alive || closed_) break;
      if (ping_outstanding_) {
        if (stream_) stream_->close();
        break;
      }
    }
    Bytes seq;
    ++ping_seq_;
    for (int i = 7; i >= 0; --i) seq.push_back(static_cast<std::uint8_t>(ping_seq_ >> (8 * i)));
    ping_sent_ = Steady::now();
    ping_outstanding_ = queue(FrameType::Ping, seq, {}, true);
    if (first) {
      t.expires_after(cfg_.ping_interval);
      asio::error_code ec;
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
}

asio::awaitable<void> Client::pause(Instant at) {
  kit::Deadline next(*cfg_.clock, at);
  for (;;) {
    auto ticket = closing_.ticket();
    if (closed_ || next.expired()) co_return;
    co_await kit::select(next, ticket);
  }
}

asio::awaitable<void> Client::run() {
  auto self = shared_from_this();
  while (!closed_) {
    co_await pause(not_before_);
    if (closed_) break;
    retrying_ = false;
    set_state(ClientState::Connecting);
    attempt_ = std::make_shared<Attempt>(ex_, cfg_.clock->now());
    asio::co_spawn(ex_, [self, a = attempt_] { return self->limit(a); }, asio::detached);
    auto st = co_await session();
    end_limit(*attempt_);
    if (attempt_->expired) st = Error(expired_text(*attempt_));
    attempt_.reset();
    const bool was_connected = state_ == ClientState::Connected;
    if (stream_) stream_->close();
    stream_.reset();
    remote_.reset();
    out_.clear();
    ping_outstanding_ = false;
    wake_.cancel();
    for (auto& [k, w] : lookups_) {
      w->done = true;
      if (w->timer) w->timer->cancel();
    }
    if (closed_) break;
    set_state(ClientState::Disconnected, st ? "the relay closed the connection" : st.error().to_string());
    log::debug("skerrivale_core::quic", "relay {}: {}", cfg_.url, error_);
    // Once at once after a loss; then 1 s, doubling to 30 s.
    wait_ = was_connected ? std::chrono::milliseconds(0) : grown(wait_);
    not_before_ = cfg_.clock->now() + wait_;
    retrying_ = !was_connected;
  }
}

}  // namespace sk::relay
