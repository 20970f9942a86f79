#include "platform/api/diagnostics.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"

namespace sk::platform {
namespace {

TEST(InstallKind, TheProgramsPathSaysHowItWasInstalled) {
  const auto windows = windows_install_places();
  const auto here = posix_install_places("/home/ann/");
  struct Case {
    std::optional<std::string> path;
    const std::vector<InstallPlace>* places;
    const char* kind;
  } cases[] = {
      {"C:\\Program Files\\Skerrivale\\skerrivale.exe", &windows, "for all users"},
      {"c:\\PROGRAM FILES (x86)\\Skerrivale\\skerrivale.exe", &windows, "for all users"},
      {"C:\\Users\\ann\\AppData\\Local\\Programs\\Skerrivale\\skerrivale.exe", &windows, "for one person"},
      {"C:\\Users\\ann\\Downloads\\skerrivale.exe", &windows, "portable"},
      {std::nullopt, &windows, "unknown"},
      {"/usr/bin/skerrivale", &here, "for all users"},
      {"/opt/skerrivale/skerrivale", &here, "for all users"},
      {"/home/ann/.local/bin/skerrivale", &here, "for one person"},
      {"/home/bob/.local/bin/skerrivale", &here, "portable"},
      {"/home/ann/Downloads/usr/skerrivale", &here, "portable"},  // a marker inside the path is not the place
      {std::nullopt, &here, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(install_kind(c.path, *c.places), c.kind) << c.path.value_or("(none)");
  EXPECT_EQ(posix_install_places(std::nullopt).size(), 2u);
  EXPECT_EQ(posix_install_places("relative").size(), 2u);
}

TEST(FactTexts, BuildDriverAdapterEncoderAndFirewall) {
  EXPECT_EQ(windows_build_text("22631", 4890u), "22631.4890");
  EXPECT_EQ(windows_build_text("22631", std::nullopt), "22631");
  EXPECT_EQ(driver_version_text(0x001F'0065'000F'1A2Bull), "31.101.15.6699");
  EXPECT_EQ(driver_version_text(0), "0.0.0.0");
  EXPECT_EQ(driver_version_text(std::nullopt), "unknown");
  EXPECT_EQ(adapter_text("Radeon", 0x001F'0065'000F'1A2Bull, false), "Radeon, driver 31.101.15.6699");
  EXPECT_EQ(adapter_text("Microsoft Basic Render Driver", std::nullopt, true),
            "Microsoft Basic Render Driver, driver unknown, software");
  EXPECT_EQ(encoder_text("H.265", "Intel Quick Sync"), "H.265: Intel Quick Sync");
  const ProgramStart q = firewall_rule_query("C:\\Windows\\system32\\");
  EXPECT_EQ(q.program, "C:\\Windows\\system32\\netsh.exe");
  EXPECT_EQ(q.arguments, (std::vector<std::string>{"advfirewall", "firewall", "show", "rule", "name=Skerrivale"}));
  EXPECT_EQ(firewall_rule_text(0), "present");
  EXPECT_EQ(firewall_rule_text(1), "absent");
}

TEST(FactsTree, OneMemberPerKeyAndAListForARepeatedOne) {
  const Facts facts = {{"windows_build", "22631.4890"},
                       {"installed", "portable"},
                       {"adapter", "B, driver unknown"},
                       {"adapter", "A, driver 1.2.3.4"},
                       {"hardware_encoder", "H.264: X"}};
  EXPECT_EQ(json::to_string(facts_tree(facts)),
            R"({"adapter":["B, driver unknown","A, driver 1.2.3.4"],"hardware_encoder":"H.264: X",)"
            R"("installed":"portable","windows_build":"22631.4890"})");
  EXPECT_EQ(json::to_string(facts_tree({})), "{}");
}

// The Windows adapter gathers its own facts.
#ifndef _WIN32
TEST(PlatformDiagnostics, HereOnlyHowItWasInstalled) {
  const Facts facts = platform_diagnostics();
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].first, "installed");
  EXPECT_EQ(facts[0].second, "portable") << "a test program runs from its build folder";
}
#endif

}  // namespace
}  // namespace sk::platform
