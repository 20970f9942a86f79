#pragma once
// The lock-screen service's pipe as a Unix socket, where there are no named pipes:
// /run/skerrivale/service.sock, or SKERRIVALE_SERVICE_PIPE. The server must run as
// root, the system account's counterpart.

#include <string>

#include "platform/windows/link/link.h"

namespace sk::windows {

inline constexpr const char* kServiceSocketPath = "/run/skerrivale/service.sock";

// SKERRIVALE_SERVICE_PIPE when set and not empty, else the system's socket.
std::string service_socket_path();

class SocketServiceConnector : public ServiceConnector {
 public:
  explicit SocketServiceConnector(std::string path = service_socket_path()) : path_(std::move(path)) {}
  Opened open() override;

 private:
  std::string path_;
};

}  // namespace sk::windows
