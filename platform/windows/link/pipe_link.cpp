#include "platform/windows/link/pipe_link.h"

#include <cstdlib>
#include <thread>

namespace sk::windows {

namespace {

constexpr const char* kOpening = "opening the service's pipe";

class NamedServicePipe : public ServicePipe {
 public:
  explicit NamedServicePipe(OverlappedStream stream) : stream_(std::move(stream)) {}
  Result<std::optional<std::string>> read_or_wake() override { return stream_.read_or_wake(); }
  Status write_all(std::string_view bytes) override { return stream_.write_all(bytes); }
  void wake() override { stream_.wake(); }

 private:
  OverlappedStream stream_;
};

}  // namespace

std::string service_pipe_name() {
  const char* env = std::getenv("SKERRIVALE_SERVICE_PIPE");
  return env && *env ? std::string(env) : std::string(kServicePipeName);
}

Status check_service_server(NativeHandle pipe) {
  auto owned = object_owned_by_system(pipe);
  if (!owned) return std::move(owned).error().wrap("asking who owns the service's pipe");
  if (*owned) return {};
  auto pid = pipe_server_pid(pipe);
  if (!pid) return Error("could not ask which process serves the service's pipe");
  auto system = process_runs_as_system(*pid);
  if (!system) return std::move(system).error().wrap("asking whom the pipe's server runs as");
  if (*system) return {};
  return Error::format("the service's pipe is served by process {}, which is not SYSTEM; nothing is sent to it", *pid);
}

ServiceConnector::Opened NamedPipeServiceConnector::open() {
  while (true) {
    PipeOpened opened = open_pipe(name_, PipeAccess::ReadAndWriteData);
    if (!opened.handle.valid()) {
      if (opened.error == kErrorPipeBusy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      return {nullptr, win32_error(opened.error).wrap(kOpening), opened.error == kErrorFileNotFound};
    }
    if (Status checked = check_(opened.handle.get()); !checked) return {nullptr, std::move(checked).error(), false};
    auto stream = OverlappedStream::over(std::move(opened.handle));
    if (!stream) return {nullptr, std::move(stream).error().wrap(kOpening), false};
    return {std::make_unique<NamedServicePipe>(std::move(*stream)), {}, false};
  }
}

std::shared_ptr<ServiceConnector> service_pipe_connector() { return std::make_shared<NamedPipeServiceConnector>(); }

}  // namespace sk::windows
