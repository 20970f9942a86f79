#include "platform/display/setup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/util/sha256.h"

namespace sk::display {
namespace {

// Records every call; stores and devices are plain lists.
struct FakeSetup final : DriverSetup {
  std::vector<std::string> calls;
  std::map<std::string, std::vector<StoredCertificate>> stores{{"Root", {}}, {"TrustedPublisher", {}}};
  std::vector<DisplayDevice> devices;
  bool signature_ok = true;
  bool package_new = true;
  std::vector<std::pair<std::string, std::string>> boxes;

  Result<void> verify_catalogue(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
    calls.push_back("verify");
    if (!signature_ok)
      return Error("the driver's catalogue is not signed by the certificate beside it, which is not trusted: bad");
    return {};
  }
  Result<std::vector<StoredCertificate>> store_certificates(std::string_view s) override {
    calls.push_back("list " + std::string(s));
    return stores.at(std::string(s));
  }
  Result<void> add_certificate(std::string_view s, std::span<const std::uint8_t> b) override {
    calls.push_back("add " + std::string(s));
    stores[std::string(s)].push_back({{b.begin(), b.end()}, true, true, "NEW"});
    return {};
  }
  Result<void> delete_certificate(std::string_view s, const StoredCertificate& c) override {
    calls.push_back("delete " + std::string(s) + " " + c.thumbprint);
    auto& list = stores[std::string(s)];
    std::erase_if(list, [&](const StoredCertificate& x) { return x.thumbprint == c.thumbprint; });
    return {};
  }
  Result<bool> install_package(const std::filesystem::path&, bool&) override {
    calls.push_back("package");
    return package_new;
  }
  Result<void> create_device(std::string_view id) override {
    calls.push_back("create " + std::string(id));
    devices.push_back({{std::string(id)}, "1.0.0.0", false});
    return {};
  }
  Result<void> bind_driver(std::string_view, const std::filesystem::path&, bool& restart) override {
    calls.push_back("bind");
    restart = true;
    return {};
  }
  Result<std::vector<DisplayDevice>> display_devices() override { return devices; }
  Result<void> remove_device(const DisplayDevice&) override {
    calls.push_back("remove device");
    return {};
  }
  void show_message_box(std::string_view title, const Error& e) override {
    boxes.emplace_back(title, e.to_string());
  }
};

struct Folder {
  std::filesystem::path dir;
  Folder() {
    dir = std::filesystem::temp_directory_path() / ("sk-setup-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir);
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  void write(std::string_view name, std::string_view text) { std::ofstream(dir / name) << text; }
};

SetupOptions options(const Folder& f, std::optional<std::string> pin, bool protected_folder = true) {
  SetupOptions o;
  o.dir = f.dir;
  o.pinned_certificate = std::move(pin);
  o.unprotected = [protected_folder, &f](const std::filesystem::path&, const std::filesystem::path&)
      -> std::optional<std::filesystem::path> {
    if (protected_folder) return std::nullopt;
    return f.dir;
  };
  return o;
}

const std::string kCer = "certificate bytes";

TEST(InstallDriver, WithoutPackageTouchesNothing) {
  Folder f;
  FakeSetup s;
  auto r = install_display_driver(s, options(f, std::nullopt));
  ASSERT_FALSE(r.ok());
  const std::string want = "the driver is not next to the program: " + (f.dir / kInfName).string() + " is missing";
  EXPECT_EQ(r.error().message(), want);
  EXPECT_TRUE(s.calls.empty());
  ASSERT_EQ(s.boxes.size(), 1u);
  EXPECT_EQ(s.boxes[0], (std::pair<std::string, std::string>{"The display driver could not be installed", want}));
  SetupOptions lost = options(f, std::nullopt);
  lost.dir = Error("could not find the folder this program runs from");
  EXPECT_EQ(install_display_driver(s, lost).error().message(), "could not find the folder this program runs from");
}

TEST(InstallDriver, WithoutCertificateGoesStraightToTheStore) {
  Folder f;
  f.write(kInfName, "[Version]\n");
  FakeSetup s;
  ASSERT_TRUE(install_display_driver(s, options(f, std::nullopt)).ok());
  EXPECT_EQ(s.calls, (std::vector<std::string>{"package", "create Root\\SkerrivaleDisplay", "bind"}));
  s.calls.clear();
  s.package_new = false;  // already there, device present: no second device, bound again
  ASSERT_TRUE(install_display_driver(s, options(f, std::nullopt)).ok());
  EXPECT_EQ(s.calls, (std::vector<std::string>{"package", "bind"}));
}

TEST(InstallDriver, TrustsOnlyThePinnedCertificateFromAProtectedFolder) {
  Folder f;
  f.write(kInfName, "[Version]\n");
  f.write(kCerName, kCer);
  const std::string pin = util::digest_hex(kCer);
  {
    FakeSetup s;
    auto r = install_display_driver(s, options(f, pin, false));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), f.dir.string() + " can be changed by other users, so the driver is not installed from it");
    EXPECT_TRUE(s.calls.empty());
  }
  {
    FakeSetup s;
    f.write(kCatName, "catalogue");
    for (std::optional<std::string> wrong : {std::optional<std::string>(), std::optional<std::string>(std::string(64, '0'))}) {
      auto r = install_display_driver(s, options(f, wrong));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "the driver's certificate is not the one this program was built to trust");
    }
    EXPECT_TRUE(s.calls.empty());
  }
  {
    // The catalogue missing: its own sentence, nothing trusted.
    std::filesystem::remove(f.dir / kCatName);
    FakeSetup s;
    auto r = install_display_driver(s, options(f, pin));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("the driver's catalogue " + (f.dir / kCatName).string() + " could not be read: ", 0), 0u);
    EXPECT_TRUE(s.calls.empty());
  }
  f.write(kCatName, "catalogue");
  {
    FakeSetup s;
    s.signature_ok = false;
    auto r = install_display_driver(s, options(f, pin));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(s.calls, (std::vector<std::string>{"verify"}));
  }
  {
    // Trusted in both stores; two earlier driver certificates leave, a foreign one stays.
    FakeSetup s;
    std::vector<std::uint8_t> old1{1}, old2{2};
    s.stores["Root"] = {{old1, true, true, "OLD1"}, {old2, true, true, "OLD2"}, {{3}, true, false, "NOTSELF"}};
    ASSERT_TRUE(install_display_driver(s, options(f, pin)).ok());
    EXPECT_EQ(s.calls, (std::vector<std::string>{"verify", "add Root", "add TrustedPublisher", "package",
                                                 "create Root\\SkerrivaleDisplay", "bind", "list Root",
                                                 "delete Root OLD1", "delete Root OLD2",
                                                 "list TrustedPublisher"}));
    ASSERT_EQ(s.stores["Root"].size(), 2u);
    EXPECT_EQ(s.stores["Root"][0].thumbprint, "NOTSELF");
  }
}

TEST(RemoveDriver, DevicesAndCertificatesGo) {
  Folder f;
  f.write(kCerName, kCer);
  FakeSetup s;
  s.devices = {{{"root\\skerrivaledisplay"}, "1.0.0.0", false}, {{"PCI\\VEN_1234"}, "2.0.0.0", false}};
  std::vector<std::uint8_t> mine(kCer.begin(), kCer.end());
  s.stores["Root"] = {{mine, false, false, "MINE"}, {{9}, true, true, "SUBJ"}, {{8}, false, true, "OTHER"}};
  ASSERT_TRUE(remove_display_driver(s, options(f, std::nullopt)).ok());
  EXPECT_EQ(s.calls, (std::vector<std::string>{"remove device", "list Root", "delete Root MINE", "delete Root SUBJ",
                                               "list TrustedPublisher"}));
  // A loose copy removes by subject only.
  FakeSetup t;
  t.stores["Root"] = {{mine, false, false, "MINE"}, {{9}, true, true, "SUBJ"}};
  ASSERT_TRUE(remove_display_driver(t, options(f, std::nullopt, false)).ok());
  ASSERT_EQ(t.stores["Root"].size(), 1u);
  EXPECT_EQ(t.stores["Root"][0].thumbprint, "MINE");
}

TEST(UnavailableSetup, InstallFailsInOneBoxAndRemovalHasNothingToDo) {
  Folder f;
  f.write(kInfName, "[Version]\n");
  std::vector<std::string> boxes;
  UnavailableDriverSetup s([&](std::string_view title, const Error& e) {
    boxes.push_back(std::string(title) + ": " + e.to_string());
  });
  auto r = install_display_driver(s, options(f, std::nullopt));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("no display driver can be installed on this computer"), std::string::npos);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "The display driver could not be installed: " + r.error().to_string());
  EXPECT_TRUE(remove_display_driver(s, options(f, std::nullopt)).ok());
  EXPECT_EQ(boxes.size(), 1u);
}

TEST(FirstUnprotected, WorldWritableFoldersAreNamed) {
  Folder f;
  std::filesystem::permissions(f.dir, std::filesystem::perms::owner_all);
  // /tmp itself is writable by everyone.
  auto open = first_unprotected(f.dir);
  ASSERT_TRUE(open);
  EXPECT_EQ(*open, std::filesystem::weakly_canonical(std::filesystem::temp_directory_path()));
  EXPECT_EQ(first_unprotected("/usr/bin"), std::nullopt);
}

}  // namespace
}  // namespace sk::display
