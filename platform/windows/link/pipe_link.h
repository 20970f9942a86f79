#pragma once
// The lock-screen service's named pipe, the client's end: opened for the link's
// loop once the system account is found to serve it.

#include <functional>
#include <memory>
#include <string>

#include "platform/windows/link/link.h"
#include "platform/windows/link/pipe_win32.h"

namespace sk::windows {

inline constexpr const char* kServicePipeName = "\\\\.\\pipe\\skerrivale-service";

// SKERRIVALE_SERVICE_PIPE when set and not empty, else the service's pipe.
std::string service_pipe_name();

// Ok when Local System serves the pipe; else why nothing may be sent to it.
Status check_service_server(NativeHandle pipe);

class NamedPipeServiceConnector : public ServiceConnector {
 public:
  using ServerCheck = std::function<Status(NativeHandle pipe)>;
  explicit NamedPipeServiceConnector(std::string name = service_pipe_name(),
                                     ServerCheck check = check_service_server)
      : name_(std::move(name)), check_(std::move(check)) {}
  Opened open() override;

 private:
  std::string name_;
  ServerCheck check_;
};

// The service's pipe, for the platform's lock-screen client.
std::shared_ptr<ServiceConnector> service_pipe_connector();

}  // namespace sk::windows
