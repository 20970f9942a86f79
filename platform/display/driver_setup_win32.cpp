#include "platform/display/driver_win32.h"

#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "platform/display/device_list_win32.h"
#include "core/sys/wide.h"

namespace sk::display {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::wstring_view kDriverSubject = L"CN=Skerrivale Display Driver";

struct Store {
  HCERTSTORE h = nullptr;
  ~Store() {
    if (h) CertCloseStore(h, 0);
  }
};

// The store, or "the {store} certificate store would not open: {reason}".
Result<void> open_cert_store(std::string_view name, Store& out) {
  const std::wstring w = wide_text(name);
  out.h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, w.c_str());
  if (!out.h) return Error::format("the {} certificate store would not open: {}", name, last_error_text());
  return {};
}

// newdev's entry points, from the system folder only: a DLL of that name beside
// the program must not be the one that installs drivers.
void* newdev_function(const char* name) {
  static HMODULE newdev = LoadLibraryExW(L"newdev.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!newdev) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<void*>(GetProcAddress(newdev, name));
}

using DiInstallDriverFn = BOOL(WINAPI*)(HWND, LPCWSTR, DWORD, PBOOL);
using UpdateDriverFn = BOOL(WINAPI*)(HWND, LPCWSTR, LPCWSTR, DWORD, PBOOL);
constexpr DWORD kInstallFlagForce = 0x00000001;  // INSTALLFLAG_FORCE

bool driver_subject(PCCERT_CONTEXT c) {
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, nullptr, 0);
  if (n <= 1) return false;
  std::wstring text(n, L'\0');
  CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, text.data(), n);
  text.resize(std::wcslen(text.c_str()));
  return text == kDriverSubject;
}

bool self_issued(PCCERT_CONTEXT c) {
  const CERT_NAME_BLOB& s = c->pCertInfo->Subject;
  const CERT_NAME_BLOB& i = c->pCertInfo->Issuer;
  return s.cbData == i.cbData && (s.cbData == 0 || std::memcmp(s.pbData, i.pbData, s.cbData) == 0);
}

std::string thumbprint(PCCERT_CONTEXT c) {
  std::array<BYTE, 20> hash{};
  DWORD size = static_cast<DWORD>(hash.size());
  if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash.data(), &size)) return {};
  std::string out;
  for (DWORD i = 0; i < std::min<DWORD>(size, 20); ++i) out += fmt::format("{:02X}", hash[i]);
  return out;
}

bool same_bytes(PCCERT_CONTEXT c, std::span<const std::uint8_t> bytes) {
  return c->cbCertEncoded == bytes.size() && std::equal(bytes.begin(), bytes.end(), c->pbCertEncoded);
}

}  // namespace

Result<void> WindowsDriverSetup::verify_catalogue(std::span<const std::uint8_t> cer,
                                                  std::span<const std::uint8_t> cat) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(kEncoding, cer.data(), static_cast<DWORD>(cer.size()));
  if (!cert) return Error::format("{} is not a certificate: {}", kCerName, last_error_text());
  HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
  Result<void> result;
  if (!msg) {
    result = Error("the driver's catalogue could not be read: " + last_error_text());
  } else if (!CryptMsgUpdate(msg, cat.data(), static_cast<DWORD>(cat.size()), TRUE)) {
    result = Error("the driver's catalogue is not a signed file: " + last_error_text());
  } else if (!CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCertInfo)) {
    result = Error("the driver's catalogue is not signed by the certificate beside it, which is not trusted: " +
                   last_error_text());
  }
  if (msg) CryptMsgClose(msg);
  CertFreeCertificateContext(cert);
  return result;
}

Result<std::vector<StoredCertificate>> WindowsDriverSetup::store_certificates(std::string_view store) {
  const std::wstring name = wide_text(store);
  Store s;
  s.h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name.c_str());
  if (!s.h) return Error(last_error_text());
  std::vector<StoredCertificate> out;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s.h, nullptr); c; c = CertEnumCertificatesInStore(s.h, c)) {
    StoredCertificate sc;
    sc.bytes.assign(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    sc.driver_subject = driver_subject(c);
    sc.self_issued = self_issued(c);
    sc.thumbprint = thumbprint(c);
    out.push_back(std::move(sc));
  }
  return out;
}

Result<void> WindowsDriverSetup::add_certificate(std::string_view store, std::span<const std::uint8_t> cer) {
  Store s;
  SK_CHECK(open_cert_store(store, s));
  const BOOL added = CertAddEncodedCertificateToStore(s.h, X509_ASN_ENCODING, cer.data(),
                                                      static_cast<DWORD>(cer.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  // Taken at once: closing the store may set another error.
  const std::string reason = added ? std::string() : last_error_text();
  CertCloseStore(std::exchange(s.h, nullptr), 0);
  if (!added) return Error(reason);
  return {};
}

Result<void> WindowsDriverSetup::delete_certificate(std::string_view store, const StoredCertificate& c) {
  const std::wstring name = wide_text(store);
  Store s;
  s.h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name.c_str());
  if (!s.h) return Error(last_error_text());
  for (PCCERT_CONTEXT p = CertEnumCertificatesInStore(s.h, nullptr); p; p = CertEnumCertificatesInStore(s.h, p)) {
    if (!same_bytes(p, c.bytes)) continue;
    // The delete frees the context whatever it answers, which also ends the walk.
    if (!CertDeleteCertificateFromStore(p)) return Error(last_error_text());
    return {};
  }
  return Error("it is no longer in the store");
}

Result<bool> WindowsDriverSetup::install_package(const std::filesystem::path& inf, bool& restart) {
  const auto install = reinterpret_cast<DiInstallDriverFn>(newdev_function("DiInstallDriverW"));
  if (!install) return Error(last_error_text());
  BOOL reboot = FALSE;
  if (!install(nullptr, inf.c_str(), 0, &reboot)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NO_MORE_ITEMS) return false;
    return Error(error_code_text(code));
  }
  restart = restart || reboot;
  return true;
}

Result<void> WindowsDriverSetup::create_device(std::string_view hardware_id) {
  DeviceList list;
  list.h = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_DISPLAY, nullptr);
  if (list.h == INVALID_HANDLE_VALUE) return Error("Windows would not begin a device: " + last_error_text());
  SP_DEVINFO_DATA d{};
  d.cbSize = sizeof d;
  if (!SetupDiCreateDeviceInfoW(list.h, L"Display", &GUID_DEVCLASS_DISPLAY, nullptr, nullptr, DICD_GENERATE_ID, &d))
    return Error("Windows would not make the device: " + last_error_text());
  // The id, its NUL and the closing NUL.
  std::wstring ids = wide_text(hardware_id);
  ids.push_back(L'\0');
  ids.push_back(L'\0');
  if (!SetupDiSetDeviceRegistryPropertyW(list.h, &d, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(ids.data()),
                                         static_cast<DWORD>(ids.size() * sizeof(wchar_t))))
    return Error("Windows would not name the device: " + last_error_text());
  if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list.h, &d))
    return Error("Windows would not register the device: " + last_error_text());
  return {};
}

Result<void> WindowsDriverSetup::bind_driver(std::string_view hardware_id, const std::filesystem::path& inf,
                                             bool& restart) {
  const auto update = reinterpret_cast<UpdateDriverFn>(newdev_function("UpdateDriverForPlugAndPlayDevicesW"));
  if (!update) return Error(last_error_text());
  const std::wstring id = wide_text(hardware_id);
  BOOL reboot = restart ? TRUE : FALSE;
  if (!update(nullptr, id.c_str(), inf.c_str(), kInstallFlagForce, &reboot)) return Error(last_error_text());
  restart = restart || reboot;
  return {};
}

Result<std::vector<DisplayDevice>> WindowsDriverSetup::display_devices() { return windows_display_devices(); }

Result<void> WindowsDriverSetup::remove_device(const DisplayDevice& d) {
  if (d.instance_id.empty()) return Error("Windows gave the device no instance id");
  DeviceList list;
  list.h = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_DISPLAY, nullptr);
  if (list.h == INVALID_HANDLE_VALUE) return Error(last_error_text());
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  const std::wstring id = wide_text(d.instance_id);
  if (!SetupDiOpenDeviceInfoW(list.h, id.c_str(), nullptr, 0, &data)) return Error(last_error_text());
  if (!SetupDiCallClassInstaller(DIF_REMOVE, list.h, &data)) return Error(last_error_text());
  return {};
}

void WindowsDriverSetup::show_message_box(std::string_view title, const Error& e) {
  if (box_) box_(title, e);
}

}  // namespace sk::display
