#include "app/main/driver_task.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sk::main {
namespace {

// Under wine no driver lies beside the test program, and other systems have none
// at all: the install fails at its first step and that failure goes to the box
// handed in.
TEST(DriverTask, AFailedInstallReachesTheBoxItIsGivenWithItsTitle) {
  std::vector<std::pair<std::string, std::string>> shown;
  auto box = [&](std::string_view title, const Error& e) { shown.emplace_back(title, e.to_string()); };
  EXPECT_EQ(change_display_driver(true, box), 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "The display driver could not be installed");
#ifdef _WIN32
  EXPECT_NE(shown[0].second.find("the driver is not next to the program: "), std::string::npos) << shown[0].second;
#else
  EXPECT_EQ(shown[0].second, "Skerrivale has no display driver for this system");
#endif
}

}  // namespace
}  // namespace sk::main
