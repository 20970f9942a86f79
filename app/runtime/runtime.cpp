#include "app/runtime/runtime.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/config/document_json.h"
#include "core/config/files.h"

namespace sk::runtime {

namespace {
ui::Facts read_facts(Platform* p) {
  ui::Facts f;
  if (!p) return f;
  f.os = p->os();
  f.elevated = p->is_elevated();
  f.permission_help = p->permission_text();
  return f;
}
}  // namespace

Runtime::Runtime(Config c, PlatformPtr p, bool w)
    : platform(std::move(p)), windowed(w), facts(read_facts(platform.get())), config(std::move(c)) {}

RuntimePtr new_runtime(Config config, PlatformPtr platform, bool windowed) {
  return std::make_shared<Runtime>(std::move(config), std::move(platform), windowed);
}

void mark_view_changed(Runtime& rt) {
  if (rt.view_changed.exchange(true)) return;
  std::lock_guard lock(rt.waker_mu);
  if (rt.window_waker) rt.window_waker();
}

void note_change(Runtime& rt) {
  rt.change_counter.fetch_add(1);
  mark_view_changed(rt);
}

bool clear_view_changed(Runtime& rt) { return rt.view_changed.exchange(false); }

void set_window_waker(Runtime& rt, std::function<void()> waker) {
  std::function<void()> old;
  {
    std::lock_guard lock(rt.waker_mu);
    old = std::exchange(rt.window_waker, std::move(waker));
  }
}

namespace {

// Takes every top-level setting in which `edited` differs from `base` into `into`.
bool take_changed_settings(Config& into, const Config& base, const Config& edited) {
  bool changed = false;
  for (const auto& f : json_record(static_cast<const Config*>(nullptr)).fields()) {
    std::string a, b;
    json::Writer wa(a), wb(b);
    f.write(wa, base);
    f.write(wb, edited);
    if (a == b) continue;
    f.assign(into, edited);
    changed = true;
  }
  return changed;
}

}  // namespace

void apply_request(Runtime& rt, ipc::Request request) {
  using namespace ipc::req;
  if (auto* lp = std::get_if<LivePointer>(&request)) {
    if (rt.live_pointer.exchange(lp->value) != lp->value) note_change(rt);
    return;
  }
  if (std::holds_alternative<StartRecording>(request)) {
    if (!rt.recording.exchange(true)) note_change(rt);
    return;
  }
  if (std::holds_alternative<CancelRecording>(request)) {
    if (rt.recording.exchange(false)) note_change(rt);
    return;
  }
  if (std::holds_alternative<ClearRecorded>(request)) return;
  if (auto* sc = std::get_if<SetConfig>(&request)) {
    bool changed;
    {
      std::lock_guard lock(rt.config_mu);
      changed = take_changed_settings(rt.config, *sc->base, *sc->config);
    }
    if (changed) note_change(rt);
    return;
  }
  log::debug(kTarget, "a window's {} is not carried out yet", ipc::request_name(request));
}

void offer_video_frame(Runtime& rt, VideoFramePtr frame) {
  std::lock_guard lock(rt.window_channels_mu);
  std::erase_if(rt.window_channels, [&](const kit::Sender<VideoFramePtr>& tx) {
    return tx.try_send(frame).closed();
  });
}

std::optional<Chord> take_recorded_chord(Runtime& rt) {
  std::lock_guard lock(rt.recorded_mu);
  return std::exchange(rt.recorded, std::nullopt);
}

std::shared_ptr<const std::string> lookup_note_icon(Runtime& rt, const std::string& name) {
  std::lock_guard lock(rt.icons_mu);
  auto it = rt.note_icons.find(name);
  return it == rt.note_icons.end() ? nullptr : it->second;
}

bool is_recording(Runtime& rt) { return rt.recording.load(); }

void update_takes_screen(Runtime&) {}

void drop_watch_guard(Runtime& rt) {
  rt.pipe_windows.fetch_sub(1);
  update_takes_screen(rt);
}

void shutdown(Runtime& rt) {
  std::call_once(rt.shutdown_once, [&] { rt.shut_down.store(true); });
}

std::vector<std::string> current_exe_path() {
  std::vector<std::string> out;
  auto cmdline = fsutil::read_file("/proc/self/cmdline");
  if (!cmdline.ok()) return out;
  std::string_view rest = cmdline.bytes;
  bool first = true;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view arg = rest.substr(0, end);
    if (!first) out.emplace_back(arg);
    first = false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

std::vector<std::string> relaunch_arguments() {
  auto args = current_exe_path();
  if (std::find(args.begin(), args.end(), "--replacing") == args.end()) args.push_back("--replacing");
  return args;
}

}  // namespace sk::runtime
