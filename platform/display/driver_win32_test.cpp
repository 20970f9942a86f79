// Windows' driver system and setup as wine serves them. The run's script gives an
// X server of 2048x1152, a wine prefix of this run's own, and in
// SK_TEST_DRIVER_FILES: driver.cer (RSA, the driver's subject), driver.cat (signed
// by it) and other.cer (the driver's subject, another key).

// The project's headers first: the platform API brings Asio, which wants winsock2.h before windows.h.
#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/util/sha256.h"
#include "platform/display/driver_win32.h"
#include "platform/display/screens.h"
#include "platform/display/setup.h"

#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace sk::display {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kInstallTitle = "The display driver could not be installed";

std::filesystem::path files() {
  const char* dir = std::getenv("SK_TEST_DRIVER_FILES");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

bool in_store(const wchar_t* store, const Bytes& cer) {
  HCERTSTORE h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, store);
  if (!h) return false;
  bool found = false;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(h, nullptr); c; c = CertEnumCertificatesInStore(h, c)) {
    if (c->cbCertEncoded == cer.size() && std::equal(cer.begin(), cer.end(), c->pbCertEncoded)) {
      found = true;
      CertFreeCertificateContext(c);
      break;
    }
  }
  CertCloseStore(h, 0);
  return found;
}

bool trusted_anywhere(const Bytes& cer) { return in_store(L"Root", cer) || in_store(L"TrustedPublisher", cer); }

std::size_t driver_devices() {
  auto devices = windows_display_devices();
  if (!devices) return 0;
  return std::size_t(std::count_if(devices->begin(), devices->end(), is_driver_device));
}

// A driver folder of the test's own, trusted or not as the case needs.
struct Package {
  sk::testing::TempDir dir;
  std::vector<std::string> boxes;
  WindowsDriverSetup setup{[this](std::string_view title, const Error& e) {
    boxes.push_back(std::string(title) + ": " + e.to_string());
  }};

  Package(std::optional<Bytes> cer, std::optional<Bytes> cat) {
    std::ofstream(dir / kInfName) << "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Display\r\n"
                                  << "DriverVer=06/01/2026,1.3.0.0\r\n";
    if (cer) write_bytes(dir / kCerName, *cer);
    if (cat) write_bytes(dir / kCatName, *cat);
  }
  // Protected as far as the test says; the pin is the certificate's own.
  SetupOptions options(const Bytes& pinned) const {
    SetupOptions o;
    o.dir = dir.path();
    o.pinned_certificate = util::digest_hex(pinned);
    o.unprotected = [](const std::filesystem::path&, const std::filesystem::path&)
        -> std::optional<std::filesystem::path> { return std::nullopt; };
    return o;
  }
};

class WithFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (files().empty()) GTEST_SKIP() << "SK_TEST_DRIVER_FILES is not set: run through driver_wine_test.sh";
    driver_cer = read_bytes(files() / "driver.cer");
    driver_cat = read_bytes(files() / "driver.cat");
    other_cer = read_bytes(files() / "other.cer");
    ASSERT_FALSE(driver_cer.empty() || driver_cat.empty() || other_cer.empty());
  }
  Bytes driver_cer, driver_cat, other_cer;
};

TEST(LastErrorText, TheSystemsWordsAndTheCode) {
  const std::string denied = error_code_text(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(denied.ends_with(" (error 5)")) << denied;
  EXPECT_NE(denied.front(), ' ');
  EXPECT_NE(denied.find_first_not_of(' '), denied.find(" (error 5)"));
  // A code the system has no words for.
  EXPECT_EQ(error_code_text(0xE0001234u), "error 3758101044");
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(last_error_text(), error_code_text(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsDriverSystem, NoDriverInterfaceMeansNotInstalled) {
  WindowsDriverSystem system;
  EXPECT_EQ(system.first_interface_path(), std::nullopt);
  EXPECT_EQ(display_driver_status_text(system, driver_dir()),
            std::optional<std::string>(problem_text(DriverProblem::NotInstalled)));
  EXPECT_EQ(check_display_driver(system, driver_dir()), std::nullopt);
  auto screen = start_virtual_display(std::make_shared<WindowsDriverSystem>(), "Desk · Skerrivale", "key",
                                      video::ExtendPlan{1280, 720, 1, std::nullopt});
  ASSERT_FALSE(screen.ok());
  EXPECT_EQ(screen.error().message(), problem_text(DriverProblem::NotInstalled));
  // An interface path that names nothing: the system's reason, nothing left open.
  auto opened = system.open("\\\\.\\SkerrivaleNoSuchDevice");
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().message().ends_with(")")) << opened.error().message();
  EXPECT_NE(opened.error().message().find("(error "), std::string::npos);
}

TEST(WindowsDriverSystem, DisplayPathsOfTheXServer) {
  WindowsDriverSystem system;
  auto paths = system.display_paths();
  ASSERT_TRUE(paths.ok()) << paths.error().to_string();
  ASSERT_FALSE(paths->empty());
  const DisplayPath& first = paths->front();
  EXPECT_EQ(first.rect.w, 2048);
  EXPECT_EQ(first.rect.h, 1152);
  EXPECT_TRUE(first.device_name.starts_with("\\\\.\\DISPLAY")) << first.device_name;
  // Found again by its friendly name when the EDID ids are not reported, by them when they are.
  edid::Block block{};
  block[8] = std::uint8_t(first.manufacturer);
  block[9] = std::uint8_t(first.manufacturer >> 8);
  block[10] = std::uint8_t(first.product_code);
  block[11] = std::uint8_t(first.product_code >> 8);
  auto found = find_virtual_monitor(system, block, first.friendly_name);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->device_name, first.device_name);
  // Wine has no CM_Get_Device_Interface_PropertyW: no stored EDID, the ids alone decide.
  if (!GetProcAddress(GetModuleHandleW(L"cfgmgr32.dll"), "CM_Get_Device_Interface_PropertyW")) {
    const std::string monitor = "\\\\?\\DISPLAY#Default_Monitor#0000&0000#{E6F07B5F-EE97-4A90-B076-33F57BF4EAA7}";
    EXPECT_EQ(monitor_stored_edid(monitor), std::nullopt);
    EXPECT_EQ(first.stored_edid, std::nullopt);
  }
  if (!first.edid_ids_valid) {
    EXPECT_FALSE(find_virtual_monitor(system, block, first.friendly_name + "x"));
  }
  // Its own size again is a change Windows takes; a display that does not exist is refused.
  EXPECT_EQ(system.change_display_size(first.device_name, 2048, 1152), DISP_CHANGE_SUCCESSFUL);
  EXPECT_NE(system.change_display_size("\\\\.\\DISPLAY99", 2048, 1152), DISP_CHANGE_SUCCESSFUL);
}

// Run by itself on a 1920x1080 virtual desktop, where wine lets the size change.
TEST(WindowsDriverSystem, SizeChangesOnAVirtualDesktop) {
  if (!std::getenv("SK_TEST_DESKTOP")) GTEST_SKIP() << "needs a wine virtual desktop: its script runs it on one";
  WindowsDriverSystem system;
  auto size_of_first = [&]() -> std::pair<int, int> {
    auto paths = system.display_paths();
    if (!paths || paths->empty()) return {0, 0};
    return {paths->front().rect.w, paths->front().rect.h};
  };
  auto paths = system.display_paths();
  ASSERT_TRUE(paths.ok() && !paths->empty());
  const std::string name = paths->front().device_name;
  ASSERT_EQ(size_of_first(), std::make_pair(1920, 1080));
  EXPECT_EQ(system.change_display_size(name, 1280, 720), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(size_of_first(), std::make_pair(1280, 720));
  EXPECT_EQ(system.change_display_size(name, 1920, 1080), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(size_of_first(), std::make_pair(1920, 1080));
}

// Devices the test registers with hardware ids as it writes them; removed after.
class TestDevice {
 public:
  explicit TestDevice(const Bytes& ids) {
    set_ = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_DISPLAY, nullptr);
    data_.cbSize = sizeof data_;
    ok_ = set_ != INVALID_HANDLE_VALUE &&
          SetupDiCreateDeviceInfoW(set_, L"Display", &GUID_DEVCLASS_DISPLAY, nullptr, nullptr, DICD_GENERATE_ID,
                                   &data_) &&
          SetupDiSetDeviceRegistryPropertyW(set_, &data_, SPDRP_HARDWAREID, ids.data(), DWORD(ids.size())) &&
          SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set_, &data_);
    wchar_t id[512]{};
    if (ok_ && SetupDiGetDeviceInstanceIdW(set_, &data_, id, 512, nullptr)) {
      for (const wchar_t* p = id; *p; ++p) instance_.push_back(char(*p));
    }
  }
  ~TestDevice() {
    if (ok_) SetupDiCallClassInstaller(DIF_REMOVE, set_, &data_);
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  bool ok() const { return ok_ && !instance_.empty(); }
  const std::string& instance() const { return instance_; }

 private:
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA data_{};
  bool ok_ = false;
  std::string instance_;
};

Bytes utf16le(std::u16string_view units) {
  Bytes out;
  for (char16_t u : units) {
    out.push_back(std::uint8_t(u));
    out.push_back(std::uint8_t(u >> 8));
  }
  return out;
}

TEST(WindowsDriverSystem, HardwareIdsAsDevicesHoldThem) {
  struct Case {
    const char* what;
    Bytes ids;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"two ids", utf16le(std::u16string_view(u"Root\\SkTestA\0Root\\SkTestB\0\0", 28)), {"Root\\SkTestA", "Root\\SkTestB"}},
      {"no closing empty string", utf16le(std::u16string_view(u"Root\\SkTestC\0", 13)), {"Root\\SkTestC"}},
      {"no NUL in all of the buffer", utf16le(std::u16string(2048, u'A')), {}},
  };
  for (const Case& c : cases) {
    TestDevice device(c.ids);
    ASSERT_TRUE(device.ok()) << c.what << ": " << last_error_text();
    auto devices = windows_display_devices();
    ASSERT_TRUE(devices.ok()) << devices.error().to_string();
    auto it = std::find_if(devices->begin(), devices->end(),
                           [&](const DisplayDevice& d) { return d.instance_id == device.instance(); });
    ASSERT_NE(it, devices->end()) << c.what;
    EXPECT_EQ(it->hardware_ids, c.want) << c.what;
    EXPECT_FALSE(is_driver_device(*it));
  }
}

TEST_F(WithFiles, APackageInATemporaryFolderIsRefused) {
  Package p(other_cer, driver_cat);
  SetupOptions o = p.options(other_cer);
  o.unprotected = first_unprotected;  // the system's own answer
  auto r = install_display_driver(p.setup, o);
  ASSERT_FALSE(r.ok());
  const std::string want =
      fsutil::path_text(p.dir.path()) + " can be changed by other users, so the driver is not installed from it";
  EXPECT_EQ(r.error().message(), want);
  EXPECT_EQ(p.boxes, std::vector<std::string>{std::string(kInstallTitle) + ": " + want});
  EXPECT_FALSE(trusted_anywhere(other_cer));
  // Under Program Files, wine makes this user the owner: not an administrators' folder.
  EXPECT_EQ(first_unprotected("C:\\Program Files\\Skerrivale\\driver", {}),
            std::optional<std::filesystem::path>("C:\\Program Files"));
}

TEST_F(WithFiles, BadCertificatesAndCataloguesTrustNothing) {
  struct Case {
    const char* what;
    Bytes cer;
    std::optional<Bytes> cat;
    std::string prefix;
    std::optional<DWORD> code;  // the system's reason that ends the text, as wine gives it
  };
  const Bytes junk = bytes_of("not a certificate at all");
  const Case cases[] = {
      {"not DER", junk, driver_cat, "SkerrivaleDisplay.cer is not a certificate: ", CRYPT_E_ASN1_BADTAG},
      {"catalogue not a signed file", other_cer, bytes_of("plain text"),
       "the driver's catalogue is not a signed file: ", CRYPT_E_ASN1_BADTAG},
      {"catalogue signed by another", other_cer, driver_cat,
       "the driver's catalogue is not signed by the certificate beside it, which is not trusted: ",
       CRYPT_E_SIGNER_NOT_FOUND},
      {"catalogue missing", other_cer, std::nullopt, "the driver's catalogue ", std::nullopt},
  };
  for (const Case& c : cases) {
    Package p(c.cer, c.cat);
    auto r = install_display_driver(p.setup, p.options(c.cer));
    ASSERT_FALSE(r.ok()) << c.what;
    if (c.code) {
      EXPECT_EQ(r.error().message(), c.prefix + error_code_text(*c.code)) << c.what;
    } else {
      EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << c.what << ": " << r.error().message();
    }
    if (!c.cat) {
      EXPECT_NE(r.error().message().find(fsutil::path_text(p.dir / kCatName) + " could not be read: "),
                std::string::npos);
    }
    EXPECT_EQ(p.boxes.size(), 1u) << c.what;
    EXPECT_FALSE(trusted_anywhere(c.cer)) << c.what;
  }
}

TEST_F(WithFiles, MissingInfTouchesNothing) {
  Package p(driver_cer, driver_cat);
  std::filesystem::remove(p.dir / kInfName);
  const std::size_t before = driver_devices();
  auto r = install_display_driver(p.setup, p.options(driver_cer));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "the driver is not next to the program: " + fsutil::path_text(p.dir / kInfName) + " is missing");
  EXPECT_EQ(driver_devices(), before);
  EXPECT_FALSE(trusted_anywhere(driver_cer));
}

TEST_F(WithFiles, InstallsTrustsMakesOneDeviceAndRemoves) {
  ASSERT_EQ(driver_devices(), 0u);
  log::Capture logs;
  Package p(driver_cer, driver_cat);
  auto r = install_display_driver(p.setup, p.options(driver_cer));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_TRUE(in_store(L"Root", driver_cer));
  EXPECT_TRUE(in_store(L"TrustedPublisher", driver_cer));
  EXPECT_EQ(driver_devices(), 1u);
  WindowsDriverSystem system;
  auto listed = list_driver_devices(system);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(*listed);
  // Once more: no second device.
  ASSERT_TRUE(install_display_driver(p.setup, p.options(driver_cer)).ok());
  EXPECT_EQ(driver_devices(), 1u);
  // The device is there, but no driver answers on it.
  EXPECT_EQ(display_driver_status_text(system, driver_dir()),
            std::optional<std::string>(problem_text(DriverProblem::NotInstalled)));

  auto removed = remove_display_driver(p.setup, p.options(driver_cer));
  ASSERT_TRUE(removed.ok()) << removed.error().to_string();
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(driver_devices(), 0u);
  EXPECT_EQ(logs.count("the display driver is installed"), 2u) << logs.text();
  EXPECT_TRUE(logs.contains("1 display device(s) removed")) << logs.text();
}

}  // namespace
}  // namespace sk::display
