// A phone note's app icon drawn in both kinds of window: one over the pipe,
// from the icons its core sent, and one beside its core, from the runtime's store.
#include <gtest/gtest.h>

#include "app/runtime/reports/notes.h"
#include "app/runtime/testing.h"
#include "app/window/app_testing.h"
#include "app/window/window.h"
#include "core/clipboard/png.h"
#include "core/util/sha256.h"
#include "platform/sim/sim_platform.h"

namespace sk::window {
namespace {

using testing::AppTest;

std::vector<std::uint8_t> icon_png() {
  auto png = clipboard::encode_png_rgba(16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x90));
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : std::vector<std::uint8_t>{};
}

ui::Note chat_note(const std::string& icon) {
  return ui::Note{"pppp", "Pixel", "k1", "Chat", "Hello", "On my way", 0, false, icon};
}

// The icon drawn 18 points a side beside the note's title, under a name made from
// its key that no other picture of the window takes.
bool icon_drawn(const ui::Recorder& rec, const std::string& key) {
  for (const ui::Shape& s : rec.shapes())
    if (s.kind == ui::Shape::Image && s.text == "note-icon-" + key && s.rect.width() == 18 && s.rect.height() == 18)
      return true;
  return false;
}

TEST_F(AppTest, ANoteIconDrawsInAWindowOverThePipe) {
  const auto png = icon_png();
  const std::string key = util::digest_hex(png);
  ui::View v = testing::settled_view();
  v.status.notes = {chat_note(key)};
  make(v);
  frame();
  EXPECT_TRUE(rec.has("Chat \u00B7 Hello"));
  EXPECT_FALSE(icon_drawn(rec, key)) << "its bytes have not come";
  {
    std::lock_guard lock(core->icons_mu);
    core->icons[key] = std::make_shared<const std::string>(png.begin(), png.end());
  }
  frame();
  EXPECT_TRUE(icon_drawn(rec, key));
}

TEST(NoteIconsBesideTheCore, ANoteIconDrawsFromTheRuntimesStore) {
  auto platform = std::make_shared<sim::SimPlatform>();
  Config c;
  c.welcome_done = true;
  auto rig = std::make_unique<runtime::testing::Rig>(platform, c, true);
  const auto png = icon_png();
  const std::string key = util::digest_hex(png);
  // As a phone sends them: the picture, then the note that names it.
  runtime::notes::receive_note_icon(*rig->rt, "pppp", "k1", png);
  runtime::notes::receive_note(*rig->rt, "pppp", chat_note(std::string()), key);

  AppParts parts;
  parts.tray = std::make_unique<tray::FakeTrayHost>(std::make_shared<tray::FakeTrayHost::Log>());
  parts.opener = std::make_unique<ui::FakeOpener>();
  parts.picker = std::make_unique<ui::FakePicker>();
  auto app = std::make_unique<App>(core::new_local_core_handle(rig->rt), shell::in_process_of(rig->rt),
                                   std::move(parts));
  ui::Recorder rec;
  for (int i = 0; i < 2; ++i) {
    gui::Frame f;
    f.inner_size = {1000, 680};
    f.time = i;
    rec.frame([&](ui::Ui& ui) { app->frame(ui, f); });
  }
  EXPECT_TRUE(rec.has("Chat \u00B7 Hello"));
  EXPECT_TRUE(icon_drawn(rec, key));
  app.reset();
}

}  // namespace
}  // namespace sk::window
