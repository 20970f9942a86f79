#include "app/pages/computers/entry_lines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/recording.h"
#include "app/ui/theme.h"

namespace sk::ui {
namespace {
using theme::e;

constexpr std::uint64_t kNow = 1'800'000'000'000;

std::shared_ptr<history::Log> log_with(std::string peer, int sessions) {
  auto log = std::make_shared<history::Log>();
  for (int i = 0; i < sessions; ++i) {
    history::Session s;
    s.peer = peer;
    s.name = "Office";
    s.started = kNow - 3'600'000 * std::uint64_t(i + 1);
    s.ended = s.started + 600'000;
    s.ended_as = history::EndReason::WeClosed;
    log->sessions.push_back(s);
  }
  return log;
}

std::size_t count_kind(const Recorder& rec, ItemKind kind) {
  return std::size_t(std::count_if(rec.items().begin(), rec.items().end(), [&](auto& i) { return i.kind == kind; }));
}

TEST(HistorySubmenu, FiveNewestWithoutTheNameThenAllConnections) {
  Recorder rec;
  View v;
  bool all = false;
  auto draw = [&] { rec.frame([&](Ui& ui) { peer_history_menu(ui, v, "a", all, kNow); }); };
  draw();
  EXPECT_TRUE(rec.has("No connections to it kept yet")) << "no log at all";

  v.status.connection_history = log_with("b", 2);
  draw();
  EXPECT_TRUE(rec.has("No connections to it kept yet")) << "only another computer's";

  v.status.connection_history = log_with("a", 7);
  draw();
  EXPECT_FALSE(rec.has("No connections to it kept yet"));
  EXPECT_FALSE(rec.has("Office")) << "its own submenu leaves the name out";
  EXPECT_EQ(count_kind(rec, ItemKind::Separator), 4u) << "five rows, a line between two";
  EXPECT_EQ(rec.find_all(", 10 min").size(), 5u);
  ASSERT_TRUE(rec.click("All connections\u2026"));
  draw();
  EXPECT_TRUE(all);
}

TEST(KeptConnection, LinesColoursAndWrapping) {
  theme::set_light(true);
  history::HistoryLine row{"a", "Office", "Today 09:12, 10 min", "", "Clipboard", "Lost", 1, true};
  Recorder rec({150, 400});
  rec.frame([&](Ui& ui) { history_row(ui, row, true); });
  ASSERT_TRUE(rec.has("Office") && rec.has("Today 09:12, 10 min"));
  EXPECT_EQ(rec.find("Office")->family, Family::Semibold);
  EXPECT_EQ(rec.find("Today 09:12, 10 min")->color, e(8));
  EXPECT_EQ(rec.find("Clipboard")->color, e(9));
  EXPECT_EQ(rec.find("Lost")->color, e(12)) << "an ending that deserves attention";
  EXPECT_EQ(rec.find_all("\u00B7").size(), 2u) << "no dot before an empty route";
  // 150 points cannot hold the first line: "when" goes on below the name.
  EXPECT_GT(rec.find("Today 09:12, 10 min")->rect.min.y, rec.find("Office")->rect.min.y);
  for (const auto& i : rec.items()) EXPECT_LE(i.rect.max.x, 150.f) << i.text;
  EXPECT_FLOAT_EQ(rec.find("Clipboard")->rect.min.y - rec.find("Today 09:12, 10 min")->rect.max.y, 2.f)
      << "the two lines 2 points apart";

  row.trouble = false;
  row.route = "direct";
  rec.frame([&](Ui& ui) { history_row(ui, row, false); });
  EXPECT_EQ(rec.find("Lost")->color, e(8));
  EXPECT_TRUE(rec.has("direct"));
  EXPECT_FALSE(rec.has("Office"));
}

TEST(ForgottenLines, NamesAndWhoForgot) {
  View v;
  v.engine.known["bbbbbbbbbbbbbbbb"].name = "Desk";
  v.engine.peers["blank-peer-id"].name = " ";
  v.config.paired["blank-peer-id"].name = "Paired name";
  v.config.forgotten_notes["noted-id-0000"].name = "Noted";
  struct Case {
    const char* name;
    ForgottenBy by;
    bool here_only;
    const char* first;
    const char* second;
  } cases[] = {
      {"Laptop", {ForgottenBy::Kind::Computer, "laptop-id-12345"}, false, "Laptop \u00B7 key laptop-id-",
       "Forgotten everywhere, heard from key laptop-id- itself, just now"},
      {"   ", {ForgottenBy::Kind::ThisComputer, ""}, false, "Key laptop-id-", "Forgotten everywhere from this computer, just now"},
      {"L", {ForgottenBy::Kind::Computer, "bbbbbbbbbbbbbbbb"}, false, "L \u00B7 key laptop-id-",
       "Forgotten everywhere, heard from Desk, just now"},
      {"L", {ForgottenBy::Kind::Computer, "blank-peer-id"}, false, "L \u00B7 key laptop-id-",
       "Forgotten everywhere, heard from key blank-peer, just now"},
      {"L", {ForgottenBy::Kind::Computer, "noted-id-0000"}, false, "L \u00B7 key laptop-id-",
       "Forgotten everywhere, heard from Noted, just now"},
      {"L", {ForgottenBy::Kind::Computer, "nowhere-known-id"}, false, "L \u00B7 key laptop-id-",
       "Forgotten everywhere, heard from key nowhere-kn, just now"},
      {"L", {ForgottenBy::Kind::NotRecorded, ""}, false, "L \u00B7 key laptop-id-", "Forgotten everywhere, just now"},
      {"L", {ForgottenBy::Kind::ThisComputer, ""}, true, "L \u00B7 key laptop-id-", "Forgotten on this computer only, just now"},
  };
  for (const auto& c : cases) {
    ForgottenComputer f{"laptop-id-12345", c.name, c.by, kNow - 1000, c.here_only};
    Recorder rec;
    rec.frame([&](Ui& ui) { forgotten_lines(ui, v, f, kNow); });
    ASSERT_EQ(rec.items().size(), 2u);
    EXPECT_EQ(rec.items()[0].text, c.first);
    EXPECT_EQ(rec.items()[1].text, c.second);
  }
  // Heard from itself, with its name known: "Laptop itself".
  v.engine.known["laptop-id-12345"].name = "Laptop";
  EXPECT_EQ(forgotten_by_name(v, "laptop-id-12345", "laptop-id-12345"), "Laptop itself");
}

TEST(UndoButton, ClickReplacesTheSlot) {
  Recorder rec;
  std::optional<std::string> slot = "older";
  ForgottenComputer f{"new-id", "N", {}, 0, false};
  auto draw = [&] { rec.frame([&](Ui& ui) { undo_button(ui, "why", slot, f); }); };
  draw();
  EXPECT_EQ(rec.find("Undo")->hover_text, "why");
  ASSERT_TRUE(rec.click("Undo"));
  draw();
  EXPECT_EQ(slot, "new-id");
}

TEST(PlacedIds, OnceEachInByteOrder) {
  View v;
  EXPECT_TRUE(sorted_entries(v).empty());
  for (const char* id : {"a", "B", "A", "a"}) {
    Placed p;
    p.info.id = id;
    v.engine.placed.push_back(p);
  }
  auto ids = sorted_entries(v);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end()), (std::vector<std::string>{"A", "B", "a"}));
}

}  // namespace
}  // namespace sk::ui
