#pragma once
// Desktop notifications through the notification service of the session bus
// (org.freedesktop.Notifications). Callers only queue a request: one thread,
// "skerrivale-toast", started on first use, owns the bus connection and sends
// them. Where no service answers, requests are dropped.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sk::x11 {

class Toasts {
 public:
  Toasts();
  // Stops the thread; requests it has not sent yet are dropped.
  ~Toasts();
  Toasts(const Toasts&) = delete;
  Toasts& operator=(const Toasts&) = delete;

  // A notification shown later with the same tag takes the place of this one.
  void show(std::string_view tag, std::string_view title, std::string_view text);
  // Closes what is shown under these tags.
  void withdraw(std::vector<std::string> tags);

  // Waits until the thread has handled every request queued so far. For tests.
  void settle();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sk::x11
