#include "core/status/id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/status/status.h"

namespace sk::ui {
namespace {

// Lengths on both sides of the place where a text stops fitting in place.
std::vector<std::string> texts() {
  return {"",
          "a",
          std::string(36, 'u'),
          std::string(Id::kInline - 1, 'x'),
          std::string(Id::kInline, 'y'),
          std::string(Id::kInline + 1, 'z'),
          std::string(300, 'w'),
          std::string("nul\0inside", 10)};
}

TEST(Id, HoldsEveryLengthThroughCopiesMovesAndAssignments) {
  for (const std::string& t : texts()) {
    SCOPED_TRACE(t.size());
    Id id(t);
    EXPECT_EQ(id.view(), t);
    EXPECT_EQ(id.size(), t.size());
    EXPECT_EQ(id.c_str()[t.size()], '\0');

    Id copy(id);
    EXPECT_EQ(copy.view(), t);
    Id moved(std::move(copy));
    EXPECT_EQ(moved.view(), t);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from id is empty and usable
    copy = moved;
    EXPECT_EQ(copy.view(), t);

    // Over every other length, both ways, so a long text replaces a short one and back.
    for (const std::string& u : texts()) {
      Id a(t), b(u);
      a = b;
      EXPECT_EQ(a.view(), u);
      Id c(t);
      c = std::move(b);
      EXPECT_EQ(c.view(), u);
      EXPECT_TRUE(b.empty());  // NOLINT
    }
    Id& self = id;
    id = self;
    EXPECT_EQ(id.view(), t);
    id = std::move(self);
    EXPECT_EQ(id.view(), t);
  }
}

TEST(Id, OrdersAsItsText) {
  // Maps keyed by it are written in key order, which must stay the texts' own order.
  std::vector<std::string> t = texts();
  t.push_back(std::string(Id::kInline, 'y') + "a");
  t.push_back("\xc3\xa9");
  t.push_back("Z");
  std::map<std::string, int> by_text;
  std::map<Id, int> by_id;
  for (std::size_t i = 0; i < t.size(); ++i) {
    by_text[t[i]] = static_cast<int>(i);
    by_id[t[i]] = static_cast<int>(i);
  }
  ASSERT_EQ(by_text.size(), by_id.size());
  auto a = by_text.begin();
  for (auto b = by_id.begin(); b != by_id.end(); ++a, ++b) {
    EXPECT_EQ(b->first, a->first);
    EXPECT_EQ(b->second, a->second);
  }
  EXPECT_EQ(Id("b"), std::string("b"));
  EXPECT_LT(Id("a"), "b");
  EXPECT_GT(std::string_view("b"), Id("a"));
}

TEST(Id, StatusKeysOfEveryLengthComeBackAsWritten) {
  Status s;
  std::string with_escape = std::string(Id::kInline, 'q') + "\"\n";
  for (const std::string& t : texts()) s.connected[t] = Link{7, true, std::nullopt, false};
  s.connected[with_escape] = Link{};
  s.ringing[std::string(Id::kInline + 1, 'r')] = 5;
  const std::string text = status_to_json(s);
  auto back = parse_status(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->connected, s.connected);
  EXPECT_EQ(back->ringing, s.ringing);
  EXPECT_EQ(status_to_json(*back), text);
}

}  // namespace
}  // namespace sk::ui
