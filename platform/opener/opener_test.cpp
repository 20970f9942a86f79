#include "platform/opener/opener.h"

#include <gtest/gtest.h>

namespace sk::ui {
namespace {

TEST(Opener, OnlyWebAddressesAndNoOptionsFromPaths) {
  FakeOpener o;
  EXPECT_TRUE(o.open_web("https://skerrivale.example/download"));
  EXPECT_FALSE(o.open_web("file:///etc/passwd"));
  EXPECT_FALSE(o.open_web("javascript:alert(1)"));
  EXPECT_EQ(o.opened, std::vector<std::string>{"web:https://skerrivale.example/download"});
  EXPECT_FALSE(make_system_opener()->open_web("ftp://example.org/"));
  EXPECT_EQ(xdg_open_args("-rf"), (std::vector<std::string>{"xdg-open", "./-rf"}));
  EXPECT_EQ(xdg_open_args("/home/a b"), (std::vector<std::string>{"xdg-open", "/home/a b"}));
}

}  // namespace
}  // namespace sk::ui
