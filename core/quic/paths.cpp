#include "core/quic/paths.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sodium.h>

#include "core/base/log.h"
#include "core/kit/notify.h"
#include "core/kit/select.h"
#include "core/kit/time.h"
#include "core/quic/path_system.h"
#include "core/relay/client.h"
#include "core/util/text.h"

#ifndef SKERRIVALE_PUBLIC_RELAYS
#define SKERRIVALE_PUBLIC_RELAYS ""
#endif

namespace sk::quic {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLog = "skerrivale_core::quic";
// Peers a relay or a custom transport may make us remember at once.
constexpr std::size_t kMaxPeers = 4096;
constexpr auto kPeerIdle = std::chrono::seconds(60);
constexpr auto kRelayIdle = std::chrono::seconds(30);

Addr virtual_at(std::uint32_t index) {
  asio::ip::address_v6::bytes_type b{};
  b[0] = 0x01;
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(index >> (8 * (3 - i)));
  return Addr(asio::ip::address_v6(b), 1);
}

const Addr kVirtualLocal = virtual_at(0);

// What a connection to the relay at `url` goes by: scheme, host, port and target as split for
// connecting; the text itself when it does not split.
std::string relay_key(std::string_view url) {
  auto u = util::split_http_url(url);
  if (!u) return std::string(url);
  return fmt::format("{}://[{}]:{}{}", u->https ? "https" : "http", u->host, u->port, u->target);
}

RelayStatus::State state_of(relay::ClientState s) {
  switch (s) {
    case relay::ClientState::Connecting: return RelayStatus::State::Connecting;
    case relay::ClientState::Connected: return RelayStatus::State::Connected;
    case relay::ClientState::Disconnected: break;
  }
  return RelayStatus::State::Disconnected;
}

}  // namespace

bool is_virtual(const Addr& a) {
  if (!a.address().is_v6()) return false;
  const auto b = a.address().to_v6().to_bytes();
  return b[0] == 0x01 && b[1] == 0x00 && b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] == 0;
}

RelayMap RelayMap::public_default() {
  RelayMap m;
  std::string_view list = SKERRIVALE_PUBLIC_RELAYS;
  while (!list.empty()) {
    auto end = list.find_first_of(";, ");
    auto one = list.substr(0, end);
    if (!one.empty() && util::is_http_url(one)) m.urls.emplace_back(one);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return m;
}

struct PathLayer::Peer {
  Addr vaddr;
  bool custom = false;
  PublicKey key{};
  std::string relay_url;  // the relay it came by last, or was dialled through
  CustomAddr custom_addr;
  Clock::time_point used = Clock::now();

  // Hole punching, for a peer reached through a relay.
  struct Candidate {
    Addr addr;
    std::optional<std::chrono::microseconds> rtt;  // of its last pong
    Clock::time_point heard{}, pinged{}, added = Clock::now();
  };
  std::optional<BoxKey> box;
  std::vector<Candidate> candidates;
  std::optional<std::size_t> direct;  // the candidate carrying the packets now
  Clock::time_point sent_direct{}, candidates_sent{};
  std::map<TxId, std::pair<Addr, Clock::time_point>> pings;  // outstanding, a bounded few
  std::map<Addr, std::pair<Clock::time_point, int>> pongs_to;  // answers sent per address and second
};

struct PathLayer::Relay {
  std::string url;
  std::string key;  // the same for every way of writing url
  bool in_map = false;
  std::shared_ptr<relay::Client> client;
  RelayStatus status;
  Instant used{};  // on the layer's clock
};

Result<std::shared_ptr<PathLayer>> PathLayer::make(const asio::any_io_executor& ex, PathConfig config,
                                                   std::shared_ptr<PacketTransport> udp) {
  for (const auto& u : config.relays.urls) {
    if (auto parsed = util::split_http_url(u); !parsed) return parsed.error().wrap("relay " + u);
  }
  return std::shared_ptr<PathLayer>(new PathLayer(ex, std::move(config), std::move(udp)));
}

PathLayer::PathLayer(const asio::any_io_executor& ex, PathConfig config, std::shared_ptr<PacketTransport> udp)
    : ex_(ex), cfg_(std::move(config)), udp_(std::move(udp)) {
  if (cfg_.transport) {
    cfg_max_candidates_ = std::min(cfg_.transport->max_candidates, kMaxCandidates);
    cfg_path_idle_ = cfg_.transport->path_idle_timeout;
  }
  auto [tx, rx] = kit::Watch<std::vector<RelayStatus>>::make({});
  status_tx_ = std::move(tx);
  status_rx_ = std::move(rx);
}

PathLayer::~PathLayer() { close(); }

void PathLayer::start(Receiver receiver) {
  receiver_ = std::move(receiver);
  std::weak_ptr<PathLayer> w = shared_from_this();
  if (udp_) {
    Receiver r;
    r.packet = [w](const Addr& local, const Addr& from, std::span<const std::uint8_t> pkt) {
      if (auto self = w.lock(); self && !self->closed_) self->on_udp(local, from, pkt);
    };
    r.batch_done = receiver_.batch_done;
    udp_->start(std::move(r));
    // Pings, their answers and the silence rule run on a short tick.
    auto tick = std::make_shared<asio::steady_timer>(ex_);
    ticker_ = tick;
    asio::co_spawn(ex_, [w, tick]() -> asio::awaitable<void> {
      for (;;) {
        tick->expires_after(std::chrono::milliseconds(250));
        asio::error_code ec;
        co_await tick->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        auto self = w.lock();
        if (ec || !self || self->closed_) co_return;
        self->tick();
      }
    }, asio::detached);
  }
  for (auto& t : cfg_.custom) {
    CustomTransport::Receiver r;
    r.packet = [w](const CustomAddr& from, std::span<const std::uint8_t> pkt) {
      auto self = w.lock();
      if (!self || self->closed_) return;
      auto v = self->custom_addr(from);
      if (!v) return;
      self->by_addr_[*v]->used = Clock::now();
      self->receiver_.packet(kVirtualLocal, *v, pkt);
    };
    r.batch_done = [w] {
      if (auto self = w.lock(); self && !self->closed_ && self->receiver_.batch_done) self->receiver_.batch_done();
    };
    r.executor = ex_;
    if (auto st = t->bind(std::move(r)); !st) log::warn(kLog, "a custom transport did not bind: {}", st.error());
  }
  for (const auto& u : cfg_.relays.urls) relay(u, true);
  publish_status();
  // Forgets peers and relays nobody has used for a while.
  auto stop = std::make_shared<kit::Notify>();
  sweeper_ = stop;
  asio::co_spawn(ex_, [w, stop, clock = cfg_.clock]() -> asio::awaitable<void> {
    for (;;) {
      auto next = kit::Deadline::after(*clock, std::chrono::seconds(10));
      for (;;) {
        auto ticket = stop->ticket();
        if (auto self = w.lock(); !self || self->closed_) co_return;
        if (next.expired()) break;
        co_await kit::select(next, ticket);
      }
      auto self = w.lock();
      if (!self || self->closed_) co_return;
      self->sweep();
    }
  }, asio::detached);
}

PathLayer::Relay* PathLayer::relay(const std::string& url, bool in_map) {
  auto found = std::find_if(relays_.begin(), relays_.end(), [&](const auto& r) { return r->url == url; });
  // Another spelling of a relay in use: a client of its own would try it at once, beside the
  // first one's waits.
  std::string key;
  if (found == relays_.end()) {
    key = relay_key(url);
    found = std::find_if(relays_.begin(), relays_.end(), [&](const auto& r) { return r->key == key; });
  }
  if (found != relays_.end()) {
    (*found)->used = cfg_.clock->now();
    return found->get();
  }
  if (closed_) return nullptr;
  relay::ClientConfig cc;
  cc.url = url;
  cc.seed = cfg_.secret_key;
  cc.ca_file = cfg_.ca_file;
  cc.clock = cfg_.clock;
  if (cfg_.transport && cfg_.transport->relay_connect_timeout) cc.connect_timeout = *cfg_.transport->relay_connect_timeout;
  if (auto left = left_waits_.find(key); left != left_waits_.end()) {
    cc.backoff = left->second;
    left_waits_.erase(left);
  }
  relay::ClientHandlers h;
  std::weak_ptr<PathLayer> w = weak_from_this();
  h.packet = [w, url](const relay::Key& from, std::span<const std::uint8_t> pkt) {
    auto self = w.lock();
    if (!self || self->closed_) return;
    for (auto& r : self->relays_)
      if (r->url == url) self->on_relay_packet(*r, from, pkt);
  };
  h.batch_done = [w] {
    if (auto self = w.lock(); self && !self->closed_ && self->receiver_.batch_done) self->receiver_.batch_done();
  };
  h.rate_limited = [t = throttled_] { t->fetch_add(1); };
  h.state = [w, url](relay::ClientState s, const std::string& error) {
    auto self = w.lock();
    if (!self || self->closed_) return;
    for (auto& r : self->relays_) {
      if (r->url != url) continue;
      r->status.state = state_of(s);
      r->status.last_error = s == relay::ClientState::Disconnected ? error : std::string();
    }
    self->publish_status();
    if (s == relay::ClientState::Connected) {
      self->publish_record();
      self->last_address_probe_ = {};  // learn the public address through it soon
    }
  };
  auto client = relay::Client::make(ex_, cc, std::move(h));
  if (!client) {
    log::warn(kLog, "relay {}: {}", url, client.error());
    return nullptr;
  }
  auto r = std::make_unique<Relay>();
  r->url = url;
  r->key = key;
  r->in_map = in_map;
  r->used = cfg_.clock->now();
  r->client = *client;
  r->status.url = url;
  Relay* raw = r.get();
  // The map's relays come first, in order; others after them.
  auto at = relays_.end();
  if (in_map) at = std::find_if(relays_.begin(), relays_.end(), [](const auto& x) { return !x->in_map; });
  relays_.insert(at, std::move(r));
  raw->client->start();
  publish_status();
  return raw;
}

void PathLayer::on_relay_packet(Relay& r, const PublicKey& from, std::span<const std::uint8_t> pkt) {
  if (pkt.empty()) return;
  // A probe must open under the seal; anything else that looks like one is a QUIC packet with its
  // fixed bit greased. The relay vouches for the sender's key, and the seal must say the same.
  if ((pkt[0] & 0xC0) == 0 && probe_sender(pkt) == from && on_probe(nullptr, &r, pkt)) return;
  auto it = by_key_.find(from);
  if (it == by_key_.end()) {
    if (by_addr_.size() >= kMaxPeers) return;
    auto p = std::make_shared<Peer>();
    p->vaddr = next_virtual();
    p->key = from;
    by_addr_[p->vaddr] = p;
    it = by_key_.emplace(from, p).first;
  }
  Peer& p = *it->second;
  // Answers go back the way the other side last came.
  p.relay_url = r.url;
  p.used = Clock::now();
  r.used = cfg_.clock->now();
  if (udp_ && !p.direct && p.used - p.candidates_sent > std::chrono::seconds(5)) send_candidates(p);
  receiver_.packet(kVirtualLocal, p.vaddr, pkt);
}

Addr PathLayer::next_virtual() { return virtual_at(next_index_++); }

Addr PathLayer::relay_addr(const PublicKey& key, const std::string& url) {
  Relay* r = relay(url, std::find(cfg_.relays.urls.begin(), cfg_.relays.urls.end(), url) != cfg_.relays.urls.end());
  auto it = by_key_.find(key);
  if (it == by_key_.end()) {
    auto p = std::make_shared<Peer>();
    p->vaddr = next_virtual();
    p->key = key;
    by_addr_[p->vaddr] = p;
    it = by_key_.emplace(key, p).first;
  }
  // As the relay's packets name it, so that sends and the sweep find it by its text.
  it->second->relay_url = r ? r->url : url;
  it->second->used = Clock::now();
  return it->second->vaddr;
}

std::optional<Addr> PathLayer::custom_addr(const CustomAddr& addr) {
  if (auto it = by_custom_.find(addr); it != by_custom_.end()) return it->second->vaddr;
  bool known = std::any_of(cfg_.custom.begin(), cfg_.custom.end(), [&](const auto& t) { return t->id() == addr.transport; });
  if (!known || by_addr_.size() >= kMaxPeers) return std::nullopt;
  auto p = std::make_shared<Peer>();
  p->vaddr = next_virtual();
  p->custom = true;
  p->custom_addr = addr;
  by_addr_[p->vaddr] = p;
  by_custom_[addr] = p;
  return p->vaddr;
}

void PathLayer::send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) {
  if (closed_ || data.empty()) return;
  if (!is_virtual(to)) {
    if (udp_) udp_->send(local, to, data, segment);
    return;
  }
  auto it = by_addr_.find(to);
  if (it == by_addr_.end()) return;
  Peer& p = *it->second;
  p.used = Clock::now();
  if (p.custom) {
    for (auto& t : cfg_.custom)
      if (t->id() == p.custom_addr.transport) t->send(p.custom_addr, data, segment);
    return;
  }
  if (p.direct && udp_) {
    const Addr& d = p.candidates[*p.direct].addr;
    if (p.sent_direct < p.candidates[*p.direct].heard) p.sent_direct = p.used;
    udp_->send(udp_->local_for(d), d, data, segment);
    return;
  }
  if (udp_ && p.used - p.candidates_sent > std::chrono::seconds(5)) send_candidates(p);
  Relay* r = relay(p.relay_url, false);
  if (!r) return;
  for (std::size_t off = 0; off < data.size(); off += segment)
    r->client->send_packet(p.key, data.subspan(off, std::min(segment, data.size() - off)));
}

Addr PathLayer::local_for(const Addr& to) const {
  if (is_virtual(to) || !udp_) return kVirtualLocal;
  return udp_->local_for(to);
}

std::vector<Addr> PathLayer::local_addresses() const { return udp_ ? udp_->local_addresses() : std::vector<Addr>{}; }

void PathLayer::close() {
  if (closed_) return;
  closed_ = true;
  for (auto& r : relays_) r->client->close();
  if (udp_) udp_->close();
  for (auto& t : cfg_.custom) t->close();
  if (auto s = std::static_pointer_cast<kit::Notify>(sweeper_)) s->notify_one();
  if (auto t = std::static_pointer_cast<asio::steady_timer>(ticker_)) t->cancel();
  status_tx_ = {};  // watchers learn that the status ends
}

std::vector<PathInfo> PathLayer::describe(const Addr& remote, const PathInfo& quic_path) const {
  PathInfo p = quic_path;
  auto it = by_addr_.find(remote);
  if (it == by_addr_.end()) {
    if (remote.address().is_v6()) p.scope_id = static_cast<std::uint32_t>(remote.address().to_v6().scope_id());
    if (!quic_path.local.address().is_unspecified()) p.local_ip = quic_path.local.address();
    return {p};
  }
  const Peer& peer = *it->second;
  if (peer.custom) {
    p.kind = PathInfo::Kind::Custom;
    p.custom = peer.custom_addr;
    return {p};
  }
  p.kind = PathInfo::Kind::Relay;
  p.relay_url = peer.relay_url;
  p.selected = !peer.direct;
  if (peer.direct) p.rtt.reset();  // QUIC's estimate is the direct path's now
  std::vector<PathInfo> out{p};
  for (std::size_t i = 0; i < peer.candidates.size(); ++i) {
    const auto& c = peer.candidates[i];
    if (!c.rtt) continue;
    PathInfo d;
    d.kind = PathInfo::Kind::Direct;
    d.id = static_cast<std::uint32_t>(i + 1);
    d.remote = c.addr;
    d.local = udp_ ? udp_->local_for(c.addr) : Addr();
    d.selected = peer.direct == i;
    d.rtt = d.selected && quic_path.rtt ? quic_path.rtt : c.rtt;
    if (c.addr.address().is_v6()) d.scope_id = static_cast<std::uint32_t>(c.addr.address().to_v6().scope_id());
    out.push_back(d);
  }
  return out;
}

std::optional<RemoteAddr> PathLayer::remote_of(const Addr& addr) const {
  auto it = by_addr_.find(addr);
  if (it == by_addr_.end()) return RemoteAddr(addr);
  if (it->second->custom) return RemoteAddr(it->second->custom_addr);
  return RemoteAddr(RelayPath{it->second->relay_url, it->second->key});
}

asio::awaitable<bool> PathLayer::wait_relay(std::string url, std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  const auto end = Clock::now() + timeout;
  asio::steady_timer t(ex_);
  for (;;) {
    Relay* r = relay(url, std::find(cfg_.relays.urls.begin(), cfg_.relays.urls.end(), url) != cfg_.relays.urls.end());
    if (!r || closed_) co_return false;
    if (r->client->state() == relay::ClientState::Connected) co_return true;
    // It has just failed to connect: its next try is a second or more away, and whoever waits
    // has better things to do (the dial, with another way or again later).
    if (r->client->retrying() || Clock::now() >= end) co_return false;
    t.expires_after(std::chrono::milliseconds(10));
    asio::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<std::optional<DialTarget>> PathLayer::lookup(PublicKey key, std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  std::vector<std::shared_ptr<relay::Client>> asked;
  for (auto& r : relays_)
    if (r->in_map && r->client->state() == relay::ClientState::Connected) asked.push_back(r->client);
  for (auto& c : asked) {
    auto rec = co_await c->lookup(key, timeout);
    if (!rec) continue;
    DialTarget t;
    t.key = key;
    if (udp_) t.addrs = rec->addrs;
    t.relay_url = util::is_http_url(rec->relay_url) ? rec->relay_url : c->url();
    co_return t;
  }
  co_return std::nullopt;
}

std::optional<std::string> PathLayer::home_relay() const {
  for (const auto& r : relays_)
    if (r->in_map && r->status.state == RelayStatus::State::Connected) return r->url;
  return std::nullopt;
}

kit::WatchReceiver<std::vector<RelayStatus>> PathLayer::relay_status() const { return status_rx_; }

void PathLayer::publish_status() {
  if (closed_) return;
  std::vector<RelayStatus> list;
  for (const auto& r : relays_) list.push_back(r->status);
  if (status_tx_.borrow() != list) status_tx_.send(std::move(list));
}

void PathLayer::publish_record() {
  relay::Record rec;
  rec.key = public_key_of(cfg_.secret_key);
  // Later records win at the relay; the clock keeps them rising across restarts too.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  record_seq_ = std::max(record_seq_ + 1, now);
  rec.sequence = record_seq_;
  rec.relay_url = home_relay().value_or(std::string());
  rec.addrs = own_addresses();
  if (rec.addrs.size() > relay::kMaxRecordAddrs) rec.addrs.resize(relay::kMaxRecordAddrs);
  auto wire = relay::sign_record(rec, cfg_.secret_key);
  for (auto& r : relays_)
    if (r->client->state() == relay::ClientState::Connected) r->client->publish(wire);
}

std::vector<Addr> PathLayer::own_addresses() const {
  std::vector<Addr> out = candidate_addresses();
  for (const auto& a : public_)
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  return out;
}

std::vector<Addr> PathLayer::candidate_addresses() const {
  std::vector<Addr> out;
  if (!udp_) return out;
  std::uint16_t port4 = 0, port6 = 0;
  for (const auto& l : udp_->local_addresses()) {
    // A socket bound to one address is reached there; a wildcard one on every interface.
    if (!l.address().is_unspecified()) {
      out.push_back(l);
      continue;
    }
    if (l.address().is_v4() && !port4) port4 = l.port();
    if (l.address().is_v6() && !port6) port6 = l.port();
  }
  for (const auto& ip : system::interface_addresses()) {
    if (ip.is_v4() && port4) {
      out.emplace_back(ip, port4);
    } else if (ip.is_v6() && port6) {
      if (ip.to_v6().is_link_local()) continue;  // means nothing beyond its own link
      out.emplace_back(ip, port6);
    }
  }
  return out;
}

void PathLayer::sweep() {
  const auto now = Clock::now();
  for (auto it = by_addr_.begin(); it != by_addr_.end();) {
    if (now - it->second->used < kPeerIdle) {
      ++it;
      continue;
    }
    if (it->second->custom) {
      by_custom_.erase(it->second->custom_addr);
    } else {
      by_key_.erase(it->second->key);
      for (const auto& c : it->second->candidates) by_udp_.erase(c.addr);
    }
    it = by_addr_.erase(it);
  }
  const Instant at = cfg_.clock->now();
  // Past the longest wait after their instant, left waits hold a new client back no more.
  std::erase_if(left_waits_, [&](const auto& w) { return at >= w.second.not_before + relay::kLongestWait; });
  bool changed = false;
  for (auto it = relays_.begin(); it != relays_.end();) {
    auto& r = **it;
    const bool wanted = r.in_map || at - r.used < kRelayIdle ||
                        std::any_of(by_key_.begin(), by_key_.end(), [&](const auto& p) { return p.second->relay_url == r.url; });
    if (wanted) {
      ++it;
      continue;
    }
    if (auto waits = r.client->backoff(); waits.wait.count() > 0) left_waits_[r.key] = waits;
    r.client->close();
    it = relays_.erase(it);
    changed = true;
  }
  if (changed) publish_status();
}

// ---- hole punching

void PathLayer::on_udp(const Addr& local, const Addr& from, std::span<const std::uint8_t> pkt) {
  if (pkt.empty()) return;
  if ((pkt[0] & 0xC0) == 0) {
    auto a = relay::read_probe_answer(pkt);
    auto it = a ? address_probes_.find(a->nonce) : address_probes_.end();
    if (it != address_probes_.end() && it->second == from) {
      address_probes_.erase(it);
      if (std::find(public_.begin(), public_.end(), a->seen) == public_.end() && usable_candidate(a->seen)) {
        public_.insert(public_.begin(), a->seen);
        if (public_.size() > 4) public_.pop_back();
        publish_record();
      }
      return;
    }
    if (on_probe(&from, nullptr, pkt)) return;
  }
  if (!by_udp_.empty()) {
    if (auto it = by_udp_.find(from); it != by_udp_.end()) {
      Peer& p = *it->second;
      for (auto& c : p.candidates)
        if (c.addr == from) c.heard = Clock::now();
      p.used = Clock::now();
      receiver_.packet(kVirtualLocal, p.vaddr, pkt);
      return;
    }
  }
  receiver_.packet(local, from, pkt);
}

bool PathLayer::on_probe(const Addr* from_udp, Relay* via, std::span<const std::uint8_t> pkt) {
  auto sender = probe_sender(pkt);
  if (!sender) return false;
  // Only peers this endpoint already talks to through a relay.
  auto it = by_key_.find(*sender);
  if (it == by_key_.end()) return false;
  Peer& p = *it->second;
  if (!p.box) p.box = box_key(cfg_.secret_key, p.key);
  if (!p.box) return false;
  auto probe = open_probe(pkt, *p.box);
  if (!probe) return false;
  if (!udp_) return true;  // relay-only: no direct paths to look for
  const auto now = Clock::now();
  if (via) {
    if (probe->kind != Probe::Kind::Candidates) return true;
    for (const auto& a : probe->candidates) {
      if (!usable_candidate(a) || p.candidates.size() >= cfg_max_candidates_) continue;
      if (std::any_of(p.candidates.begin(), p.candidates.end(), [&](const auto& c) { return c.addr == a; })) continue;
      p.candidates.push_back({a});
    }
    if (now - p.candidates_sent > std::chrono::seconds(1)) send_candidates(p);
    // Both sides ping each other's candidates at once.
    for (auto& c : p.candidates) ping(p, c.addr);
    return true;
  }
  const Addr& from = *from_udp;
  if (probe->kind == Probe::Kind::Ping) {
    // Answers to one address are capped, so nobody can aim them at a host.
    auto& [since, count] = p.pongs_to[from];
    if (now - since > std::chrono::seconds(1)) {
      since = now;
      count = 0;
    }
    if (++count > 8 || p.pongs_to.size() > 2 * kMaxCandidates) {
      if (p.pongs_to.size() > 2 * kMaxCandidates) p.pongs_to.clear();
      return true;
    }
    Probe pong;
    pong.kind = Probe::Kind::Pong;
    pong.tx = probe->tx;
    pong.seen = from;
    auto wire = seal_probe(pong, public_key_of(cfg_.secret_key), *p.box);
    udp_->send(udp_->local_for(from), from, wire, wire.size());
    // The address it came from is worth a ping of ours too (its router may only let answers in).
    if (usable_candidate(from) && p.candidates.size() < cfg_max_candidates_ &&
        std::none_of(p.candidates.begin(), p.candidates.end(), [&](const auto& c) { return c.addr == from; })) {
      p.candidates.push_back({from});
      ping(p, from);
    }
    return true;
  }
  if (probe->kind != Probe::Kind::Pong) return true;
  auto out = p.pings.find(probe->tx);
  // A pong must answer a ping of ours, from the address it went to.
  if (out == p.pings.end() || out->second.first != from) return true;
  const auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(now - out->second.second);
  p.pings.erase(out);
  for (auto& c : p.candidates) {
    if (c.addr != from) continue;
    c.rtt = rtt;
    c.heard = now;
  }
  by_udp_[from] = it->second;
  if (probe->seen && usable_candidate(*probe->seen) &&
      std::find(public_.begin(), public_.end(), *probe->seen) == public_.end()) {
    const auto locals = candidate_addresses();
    if (std::find(locals.begin(), locals.end(), *probe->seen) == locals.end()) {
      public_.insert(public_.begin(), *probe->seen);
      if (public_.size() > 4) public_.pop_back();
    }
  }
  choose(p);
  return true;
}

void PathLayer::send_candidates(Peer& p) {
  if (p.custom || !udp_) return;
  if (!p.box) p.box = box_key(cfg_.secret_key, p.key);
  if (!p.box) return;
  p.candidates_sent = Clock::now();
  Probe c;
  c.kind = Probe::Kind::Candidates;
  randombytes_buf(c.tx.data(), c.tx.size());
  c.candidates = own_addresses();
  if (c.candidates.size() > kMaxCandidates) c.candidates.resize(kMaxCandidates);
  if (c.candidates.empty()) return;
  Relay* r = relay(p.relay_url, false);
  if (r) r->client->send_packet(p.key, seal_probe(c, public_key_of(cfg_.secret_key), *p.box));
}

void PathLayer::ping(Peer& p, const Addr& to) {
  if (!udp_ || !p.box) return;
  const auto now = Clock::now();
  auto c = std::find_if(p.candidates.begin(), p.candidates.end(), [&](const auto& x) { return x.addr == to; });
  if (c == p.candidates.end()) return;
  // One ping per candidate per half second at most.
  if (now - c->pinged < std::chrono::milliseconds(500)) return;
  c->pinged = now;
  Probe ping;
  ping.kind = Probe::Kind::Ping;
  randombytes_buf(ping.tx.data(), ping.tx.size());
  if (p.pings.size() >= 4 * kMaxCandidates) {
    // The oldest outstanding pings will never be answered now.
    auto oldest = std::min_element(p.pings.begin(), p.pings.end(),
                                   [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
    p.pings.erase(oldest);
  }
  p.pings[ping.tx] = {to, now};
  auto wire = seal_probe(ping, public_key_of(cfg_.secret_key), *p.box);
  udp_->send(udp_->local_for(to), to, wire, wire.size());
}

void PathLayer::choose(Peer& p) {
  const auto now = Clock::now();
  auto alive = [&](const Peer::Candidate& c) { return c.rtt && now - c.heard < std::chrono::seconds(3); };
  std::optional<std::size_t> pick = p.direct;
  if (cfg_.preference) {
    std::vector<PathInfo> list = describe(p.vaddr, PathInfo{});
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].selected) current = i;
    // Only paths that answer lately are offered.
    std::vector<PathInfo> offered;
    std::vector<std::optional<std::size_t>> back;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].kind == PathInfo::Kind::Direct && !alive(p.candidates[list[i].id - 1])) continue;
      if (list[i].kind == PathInfo::Kind::Relay && !list[i].rtt) list[i].rtt = std::chrono::hours(1);
      offered.push_back(list[i]);
      back.push_back(list[i].kind == PathInfo::Kind::Direct ? std::optional<std::size_t>(list[i].id - 1) : std::nullopt);
      if (current == i) current = offered.size() - 1;
    }
    if (auto to = cfg_.preference(offered, current)) pick = back[*to];
  } else {
    // Direct before relayed, then the quicker; a path in use stays unless another is 5 ms quicker.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < p.candidates.size(); ++i) {
      if (!alive(p.candidates[i])) continue;
      if (!best || *p.candidates[i].rtt < *p.candidates[*best].rtt) best = i;
    }
    if (!p.direct || !alive(p.candidates[*p.direct])) {
      pick = best;
    } else if (best && *p.candidates[*best].rtt + std::chrono::milliseconds(5) < *p.candidates[*p.direct].rtt) {
      pick = best;
    }
  }
  if (pick != p.direct) {
    p.direct = pick;
    p.sent_direct = Clock::time_point{};
    log::debug(kLog, "{} now goes {}", key_to_hex(p.key).substr(0, 8),
               pick ? "direct to " + p.candidates[*pick].addr.address().to_string() : std::string("through the relay"));
  }
}

void PathLayer::tick() {
  const auto now = Clock::now();
  for (auto& [addr, peer] : by_addr_) {
    Peer& p = *peer;
    if (p.custom || p.candidates.empty()) continue;
    // A direct path that stays silent while it is sent on hands the packets back to the relay.
    if (p.direct) {
      const auto& c = p.candidates[*p.direct];
      if (p.sent_direct > c.heard && now - p.sent_direct > std::chrono::seconds(3)) {
        p.direct.reset();
        log::debug(kLog, "{}: the direct path went silent; back to the relay", key_to_hex(p.key).substr(0, 8));
      }
    }
    if (now - p.used > cfg_path_idle_) continue;
    for (auto& c : p.candidates) {
      // Fresh candidates are pinged twice a second for 10 s, answering ones once a second, the
      // rest every 5 s while the connection lives.
      const auto age = now - c.added;
      const auto every = c.rtt ? std::chrono::milliseconds(1000)
                               : age < std::chrono::seconds(10) ? std::chrono::milliseconds(500)
                                                                : std::chrono::milliseconds(5000);
      if (now - c.pinged >= every) ping(p, c.addr);
    }
    choose(p);
  }
  // The relays of the map tell this endpoint its public address every 30 s.
  static constexpr auto kProbeEvery = std::chrono::seconds(30);
  if (now - last_address_probe_ >= kProbeEvery) {
    last_address_probe_ = now;
    probe_relay_address();
  }
}

void PathLayer::probe_relay_address() {
  if (!udp_) return;
  address_probes_.clear();
  for (auto& r : relays_) {
    if (!r->in_map) continue;
    auto at = r->client->remote();
    if (!at) continue;
    std::uint64_t nonce = 0;
    randombytes_buf(&nonce, sizeof nonce);
    const Addr to(at->address(), at->port());
    address_probes_[nonce] = to;
    auto wire = relay::make_probe(nonce);
    udp_->send(udp_->local_for(to), to, wire, wire.size());
  }
}

}  // namespace sk::quic
