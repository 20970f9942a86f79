// The computers list, the layout map and the network map on the real renderer (SDL2 + OpenGL on
// llvmpipe under an Xvfb of its own): the colours the person sees.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "app/pages/computers/computers.h"
#include "app/pages/maps/layout_map.h"
#include "app/pages/maps/network_map.h"
#include "app/window/run.h"
#include "app/ui/theme.h"
#include "platform/x11/testing/gl_desktop.h"

namespace sk::ui {
namespace {

// What a shot gives: the pixels and the items of the frame drawn into them.
struct Shot {
  gui::Screenshot pixels;
  std::vector<ItemRecord> items;
  float scale = 1;

  const ItemRecord* item(std::string_view text, int nth = 0) const {
    for (const auto& it : items)
      if (it.text == text && nth-- == 0) return &it;
    return nullptr;
  }
  // The most frequent colour of the 5 x 5 block around a place in points.
  Color block_at(Vec2 at) const {
    int cx = int(at.x * scale), cy = int(at.y * scale);
    std::map<std::uint32_t, int> counts;
    for (int y = cy - 2; y <= cy + 2; ++y)
      for (int x = cx - 2; x <= cx + 2; ++x) {
        if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height) continue;
        const std::uint8_t* q = &pixels.rgba[(std::size_t(y) * std::size_t(pixels.width) + std::size_t(x)) * 4];
        ++counts[std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | q[2]];
      }
    std::uint32_t best = 0;
    int most = -1;
    for (auto [c, n] : counts)
      if (n > most) best = c, most = n;
    return {std::uint8_t(best >> 16), std::uint8_t(best >> 8), std::uint8_t(best), 255};
  }
};

::testing::AssertionResult near(Color got, Color want) {
  if (std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 && std::abs(got.b - want.b) <= 2)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << " want "
                                       << int(want.r) << "," << int(want.g) << "," << int(want.b);
}

// Draws one page a few frames, takes a screenshot and closes.
class PageShot : public gui::Content {
 public:
  PageShot(std::function<void(Ui&)> page, std::uint8_t appearance, std::optional<Shot>* out)
      : page_(std::move(page)), appearance_(appearance), out_(out) {}
  void frame(Ui& ui, gui::Frame& f) override {
    page_(ui);
    if (f.screenshot) {
      // The page does not change between frames, so the last frame's items
      // are where the shot's pixels are.
      *out_ = Shot{std::move(*f.screenshot), f.items ? *f.items : std::vector<ItemRecord>{}, f.pixels_per_point};
      f.close();
      return;
    }
    if (++frames_ == 3) f.request_screenshot();
    f.repaint_after(0);
  }
  std::uint8_t appearance() override { return appearance_; }

 private:
  std::function<void(Ui&)> page_;
  std::uint8_t appearance_;
  std::optional<Shot>* out_;
  int frames_ = 0;
};

struct Pixels : ::testing::Test {
  std::optional<x11::testing::GlDesktop> desktop;
  void SetUp() override {
    auto d = x11::testing::GlDesktop::start();
    if (!d) GTEST_SKIP() << "no desktop here: " << d.error().to_string();
    desktop.emplace(std::move(*d));
  }
  std::optional<Shot> shoot(std::function<void(Ui&)> page, std::uint8_t appearance) {
    auto loop = gui::Loop::start(desktop->platform.get());
    if (!loop) return std::nullopt;
    std::optional<Shot> shot;
    gui::WindowOptions o;
    o.keep_items = true;
    auto w = (*loop)->open(o, [&](gui::Window&) { return std::make_unique<PageShot>(page, appearance, &shot); });
    if (!w) return std::nullopt;
    (void)(*loop)->run();
    return shot;
  }
};

View two_computers() {
  View v;
  v.engine.local.id = "self";
  Row a, b;
  a.id = "a";
  a.name = "A";
  a.online = true;
  a.info = DeviceInfo{};
  a.info->monitors = {{"m", {0, 0, 1920, 1080}}};
  b.id = "b";
  b.name = "B";
  b.nearby = true;
  v.rows = {a, b};
  v.engine.mode = mode::Remote{"a", {10, 10}};
  return v;
}

TEST_F(Pixels, ComputersListDotsAndCards) {
  View v = two_computers();
  std::optional<std::string> forget;
  computers::NotesState notes;
  auto page = [&](Ui& ui) {
    ui.painter().fill_rect(ui.region(), theme::e(1));
    ui.child({{12, 12}, {288, 660}}, [&](Ui& c) {
      computers::PageOutput out;
      computers::computers_list(c, {v, forget}, notes, {}, out);
    });
  };
  auto light = shoot(page, 1);
  if (!light) GTEST_SKIP() << "no window here";
  const ItemRecord* connected = light->item("Connected");
  const ItemRecord* nearby = light->item("On this network");
  ASSERT_TRUE(connected && nearby);
  EXPECT_LT(connected->rect.min.y, nearby->rect.min.y) << "headings in order";
  EXPECT_TRUE(light->item("Pointer here")) << "A's chip";
  const ItemRecord* a = light->item("A");
  const ItemRecord* a_dot = light->item("status dot", 0);
  const ItemRecord* b_dot = light->item("status dot", 1);
  ASSERT_TRUE(a && a_dot && b_dot);
  EXPECT_TRUE(near(light->block_at({a->rect.max.x + 12, a->rect.center().y}), {255, 255, 255})) << "card fill";
  EXPECT_TRUE(near(light->block_at(a_dot->rect.center()), {11, 125, 79})) << "A's dot";
  EXPECT_TRUE(near(light->block_at(b_dot->rect.center()), {154, 107, 6})) << "B's dot";
  auto dark = shoot(page, 2);
  ASSERT_TRUE(dark);
  const ItemRecord* dark_dot = dark->item("status dot", 0);
  ASSERT_TRUE(dark_dot);
  EXPECT_TRUE(near(dark->block_at(dark_dot->rect.center()), {51, 201, 139})) << "A's dot, dark";
}

TEST_F(Pixels, LayoutMapFillsTheLShape) {
  View v;
  v.engine.local.id = "self";
  auto placed = [](std::string id, std::int32_t x, std::int32_t y) {
    Placed p;
    p.info.id = id;
    p.info.name = id;
    p.info.monitors = {{"m", {0, 0, 1920, 1080}}};
    p.offset = {x, y};
    return p;
  };
  v.engine.placed = {placed("self", 0, 0), placed("b", 1920, 0), placed("c", 1920, 1080)};
  v.engine.peers["b"].name = "b";
  editor::LayoutMapState st;
  auto page = [&](Ui& ui) {
    editor::LayoutMapActions out;
    editor::draw_layout_map(out, st, ui, v, std::nullopt);
  };
  auto shot = shoot(page, 1);
  if (!shot) GTEST_SKIP() << "no window here";
  const ItemRecord* self = shot->item("self");
  const ItemRecord* c = shot->item("c");
  ASSERT_TRUE(self && c);
  EXPECT_TRUE(near(shot->block_at({self->rect.center().x, c->rect.center().y}), {233, 235, 241}))
      << "the canvas where the L has no computer";
  Vec2 inside = self->rect.min + Vec2{self->rect.width() / 4, self->rect.height() / 4};
  EXPECT_TRUE(near(shot->block_at(inside), {207, 213, 238})) << "this computer's monitor";
}

TEST_F(Pixels, NetworkMapRelayBoxAndComputerBoxes) {
  View v;
  v.engine.local.id = "self";
  v.engine.local.name = "Here";
  v.engine.known["self"] = v.engine.local;
  v.config.paired["b"].name = "Desk";
  v.status.connected["b"] = Link{.rtt_ms = 30, .direct = false};
  v.status.paths["self"].links.push_back({"b", false, 30});
  v.status.paths["self"].relay = "https://relay.example.net/";
  map::NetworkMapState st;
  auto page = [&](Ui& ui) {
    std::vector<ipc::Request> sent;
    map::draw_network_map(st, ui, v, sent, 0);
  };
  auto shot = shoot(page, 1);
  if (!shot) GTEST_SKIP() << "no window here";
  const ItemRecord* desk = shot->item("Desk");
  ASSERT_TRUE(desk);
  EXPECT_TRUE(near(shot->block_at({desk->rect.max.x - 20, desk->rect.center().y}), {255, 255, 255})) << "box fill";
  // One relay, centred in the node area left of the panel: 1000 - 288 wide.
  Vec2 centre{(1000 - 288) / 2.f, 680 / 2.f - 17};
  EXPECT_TRUE(near(shot->block_at(centre + Vec2{50, 0}), {243, 244, 248})) << "relay ground";
  EXPECT_TRUE(near(shot->block_at({20, 300}), {233, 235, 241})) << "map ground";
}

TEST_F(Pixels, LayoutMapKeepsAComputerPannedPastItsEdgeInside) {
  View v;
  v.engine.local.id = "self";
  Placed self;
  self.info.id = "self";
  self.info.name = "self";
  self.info.monitors = {{"m", {0, 0, 1920, 1080}}};
  v.engine.placed = {self};
  // Fitted already, and panned so that the left half of the computer lies left of the map.
  editor::LayoutMapState st;
  st.fitted = true;
  st.fitted_count = 1;
  st.scale = 0.1f;
  st.pan = {-96, 200};
  const Rect map{{200, 100}, {800, 600}};
  auto page = [&](Ui& ui) {
    ui.painter().fill_rect(ui.region(), theme::e(1));
    ui.child(map, [&](Ui& c) {
      editor::LayoutMapActions out;
      editor::draw_layout_map(out, st, c, v, std::nullopt);
    });
  };
  auto shot = shoot(page, 1);
  if (!shot) GTEST_SKIP() << "no window here";
  float y = map.min.y + 200 + 54;
  EXPECT_TRUE(near(shot->block_at({map.min.x + 48, y}), {207, 213, 238})) << "the half inside the map";
  EXPECT_TRUE(near(shot->block_at({map.min.x - 48, y}), {243, 244, 248})) << "the window ground beside the map";
}

}  // namespace
}  // namespace sk::ui
