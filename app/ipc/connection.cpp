// One window's connection on the core's side: the hellos, the reader of its
// requests with the jobs it queues, and the writer of its views.

#include <array>
#include <set>
#include <optional>

#include "app/ipc/frame.h"
#include "app/ipc/hello.h"
#include "app/ipc/request.h"
#include "app/ipc/server.h"
#include "core/base/log.h"
#include "core/kit/semaphore.h"
#include "core/kit/task.h"
#include "core/kit/time.h"

namespace sk::ipc {

namespace {

constexpr char kView = static_cast<char>(KindMessage);

struct Connection {
  explicit Connection(transport::Socket s) : socket(std::move(s)) {}
  transport::Socket socket;
  kit::AsyncMutex write_mu;  // one whole frame at a time
  std::optional<Error> write_error;  // what ended the writing side, if anything
  std::uint64_t number = 0;

  // A write failed: the window is deaf, so the whole connection ends.
  void end_by_writer(Error e) {
    if (!write_error) write_error = std::move(e);
    transport::end_both_ways(socket);
  }
};

void live_pointer_job(const std::shared_ptr<PipeService>& s, std::uint64_t window, bool wish) {
  bool any;
  {
    std::lock_guard lock(s->live_mu);
    if (wish)
      s->live_pointer.insert(window);
    else
      s->live_pointer.erase(window);
    any = !s->live_pointer.empty();
  }
  runtime::apply_request(*s->rt, req::LivePointer{any});
}

// Queues the window-gone job when the reader ends, whichever way.
struct WindowGuard {
  std::shared_ptr<PipeService> service;
  kit::Sender<Job> apply;
  std::uint64_t window;
  ~WindowGuard() {
    apply.send([s = service, w = window] {
      std::uint64_t mine = w;
      if (s->recording_window.compare_exchange_strong(mine, 0) && runtime::is_recording(*s->rt))
        runtime::apply_request(*s->rt, req::CancelRecording{});
      live_pointer_job(s, w, false);
    });
  }
};

asio::awaitable<void> serve_window_writer(std::shared_ptr<Connection> c, std::shared_ptr<PipeService> s,
                                          kit::WatchReceiver<std::monostate> signal) {
  std::string last;
  std::string text;
  std::set<std::string> icons_sent;
  for (;;) {
    // Cleared before the snapshot, so that any later change calls the waker again.
    runtime::clear_view_changed(*s->rt);
    ui::View v = s->build_view(*s->rt);
    v.engine.recorded.reset();
    if (s->recording_window.load() == c->number) v.engine.recorded = runtime::take_recorded_chord(*s->rt);

    // The icons the notes name go before the view that names them, once each.
    std::set<std::string> named;
    for (const auto& note : v.status.notes)
      if (note.icon) named.insert(*note.icon);
    for (const auto& name : named) {
      if (icons_sent.count(name)) continue;
      auto icon = runtime::lookup_note_icon(*s->rt, name);
      if (!icon) continue;  // tried again with the next snapshot
      std::string message;
      message.reserve(name.size() + 2 + icon->size());
      message += static_cast<char>(KindIcon);
      message += name;
      message += '\n';
      message += *icon;
      auto lock = co_await c->write_mu.lock();
      Pieces pieces{message};
      auto st = co_await write_ipc_frame(c->socket, std::move(pieces));
      if (!st) {
        c->end_by_writer(std::move(st).error());
        co_return;
      }
      icons_sent.insert(name);
    }
    std::erase_if(icons_sent, [&](const std::string& n) { return !named.count(n); });

    text.clear();
    text.reserve(128);
    ui::serialize_view(v, text);
    if (text != last) {
      auto lock = co_await c->write_mu.lock();
      Pieces pieces{std::string_view(&kView, 1), text};
      auto st = co_await write_ipc_frame(c->socket, std::move(pieces));
      if (!st) {
        c->end_by_writer(std::move(st).error());
        co_return;
      }
      last.swap(text);
    }
    if (!co_await signal.async_changed()) co_return;
    if (s->writer_pause.count() > 0) co_await kit::sleep_for(system_clock(), s->writer_pause);
  }
}

// Passes the watched screen's pictures on as they come, never waiting for a view.
asio::awaitable<void> forward_window_messages(std::shared_ptr<Connection> c,
                                              kit::Receiver<runtime::VideoFramePtr> frames) {
  while (auto f = co_await frames.async_recv()) {
    std::array<unsigned char, 22> head{};
    head[0] = KindVideo;
    auto put = [&](std::size_t at, std::uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) head[at + i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
    };
    put(1, (*f)->stream, 8);
    put(9, (*f)->frame, 8);
    put(17, (*f)->value, 4);
    head[21] = (*f)->flag;
    auto lock = co_await c->write_mu.lock();
    Pieces pieces{std::string_view(reinterpret_cast<const char*>(head.data()), head.size()), std::string_view(reinterpret_cast<const char*>((*f)->picture.data()), (*f)->picture.size())};
    auto st = co_await write_ipc_frame(c->socket, std::move(pieces));
    if (!st) {
      c->end_by_writer(std::move(st).error());
      co_return;
    }
  }
}

// Reads the window's frames until its socket ends: success when it ended
// between frames, else the read error.
asio::awaitable<Status> read_window_requests(std::shared_ptr<Connection> c, std::shared_ptr<PipeService> s,
                                             kit::WatchReceiver<std::monostate> signal) {
  auto ex = co_await asio::this_coro::executor;
  c->number = s->window_counter.fetch_add(1) + 1;
  WindowGuard guard{s, s->apply, c->number};
  kit::Task writer = kit::spawn(ex, serve_window_writer(c, s, std::move(signal)));
  auto [video_tx, video_rx] = kit::Channel<runtime::VideoFramePtr>::bounded(runtime::kWindowVideoQueue);
  runtime::add_window_channel(*s->rt, std::move(video_tx));
  kit::Task forwarder = kit::spawn(ex, forward_window_messages(c, std::move(video_rx)));
  Status result;
  for (;;) {
    auto frame = co_await read_ipc_frame(c->socket);
    if (!frame) {
      result = std::move(frame).error();
      break;
    }
    if (!frame->has_value()) break;
    const std::string& payload = **frame;
    if (payload.empty() || static_cast<unsigned char>(payload[0]) != KindMessage) {
      log::warn(kTarget, "a window sent a message of a kind this build does not know");
      continue;
    }
    auto request = read_request(std::string_view(payload).substr(1));
    if (!request) {
      log::warn(kTarget, "a window sent something unreadable: {}", request.error());
      continue;
    }
    if (auto* lp = std::get_if<req::LivePointer>(&*request)) {
      s->apply.send([s, w = c->number, wish = lp->value] { live_pointer_job(s, w, wish); });
      continue;
    }
    if (std::holds_alternative<req::StartRecording>(*request)) s->recording_window.exchange(c->number);
    s->apply.send([rt = s->rt, r = std::move(*request)]() mutable { runtime::apply_request(*rt, std::move(r)); });
  }
  writer.abort();
  forwarder.abort();
  co_return result;
}

}  // namespace

asio::awaitable<void> serve_window_connection(transport::Socket socket, std::shared_ptr<PipeService> s) {
  auto c = std::make_shared<Connection>(std::move(socket));
  // Subscribed now, so that a change from here on wakes this window's writer.
  auto signal = s->view_signal.subscribe();
  std::optional<Error> ended;
  bool attached = false;
  Pieces hello_pieces{own_hello_text()};
  if (auto st = co_await write_ipc_frame(c->socket, std::move(hello_pieces)); !st) {
    ended = std::move(st).error();
  } else if (auto hello = co_await read_ipc_frame(c->socket); !hello) {
    ended = std::move(hello).error();
  } else if (hello->has_value()) {
    if (auto mismatch = check_hello(**hello)) {
      ended = Error(fmt::format("a window of another build ({}); not serving it", debug_text(*mismatch)));
    } else {
      s->rt->pipe_windows.fetch_add(1);
      runtime::update_takes_screen(*s->rt);
      attached = true;
      auto st = co_await read_window_requests(c, s, std::move(signal));
      if (c->write_error)
        ended = *c->write_error;
      else if (!st)
        ended = std::move(st).error();
    }
  }
  if (attached) runtime::drop_watch_guard(*s->rt);
  std::error_code ec;
  c->socket.close(ec);
  if (ended)
    log::info(kTarget, "that window's connection ended: {}", *ended);
  else
    log::info(kTarget, "that window disconnected");
}

}  // namespace sk::ipc
