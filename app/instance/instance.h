#pragma once
// One copy of the program per configuration folder: an exclusive lock on
// instance.lock, instance.holder saying what the holder is, and show.request
// by which a later copy asks a holder with a window to show it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/config/files/files.h"

namespace sk::instance {

inline constexpr const char* kTarget = "skerrivale::instance";

struct Window {
  bool operator==(const Window&) const = default;
};
struct Headless {
  bool operator==(const Headless&) const = default;
};
struct Serving {
  std::string pipe;
  bool operator==(const Serving&) const = default;
};
using Holder = std::variant<Window, Headless, Serving>;

// "window", "headless", "serve\n<pipe>".
std::string holder_text(const Holder& h);
// What a holder text says; anything not understood is Window.
Holder read_holder(std::string_view text);

// Proceed: this copy goes on (with the lock unless the check failed).
struct Proceed {
  std::optional<fsutil::Fd> lock;
};
struct AlreadyRunning {
  Holder holder;
};
using InstanceOutcome = std::variant<Proceed, AlreadyRunning>;

struct Timing {
  std::chrono::milliseconds replacing_for{20000};
  std::chrono::milliseconds retry{200};
  std::chrono::milliseconds holder_wait{1000};  // for a holder file not written yet
  std::chrono::milliseconds holder_retry{100};
  bool watch = true;  // start the show-request listener
};

InstanceOutcome acquire_instance(const std::filesystem::path& folder, bool replacing, const Holder& role,
                                 const Timing& timing = Timing{});

// Set by the listener, taken by the window's per-frame step.
extern std::atomic<bool> show_window;
// The window asks to be repainted through this once it exists.
void set_repaint(std::function<void()> repaint);

// The listener's body: once a second, a show.request found is one request.
[[noreturn]] void show_request_thread(std::filesystem::path folder);

}  // namespace sk::instance
