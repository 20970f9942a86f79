#include "app/window/items_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/json/writer.h"

namespace sk::window {

namespace {
constexpr std::string_view kTarget = "skerrivale::ui";

std::string hex(ui::Color c) { return fmt::format("#{:02X}{:02X}{:02X}", int(c.r), int(c.g), int(c.b)); }
}  // namespace

std::optional<ItemsFile> ItemsFile::from_env(std::string_view window) {
  const char* path = std::getenv("SKERRIVALE_ITEMS");
  if (!path || !*path) return std::nullopt;
  std::string own = path;
  if (!window.empty()) own.append(".").append(window);
  return ItemsFile(std::move(own));
}

// The window's inside on the screen and each item's rectangle in window pixels.
void ItemsFile::write(gui::Frame& f) {
  if (!f.items) return;
  const float ppp = f.pixels_per_point;
  std::string line;
  json::Writer w(line);
  w.begin_object();
  w.key("window");
  w.begin_object();
  w.key("x");
  w.f32(f.screen_origin.x);
  w.key("y");
  w.f32(f.screen_origin.y);
  w.key("pixels_per_point");
  w.f32(ppp);
  w.key("width");
  w.f32(f.inner_size.x * ppp);
  w.key("height");
  w.f32(f.inner_size.y * ppp);
  w.key("background");
  w.string(hex(f.background));
  if (f.backgrounds) {
    w.key("backgrounds");
    w.begin_array();
    for (ui::Color c : *f.backgrounds) w.string(hex(c));
    w.end_array();
  }
  w.end_object();
  w.key("items");
  w.begin_array();
  for (const ui::ItemRecord& it : *f.items) {
    w.begin_object();
    w.key("text");
    w.string(it.text);
    w.key("kind");
    w.string(ui::item_kind_name(it.kind));
    w.key("rect");
    w.begin_array();
    for (float v : {it.rect.min.x, it.rect.min.y, it.rect.max.x, it.rect.max.y}) w.f32(v * ppp);
    w.end_array();
    w.key("enabled");
    w.boolean(it.enabled);
    w.key("selected");
    w.boolean(it.selected);
    if (!it.hover_text.empty()) {
      w.key("hover");
      w.string(it.hover_text);
    }
    if (it.opens_menu) {
      w.key("menu");
      w.boolean(true);
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  if (line == written_) return;
  const std::string temp = path_ + ".new";
  {
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << line << '\n';
    if (!out.flush()) {
      log::warn(kTarget, "SKERRIVALE_ITEMS: cannot write {}: {}", temp, std::strerror(errno));
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path_, ec);
  if (ec) {
    log::warn(kTarget, "SKERRIVALE_ITEMS: cannot replace {}: {}", path_, ec.message());
    return;
  }
  written_ = std::move(line);
}

}  // namespace sk::window
