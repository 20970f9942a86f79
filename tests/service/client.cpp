// Stands in for the desktop program on the lock-screen service's socket: the link
// core of the real program, driven by commands on standard input ("key", "sas",
// "quit"), logging to standard error.

#include <iostream>
#include <string>

#include "core/base/log.h"
#include "platform/windows/link/socket_link.h"

int main() {
  sk::log::set_filter("info");
  auto client = sk::windows::start_service_pipe(std::make_shared<sk::windows::SocketServiceConnector>());
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "key") {
      client->requests->push(
          sk::hub::ToService{sk::hub::ToService::Inject{sk::InjectEvent{sk::InjectEvent::Key{sk::Key::KeyB, true, "b"}}}});
    } else if (command == "sas") {
      client->requests->push(sk::hub::ToService{sk::hub::ToService::SendSas{}});
    } else if (command == "quit") {
      break;
    }
  }
  std::_Exit(0);
}
