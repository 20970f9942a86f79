#include "platform/windows/shell/window_list.h"

#include <algorithm>

#include "platform/windows/base/win32_values.h"

namespace sk::windows::window_list {

bool skip_window(const WindowFacts& w) {
  if (!w.visible || w.owned) return true;
  if (!(w.ex_style & win32::kWsExAppWindow) && (w.ex_style & (win32::kWsExToolWindow | win32::kWsExNoActivate))) {
    return true;
  }
  return w.cloaked || w.title_length <= 0;
}

bool is_frame_host(std::string_view path) {
  constexpr std::string_view kTail = "\\applicationframehost.exe";
  if (path.size() < kTail.size()) return false;
  const std::string_view tail = path.substr(path.size() - kTail.size());
  return std::equal(tail.begin(), tail.end(), kTail.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

EntryNames entry_names(std::string_view path, std::string_view description, std::string_view title) {
  if (is_frame_host(path)) return {std::string(title), ""};
  const auto trimmed = [](std::string_view t) {
    const auto first = t.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return std::string_view();
    return t.substr(first, t.find_last_not_of(" \t\r\n\v\f") - first + 1);
  };
  std::string_view app = trimmed(description);
  if (app.empty()) {
    const std::size_t cut = path.find_last_of("\\/");
    app = cut == std::string_view::npos ? path : path.substr(cut + 1);
    const std::size_t dot = app.rfind('.');
    if (dot != std::string_view::npos && dot > 0) app = app.substr(0, dot);
  }
  return {std::string(app), std::string(title)};
}

std::vector<std::uint8_t> straight_rgba_of_drawn(std::span<const std::uint8_t> bgra) {
  std::vector<std::uint8_t> px(bgra.begin(), bgra.end());
  const std::size_t n = px.size() / 4;
  bool any_alpha = false;
  for (std::size_t i = 0; i < n; ++i) any_alpha = any_alpha || px[i * 4 + 3] != 0;
  if (!any_alpha) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* p = &px[i * 4];
      if (p[0] || p[1] || p[2]) p[3] = 255;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = &px[i * 4];
    const unsigned a = p[3];
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    const auto straight = [a](unsigned c) { return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
    const std::uint8_t b = straight(p[0]), g = straight(p[1]), r = straight(p[2]);
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  return px;
}

}  // namespace sk::windows::window_list
