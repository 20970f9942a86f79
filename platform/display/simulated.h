#pragma once
// A simulated display driver and display configuration behind DriverSystem: it
// answers the five requests in their byte layouts, keeps the screens it was
// asked for, and lists them in the display configuration, late or at another
// size when told to. Every request is recorded.

#include <chrono>
#include <map>
#include <mutex>

#include "platform/display/driver.h"

namespace sk::display {

struct SimulatedDriverOptions {
  bool present = true;               // the interface is listed
  bool opens = true;                 // the interface can be opened
  bool answers = true;               // the protocol request succeeds
  std::size_t protocol_reply = 4;    // bytes of the protocol reply
  std::uint32_t protocol = 1;
  std::optional<std::uint64_t> running_version = 0x0001000000000000ull;  // none: refused
  std::size_t add_reply = 4;
  bool refuse_remove = false;
  std::vector<DisplayDevice> devices = {{{"ROOT\\SKERRIVALEDISPLAY"}, "1.0.0.0", false}};
  bool devices_fail = false;
  // How long a new screen takes to reach the display list; a screen can be kept out of it.
  std::chrono::milliseconds list_after{0};
  bool never_listed = false;
  int size_change_answer = 0;        // what a size change answers
};

class SimulatedDriver final : public DriverSystem,
                              public std::enable_shared_from_this<SimulatedDriver> {
 public:
  explicit SimulatedDriver(SimulatedDriverOptions options = {}) : o_(std::move(options)) {}

  struct Request {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
  };
  struct Screen {
    std::uint32_t width = 0, height = 0;  // as made or last set
    std::uint32_t shown_w = 0, shown_h = 0;  // as the display list shows it
    std::vector<std::uint8_t> edid;
    std::chrono::steady_clock::time_point added;
  };

  std::vector<Request> requests() const;
  std::map<std::uint32_t, Screen> screens() const;
  std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> size_changes() const;
  void set_options(SimulatedDriverOptions o);
  // The display list shows a screen at another size, as after a change elsewhere.
  void show_screen_as(std::uint32_t id, std::uint32_t w, std::uint32_t h);

  std::optional<std::string> first_interface_path() override;
  Result<std::unique_ptr<DriverHandle>> open(const std::string& path) override;
  Result<std::vector<DisplayDevice>> display_devices() override;
  Result<std::vector<DisplayPath>> display_paths() override;
  int change_display_size(const std::string& device_name, std::uint32_t w, std::uint32_t h) override;

  Result<std::size_t> handle_request(std::uint32_t code, std::span<const std::uint8_t> in,
                                     std::span<std::uint8_t> out);

 private:
  mutable std::mutex mu_;
  SimulatedDriverOptions o_;
  std::vector<Request> requests_;
  std::map<std::uint32_t, Screen> screens_;
  std::uint32_t next_id_ = 1;
  std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> changes_;
};

}  // namespace sk::display
