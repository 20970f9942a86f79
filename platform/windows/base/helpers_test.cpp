#include "platform/windows/base/helpers.h"

#include <cmath>

#include <gtest/gtest.h>

namespace sk::windows {
namespace {

TEST(Power, DisplayOnKeepsTheSystemAwakeToo) {
  PowerState s;
  EXPECT_EQ(s.apply(keep_display_on_request(true)), 0x80000003u);
  EXPECT_EQ(s.apply(keep_system_awake_request(false)), 0x80000003u);
  EXPECT_EQ(s.apply(keep_display_on_request(false)), 0x80000000u);
  EXPECT_EQ(s.apply(keep_system_awake_request(true)), 0x80000001u);
}

TEST(Power, Status) {
  EXPECT_EQ(power_status_of(std::nullopt), (PowerStatus{0, 2}));
  EXPECT_EQ(power_status_of(PowerReading{255, 0x80}), (PowerStatus{255, 2}));  // no battery
  EXPECT_EQ(power_status_of(PowerReading{57, 0x08}), (PowerStatus{57, 1}));
  EXPECT_EQ(power_status_of(PowerReading{57, 0x01}), (PowerStatus{57, 0}));
}

TEST(Warp, RoundsAndHolds) {
  EXPECT_EQ(warp_coordinate(1.5), 2);
  EXPECT_EQ(warp_coordinate(-1.5), -2);
  EXPECT_EQ(warp_coordinate(std::nan("")), 0);
  EXPECT_EQ(warp_coordinate(1e12), 2147483647);
  EXPECT_EQ(warp_coordinate(-INFINITY), -2147483647 - 1);
  EXPECT_EQ(unique_in_order({"en-GB", "de-DE", "en-GB"}), (std::vector<std::string>{"en-GB", "de-DE"}));
}

TEST(Elevation, ResultsAndLimits) {
  EXPECT_TRUE(launch_result(42).ok());
  const Status no = launch_result(5);
  ASSERT_FALSE(no.ok());
  EXPECT_TRUE(is_declined(no.error()));
  EXPECT_EQ(launch_result(2).error().to_string(), "Windows would not start it (ShellExecute returned 2)");
  EXPECT_FALSE(is_declined(launch_result(2).error()));
  EXPECT_EQ(wait_limit_ms(180, 0), 180000u);
  EXPECT_EQ(wait_limit_ms(1, 999999999), 1999u);
  EXPECT_EQ(wait_limit_ms(1ull << 40, 0), 4294967294u);
  EXPECT_EQ(wait_limit_ms(0, 0), 0u);
}

TEST(Service, PathAndProgramFiles) {
  EXPECT_EQ(*service_program_path(R"(C:\Program Files\Skerrivale\skerrivale.exe)"),
            R"(C:\Program Files\Skerrivale\skerrivale-service.exe)");
  EXPECT_EQ(service_program_path("skerrivale.exe").error().to_string(), "this program is in no folder");
  const std::vector<std::string> folders = {R"(C:\Program Files\)", R"(C:\Program Files (x86))"};
  EXPECT_TRUE(under_program_files(R"(C:\PROGRAM FILES\Skerrivale\skerrivale.exe)", folders));
  EXPECT_FALSE(under_program_files(R"(C:\Program Files Extra\skerrivale.exe)", folders));
  EXPECT_FALSE(under_program_files(R"(C:\Users\a\skerrivale.exe)", folders));
}

TEST(Explorer, SelectsThePathByFullProgramPath) {
  auto e = explorer_command(R"(C:\Windows\)", R"(C:\Users\a\report.zip)");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->program, R"(C:\Windows\explorer.exe)");
  EXPECT_EQ(e->parameters, R"(/select,"C:\Users\a\report.zip")");
  EXPECT_EQ(explorer_command(R"(C:\Windows)", R"(C:\Users\a\dir\\)")->parameters, R"(/select,"C:\Users\a\dir")");
  EXPECT_FALSE(explorer_command(R"(C:\Windows)", R"(C:\a" /e,"C:\b)").ok());
}

TEST(Names, ProgramsAndErrors) {
  EXPECT_EQ(program_name_of_path(R"(C:\Windows\System32\Taskmgr.exe)"), "Taskmgr");
  EXPECT_EQ(program_name_of_path("/opt/tool.EXE"), "tool.EXE");
  EXPECT_EQ(program_name_of_path(""), "an app");
  EXPECT_EQ(hresult_error("could not ask Windows about its graphics", "Not implemented").to_string(),
            "could not ask Windows about its graphics (Not implemented)");
}

TEST(SocketAddr, MappedIpv4CountsAsIpv4) {
  const auto v4 = asio::ip::make_address("192.0.2.1");
  const auto mapped = asio::ip::make_address("::ffff:192.0.2.1");
  EXPECT_TRUE(same_socket_addr(v4, 80, mapped, 80));
  EXPECT_FALSE(same_socket_addr(v4, 80, mapped, 81));
  EXPECT_FALSE(same_socket_addr(v4, 80, asio::ip::make_address("::1"), 80));
}

}  // namespace
}  // namespace sk::windows
