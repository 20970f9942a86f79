// The loopback stand-ins of outside services share one way of running: print the URL once
// listening, serve until SIGINT or SIGTERM, then stop.
#pragma once

#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string_view>

namespace sk::tools {

// start() gives an expected pointer to a service with url() and stop().
template <typename Start>
int serve_until_signalled(std::string_view name, Start start) {
  // Blocked before any serving thread starts, so only the sigwait below takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto service = start();
  if (!service) {
    std::cerr << name << ": " << service.error().to_string() << "\n";
    return 1;
  }
  std::cout << (*service)->url() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  (*service)->stop();
  return 0;
}

}  // namespace sk::tools
