#pragma once
// Panics: an exception that escapes a thread, a task or a guarded handler, or
// that reaches std::terminate. Each runs one chain of hooks; a hook installed
// later runs first and then the chain it was put in front of. The chain starts
// as the default text on standard error.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace sk::panic {

// Given what happened; the rest of the chain is `next`.
using Hook = std::function<void(std::string_view description, const std::function<void(std::string_view)>& next)>;

// Puts a hook in front of the chain.
void install_hook(Hook hook);
// Runs the chain on the calling thread.
void report(std::string_view description);

// What a panic without a text says.
inline constexpr std::string_view kNoMessage = "a panic with no message";

// what() of the exception, or kNoMessage for one that is no std::exception and for none.
std::string describe(std::exception_ptr e);

// std::terminate runs the chain before the process aborts.
void install_terminate_handler();

// Runs f; an exception out of it is reported as a panic and false returned.
template <typename F>
bool guard(F&& f) {
  try {
    f();
    return true;
  } catch (...) {
    report(describe(std::current_exception()));
    return false;
  }
}

// For tests: back to the default chain.
void reset_hooks_for_tests();

}  // namespace sk::panic
