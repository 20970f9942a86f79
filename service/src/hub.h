#pragma once
// The service's core: checks where it runs, starts the helper's supervisor and the
// pipe server, follows console changes and stops on request.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "core/base/error.h"
#include "core/kit/channel.h"
#include "service/src/pipe/pipe_server.h"
#include "service/src/desk/supervisor.h"

namespace sk::hub {

enum class ControlEvent : std::uint8_t { Stop, ConsoleChanged };

// The pipe's listening side; accept fails once closed.
class PipeListener {
 public:
  virtual ~PipeListener() = default;
  virtual Result<std::unique_ptr<PipeClient>> accept() = 0;
  // From any thread: ends a waiting accept.
  virtual void close() = 0;
};

struct HubSystem {
  std::function<Result<std::filesystem::path>()> own_executable;
  std::function<bool(const std::filesystem::path&)> under_program_files;
  std::string client_file_name;
  std::function<Result<std::unique_ptr<PipeListener>>()> listen;
  HelperLauncher* launcher = nullptr;
  PipeSystem pipe;
  // Waits before the pipe is tried again; false once stopping. Null: real time.
  std::function<bool(Duration)> retry_pause;
};

inline constexpr auto kListenRetry = std::chrono::seconds(10);

// Runs on the service's runtime. Ok when asked to stop, when no control sender is
// left, or when it refuses to work from where it is; an error when one of its tasks
// failed, so that the service manager's restart applies.
asio::awaitable<Status> hub_main(kit::Receiver<ControlEvent> events, const HubSystem& system);

}  // namespace sk::hub
