// A settings edit made on the window's thread while the pipe reader installs
// the core's Views, also under ThreadSanitizer.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/ipc/handle.h"
#include "app/pages/settings/settings.h"
#include "app/pages/settings/settings_sections.h"
#include "app/ui/recording.h"
#include "core/kit/channel.h"

namespace sk::ui {
namespace {

// The View a reader installs carries its number in a status counter the edit
// never touches; a heavy View keeps each copy long enough for the reader to
// come in between.
View numbered(const View& base, std::uint64_t n) {
  View v = clone_view(base);
  v.status.update_asks = n;
  return v;
}

TEST(SettingsEditRace, AnEditNeverPutsBackAViewOlderThanOneAlreadyInstalled) {
  auto [tx, rx] = kit::Channel<ipc::Request>::unbounded();
  core::CoreHandlePtr core = core::new_pipe_core_handle(std::move(tx));
  View base = core::initial_view();
  for (int i = 0; i < 400; ++i) {
    Row row;
    row.id = "computer-" + std::to_string(i);
    row.name = "Computer " + std::to_string(i);
    base.rows.push_back(std::move(row));
  }
  core::publish_view(*core, std::make_shared<const View>(numbered(base, 0)));

  constexpr int kEdits = 400;
  std::atomic<std::uint64_t> installed{0};  // the newest number whose install has returned
  std::atomic<bool> edits_done{false};
  std::atomic<int> reader_saw_older{0};
  std::thread reader([&] {
    for (std::uint64_t n = 1; !edits_done.load(); ++n) {
      core::publish_view(*core, std::make_shared<const View>(numbered(base, n)));
      installed.store(n);
      if (core::latest_view(*core)->status.update_asks < n) reader_saw_older.fetch_add(1);
    }
  });

  int window_saw_older = 0;
  std::uint64_t example_held = 0, example_installed = 0;
  for (int i = 0; i < kEdits; ++i) {
    bool on = i % 2 == 0;
    settings::send_settings_edit(*core, [&](Config& c) { c.hide_cursor = on; });
    std::uint64_t newest = installed.load();
    std::shared_ptr<const View> held = core::latest_view(*core);
    if (held->status.update_asks < newest) {
      if (window_saw_older++ == 0) example_held = held->status.update_asks, example_installed = newest;
    }
  }
  edits_done = true;
  reader.join();

  EXPECT_EQ(window_saw_older, 0) << "after an edit the handle held View " << example_held << " although View "
                                 << example_installed << " had been installed before";
  EXPECT_EQ(reader_saw_older.load(), 0) << "an edit put back a View older than the one just installed";
  int sent = 0;
  while (rx.try_recv()) ++sent;
  EXPECT_EQ(sent, kEdits);
}

// The pipe reader puts in a View after the frame began; a click in the same frame
// replaces that one again. What the section reads after the click is still there.
TEST(SettingsEditRace, PortForwardsReadTheViewTheFrameHolds) {
  auto [tx, rx] = kit::Channel<ipc::Request>::unbounded();
  core::CoreHandlePtr core = core::new_pipe_core_handle(std::move(tx));
  Config config = Config::make_default();
  config.forwards.push_back({8080, "office-id", "localhost", 80, true});
  config.open_ports.insert(3389);
  auto view_with = [&](std::uint64_t visits) {
    View v = core::initial_view();
    v.config = clone_config(config);
    v.engine.known["office-id"].name = "Office";
    v.status.visits[3389]["office-id"] = visits;
    return std::make_shared<const View>(std::move(v));
  };
  core::publish_view(*core, view_with(1));
  SettingsState st;
  SettingsServices services;
  Recorder rec({1000, 680});
  auto draw = [&] {
    rec.frame([&](Ui& ui) {
      SettingsFrame f{*core, core::latest_view(*core), config, st, services, 1'800'000'000'000, 0};
      core::publish_view(*core, view_with(2));  // the reader, while the frame is drawn
      sections::port_forwards(ui, f);
    });
  };
  draw();
  ASSERT_TRUE(rec.click("Remove"));
  draw();
  EXPECT_TRUE(rec.has("Office \u00B7 2 connections open"));
  EXPECT_TRUE(rx.try_recv());
}

}  // namespace
}  // namespace sk::ui
