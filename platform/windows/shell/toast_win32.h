#pragma once
// Notifications on Windows: balloons of a hidden notification-area entry, posted by
// the thread skerrivale-toast so that callers never wait.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sk::windows_toast {

struct ToastRequest {
  std::string title;
  std::string text;
  std::optional<std::vector<std::uint8_t>> icon;  // an icon image Windows can read
};

// The hidden entry's id under the thread's window of class SkerrivaleToast.
inline constexpr unsigned kEntryId = 2820;

// Hands the request to skerrivale-toast, started by the first call; returns at once.
// Dropped when the thread could not start or has ended.
void post_notification(ToastRequest request);

}  // namespace sk::windows_toast
