#include "core/proxy/server.h"

#include <unordered_map>

#include <asio/co_spawn.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/kit/task.h"
#include "core/proxy/relay.h"

namespace sk::proxy {

namespace {
constexpr std::string_view kLog = "skerrivale_core::proxy";
constexpr auto kFirstByteLimit = std::chrono::seconds(30);
constexpr auto kRequestLimit = std::chrono::seconds(30);
using Acceptor = asio::ip::tcp::acceptor;
using detail::Conn;
}  // namespace

// What stopping reaches: the listeners and every live connection, each on its own strand.
struct LocalProxy::Core {
  std::mutex mu;
  bool stopped = false;  // guarded by mu
  std::vector<std::shared_ptr<Acceptor>> listeners;
  std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> conns;  // guarded by mu
  std::uint64_t next = 0;                                          // guarded by mu

  // False once stopped: the connection is cut at once.
  bool add(std::uint64_t& key, const std::shared_ptr<Conn>& c) {
    std::lock_guard lock(mu);
    if (stopped) return false;
    key = next++;
    conns.emplace(key, c);
    return true;
  }
  void remove(std::uint64_t key) {
    std::lock_guard lock(mu);
    conns.erase(key);
  }
};

namespace {

// Cuts the connection when the limit passes first; cancel() once the step is done.
class Limit {
 public:
  Limit(const std::shared_ptr<Conn>& c, std::chrono::seconds d) : timer_(c->sock.get_executor()) {
    timer_.expires_after(d);
    timer_.async_wait([c, st = state_](const asio::error_code& ec) {
      if (ec) return;
      *st = true;
      c->cut();
    });
  }
  ~Limit() { timer_.cancel(); }
  bool passed() const { return *state_; }

 private:
  std::shared_ptr<bool> state_ = std::make_shared<bool>(false);
  asio::steady_timer timer_;
};

asio::awaitable<bool> peek_first_byte(const std::shared_ptr<Conn>& c, std::uint8_t& first) {
  Limit limit(c, kFirstByteLimit);
  asio::error_code ec;
  const std::size_t n = co_await c->sock.async_receive(asio::buffer(&first, 1), Socket::message_peek,
                                                       asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && n == 1 && !limit.passed();
}

asio::awaitable<void> serve_proxy_connection(std::shared_ptr<Conn> c, ServeMode mode, SharedOpener opener,
                                             SharedStats stats, SharedOwnerCheck owner_check) {
  asio::error_code e1, e2;
  const auto program = c->sock.remote_endpoint(e1);
  const auto local = c->sock.local_endpoint(e2);
  if (e1 || e2) co_return c->cut();
  const OwnerCheck& check = *owner_check;
  auto ask = [&check, program, local] { return check(program, local); };
  const OwnerAnswer who = co_await kit::run_blocking(ask);
  if (who.kind == OwnerAnswer::Kind::OtherAccount) {
    ++stats->opened;
    log::warn(kLog, "proxy: turned away a connection from {}'s program", who.name);
    set_last_error(*stats,
                   fmt::format("A program run by {}, another account on this computer, tried to use the proxy and "
                               "was turned away.",
                               who.name));
    co_return c->cut();
  }
  if (who.kind != OwnerAnswer::Kind::Allowed) co_return c->cut();  // the check could not be made
  asio::error_code ignored;
  c->sock.set_option(asio::ip::tcp::no_delay(true), ignored);

  if (auto* fwd = std::get_if<mode::ForwardTo>(&mode)) {
    ++stats->opened;
    TunnelOpen got = co_await opener->open(fwd->host, fwd->port);
    auto* t = std::get_if<TunnelPtr>(&got);
    if (!t) {
      set_last_error(*stats, detail::failed_text(fwd->host, fwd->port, got));
      co_return c->cut();
    }
    c->tunnel = std::move(*t);
    if (c->cut_done) co_return c->tunnel->close();  // stopped meanwhile
    {
      std::string first, body_start;
      co_await detail::relay(c, std::move(first), std::nullopt, std::move(body_start), *stats);
      co_return;
    }
  }

  std::uint8_t first = 0;
  if (!co_await peek_first_byte(c, first)) co_return c->cut();
  ++stats->opened;
  ProxyOutcome outcome;
  bool late = false;
  {
    Limit limit(c, kRequestLimit);
    outcome = co_await parse_proxy_request(first, c->sock, *opener, std::get<mode::Proxy>(mode).own_port);
    late = limit.passed();
  }
  if (late) {
    set_last_error(*stats, "A program took too long to say where it wanted to go.");
    co_return c->cut();
  }
  if (auto* d = std::get_if<outcome::Declined>(&outcome)) {
    set_last_error(*stats, std::move(d->text));
    co_return c->cut();
  }
  if (auto* p = std::get_if<outcome::PlainRequest>(&outcome)) {
    c->tunnel = std::move(p->tunnel);
    if (c->cut_done) co_return c->tunnel->close();
    {
      co_await detail::relay(c, std::move(p->first), p->framing, std::move(p->body_start), *stats);
      co_return;
    }
  }
  if (auto* r = std::get_if<outcome::Relay>(&outcome)) {
    c->tunnel = std::move(r->tunnel);
    if (c->cut_done) co_return c->tunnel->close();
    {
      std::string body_start;
      co_await detail::relay(c, std::move(r->first), std::nullopt, std::move(body_start), *stats);
      co_return;
    }
  }
  c->cut();
}

asio::awaitable<void> run_local_proxy(std::shared_ptr<Acceptor> listener, std::shared_ptr<LocalProxy::Core> core,
                                      asio::any_io_executor ex, ServeMode mode, SharedOpener opener, SharedStats stats,
                                      SharedOwnerCheck owner_check) {
  auto backoff = std::chrono::milliseconds(100);
  asio::steady_timer sleep(listener->get_executor());
  for (;;) {
    asio::error_code ec;
    auto strand = asio::make_strand(ex);
    Socket sock = co_await listener->async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !listener->is_open()) co_return;  // stopped
    if (ec) {
      if (backoff == std::chrono::milliseconds(100)) log::warn(kLog, "proxy could not accept a connection: {}", ec.message());
      sleep.expires_after(backoff);
      co_await sleep.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::seconds(5));
      continue;
    }
    backoff = std::chrono::milliseconds(100);
    auto c = std::make_shared<Conn>(std::move(sock));
    std::uint64_t key = 0;
    if (!core->add(key, c)) {
      c->cut();
      continue;
    }
    asio::co_spawn(
        c->sock.get_executor(),
        [](std::shared_ptr<Conn> c, ServeMode mode, SharedOpener opener, SharedStats stats, SharedOwnerCheck check,
           std::shared_ptr<LocalProxy::Core> core, std::uint64_t key) -> asio::awaitable<void> {
          co_await serve_proxy_connection(c, std::move(mode), std::move(opener), std::move(stats), std::move(check));
          core->remove(key);
        }(c, mode, opener, stats, owner_check, core, key),
        asio::detached);
  }
}

Result<std::shared_ptr<Acceptor>> bind_listener(const asio::any_io_executor& ex, const asio::ip::tcp::endpoint& at,
                                                asio::error_code& ec) {
  auto a = std::make_shared<Acceptor>(asio::make_strand(ex));
  a->open(at.protocol(), ec);
#ifndef _WIN32
  // Only a socket in TIME_WAIT shares the port here; on Windows the same option would let this
  // listener share a port another program is listening on.
  if (!ec) a->set_option(Acceptor::reuse_address(true), ec);
#endif
  if (!ec && at.address().is_v6()) a->set_option(asio::ip::v6_only(true), ec);
  if (!ec) a->bind(at, ec);
  if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return a;
  return Error(ec.message());
}

}  // namespace

ui::Snapshot read_shared_state(ProxyStats& stats) {
  ui::Snapshot s;
  s.open = stats.open;
  s.opened = stats.opened;
  s.sent = stats.sent;
  s.received = stats.received;
  std::lock_guard lock(stats.mu);
  s.last_error = stats.last_error;
  return s;
}

void set_last_error(ProxyStats& stats, std::string text) {
  log::debug(kLog, "proxy: {}", text);
  std::lock_guard lock(stats.mu);
  stats.last_error = std::move(text);
}

LocalProxy& LocalProxy::operator=(LocalProxy&& o) noexcept {
  if (this != &o) {
    stop();
    core_ = std::move(o.core_);
    stats_ = std::move(o.stats_);
    port_ = o.port_;
  }
  return *this;
}

LocalProxy::~LocalProxy() { stop(); }

std::size_t LocalProxy::listeners() const { return core_ ? core_->listeners.size() : 0; }

void LocalProxy::stop() {
  if (!core_) return;
  std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(core_->mu);
    core_->stopped = true;
    conns.swap(core_->conns);
  }
  for (auto& l : core_->listeners)
    asio::post(l->get_executor(), [l] {
      asio::error_code ec;
      l->close(ec);
    });
  for (auto& [key, c] : conns) asio::post(c->sock.get_executor(), [c = c] { c->cut(); });
  core_.reset();
}

namespace {
asio::awaitable<void> close_listener(std::shared_ptr<Acceptor> l) {
  asio::error_code ec;
  l->close(ec);
  co_return;
}
}  // namespace

asio::awaitable<void> stop_proxy(LocalProxy proxy) {
  if (!proxy.core_) co_return;
  auto listeners = proxy.core_->listeners;
  proxy.stop();
  // Closed on their own executor, and waited for, so the port is free when this returns.
  for (auto& l : listeners) {
    auto l_ex = l->get_executor();
    auto closing = close_listener(l);
    co_await asio::co_spawn(l_ex, std::move(closing), asio::use_awaitable);
  }
}

Result<LocalProxy> serve_local_port(const asio::any_io_executor& ex, std::uint16_t port, ServeMode mode,
                                    SharedOpener opener, SharedOwnerCheck owner_check) {
  asio::error_code ec;
  auto v4 = bind_listener(ex, {asio::ip::address_v4::loopback(), port}, ec);
  if (!v4) return v4.error();
  const auto bound = (*v4)->local_endpoint(ec);
  if (ec) return Error(ec.message());
  auto core = std::make_shared<LocalProxy::Core>();
  core->listeners.push_back(*v4);
  auto v6 = bind_listener(ex, {asio::ip::address_v6::loopback(), bound.port()}, ec);
  if (v6) {
    core->listeners.push_back(*v6);
  } else if (ec == asio::error::address_in_use) {
    return Error(fmt::format("another program is listening on port {} at ::1, which is where localhost leads",
                             bound.port()));
  }
  if (auto* p = std::get_if<mode::Proxy>(&mode)) p->own_port = bound.port();
  LocalProxy lp;
  lp.core_ = core;
  lp.stats_ = std::make_shared<ProxyStats>();
  lp.port_ = bound.port();
  for (auto& l : core->listeners)
    asio::co_spawn(l->get_executor(), run_local_proxy(l, core, ex, mode, opener, lp.stats_, owner_check),
                   asio::detached);
  return lp;
}

}  // namespace sk::proxy
