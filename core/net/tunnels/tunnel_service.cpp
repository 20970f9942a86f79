// The lending side of a tunnel: the request is checked against this computer's settings, the
// target looked up and connected with staggered attempts, then bytes relayed both ways while
// a re-check every 2 s may withdraw the lending.

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/strand.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/kit/semaphore.h"
#include "core/kit/select.h"
#include "core/kit/task.h"
#include "core/kit/time.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/race.h"
#include "core/net/tunnels/stream_pipe.h"
#include "core/net/tunnels/tunnel.h"
#include "core/net/tunnels/tunnel_system.h"
#include "core/proxy/host_port.h"
#include "core/relay/race.h"

namespace sk::tunnel {

using asio::ip::tcp;
using protocol::TunnelFailure;

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
}

Verdict sharing_allowed(const protocol::TunnelRequest& request, bool sharing, const std::set<std::uint16_t>& open_ports,
                        std::string_view name) {
  if (auto problem = proxy::target_problem(request.host, request.port))
    return Refusal{TunnelFailure::Other, std::move(*problem)};
  if (proxy::is_localhost_name(request.host)) {
    if (open_ports.count(request.port)) return Target{LocalPort{request.port}};
    return Refusal{TunnelFailure::NotAllowed,
                   fmt::format("Port {} on {} is not open to other computers; it can be opened under Settings → "
                               "Port forwards on {}.",
                               request.port, name, name)};
  }
  if (sharing) return Target{InternetTarget{request.host, request.port}};
  return Refusal{TunnelFailure::NotAllowed, fmt::format("Internet sharing is switched off on {}.", name)};
}

asio::ip::address folded(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

bool is_local_only(const asio::ip::address& addr) {
  const auto a = folded(addr);
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    return a.to_v4().to_uint() == 0 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
           a.to_v4() == asio::ip::address_v4::broadcast() || (b[0] >= 224 && b[0] <= 239);
  }
  const auto v6 = a.to_v6();
  const auto b = v6.to_bytes();
  return v6.is_unspecified() || v6.is_loopback() || b[0] == 0xff || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

bool is_local_address(const asio::ip::address& a, const AddressSet& own) {
  return is_local_only(a) || own.count(folded(a)) != 0;
}

std::variant<AddressSet, std::string> own_addresses() {
  auto listed = system::interface_addresses();
  if (auto* e = std::get_if<std::string>(&listed)) return std::move(*e);
  AddressSet out;
  for (const auto& a : std::get<std::vector<asio::ip::address>>(listed)) out.insert(folded(a));
  return out;
}

namespace {

struct OwnCache {
  kit::AsyncMutex mu;
  std::optional<std::pair<AddressSet, Instant>> reading;  // guarded by mu
  std::mutex reader_mu;
  std::function<std::variant<AddressSet, std::string>()> reader;  // guarded by reader_mu
};
OwnCache& own_cache() {
  static OwnCache* c = new OwnCache;  // lives as long as the process
  return *c;
}

}  // namespace

void set_own_address_reader(std::function<std::variant<AddressSet, std::string>()> reader) {
  std::lock_guard lock(own_cache().reader_mu);
  own_cache().reader = std::move(reader);
}

asio::awaitable<AddressSet> cached_own_addresses(Clock& clock) {
  OwnCache& c = own_cache();
  const Instant asked = clock.now();
  auto guard = co_await c.mu.lock();
  // A reading that started after this request did is as fresh as one of its own.
  if (c.reading && c.reading->second >= asked) co_return c.reading->first;
  const Instant started = clock.now();
  std::function<std::variant<AddressSet, std::string>()> reader;
  {
    std::lock_guard lock(c.reader_mu);
    reader = c.reader;
  }
  // (Named: GCC 12 mishandles temporaries with destructors inside co_await.)
  auto read = [reader] { return reader ? reader() : own_addresses(); };
  auto reading = kit::run_blocking(std::move(read));
  auto got = co_await std::move(reading);
  AddressSet set;
  if (auto* e = std::get_if<std::string>(&got)) {
    log::warn(kTarget, "this computer's addresses could not be read: {}", *e);
  } else {
    set = std::move(std::get<AddressSet>(got));
  }
  c.reading.emplace(set, started);
  co_return set;
}

}  // namespace sk::tunnel

namespace sk::net {

using asio::ip::tcp;
using protocol::TunnelFailure;

bool same_socket_address(const tcp::socket& socket) {
  asio::error_code e1, e2;
  const auto local = socket.local_endpoint(e1);
  const auto remote = socket.remote_endpoint(e2);
  if (e1 || e2) return false;
  return tunnel::folded(local.address()) == tunnel::folded(remote.address());
}

namespace {

constexpr std::string_view kTarget = "skerrivale_core::net";
constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();

using tunnel::Refusal;

// An attempt's outcome: a connection, or why not.
struct AttemptOutcome {
  std::optional<tcp::socket> socket;
  Refusal failure;
  bool broke = false;  // the attempt itself threw, rather than failing to connect
};

asio::awaitable<void> connect_op(tcp::socket& s, tcp::endpoint addr, asio::error_code& ec) {
  co_await s.async_connect(addr, asio::redirect_error(asio::use_awaitable, ec));
}

Refusal not_reached_here(std::string_view host) {
  return {TunnelFailure::NotAllowed,
          fmt::format("{} is on the computer sharing its internet, which a tunnel does not reach.", host)};
}

// One attempt: a TCP connection by the deadline, with no-delay on.
asio::awaitable<AttemptOutcome> connect_tunnel_target(asio::any_io_executor ex, tcp::endpoint addr, Instant deadline,
                                                      std::string label, Clock& clock) {
  tcp::socket s(ex);
  asio::error_code ec;
  if (!co_await kit::with_deadline(clock, deadline, connect_op(s, addr, ec)))
    co_return AttemptOutcome{std::nullopt, {TunnelFailure::Timeout, fmt::format("{} did not answer in time.", label)}};
  if (ec) {
    const TunnelFailure kind = ec == asio::error::connection_refused ? TunnelFailure::Refused
                               : ec == asio::error::timed_out        ? TunnelFailure::Timeout
                                                                     : TunnelFailure::Other;
    co_return AttemptOutcome{std::nullopt, {kind, fmt::format("{} could not be reached: {}", label, ec.message())}};
  }
  asio::error_code ignored;
  s.set_option(tcp::no_delay(true), ignored);
  co_return AttemptOutcome{std::move(s), {}};
}

struct Connecting {
  asio::any_io_executor ex;
  std::string label;
  Instant deadline;
  std::optional<std::string> came_back_host;  // internet targets: the check that it is not here
  bool refused_first = false;                 // local ports: a refusal says nothing listens
  std::string name;
  std::uint16_t port = 0;
};

asio::awaitable<void> attempt_task(Connecting how, tcp::endpoint addr, SharedNet net, kit::Sender<AttemptOutcome> out) {
  AttemptOutcome got;
  try {
    got = co_await connect_tunnel_target(how.ex, addr, how.deadline, how.label, *net->clock);
    if (got.socket && how.came_back_host && same_socket_address(*got.socket)) {
      log::warn(kTarget, "a tunnel to {} came back to this computer, and was let go", how.label);
      got = AttemptOutcome{std::nullopt, not_reached_here(*how.came_back_host)};
    }
  } catch (const std::exception& e) {
    if (auto* se = dynamic_cast<const std::system_error*>(&e); se && se->code() == asio::error::operation_aborted)
      throw;
    got = AttemptOutcome{
        std::nullopt, {TunnelFailure::Other, fmt::format("{} could not be reached: {}", how.label, e.what())}, true};
  }
  (void)out.send(std::move(got));
}

using Connected = std::variant<tcp::socket, Refusal>;

// Staggered attempts, one every 250 ms at the latest, the first connection winning.
asio::awaitable<Connected> connect_staggered(const Connecting& how, std::vector<tcp::endpoint> addrs, SharedNet net) {
  Clock& clock = *net->clock;
  addrs = relay::interleave_families(addrs);
  // Named rather than bound: clang 14 cannot capture a structured binding.
  auto ends = kit::Channel<AttemptOutcome>::unbounded();
  auto& tx = ends.first;
  auto& rx = ends.second;
  kit::TaskSet attempts;
  std::size_t next = 0, running = 0;
  std::vector<Refusal> failures;
  auto start_next = [&] {
    attempts.spawn(how.ex, attempt_task(how, addrs[next++], net, tx));
    ++running;
  };
  if (!addrs.empty()) start_next();
  kit::Deadline overall(clock, how.deadline);
  while (running > 0 || next < addrs.size()) {
    kit::Deadline stagger(clock, clock.now() + kTunnelStagger);
    auto got = co_await kit::select(rx, stagger, overall);
    if (got.index() == 0) {
      auto& outcome = std::get<0>(got);
      --running;
      if (outcome && outcome->socket) {
        attempts.abort_all();
        co_return Connected(std::move(*outcome->socket));
      }
      if (outcome) failures.push_back(std::move(outcome->failure));
      // After an attempt that broke, the next waits for the stagger unless nothing else is under way.
      const bool broke = outcome && outcome->broke;
      if (next < addrs.size() && (!broke || running == 0)) start_next();
    } else if (got.index() == 1) {
      if (next < addrs.size()) start_next();
    } else {
      failures.push_back({TunnelFailure::Timeout, fmt::format("{} did not answer in time.", how.label)});
      break;
    }
  }
  attempts.abort_all();
  if (how.refused_first) {
    for (const auto& f : failures)
      if (f.kind == TunnelFailure::Refused)
        co_return Connected(Refusal{TunnelFailure::Refused,
                                    fmt::format("Nothing on {} is listening on port {}.", how.name, how.port)});
  }
  if (failures.empty()) co_return Connected(Refusal{TunnelFailure::Other, ""});
  co_return Connected(std::move(failures.back()));
}

using tunnel::system::Lookup;
using tunnel::system::resolve;

asio::awaitable<void> own_into(Clock& clock, kit::OneshotSender<tunnel::AddressSet> out) {
  (void)out.send(co_await tunnel::cached_own_addresses(clock));
}

// The socket is made on `ex`, and its attempts run there.
asio::awaitable<Connected> connect_internet(const tunnel::InternetTarget& t, asio::any_io_executor ex, SharedNet net) {
  Clock& clock = *net->clock;
  const Instant deadline = clock.now() + kTunnelTargetWait;
  // The own addresses are read beside the lookup; the deadline bounds only the lookup.
  auto [own_tx, own_rx] = kit::Oneshot<tunnel::AddressSet>::make();
  asio::co_spawn(co_await asio::this_coro::executor, own_into(clock, std::move(own_tx)), asio::detached);
  auto look = [host = t.host, port = t.port] { return resolve(host, port); };
  auto lookup = kit::run_blocking(std::move(look));
  auto looked = co_await kit::with_deadline(clock, deadline, std::move(lookup));
  auto own = co_await own_rx.async_recv();
  if (!looked) co_return Connected(Refusal{TunnelFailure::Unresolved, fmt::format("{} could not be looked up in time.", t.host)});
  if (looked->error)
    co_return Connected(
        Refusal{TunnelFailure::Unresolved, fmt::format("{} could not be looked up: {}", t.host, *looked->error)});
  if (looked->addrs.empty())
    co_return Connected(Refusal{TunnelFailure::Unresolved, fmt::format("{} has no address.", t.host)});
  std::vector<tcp::endpoint> elsewhere;
  for (const auto& a : looked->addrs)
    if (!tunnel::is_local_address(a.address(), own.value_or(tunnel::AddressSet{}))) elsewhere.push_back(a);
  if (elsewhere.empty()) co_return Connected(not_reached_here(t.host));
  Connecting how{ex, fmt::format("{}:{}", t.host, t.port), deadline, t.host, false, {}, t.port};
  co_return co_await connect_staggered(how, std::move(elsewhere), net);
}

asio::awaitable<Connected> connect_local(std::uint16_t port, const std::string& name, asio::any_io_executor ex,
                                         SharedNet net) {
  const Instant deadline = net->clock->now() + kTunnelTargetWait;
  std::vector<tcp::endpoint> addrs{{asio::ip::address_v4::loopback(), port}, {asio::ip::address_v6::loopback(), port}};
  Connecting how{ex, fmt::format("Port {} on {}", port, name), deadline, std::nullopt, true, name, port};
  co_return co_await connect_staggered(how, std::move(addrs), net);
}

asio::awaitable<void> stream_to_tcp(StreamPipe& from, tcp::socket& s, kit::Sender<bool> done) {
  std::vector<std::uint8_t> buf(kTunnelRelayBuffer);
  for (;;) {
    auto got = co_await from.read_some(buf);
    if (!got) {
      (void)done.send(false);
      co_return;
    }
    asio::error_code ec;
    if (got.value() == 0) {
      // The asking side is done sending; the target hears it and may still answer.
      s.shutdown(tcp::socket::shutdown_send, ec);
      (void)done.send(true);
      co_return;
    }
    co_await asio::async_write(s, asio::buffer(buf.data(), got.value()), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      (void)done.send(false);
      co_return;
    }
  }
}

asio::awaitable<void> tcp_to_stream(tcp::socket& s, StreamPipe& to, kit::Sender<bool> done) {
  std::vector<std::uint8_t> buf(kTunnelRelayBuffer);
  for (;;) {
    asio::error_code ec;
    const std::size_t n =
        co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      // Told only once the asking side has every byte and the end: the relay closes up when
      // both ways have told, and the tunnel then counts as over.
      auto finished = co_await to.finish();
      (void)done.send(finished.ok());
      co_return;
    }
    if (ec) {
      (void)done.send(false);
      co_return;
    }
    for (std::size_t at = 0; at < n;) {
      auto w = co_await to.write_some(std::span<const std::uint8_t>(buf.data() + at, n - at));
      if (!w) {
        (void)done.send(false);
        co_return;
      }
      at += w.value();
    }
  }
}

// The flow's entry, there exactly while the tunnel relays, however the relay ends.
struct FlowHold {
  FlowHold(NetState& n, std::string id, std::optional<std::uint16_t> p) : net(n), peer(std::move(id)), port(p) {
    if (port)
      tunnel::record_flow(net, *port, peer);
    else
      tunnel::flow_table_update(net, peer);
  }
  ~FlowHold() {
    if (port)
      tunnel::forget_flow(net, *port, peer);
    else
      tunnel::flow_table_remove(net, peer);
  }
  FlowHold(const FlowHold&) = delete;
  FlowHold& operator=(const FlowHold&) = delete;
  NetState& net;
  std::string peer;
  std::optional<std::uint16_t> port;
};

bool refuses(const tunnel::Verdict& v) { return std::holds_alternative<Refusal>(v); }

std::string name_of(const TunnelContext& ctx) {
  if (!ctx.device) return {};
  return ctx.device->read([](const DeviceInfo& d) { return d.name; });
}

// Relays until both ways have ended, either fails, or the lending is withdrawn; on the socket's
// executor.
asio::awaitable<void> relay(std::shared_ptr<StreamPipe> pipe, std::shared_ptr<tcp::socket> sock,
                            protocol::TunnelRequest request, std::string peer, TunnelContext ctx, std::string name,
                            SharedNet net) {
  Clock& clock = *net->clock;
  const auto ex = co_await asio::this_coro::executor;
  auto [done_tx, done_rx] = kit::Channel<bool>::unbounded();
  kit::TaskSet ways;
  ways.spawn(ex, stream_to_tcp(*pipe, *sock, done_tx));
  ways.spawn(ex, tcp_to_stream(*sock, *pipe, done_tx));
  done_tx = {};
  kit::Interval recheck(clock, clock.now() + kTunnelRecheck, kTunnelRecheck);
  int ended = 0;
  bool clean = false;
  for (;;) {
    auto got = co_await kit::select(done_rx, recheck);
    if (got.index() == 0) {
      const auto& ok = std::get<0>(got);
      if (!ok || !*ok) break;
      if (++ended == 2) {
        clean = true;
        break;
      }
      continue;
    }
    const auto ports = ctx.open_ports ? ctx.open_ports->copy() : std::set<std::uint16_t>{};
    const bool sharing = ctx.share_internet && ctx.share_internet->load();
    if (refuses(tunnel::sharing_allowed(request, sharing, ports, name))) {
      log::info(kTarget, "ended a tunnel from {} to {}:{}: no longer lent", identity::short_id(peer), request.host,
                request.port);
      break;
    }
  }
  if (!clean) pipe->cut();  // ends the pipe's waits, which take no cancellation
  asio::error_code ignored;
  sock->close(ignored);
  ways.abort_all();
  co_await ways.async_join_all();
}

// A strand of the relays' executor when there is one, else the connection's.
asio::any_io_executor socket_executor(const TunnelContext& ctx, asio::any_io_executor own) {
  auto other = ctx.relay_executor ? ctx.relay_executor->copy() : std::nullopt;
  if (other) return asio::make_strand(*other);
  return own;
}

asio::awaitable<void> write_reply(quic::SendStream& tx, const protocol::TunnelReply& reply) {
  const auto text = protocol::write_tunnel_reply(reply);
  (void)co_await write_stream_frame(
      tx, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

asio::awaitable<void> tunnel_task(quic::SendStream tx, quic::RecvStream rx, std::string peer, TunnelContext ctx,
                                  SharedNet net) {
  Clock& clock = *net->clock;
  tx.set_priority(kLowest);
  auto give_up = [&rx] { rx.stop(0); };
  auto reading = read_stream_frame(rx, kTunnelFrameLimit, clock);
  auto frame = co_await within(clock, clock.now() + kTunnelAnswerWait, std::move(reading), std::move(give_up));
  if (!frame) co_return;
  Result<protocol::TunnelRequest> request = Error("");
  if (frame->ok()) {
    const auto& b = frame->value();
    request = protocol::read_tunnel_request(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  } else {
    request = frame->error();
  }
  if (!request.ok()) {
    log::debug(kTarget, "tunnel from {} not opened: {}", identity::short_id(peer), request.error().to_string());
    co_return;
  }
  const std::string name = name_of(ctx);
  const auto ports = ctx.open_ports ? ctx.open_ports->copy() : std::set<std::uint16_t>{};
  const bool sharing = ctx.share_internet && ctx.share_internet->load();
  auto verdict = tunnel::sharing_allowed(request.value(), sharing, ports, name);
  Connected connected = Refusal{};
  if (auto* r = std::get_if<Refusal>(&verdict)) {
    connected = std::move(*r);
  } else {
    const auto& target = std::get<tunnel::Target>(verdict);
    const auto ex = socket_executor(ctx, co_await asio::this_coro::executor);
    if (const auto* i = std::get_if<tunnel::InternetTarget>(&target))
      connected = co_await connect_internet(*i, ex, net);
    else
      connected = co_await connect_local(std::get<tunnel::LocalPort>(target).port, name, ex, net);
  }
  if (auto* r = std::get_if<Refusal>(&connected)) {
    log::debug(kTarget, "tunnel from {} to {}:{} refused: {}", identity::short_id(peer), request.value().host,
               request.value().port, r->reason);
    // (Named: GCC 12 mishandles aggregate temporaries in co_await.)
    const protocol::TunnelReply reply{false, r->reason, r->kind};
    co_await write_reply(tx, reply);
    (void)tx.finish();
    co_return;
  }
  auto sock = std::make_shared<tcp::socket>(std::move(std::get<tcp::socket>(connected)));
  const auto text = protocol::write_tunnel_reply(protocol::TunnelReply{true, "", TunnelFailure::Other});
  auto w = co_await write_stream_frame(
      tx, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!w.ok()) co_return;
  const auto& target = std::get<tunnel::Target>(verdict);
  const auto* local = std::get_if<tunnel::LocalPort>(&target);
  FlowHold hold{*net, peer, local ? std::optional(local->port) : std::nullopt};
  const auto own_ex = co_await asio::this_coro::executor;
  // (Named: GCC 12 mishandles aggregate temporaries in co_await.)
  StreamHalves halves{std::move(tx), std::move(rx)};
  auto pipe = std::make_shared<StreamPipe>(own_ex, std::move(halves));
  const auto sock_ex = sock->get_executor();
  co_await asio::co_spawn(sock_ex, relay(std::move(pipe), std::move(sock), request.value(), peer, ctx, name, net),
                          asio::use_awaitable);
}

}  // namespace sk::net
