#pragma once
// Putting the display driver in place and taking it away: the certificate
// beside it trusted (only from a protected folder, and only the one this build
// pins), the package in the driver store, one device with the driver's
// hardware id, the driver bound to it; removal takes the devices away and stops
// trusting the driver's certificates. The system calls sit behind DriverSetup.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/driver.h"

namespace sk::display {

struct StoredCertificate {
  std::vector<std::uint8_t> bytes;
  bool driver_subject = false;  // subject "CN=Skerrivale Display Driver"
  bool self_issued = false;     // subject and issuer identical
  std::string thumbprint;       // SHA-1 in uppercase hexadecimal; empty when unreadable
};

inline constexpr const char* kCertStores[2] = {"Root", "TrustedPublisher"};

class DriverSetup {
 public:
  virtual ~DriverSetup() = default;
  // Whether the catalogue is signed by the certificate; the error is the whole sentence.
  virtual Result<void> verify_catalogue(std::span<const std::uint8_t> cer,
                                        std::span<const std::uint8_t> cat) = 0;
  // Errors below carry only the system's reason.
  virtual Result<std::vector<StoredCertificate>> store_certificates(std::string_view store) = 0;
  virtual Result<void> add_certificate(std::string_view store, std::span<const std::uint8_t> cer) = 0;
  virtual Result<void> delete_certificate(std::string_view store, const StoredCertificate& c) = 0;
  // Puts the package into the driver store: true, false when it was there already.
  virtual Result<bool> install_package(const std::filesystem::path& inf, bool& restart) = 0;
  // Makes one root-enumerated display device with this hardware id; the error is the whole sentence.
  virtual Result<void> create_device(std::string_view hardware_id) = 0;
  virtual Result<void> bind_driver(std::string_view hardware_id, const std::filesystem::path& inf,
                                   bool& restart) = 0;
  virtual Result<std::vector<DisplayDevice>> display_devices() = 0;
  virtual Result<void> remove_device(const DisplayDevice& d) = 0;
  virtual void show_message_box(std::string_view title, const Error& e) = 0;
};

// The first of the folder's chain from the root down (and the file, when given)
// that someone other than root or this user owns or may write; none when all are safe.
std::optional<std::filesystem::path> first_unprotected(const std::filesystem::path& folder,
                                                       const std::filesystem::path& file = {});

struct SetupOptions {
  Result<std::filesystem::path> dir = driver_dir();
  // SHA-256 of the one certificate this build trusts, lower-case hex; none: trust none.
  std::optional<std::string> pinned_certificate = build_pinned_certificate();
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&,
                                                     const std::filesystem::path&)>
      unprotected = first_unprotected;
  static std::optional<std::string> build_pinned_certificate();
};

Result<void> install_display_driver(DriverSetup& setup, const SetupOptions& options = {});
Result<void> remove_display_driver(DriverSetup& setup, const SetupOptions& options = {});

// This system's form: no driver package can go in, there are no driver devices
// or certificate stores to clear, and the box is whatever the program shows.
class UnavailableDriverSetup : public DriverSetup {
 public:
  using Box = std::function<void(std::string_view title, const Error& e)>;
  explicit UnavailableDriverSetup(Box box) : box_(std::move(box)) {}
  Result<void> verify_catalogue(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override;
  Result<std::vector<StoredCertificate>> store_certificates(std::string_view) override;
  Result<void> add_certificate(std::string_view, std::span<const std::uint8_t>) override;
  Result<void> delete_certificate(std::string_view, const StoredCertificate&) override;
  Result<bool> install_package(const std::filesystem::path&, bool&) override;
  Result<void> create_device(std::string_view) override;
  Result<void> bind_driver(std::string_view, const std::filesystem::path&, bool&) override;
  Result<std::vector<DisplayDevice>> display_devices() override;
  Result<void> remove_device(const DisplayDevice&) override;
  void show_message_box(std::string_view title, const Error& e) override;

 private:
  Box box_;
};

// remove_all: every driver certificate (and the given one); else the driver's
// certificates other than the given one. The number deleted.
Result<std::size_t> untrust_driver_certificates(DriverSetup& setup, bool remove_all,
                                                std::optional<std::span<const std::uint8_t>> cer);

}  // namespace sk::display
