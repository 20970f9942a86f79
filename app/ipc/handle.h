#pragma once
// The window's only link to the core. In process it applies requests on the
// window's thread and rebuilds its View when the core's counter moved; over the
// pipe it queues requests for the writer task and holds what the client stored.
// The window code cannot tell the two kinds apart.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/ipc/decoder_feed.h"
#include "app/ipc/hello.h"
#include "app/ipc/request.h"
#include "core/config/keys/hotkey.h"
#include "core/kit/channel.h"
#include "core/view/view.h"

namespace sk::kit {
class Runtime;
}

namespace sk::runtime {
struct Runtime;
using RuntimePtr = std::shared_ptr<Runtime>;
}  // namespace sk::runtime

namespace sk::core {

inline constexpr const char* kTarget = "skerrivale::core";

// Why the link is over: it is not (none), the core went, or it is another build.
struct Gone {
  bool operator==(const Gone&) const = default;
};
using LinkEnd = std::variant<std::monostate, Gone, ipc::HelloMismatch>;

struct CoreHandle {
  // In process: the core itself. Null for the pipe kind.
  runtime::RuntimePtr rt;

  // Pipe: the queue the request writer drains, and the client's own runtime.
  std::optional<kit::Sender<ipc::Request>> requests;
  std::shared_ptr<kit::Runtime> client;
  std::shared_ptr<DecoderFeed> decoder_feed;  // pipe only

  std::mutex view_mu;
  std::shared_ptr<const ui::View> view;  // guarded by view_mu; never changed once published
  std::atomic<bool> has_view{false};
  std::atomic<std::uint64_t> seen_change{0};
  std::atomic<bool> refresh_wanted{true};

  std::mutex link_mu;
  LinkEnd link_end;  // guarded by link_mu

  // The wake slot, shared so that the core's waker can outlive a handle.
  struct WakeSlot {
    std::mutex mu;
    std::function<void()> callback;  // guarded by mu
  };
  std::shared_ptr<WakeSlot> waker = std::make_shared<WakeSlot>();

  std::mutex recorded_mu;
  std::optional<Chord> recorded;  // guarded by recorded_mu

  std::mutex icons_mu;
  std::map<std::string, std::shared_ptr<const std::string>> icons;  // guarded by icons_mu

  std::atomic<bool> live_pointer_sent{false};
  std::mutex sent_mu;
  std::optional<std::optional<ipc::ViewRect>> monitor_sent;  // guarded by sent_mu; none: never sent
  std::optional<bool> bare_sent;                             // guarded by sent_mu
};

using CoreHandlePtr = std::shared_ptr<CoreHandle>;

// A fresh View as a handle holds it before the core has said anything.
ui::View initial_view();

// The in-process kind, already holding the core's state.
CoreHandlePtr new_local_core_handle(runtime::RuntimePtr rt);
// The pipe kind, before its client has stored anything.
CoreHandlePtr new_pipe_core_handle(kit::Sender<ipc::Request> requests);

// Hands the request to the core: applied at once in process, queued over the pipe.
void send_request(CoreHandle& h, ipc::Request request);
// In process: rebuilds the view when the core's counter moved or a refresh is wanted.
void refresh_view(CoreHandle& h);
std::shared_ptr<const ui::View> latest_view(CoreHandle& h);
// Replaces the current view (the pipe client, and a window showing its own edit).
void publish_view(CoreHandle& h, std::shared_ptr<const ui::View> view);
LinkEnd read_link_end(CoreHandle& h);
// The core went or refused this build; the window keeps the last view.
void end_link(CoreHandle& h, LinkEnd end);

// Registers the window's wake-up: the core's waker in process, the slot over the pipe.
void set_waker(CoreHandle& h, std::function<void()> callback);
void wake_window(CoreHandle::WakeSlot& slot);

// Sends SetViewBare / SetViewMonitor only when the value differs from the last sent.
void send_watch_request(CoreHandle& h, bool bare);
void send_watch_request_queued(CoreHandle& h, std::optional<ipc::ViewRect> rect);
// Swaps the live-pointer wish in and sends it when it changed.
void send_live_pointer(CoreHandle& h, bool on);
// Stops a chord recording and forgets the chord held for the window.
void cancel_recording(CoreHandle& h);
void send_menu_request(CoreHandle& h, const std::string& id);
// Pipe: the window's decoder, which from now on follows every View's watched
// screen, the latest one first.
void set_window_decoder(CoreHandle& h, std::function<void(DecoderFeed&, const std::optional<ui::Watching>&)> watch);

}  // namespace sk::core
