#include "app/window/demo_rows.h"

#include <cstdlib>
#include <string>

#include "app/pages/settings/small_blocks.h"
#include "app/ui/texts.h"
#include "core/base/log.h"
#include "core/json/value.h"

namespace sk::ui {

namespace {

using O = json::Value::Object;
using A = json::Value::Array;

std::string id_of(const char* pair) {
  std::string id;
  for (int i = 0; i < 32; ++i) id += pair;
  return id;
}

json::Value monitor(std::uint32_t w, std::uint32_t h) { return json::to_value(demo_monitors_json(w, h)); }

}  // namespace

json::Value demo_rows_tree(std::uint64_t now) {
  const std::string a = id_of("a1"), b = id_of("b2"), c = id_of("c3"), d = id_of("d4"), e = id_of("e5");
  A rows;
  rows.push_back(O{
      {"id", a}, {"name", "Google Pixel 9 Pro Fold"}, {"named", true}, {"os_label", "Android"},
      {"info", O{{"id", a}, {"name", "Google Pixel 9 Pro Fold"}, {"os", "Linux"}, {"monitors", A{}},
                 {"app_version", "0.1.0"}, {"takes_screen", true}, {"battery", 84}}},
      {"trust", "ByHand"}, {"online", true}, {"nearby", true}, {"link", O{{"rtt_ms", 4}, {"direct", true}}},
      {"dropped_us", false}, {"older", true}});
  rows.push_back(O{
      {"id", b}, {"name", "Studio"}, {"named", true}, {"os_label", "Windows"},
      {"info", O{{"id", b}, {"name", "Studio"}, {"os", "Windows"},
                 {"monitors", A{monitor(2560, 1440), monitor(1920, 1080)}}, {"app_version", "0.1.1"},
                 {"updates_when_asked", true}, {"mirroring", true}, {"mirrors_relayed", true}}},
      {"trust", "ViaAccount"}, {"online", true}, {"nearby", false}, {"link", O{{"rtt_ms", 38}, {"direct", false}}},
      {"dropped_us", false}, {"older", true}});
  rows.push_back(O{
      {"id", c}, {"name", "MacBook"}, {"named", true}, {"os_label", "macOS"},
      {"info", O{{"id", c}, {"name", "MacBook"}, {"os", "MacOs"}, {"monitors", A{monitor(1512, 982)}},
                 {"app_version", "0.1.0"}, {"battery", 72}}},
      {"trust", "ByHand"}, {"online", false}, {"nearby", true},
      {"last_seen", now >= 1'209'600'000 ? now - 1'209'600'000 : 0},
      {"needs_update", O{{"theirs", 3}, {"ours", 4}, {"their_app", "0.1.0"}, {"our_app", "0.1.13"}}},
      {"dropped_us", false}, {"older", false}});
  rows.push_back(O{{"id", d}, {"name", "Living room PC"}, {"named", true}, {"os_label", ""}, {"online", false},
                   {"nearby", true}, {"dropped_us", false}, {"older", false}});
  rows.push_back(O{
      {"id", e}, {"name", "Google Pixel Tablet"}, {"named", true}, {"os_label", "Android"},
      {"info", O{{"id", e}, {"name", "Google Pixel Tablet"}, {"os", "Linux"}, {"monitors", A{}},
                 {"app_version", "0.1.2"}, {"battery", 63}, {"charging", true}}},
      {"trust", "ByHand"}, {"online", false}, {"nearby", false},
      {"last_seen", now >= 2'246'400'000 ? now - 2'246'400'000 : 0}, {"dropped_us", false}, {"older", false}});
  return rows;
}

std::shared_ptr<const View> with_rows_from(std::shared_ptr<const View> view, const json::Value& tree) {
  if (!view) return view;
  auto rows = ipc::deserialize_row(tree);
  if (!rows) {
    log::warn("skerrivale::ui", "SKERRIVALE_ROWS_DEMO: {}", rows.error());
    return view;
  }
  auto shown = std::make_shared<View>(clone_view(*view));
  shown->rows = std::move(*rows);
  return shown;
}

std::shared_ptr<const View> demo_rows(std::shared_ptr<const View> view) {
  if (!view || !std::getenv("SKERRIVALE_ROWS_DEMO")) return view;
  return with_rows_from(std::move(view), demo_rows_tree(wall_ms()));
}

}  // namespace sk::ui
