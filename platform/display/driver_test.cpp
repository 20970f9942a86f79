#include "platform/display/driver.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/display/simulated.h"

namespace sk::display {
namespace {

constexpr std::uint64_t v(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return a << 48 | b << 32 | c << 16 | d;
}

// A driver folder holding an INF of this version.
struct Package {
  std::filesystem::path dir;
  explicit Package(const char* version) {
    dir = std::filesystem::temp_directory_path() /
          ("sk-driver-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / kInfName) << "; a comment\r\n[Strings]\nDriverVer = 01/01/2026,9.9.9.9\n"
                                  << "[ version ]\r\nSignature=\"$Windows NT$\"\r\ndriverver = 06/01/2026, "
                                  << version << " ; trailing\r\n";
  }
  ~Package() { std::filesystem::remove_all(dir); }
  Result<std::filesystem::path> path() const { return dir; }
};

TEST(DottedVersions, FourPartsEachASixteenBitNumber) {
  EXPECT_EQ(parse_dotted_version(" 1.2.3.4 "), v(1, 2, 3, 4));
  EXPECT_EQ(parse_dotted_version("+1.0.65535.0"), v(1, 0, 65535, 0));
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "1.2.65536.0", "1..3.4", "a.b.c.d", "", "1.2.3.-4"})
    EXPECT_FALSE(parse_dotted_version(bad)) << bad;
  EXPECT_EQ(read_inf_driver_version("[Version]\nDriverVer=x\n"), std::nullopt);
  EXPECT_EQ(read_inf_driver_version("[Other]\nDriverVer=1/1/2026,1.0.0.0\n"), std::nullopt);
  EXPECT_EQ(version_text(v(1, 0, 0, 7)), "1.0.0.7");
  Package pkg("1.3.0.0");
  EXPECT_EQ(package_inf_version(pkg.path()), v(1, 3, 0, 0));
  EXPECT_EQ(package_inf_version(Error("could not find the folder this program runs from")), std::nullopt);
}

TEST(DriverDir, BesideTheProgramNeverRelative) {
  auto d = driver_dir();
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->is_absolute());
  EXPECT_EQ(d->filename(), "driver");
}

TEST(DriverStatus, TextsAndOffers) {
  Package pkg("1.3.0.0");
  struct Case {
    const char* what;
    std::function<void(SimulatedDriverOptions&)> set;
    std::optional<DriverProblem> text;
  };
  const Case cases[] = {
      {"ready", [](auto&) {}, std::nullopt},
      {"absent", [](auto& o) { o.present = false; }, DriverProblem::NotInstalled},
      {"does not open", [](auto& o) { o.opens = false; }, DriverProblem::NoAnswer},
      {"no answer", [](auto& o) { o.answers = false; }, DriverProblem::NoAnswer},
      {"protocol 0", [](auto& o) { o.protocol = 0; }, DriverProblem::WrongVersion},
      {"2-byte reply", [](auto& o) { o.protocol_reply = 2; }, DriverProblem::WrongVersion},
      {"2-byte reply, device current",
       [](auto& o) {
         o.protocol_reply = 2;
         o.devices = {{{"Root\\SkerrivaleDisplay"}, "1.3.0.0", false}};
       },
       DriverProblem::NewerWaiting},
      {"2-byte reply, restart waits",
       [](auto& o) {
         o.protocol_reply = 2;
         o.devices[0].needs_restart = true;
       },
       DriverProblem::NewerWaiting},
      {"one device without a version",
       [](auto& o) {
         o.protocol = 0;
         o.devices = {{{"Root\\SkerrivaleDisplay"}, "1.3.0.0", false},
                      {{"Root\\SkerrivaleDisplay"}, std::nullopt, false}};
       },
       DriverProblem::WrongVersion},
      {"a longer id is not ours",
       [](auto& o) {
         o.protocol = 0;
         o.devices = {{{"Root\\SkerrivaleDisplayX"}, "1.3.0.0", false}};
       },
       DriverProblem::WrongVersion},
  };
  for (const Case& c : cases) {
    SimulatedDriverOptions o;
    c.set(o);
    auto sim = std::make_shared<SimulatedDriver>(o);
    const auto text = display_driver_status_text(*sim, pkg.path());
    EXPECT_EQ(text, c.text ? std::optional<std::string>(problem_text(*c.text)) : std::nullopt) << c.what;
  }

  auto offer = [&](std::optional<std::uint64_t> running) {
    SimulatedDriverOptions o;
    o.running_version = running;
    auto sim = std::make_shared<SimulatedDriver>(o);
    return check_display_driver(*sim, pkg.path());
  };
  EXPECT_EQ(offer(v(1, 2, 0, 0)), (video::DriverOffer{v(1, 2, 0, 0), v(1, 3, 0, 0), false}));
  EXPECT_EQ(offer(v(1, 3, 0, 0)), std::nullopt);
  EXPECT_EQ(offer(std::nullopt), (video::DriverOffer{std::nullopt, v(1, 3, 0, 0), false}));
  SimulatedDriverOptions absent;
  absent.present = false;
  EXPECT_EQ(check_display_driver(*std::make_shared<SimulatedDriver>(absent), pkg.path()), std::nullopt);
  // No package version (the folder unknown): no offer.
  EXPECT_EQ(check_display_driver(*std::make_shared<SimulatedDriver>(),
                                 Error("could not find the folder this program runs from")),
            std::nullopt);
}

TEST(DriverDevices, ListingFailsWithItsSentence) {
  SimulatedDriverOptions o;
  o.devices_fail = true;
  auto sim = std::make_shared<SimulatedDriver>(o);
  auto r = list_driver_devices(*sim);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Windows would not list its display devices: Access is denied. (error 5)");
  EXPECT_FALSE(installed_driver_state(*sim).found);
}

}  // namespace
}  // namespace sk::display
