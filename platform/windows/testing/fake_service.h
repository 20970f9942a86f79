#pragma once
// For tests that talk to the lock-screen service's pipe: a fake service under a
// fresh pipe name, read a line at a time.

#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "platform/windows/link/pipe_win32.h"

namespace sk::windows::testing {

inline std::string fresh_name() {
  static int n = 0;
  return fmt::format("\\\\.\\pipe\\skerrivale-service-test-{}-{}", ::GetCurrentProcessId(), n++);
}

// A service of the test's own: one instance that this account may open.
struct FakeService {
  std::string name = fresh_name();
  std::optional<OverlappedStream> pipe;
  std::string pending;

  FakeService() {
    auto user = token_user_of_process(::GetCurrentProcess());
    auto sid = write_sid(user->sid());
    auto made = create_pipe_instance(name, pipe_descriptor(*sid, false), true);
    EXPECT_TRUE(made.ok()) << made.error().to_string();
    pipe.emplace(std::move(*OverlappedStream::over(std::move(*made))));
  }
  bool accept() {
    auto in = pipe->accept_or_wake();
    return in.ok() && *in;
  }
  // The next line with its line feed; what was left at the end of the pipe.
  std::string line() {
    while (pending.find('\n') == std::string::npos) {
      auto got = pipe->read_or_wake();
      if (!got.ok() || !got->has_value() || (*got)->empty()) return std::exchange(pending, {});
      pending += **got;
    }
    const std::size_t end = pending.find('\n') + 1;
    std::string out = pending.substr(0, end);
    pending.erase(0, end);
    return out;
  }
};

}  // namespace sk::windows::testing
