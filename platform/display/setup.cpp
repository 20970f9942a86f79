/*
 * Installs and removes the display driver through the DriverSetup calls. Installation checks the
 * certificate's folder, its digest and the catalogue before trusting anything, then adds the
 * package, makes sure a device exists and binds the driver to it. Earlier driver certificates lose
 * their trust only after all those steps succeed, so a failed install does not withdraw them.
 * Removal is more lenient: a device or certificate that will not go is logged and the rest
 * continues. Outside Windows the folder check is here too, along with a DriverSetup that refuses
 * changes and lists nothing.
 */
#include "platform/display/setup.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/util/sha256.h"
#include "platform/display/system_paths.h"

namespace sk::display {
namespace {

constexpr const char* kInstallTitle = "The display driver could not be installed";
constexpr const char* kRemoveTitle = "The display driver could not be removed";

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Error::format("could not read {}", fsutil::path_text(p));
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<std::uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error::format("could not read {}", fsutil::path_text(p));
  return out;
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  // With an error code the call does not throw on a path it cannot examine; that simply counts as
  // no file.
  return std::filesystem::is_regular_file(p, ec);
}

#ifndef _WIN32
bool safe(const std::filesystem::path& p) { return changeable_only_by_owners(p); }
#endif

bool same_bytes(const StoredCertificate& c, std::span<const std::uint8_t> b) {
  // Taking both ends makes lengths count too, so a certificate that is merely the beginning of
  // another does not match.
  return std::equal(c.bytes.begin(), c.bytes.end(), b.begin(), b.end());
}

// trusted is filled only once the certificate is in both stores. It stays empty when no
// certificate lies beside the driver, and the caller then leaves the stores alone.
Result<void> install_steps(DriverSetup& setup, const SetupOptions& o,
                           std::optional<std::vector<std::uint8_t>>& trusted) {
  if (!o.dir) return o.dir.error();
  const std::filesystem::path& dir = *o.dir;
  const std::filesystem::path inf = dir / kInfName;
  if (!is_file(inf)) return Error::format("the driver is not next to the program: {} is missing", fsutil::path_text(inf));
  const std::filesystem::path cer_path = dir / kCerName;
  if (is_file(cer_path)) {
    // A certificate goes into "Root": only from a folder no one else can change, and only ours.
    if (auto open = o.unprotected(dir, cer_path))
      return Error::format("{} can be changed by other users, so the driver is not installed from it",
                           fsutil::path_text(*open));
    // Read once, after the folder check: the same bytes are hashed, checked against the catalogue
    // and added, so the file cannot differ between those steps.
    SK_TRY(std::vector<std::uint8_t> cer, read_file(cer_path));
    const std::filesystem::path cat_path = dir / kCatName;
    auto cat = read_file(cat_path);
    if (!cat)
      return Error::format("the driver's catalogue {} could not be read: {}", fsutil::path_text(cat_path),
                           cat.error().to_string());
    // A build without a pinned digest refuses every certificate here rather than accepting any.
    if (!o.pinned_certificate || util::digest_hex(cer) != *o.pinned_certificate)
      return Error("the driver's certificate is not the one this program was built to trust");
    // Must come before the stores are touched, so that a certificate which did not sign this
    // catalogue is not trusted.
    SK_CHECK(setup.verify_catalogue(cer, *cat));
    for (const char* store : kCertStores) {
      if (auto r = setup.add_certificate(store, cer); !r)
        return Error::format("the driver's certificate could not be trusted ({}): {}", store,
                             r.error().to_string());
    }
    trusted = std::move(cer);
  }
  bool restart = false;
  auto pkg = setup.install_package(inf, restart);
  if (!pkg) return Error("Windows would not take the driver package: " + pkg.error().to_string());
  // False means the package was there already, which is no failure; the device may still need
  // creating or binding.
  if (!*pkg) log::info(kDisplayTarget, "the driver package is in the store; binding it to the device");
  auto devices = setup.display_devices();
  if (!devices) return Error("Windows would not list its display devices: " + devices.error().to_string());
  // A device is created only when none is present, so installing again does not add a second one.
  if (std::none_of(devices->begin(), devices->end(), is_driver_device))
    SK_CHECK(setup.create_device(kHardwareId));
  if (auto b = setup.bind_driver(kHardwareId, inf, restart); !b)
    return Error("Windows would not bind the driver to its device: " + b.error().to_string());
  log::info(kDisplayTarget, "the display driver is installed{}", restart ? "; Windows wants a restart" : "");
  return {};
}

}  // namespace

std::optional<std::string> SetupOptions::build_pinned_certificate() {
#ifdef SK_DRIVER_CERT_SHA256
  std::string pin = SK_DRIVER_CERT_SHA256;
  // The pin is compared as text with a lower-case digest, so capitals in the build setting must
  // not matter. The unsigned char parameter matters because tolower is undefined for negative
  // values.
  std::transform(pin.begin(), pin.end(), pin.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (!pin.empty()) return pin;
#endif
  return std::nullopt;
}

// Windows has its own rule (under Program Files, administrators' own): protected_folder_win32.cpp.
#ifndef _WIN32
std::optional<std::filesystem::path> first_unprotected(const std::filesystem::path& folder,
                                                       const std::filesystem::path& file) {
  std::error_code ec;
  // Resolves links first, so the walk tests the real folders. For /opt/sk it tests /, /opt and
  // /opt/sk, and stops at the first that fails.
  const std::filesystem::path full = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return folder;
  std::filesystem::path at = full.root_path();
  if (!safe(at)) return at;
  for (const auto& part : full.relative_path()) {
    at /= part;
    if (!safe(at)) return at;
  }
  if (!file.empty() && !safe(file)) return file;
  return std::nullopt;
}
#endif

Result<void> install_display_driver(DriverSetup& setup, const SetupOptions& o) {
  std::optional<std::vector<std::uint8_t>> trusted;
  if (auto r = install_steps(setup, o, trusted); !r) {
    setup.show_message_box(kInstallTitle, r.error());
    return r;
  }
  // The driver already works at this point, so trouble with older certificates is logged and the
  // install still counts as done.
  if (trusted) {
    auto n = untrust_driver_certificates(setup, false, std::span<const std::uint8_t>(*trusted));
    if (!n)
      log::warn(kDisplayTarget, "earlier driver certificates stay trusted: {}", n.error());
    else if (*n > 0)
      log::info(kDisplayTarget, "{} earlier driver certificate(s) no longer trusted", *n);
  }
  return {};
}

Result<void> remove_display_driver(DriverSetup& setup, const SetupOptions& o) {
  auto devices = setup.display_devices();
  // The one failure that ends removal early; without the list there is no telling which devices
  // are the driver's.
  if (!devices) {
    Error e("Windows would not list its display devices: " + devices.error().to_string());
    setup.show_message_box(kRemoveTitle, e);
    return e;
  }
  std::size_t removed = 0;
  for (const DisplayDevice& d : *devices) {
    if (!is_driver_device(d)) continue;
    if (auto r = setup.remove_device(d); r)
      ++removed;
    else
      log::warn(kDisplayTarget, "a display device would not be removed: {}", r.error());
  }
  // The certificate beside an installed copy goes too; a loose copy removes by subject only.
  std::optional<std::vector<std::uint8_t>> cer;
  // A folder that others can change must not decide which certificate leaves the stores, so its
  // file is not even read. A missing or unreadable certificate file also leaves cer empty.
  if (o.dir && !o.unprotected(*o.dir, {}))
    if (auto bytes = read_file(*o.dir / kCerName)) cer = std::move(*bytes);
  auto n = untrust_driver_certificates(
      setup, true, cer ? std::optional<std::span<const std::uint8_t>>(*cer) : std::nullopt);
  if (!n)
    log::warn(kDisplayTarget, "the driver's certificates stay trusted: {}", n.error());
  else
    log::info(kDisplayTarget, "{} driver certificate(s) no longer trusted", *n);
  log::info(kDisplayTarget, "{} display device(s) removed", removed);
  return {};
}

// Counts deletions per store, so one certificate removed from both adds 2. A store that will not
// open ends the work with an error, though deletions already made in the store before it remain.
Result<std::size_t> untrust_driver_certificates(DriverSetup& setup, bool remove_all,
                                                std::optional<std::span<const std::uint8_t>> cer) {
  std::size_t count = 0;
  for (const char* store : kCertStores) {
    auto list = setup.store_certificates(store);
    if (!list)
      return Error::format("the {} certificate store would not open: {}", store, list.error().to_string());
    // These pointers refer to elements of list, which must stay unchanged until the deletions
    // below are done.
    std::vector<const StoredCertificate*> chosen;
    for (const StoredCertificate& c : *list) {
      const bool ours = c.driver_subject && c.self_issued;
      const bool same = cer && same_bytes(c, *cer);
      // With an old certificate A and a new one B, both the driver's own, installing passes B and
      // false, which selects only A. Removing passes true and selects both, plus the given
      // certificate even if its subject differs.
      if (remove_all ? (ours || same) : (ours && !same)) chosen.push_back(&c);
    }
    for (const StoredCertificate* c : chosen) {
      const std::string thumb = c->thumbprint.empty() ? "(no thumbprint)" : c->thumbprint;
      if (auto r = setup.delete_certificate(store, *c); r) {
        ++count;
        log::info(kDisplayTarget, "driver certificate {} is no longer in {}", thumb, store);
      } else {
        log::warn(kDisplayTarget, "driver certificate {} would not leave {}: {}", thumb, store, r.error());
      }
    }
  }
  return count;
}

namespace {
Error unavailable() { return Error("no display driver can be installed on this computer"); }
}  // namespace

Result<void> UnavailableDriverSetup::verify_catalogue(std::span<const std::uint8_t>,
                                                      std::span<const std::uint8_t>) {
  return unavailable();
}
Result<std::vector<StoredCertificate>> UnavailableDriverSetup::store_certificates(std::string_view) {
  // An empty list, not an error, lets untrust_driver_certificates finish with a count of 0.
  return std::vector<StoredCertificate>{};
}
Result<void> UnavailableDriverSetup::add_certificate(std::string_view, std::span<const std::uint8_t>) {
  return unavailable();
}
Result<void> UnavailableDriverSetup::delete_certificate(std::string_view, const StoredCertificate&) {
  return unavailable();
}
Result<bool> UnavailableDriverSetup::install_package(const std::filesystem::path&, bool&) {
  return unavailable();
}
Result<void> UnavailableDriverSetup::create_device(std::string_view) { return unavailable(); }
Result<void> UnavailableDriverSetup::bind_driver(std::string_view, const std::filesystem::path&, bool&) {
  return unavailable();
}
Result<std::vector<DisplayDevice>> UnavailableDriverSetup::display_devices() {
  // Likewise empty, so removal on such a system succeeds with 0 devices removed, while an install
  // fails at the package step at the latest.
  return std::vector<DisplayDevice>{};
}
Result<void> UnavailableDriverSetup::remove_device(const DisplayDevice&) { return unavailable(); }
void UnavailableDriverSetup::show_message_box(std::string_view title, const Error& e) {
  // Calling an empty std::function would throw, so a program that passes no box simply shows
  // nothing.
  if (box_) box_(title, e);
}

}  // namespace sk::display
