#include "app/ipc/client.h"

#include <set>

#include "app/ipc/frame.h"
#include "app/ipc/hello.h"
#include "app/ipc/request.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/kit/oneshot.h"
#include "core/kit/task.h"

namespace sk::ipc {

namespace {

constexpr const char* kTarget = "skerrivale::ipc";

using Weak = std::weak_ptr<core::CoreHandle>;

void end(const Weak& weak, core::LinkEnd why) {
  if (auto h = weak.lock()) core::end_link(*h, std::move(why));
}

void install_view(core::CoreHandle& h, ui::View v) {
  {
    std::lock_guard lock(h.recorded_mu);
    if (v.engine.recorded) h.recorded = v.engine.recorded;
    v.engine.recorded = h.recorded;
  }
  // The window decoder follows the watched screen; the dropped count is the buffer's.
  // The view goes out under watch_mu, so a decoder set meanwhile sees this one.
  std::unique_lock<std::mutex> watching;
  if (h.decoder_feed) {
    watching = std::unique_lock(h.decoder_feed->watch_mu);
    if (h.decoder_feed->watch) h.decoder_feed->watch(*h.decoder_feed, v.status.watching);
    if (v.status.watching) {
      std::lock_guard lock(h.decoder_feed->mu);
      v.status.watching->dropped += h.decoder_feed->receiver.dropped;
    }
  }
  std::set<std::string> named;
  for (const auto& note : v.status.notes)
    if (note.icon) named.insert(*note.icon);
  {
    std::lock_guard lock(h.icons_mu);
    std::erase_if(h.icons, [&](const auto& kv) { return !named.count(kv.first); });
  }
  core::publish_view(h, std::make_shared<const ui::View>(std::move(v)));
  h.has_view = true;
  core::wake_window(*h.waker);
}

asio::awaitable<void> run_window_client(std::shared_ptr<transport::Socket> sock, Weak weak,
                                        kit::OneshotSender<bool> hello_ok) {
  auto hello = co_await read_ipc_frame(*sock);
  if (!hello) {
    log::error(kTarget, "lost the core before its hello: {}", hello.error());
    end(weak, core::Gone{});
    co_return;
  }
  if (!hello->has_value()) {
    log::error(kTarget, "the core closed the socket before saying hello");
    end(weak, core::Gone{});
    co_return;
  }
  if (auto mismatch = check_hello(**hello)) {
    log::error(kTarget, "the core is another build of Skerrivale ({}); not drawing it", debug_text(*mismatch));
    end(weak, *mismatch);
    co_return;
  }
  hello_ok.send(true);
  for (;;) {
    auto frame = co_await read_ipc_frame(*sock);
    if (!frame) {
      log::error(kTarget, "lost the core: {}", frame.error());
      break;
    }
    if (!frame->has_value()) break;
    std::string_view payload = **frame;
    int kind = payload.empty() ? -1 : static_cast<unsigned char>(payload[0]);
    if (kind == KindMessage) {
      auto view = ui::parse_view(payload.substr(1));
      if (!view) {
        log::warn(kTarget, "the core sent a view this build cannot read: {}", view.error());
        continue;
      }
      auto h = weak.lock();
      if (!h) co_return;
      install_view(*h, std::move(*view));
    } else if (kind == KindVideo) {
      auto head = core::read_video_header(payload);
      if (!head) {
        log::warn(kTarget, "the core sent a frame this build cannot read: {}",
                  Error("a frame of video too short for its header"));
        continue;
      }
      auto h = weak.lock();
      if (!h) co_return;
      if (core::route_video_frame(*h->decoder_feed, *head, payload.substr(core::kVideoHeader)) && h->requests)
        (void)h->requests->send(req::Keyframe{head->stream});
    } else if (kind == KindIcon) {
      auto lf = payload.find('\n', 1);
      if (lf == std::string_view::npos || !text::is_valid_utf8(payload.substr(1, lf - 1))) {
        log::warn(kTarget, "the core sent an icon with no name");
        continue;
      }
      auto h = weak.lock();
      if (!h) co_return;
      auto bytes = std::make_shared<const std::string>(payload.substr(lf + 1));
      std::lock_guard lock(h->icons_mu);
      h->icons[std::string(payload.substr(1, lf - 1))] = std::move(bytes);
    } else {
      log::warn(kTarget, "the core sent a message of a kind this build does not know");
    }
  }
  log::warn(kTarget, "the core has gone; this window is showing what it last said");
  end(weak, core::Gone{});
}

// The window's requests, in order, once the core's hello has matched.
asio::awaitable<void> write_requests(kit::Receiver<Request> requests, std::shared_ptr<transport::Socket> sock,
                                     kit::OneshotReceiver<bool> go) {
  if (!co_await go.async_recv()) co_return;
  static constexpr char kRequest = static_cast<char>(KindMessage);
  while (auto request = co_await requests.async_recv()) {
    auto text = write_request(*request);
    if (!text) continue;
    Pieces pieces{std::string_view(&kRequest, 1), *text};
    auto st = co_await write_ipc_frame(*sock, std::move(pieces));
    if (!st) {
      log::error(kTarget, "could not reach the core: {}", st.error());
      // The core may still be talking; shutting the socket ends the link as gone.
      transport::end_both_ways(*sock);
      co_return;
    }
  }
}

}  // namespace

Result<core::CoreHandlePtr> connect_core_client(const std::string& name, PlatformPtr platform) {
  auto rt = kit::Runtime::start("skerrivale-core-client", 1);
  if (!rt) return std::move(rt).error();
  std::shared_ptr<kit::Runtime> client(std::move(*rt));
  auto socket = transport::connect_core_socket(client->executor(), name);
  if (!socket) return std::move(socket).error();
  auto sock = std::make_shared<transport::Socket>(std::move(*socket));
  log::info(kTarget, "drawing the core on {}", name);
  Status wrote;
  client->block_on([](transport::Socket& s, Status& out) -> asio::awaitable<void> {
    Pieces pieces{own_hello_text()};
    out = co_await write_ipc_frame(s, std::move(pieces));
  }(*sock, wrote));
  if (!wrote) return std::move(wrote).error();
  auto [tx, rx] = kit::Channel<Request>::unbounded();
  auto handle = core::new_pipe_core_handle(std::move(tx));
  handle->client = client;
  handle->decoder_feed = std::make_shared<core::DecoderFeed>();
  handle->decoder_feed->requests = handle->requests;
  handle->decoder_feed->repaint = [slot = handle->waker] { core::wake_window(*slot); };
  auto [go_tx, go_rx] = kit::Oneshot<bool>::make();
  kit::spawn(client->executor(), run_window_client(sock, handle, std::move(go_tx)));
  kit::spawn(client->executor(), write_requests(std::move(rx), sock, std::move(go_rx)));
  (void)platform;
  return handle;
}

}  // namespace sk::ipc
