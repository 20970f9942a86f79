#include "app/window/demo_rows.h"

#include <gtest/gtest.h>

#include "app/ui/test_env.h"
#include "app/window/app_testing.h"
#include "core/base/log.h"

namespace sk::window {
namespace {

using testing::AppTest;

const char* const kFive[] = {"Google Pixel 9 Pro Fold", "Studio", "MacBook", "Living room PC", "Google Pixel Tablet"};

// This computer with one real computer of its own, connected and let in.
ui::View with_a_real_computer() {
  ui::View v = testing::settled_view();
  ui::Row r;
  r.id = "rrrrrrrrrrrrrrrr";
  r.name = "Workbench";
  r.named = true;
  r.trust = ui::Trust::ByHand;
  r.online = true;
  r.link = ui::Link{7, true, std::nullopt, false};
  v.rows.push_back(r);
  return v;
}

struct DemoRows : AppTest {
  ~DemoRows() override { ui::testing::set_env("SKERRIVALE_ROWS_DEMO", nullptr); }
  // Where each of the five is drawn on the computers list, in the table's order.
  std::vector<float> tops() {
    std::vector<float> out;
    for (const char* name : kFive) {
      const ui::ItemRecord* r = rec.find(name);
      out.push_back(r ? r->rect.min.y : -1);
    }
    return out;
  }
};

TEST_F(DemoRows, EvenAnEmptyValueShowsTheFiveInTheirOrderAndNoneOfTheRealOnes) {
#ifdef _WIN32
  // _putenv_s takes a variable set to nothing away: a value stands in for it there.
  ui::testing::set_env("SKERRIVALE_ROWS_DEMO", "1");
#else
  ui::testing::set_env("SKERRIVALE_ROWS_DEMO", "");
#endif
  make(with_a_real_computer());
  frame();
  frame();
  std::vector<float> at = tops();
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_GE(at[i], 0) << kFive[i] << " is not on the list";
    if (i > 0) {
      EXPECT_GT(at[i], at[i - 1]) << kFive[i] << " after " << kFive[i - 1];
    }
  }
  EXPECT_FALSE(rec.has("Workbench")) << "the real computer is left out";
  EXPECT_TRUE(rec.has("direct, 4 ms"));
  EXPECT_TRUE(rec.has("via relay, 38 ms"));
  EXPECT_TRUE(rec.has("Connecting\u2026")) << "the MacBook: trusted, nearby, not online";
  EXPECT_TRUE(rec.has("Not paired")) << "the living room PC";
  EXPECT_TRUE(rec.has("last seen 14 days ago"));
  EXPECT_TRUE(rec.has("last seen 26 days ago"));
  EXPECT_TRUE(rec.has("keyboard and trackpad")) << "the tablet";
  EXPECT_EQ(core::latest_view(*core)->rows.size(), 1u) << "the core's own View keeps its rows";
}

TEST_F(DemoRows, UnsetTheRealRowsStay) {
  ui::testing::set_env("SKERRIVALE_ROWS_DEMO", nullptr);
  make(with_a_real_computer());
  frame();
  EXPECT_TRUE(rec.has("Workbench"));
  for (const char* name : kFive) EXPECT_FALSE(rec.has(name)) << name;
  auto v = core::latest_view(*core);
  EXPECT_EQ(ui::demo_rows(v), v) << "the same View, not a copy";
}

TEST(DemoRowsTree, TheFiveReadWithTheirMonitorsAndTimes) {
  const std::uint64_t now = 1'800'000'000'000;
  auto v = ui::with_rows_from(std::make_shared<const ui::View>(), ui::demo_rows_tree(now));
  ASSERT_EQ(v->rows.size(), 5u);
  const ui::Row& studio = v->rows[1];
  ASSERT_TRUE(studio.info);
  ASSERT_EQ(studio.info->monitors.size(), 2u);
  EXPECT_EQ(studio.info->monitors[0].rect.w, 2560);
  EXPECT_EQ(studio.info->monitors[1].rect.h, 1080);
  EXPECT_TRUE(studio.info->monitors[0].primary);
  EXPECT_EQ(studio.trust, ui::Trust::ViaAccount);
  std::string fold_id;
  for (int i = 0; i < 32; ++i) fold_id += "a1";
  EXPECT_EQ(v->rows[0].id, fold_id);
  EXPECT_EQ(v->rows[2].last_seen, now - 1'209'600'000);
  EXPECT_EQ(v->rows[4].last_seen, now - 2'246'400'000);
  ASSERT_TRUE(v->rows[2].needs_update);
  EXPECT_EQ(v->rows[2].needs_update->theirs, 3);
  EXPECT_FALSE(v->rows[3].info);
  EXPECT_FALSE(v->rows[3].trust);
  ASSERT_TRUE(v->rows[4].info);
  EXPECT_EQ(v->rows[4].info->battery, 63);
  EXPECT_TRUE(v->rows[4].info->charging);
}

TEST(DemoRowsTree, RowsThatDoNotReadAreLoggedAndTheViewStays) {
  log::Capture logs("skerrivale::ui=warn");
  auto view = std::make_shared<const ui::View>();
  json::Value broken = json::Value::Array{json::Value::Object{{"id", "x"}}};
  EXPECT_EQ(ui::with_rows_from(view, broken), view);
  EXPECT_TRUE(logs.contains("SKERRIVALE_ROWS_DEMO: missing field `name`")) << logs.text();
}

}  // namespace
}  // namespace sk::window
