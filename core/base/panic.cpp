#include "core/base/panic.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/base/kept.h"
#include "core/base/thread.h"

namespace sk::panic {

namespace {

std::mutex g_mu;
// Kept: a thread that runs past main may still panic.
Kept<std::vector<Hook>> g_hooks;  // guarded by g_mu; the last runs first

void default_text(std::string_view description) {
  std::string line = fmt::format("thread '{}' panicked: {}\n", current_thread_name(), description);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void run_from(const std::vector<Hook>& hooks, std::size_t n, std::string_view description) {
  if (n == 0) {
    default_text(description);
    return;
  }
  hooks[n - 1](description, [&](std::string_view d) { run_from(hooks, n - 1, d); });
}

}  // namespace

void install_hook(Hook hook) {
  std::lock_guard lock(g_mu);
  g_hooks->push_back(std::move(hook));
}

void report(std::string_view description) {
  std::vector<Hook> hooks;
  {
    std::lock_guard lock(g_mu);
    hooks = *g_hooks;
  }
  run_from(hooks, hooks.size(), description);
}

std::string describe(std::exception_ptr e) {
  // Only a std::exception carries a text; anything else thrown, or no exception at all, has none.
  if (!e) return std::string(kNoMessage);
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return std::string(kNoMessage);
  }
}

void install_terminate_handler() {
  std::set_terminate([] {
    report(describe(std::current_exception()));
    std::abort();
  });
}

void reset_hooks_for_tests() {
  std::lock_guard lock(g_mu);
  g_hooks->clear();
}

}  // namespace sk::panic
