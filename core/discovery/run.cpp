/*
 * Announces this computer at intervals and passes on the other computers it hears, all from one
 * loop. A separate reader task receives datagrams and hands them over through a one-slot channel;
 * the loop waits for whichever comes first of the next announcement, a datagram or a change of the
 * slow flag. A closed discovery channel ends a run normally, while a socket failure ends it with
 * an error. The outer task turns such an error into a warning and a new run with a new socket.
 */
#include "core/discovery/run.h"

#include <array>
#include <cstring>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/cable/phones.h"
#include "core/discovery/discovery.h"
#include "core/kit/select.h"
#include "core/kit/task.h"
#include "core/kit/time.h"

namespace sk::discovery {

namespace {

constexpr std::string_view kLog = "skerrivale_core::discovery";
constexpr Duration kFast = std::chrono::milliseconds(1500);
constexpr Duration kSlow = std::chrono::seconds(15);
// Checked only when an announcement is due. At one every 1.5 s the refresh therefore falls on the
// first announcement at least 5 s after the last refresh, about 6 s; in slow mode each
// announcement refreshes.
constexpr Duration kRefreshEvery = std::chrono::seconds(5);

// bytes has room for the largest accepted datagram; only the first len bytes are valid.
struct Datagram {
  std::array<std::uint8_t, kMaxDatagram> bytes{};
  std::size_t len = 0;
  asio::ip::udp::endpoint from;
};

// Reads one datagram at a time and waits until the loop has taken it, so a loop
// stalled on a full discovery channel reads nothing more.
asio::awaitable<void> read_datagrams(std::shared_ptr<asio::ip::udp::socket> sock,
                                     kit::Sender<std::shared_ptr<Datagram>> out) {
  auto buf = std::make_shared<Datagram>();
  for (;;) {
    asio::error_code ec;
    co_await sock->async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    // An error here includes the cancel from StopReader. Returning drops the sender, which the
    // loop sees as an empty receive.
    if (ec) co_return;
    auto n = receive_datagram(sock->native_handle(), buf->bytes, buf->from);
    if (!n) continue;  // failed or cut short: dropped
    buf->len = *n;
    if (!(co_await out.async_send(buf)).sent()) co_return;
    // A fresh buffer once the loop holds the last: it may still be reading that one while
    // the next datagram arrives.
    buf = std::make_shared<Datagram>();
  }
}

// A target that fails is logged and passed over, so one dead interface does not keep the
// announcement from the others.
void announce(asio::ip::udp::socket::native_handle_type fd, const std::string& bytes,
              const std::vector<asio::ip::udp::endpoint>& targets) {
  for (const auto& t : targets) {
    if (auto failed = send_datagram(fd, bytes, t))
      log::debug(kLog, "discovery broadcast to {}:{} failed: {}", t.address().to_string(), t.port(), *failed);
  }
}

}  // namespace

// Listing interfaces can block, so it runs off the coroutine's executor. If it fails, the previous
// targets stay in use. The caller must keep targets alive until this has finished.
asio::awaitable<void> refresh_targets(std::vector<asio::ip::udp::endpoint>& targets) {
  auto listed = co_await kit::run_blocking([] { return list_interfaces(); });
  if (!listed) co_return;
  // Comes before the comparison below, since the cable links can change while the broadcast
  // addresses stay the same.
  cable::watch_cables(cable_links(*listed));
  auto fresh = broadcast_addresses(local_networks(*listed));
  if (fresh == targets) co_return;
  if (log::enabled(log::Level::Info, kLog)) {
    std::string text;
    for (const auto& t : fresh) {
      if (!text.empty()) text += ", ";
      text += t.address().to_string();
    }
    log::info(kLog, "announcing on {}", text);
  }
  targets = std::move(fresh);
}

// Holds in by reference across suspensions, so the caller must keep it alive until the run ends.
// The id is read once per run, but name and version are read for each announcement, so a rename
// shows in the next one.
asio::awaitable<Status> run_discovery(RunInputs& in) {
  const auto ex = co_await asio::this_coro::executor;
  auto bound = bind_discovery_socket(ex);
  if (!bound) co_return std::move(bound).error();
  auto sock = std::make_shared<asio::ip::udp::socket>(std::move(*bound));
  const std::string own_id = in.device->read([](const DeviceInfo& d) { return d.id; });
  Clock& clock = *in.clock;

  std::vector<asio::ip::udp::endpoint> targets;
  auto refresh = [&]() -> asio::awaitable<void> {
    if (in.fixed_targets.empty()) co_await refresh_targets(targets);
    else targets = in.fixed_targets;
  };
  co_await refresh();
  Instant last_refresh = clock.now();
  // Already due, so the first announcement goes out at once.
  Instant next = last_refresh;

  auto [dtx, drx] = kit::Channel<std::shared_ptr<Datagram>>::bounded(1);
  kit::Task reader = kit::spawn(ex, read_datagrams(sock, std::move(dtx)));
  // Stops the reader on each way out of the run. Being declared after the reader and the socket,
  // it is destroyed before them; the cancel wakes a pending wait.
  struct StopReader {
    kit::Task& t;
    std::shared_ptr<asio::ip::udp::socket> s;
    ~StopReader() {
      t.abort();
      asio::error_code ec;
      s->cancel(ec);
    }
  } stop{reader, sock};

  bool following = in.slow.has_value();
  // Evaluated anew at each announcement, so it follows the flag's current value.
  auto interval = [&] { return following && in.slow->borrow() ? kSlow : kFast; };

  for (;;) {
    kit::Deadline due(clock, next);
    std::optional<std::shared_ptr<Datagram>> heard;
    bool announce_now = false;
    if (following) {
      // The index tells what woke the loop: 0 the deadline, 1 a datagram, 2 the flag. When slow
      // mode is switched off, next moves to now, so a wait of up to 15 s is cut short; switching
      // it on leaves the pending announcement where it was.
      auto ev = co_await kit::select(due, drx, *in.slow);
      if (ev.index() == 0) announce_now = true;
      else if (ev.index() == 1) heard = std::move(std::get<1>(ev));
      else if (!std::get<2>(ev)) following = false;  // nobody can change it any more
      else if (!in.slow->borrow()) next = clock.now();
      // Starts over so that the deadline is rebuilt from the possibly changed next.
      if (ev.index() == 2) continue;
    } else {
      auto ev = co_await kit::select(due, drx);
      if (ev.index() == 0) announce_now = true;
      else heard = std::move(std::get<1>(ev));
    }

    if (announce_now) {
      // Set first, so a slow refresh or send does not push the next ones back.
      next = clock.now() + interval();
      // The task group is gone: stop announcing a closed endpoint.
      if (in.discovered.is_closed()) co_return Status{};
      if (clock.now() - last_refresh >= kRefreshEvery) {
        co_await refresh();
        last_refresh = clock.now();
      }
      const std::string bytes = in.device->read(
          [&](const DeviceInfo& d) { return write_announcement(own_id, d.name, in.port, d.app_version); });
      announce(sock->native_handle(), bytes, targets);
      continue;
    }

    if (!heard) co_return Error("discovery receiver stopped");  // the reader ended on a socket error
    const Datagram& dg = **heard;
    auto found = read_announcement(std::span(dg.bytes.data(), dg.len), dg.from, own_id);
    if (!found) continue;
    // Waits while the channel is full, which delays announcements too; a failed send means that
    // nobody listens any more.
    if (!(co_await in.discovered.async_send(std::move(*found))).sent()) co_return Status{};
  }
}

}  // namespace sk::discovery

namespace sk::net {

// The inputs are taken by value and live in this frame, so they last through all retries.
asio::awaitable<void> lan_discovery_task(discovery::RunInputs in) {
  for (;;) {
    Status st = co_await discovery::run_discovery(in);
    // A true Status is a normal end, so there is nothing to retry.
    if (st) co_return;
    log::warn("skerrivale_core::net", "discovery stopped: {}; retrying", st.error().to_string());
    co_await kit::sleep_for(*in.clock, std::chrono::seconds(5));
  }
}

}  // namespace sk::net
