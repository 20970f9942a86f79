#include "core/view/settings_tree.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/config/document.h"
#include "core/config/document_json.h"

namespace sk::ipc {
namespace {

json::Value tree_of(const Config& c) {
  auto t = config_to_value(c);
  EXPECT_TRUE(t.ok());
  return json::Value(std::move(*t));
}

TEST(SettingsTree, MembersFormsAndOmissions) {
  Config c = Config::make_default();
  json::Value tree = tree_of(c);
  const auto& members = *tree.if_object();
  EXPECT_EQ(members.size(), 68u);
  EXPECT_TRUE(tree.find("legacy_device_id")->is_null());
  EXPECT_EQ(tree.find("watch_places"), nullptr);
  EXPECT_EQ(members.begin()->first, "allow_blackout");  // walked in byte order

  Config changed = c;
  changed.pointer_speed = std::numeric_limits<double>::infinity();
  changed.watch_places["p/0"] = WatchPlace{-3, 4, 1.1f, 2.5f, 1.0f};
  json::Value t2 = tree_of(changed);
  EXPECT_TRUE(t2.find("pointer_speed")->is_null());
  const json::Value* place = t2.find("watch_places")->find("p/0");
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(*place->find("w")->if_float(), 1.100000023841858);
  EXPECT_EQ(*place->find("x")->if_signed(), -3);
  // Only the changed keys differ.
  for (const auto& [key, value] : members) {
    if (key != "pointer_speed") {
      EXPECT_EQ(*t2.find(key), value) << key;
    }
  }
  // A setting written null reads back as its default, so the change is not lost
  // to a failed read.
  auto back = config::config_from_value(t2);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->pointer_speed, 1.0);
  EXPECT_EQ(back->watch_places.at("p/0").w, 1.1f);
}

}  // namespace
}  // namespace sk::ipc
