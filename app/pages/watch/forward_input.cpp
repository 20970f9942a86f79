#include "app/pages/watch/forward_input.h"

namespace sk::ui::watch {

namespace {

constexpr MouseButton kButtons[5] = {MouseButton::Left, MouseButton::Right, MouseButton::Middle, MouseButton::Back,
                                     MouseButton::Forward};

std::optional<sk::Key> forwarded_key(const std::string& code) {
  static const std::pair<const char*, sk::Key> keys[] = {
      {"ArrowDown", sk::Key::ArrowDown}, {"ArrowLeft", sk::Key::ArrowLeft}, {"ArrowRight", sk::Key::ArrowRight},
      {"ArrowUp", sk::Key::ArrowUp},     {"Escape", sk::Key::Escape},       {"Tab", sk::Key::Tab},
      {"Backspace", sk::Key::Backspace}, {"Enter", sk::Key::Enter},         {"Delete", sk::Key::Delete},
      {"Home", sk::Key::Home},           {"End", sk::Key::End},
  };
  for (const auto& [name, key] : keys)
    if (code == name) return key;
  return std::nullopt;
}

// The local pointer may drive the picture: it is not on the watched computer
// already, no own monitor shows another computer, and the computer takes input.
bool may_drive(const View& v, const std::string& peer, bool can_control) {
  if (const auto* r = std::get_if<mode::Remote>(&v.engine.mode); r && r->target == peer) return false;
  for (const Monitor& m : v.engine.local.monitors)
    if (m.shows) return false;
  return can_control;
}

}  // namespace

std::vector<ipc::Request> forward_input(const View& v, const std::string& watched_peer, const Input& in,
                                        const ForwardFrame& f) {
  std::vector<ipc::Request> out;
  auto stop = [&] {
    out.assign(1, ipc::req::StopDriving{});
    return out;
  };
  if (!may_drive(v, watched_peer, f.can_control)) return stop();
  const Rect& r = f.picture;
  bool inside = !f.pointer_on_frame && in.pointer && f.area_hovered && in.pointer->x >= r.min.x &&
                in.pointer->x <= r.max.x && in.pointer->y >= r.min.y && in.pointer->y <= r.max.y;
  bool dragging = v.watch_dragging;
  if (!in.pointer || r.width() <= 0 || r.height() <= 0 || !f.focused || !(inside || dragging)) return stop();
  const float fx = (in.pointer->x - r.min.x) / r.width();
  const float fy = (in.pointer->y - r.min.y) / r.height();
  out.push_back(ipc::req::WatchPointer{fx, fy, f.full_screen});
  for (std::size_t i = 0; i < 5; ++i) {
    if (in.button_pressed[i]) out.push_back(ipc::req::WatchButton{kButtons[i], true});
    if (in.button_released[i]) out.push_back(ipc::req::WatchButton{kButtons[i], false});
  }
  // The toolkit's wheel is in lines already; sideways is sent the other way round.
  const float dx = -in.scroll.x, dy = in.scroll.y;
  if (dx != 0 || dy != 0) out.push_back(ipc::req::WatchWheel{dx, dy});
  for (const Input::Typed& t : in.typed) {
    if (t.code.empty()) {
      if (!t.text.empty()) out.push_back(ipc::req::WatchText{t.text});
      continue;
    }
    auto key = forwarded_key(t.code);
    if (!key || (f.full_screen && *key == sk::Key::Escape)) continue;
    out.push_back(ipc::req::WatchKey{*key, t.down});
  }
  return out;
}

}  // namespace sk::ui::watch
