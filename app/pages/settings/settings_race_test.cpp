// A settings edit made on the window's thread while the pipe reader installs
// the core's Views, also under ThreadSanitizer.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/ipc/handle.h"
#include "app/pages/settings/settings.h"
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

}  // namespace
}  // namespace sk::ui
