#pragma once
// A dbus-daemon of the test's own, listening in a folder of its own and stopped with the
// object. Its configuration names no service folders, so nothing installed here can be
// started on it.

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/base/error.h"

namespace sk::testing {

class PrivateBus {
 public:
  static Result<std::unique_ptr<PrivateBus>> start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  const std::string& dir() const { return dir_; }

 private:
  explicit PrivateBus(std::string dir) : dir_(std::move(dir)) {}
  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
};

}  // namespace sk::testing
