#pragma once
// Named pipes on Win32, shared by the core's pipe, the service's pipe and its
// client: instances with a security descriptor, opening one, who is at the other
// end, and blocking overlapped I/O whose wait another thread can end.
// Handles are plain pointers here so that users need not include windows.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/sys/handle_win32.h"
#include "core/sys/user_win32.h"

namespace sk::windows {

// A process opened for limited query; the system's error as it is.
Result<OwnedHandle> open_process_for_query(unsigned long pid);
// A SID in its S-1-... form. Errors: "writing a SID out", "a SID that is not text".
Result<std::string> write_sid(void* sid);
bool same_sid(void* a, void* b);
bool is_local_system(void* sid);

// Whether this process's token is elevated. Errors: "opening this process's token",
// "reading whether this process runs as administrator".
Result<bool> this_process_elevated();

// Generic all to the one account; elevated servers add the High label, so that a
// process of the account that is not elevated cannot write to the pipe.
std::string pipe_descriptor(std::string_view sid_text, bool elevated);

// One server instance: duplex, overlapped, byte mode, remote clients refused,
// unlimited instances, 64 KiB each way. `first` fails when the name is in use.
// Errors: "building the descriptor {text}", "listening on {name}".
Result<OwnedHandle> create_pipe_instance(std::string_view name, std::string_view descriptor, bool first);

enum class PipeAccess : std::uint8_t {
  ReadWrite,         // generic read and write
  ReadAndWriteData,  // generic read and write data only
};

struct PipeOpened {
  OwnedHandle handle;        // invalid on failure
  unsigned long error = 0;   // the system's code when it failed
};
// Opens an existing pipe: no sharing, overlapped, and identification level only,
// so the server may learn who the client is but never act as it.
PipeOpened open_pipe(std::string_view name, PipeAccess access);

inline constexpr unsigned long kErrorFileNotFound = 2;
inline constexpr unsigned long kErrorAccessDenied = 5;
inline constexpr unsigned long kErrorPipeBusy = 231;

// The process ids at either end of a pipe.
Result<unsigned long> pipe_server_pid(NativeHandle pipe);
Result<unsigned long> pipe_client_pid(NativeHandle pipe);

// Whether a kernel object's owner is Local System; the error is "Windows would not
// say who owns it (error {code})".
Result<bool> object_owned_by_system(NativeHandle object);
// Whether that process runs as Local System; "opening process {pid}" when it cannot
// be opened.
Result<bool> process_runs_as_system(unsigned long pid);

// Blocking I/O on one overlapped handle. One thread reads and writes; wake() may
// come from any thread and ends the current or the next wait for bytes. A read
// outlives a wake: its bytes come with the next call, never lost.
class OverlappedStream {
 public:
  static Result<OverlappedStream> over(OwnedHandle handle);
  OverlappedStream(OverlappedStream&&) noexcept;
  OverlappedStream& operator=(OverlappedStream&&) = delete;
  ~OverlappedStream();

  // On a server instance: waits for a client. True once one has connected (it may
  // have gone again: then reads end at once), false when woken first.
  Result<bool> accept_or_wake();
  // What one read hands back: at most kChunk bytes.
  static constexpr std::size_t kChunk = 8192;
  enum class Got : std::uint8_t { Bytes, End, Woken, TimedOut };
  struct Read {
    Got got = Got::End;
    std::string bytes;
  };
  // Waits for bytes, the end of the pipe, a wake() (also one made before the wait) or the
  // time-out (none: no limit). A read left in flight by a wake or a time-out is the one the
  // next call waits for, so nothing sent meanwhile is lost.
  Result<Read> read_within(std::optional<std::chrono::milliseconds> timeout);
  // The bytes read; empty at the end of the pipe; none when woken.
  Result<std::optional<std::string>> read_or_wake();
  Status write_all(std::string_view bytes);
  void wake();
  NativeHandle handle() const { return handle_.get(); }

 private:
  struct Io;
  explicit OverlappedStream(OwnedHandle handle, Io* io) : handle_(std::move(handle)), io_(io) {}
  OwnedHandle handle_;
  Io* io_ = nullptr;
};

}  // namespace sk::windows
