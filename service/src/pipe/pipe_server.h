#pragma once
// The service's end of its pipe: one connection's line reading, admission and
// conversation, over a connection the system's adapter provides.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/hub/lines.h"
#include "service/src/pipe/client.h"
#include "service/src/shared.h"

namespace sk::hub {

inline constexpr std::size_t kMaxLine = 65536;
inline constexpr std::size_t kReadChunk = 8192;
inline constexpr auto kHelloWait = std::chrono::seconds(5);

// One connected client: the process behind it and the byte stream.
class PipeClient {
 public:
  enum class Got : std::uint8_t { Bytes, End, Woken, TimedOut };
  struct Read {
    Got got = Got::End;
    std::string bytes;  // at most kReadChunk
  };

  virtual ~PipeClient() = default;
  virtual Result<std::uint32_t> process_id() = 0;
  // Holds on to the process for the rest of the connection.
  virtual Status open_process() = 0;
  virtual Result<std::uint32_t> session() = 0;
  virtual Result<std::filesystem::path> image_path() = 0;
  virtual Result<bool> elevated() = 0;
  virtual bool still_running() = 0;

  // Waits for bytes, the end, a wake() (also one made before the wait) or the time-out.
  virtual Result<Read> read(std::optional<Duration> timeout) = 0;
  virtual Status write_all(std::string_view bytes) = 0;
  virtual void wake() = 0;
};

// What a connection asks of the system beyond its own client.
struct PipeSystem {
  std::function<std::optional<std::uint32_t>()> console_session;
  // Started for an admitted Ctrl+Alt+Del; not waited for.
  std::function<void()> press_ctrl_alt_del;
  Clock* clock = &system_clock();
};

// The connection's buffers: bytes read ahead and the line being gathered. Both
// outlive an abandoned wait, so nothing of a line is lost.
struct LineBuffers {
  std::string ahead;
  std::string line;
};

struct PipeLine {
  enum class Kind : std::uint8_t { Line, End, Woken, TimedOut };
  Kind kind = Kind::End;
  std::string text;
};

Result<PipeLine> read_pipe_line(PipeClient& client, LineBuffers& buffers, std::optional<Instant> deadline = {},
                                Clock& clock = system_clock());

// None: admitted.
std::optional<RefusalReason> admission_verdict(const Client& client, DeskKind desk);

Status handle_client(PipeClient& client, HubShared& shared, const PipeSystem& system);

// handle_client, its error logged as "a client: {}".
void client_task(PipeClient& client, HubShared& shared, const PipeSystem& system);

}  // namespace sk::hub
