// The service's named pipe on Win32: instances under the service's descriptor,
// overlapped reads that a change of the desk can interrupt, and the queries that
// tell which process is at the other end.

#include <winsock2.h>
#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <mutex>

#include "core/base/log.h"
#include "platform/windows/link/pipe_link.h"
#include "platform/windows/link/pipe_win32.h"
#include "core/sys/wide.h"
#include "service/src/win32.h"

namespace sk::hub {

namespace {

constexpr std::string_view kTarget = "skerrivale_service::hub";

std::wstring wide(std::string_view utf8) {
  const std::u16string w = windows::to_wide(utf8);
  return std::wstring(w.begin(), w.end());
}

Error system_error(DWORD code) { return windows::win32_error(code); }

using windows::OwnedHandle;

// The bytes go through the platform's overlapped stream; the client's thread reads and
// writes, the desk's watch only wakes it.
class NamedPipeClient : public PipeClient {
 public:
  explicit NamedPipeClient(windows::OverlappedStream stream) : stream_(std::move(stream)) {}

  Result<std::uint32_t> process_id() override {
    ULONG pid = 0;
    if (!::GetNamedPipeClientProcessId(stream_.handle(), &pid)) return system_error(::GetLastError());
    pid_ = pid;
    return static_cast<std::uint32_t>(pid);
  }

  Status open_process() override {
    process_ = OwnedHandle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_));
    if (!process_.valid()) return Error::format("could not open process {} (error {})", pid_, ::GetLastError());
    return {};
  }

  Result<std::uint32_t> session() override {
    SK_TRY(DWORD id, token_word(TokenSessionId, "could not read its session"));
    return static_cast<std::uint32_t>(id);
  }

  Result<std::filesystem::path> image_path() override {
    wchar_t buf[1024];
    DWORD units = static_cast<DWORD>(std::size(buf));
    if (!::QueryFullProcessImageNameW(process_.get(), 0, buf, &units)) {
      return Error::format("could not read the program of process {}", pid_);
    }
    return std::filesystem::path(std::wstring(buf, units));
  }

  Result<bool> elevated() override {
    SK_TRY(DWORD e, token_word(TokenElevation, "could not read whether it is elevated"));
    return e != 0;
  }

  bool still_running() override {
    DWORD code = 0;
    return ::GetExitCodeProcess(process_.get(), &code) && code == STILL_ACTIVE;
  }

  Result<Read> read(std::optional<Duration> timeout) override {
    std::optional<std::chrono::milliseconds> limit;
    if (timeout) limit = std::chrono::ceil<std::chrono::milliseconds>(*timeout);
    SK_TRY(windows::OverlappedStream::Read r, stream_.read_within(limit));
    switch (r.got) {
      case windows::OverlappedStream::Got::Bytes: return Read{Got::Bytes, std::move(r.bytes)};
      case windows::OverlappedStream::Got::Woken: return Read{Got::Woken, {}};
      case windows::OverlappedStream::Got::TimedOut: return Read{Got::TimedOut, {}};
      case windows::OverlappedStream::Got::End: break;
    }
    return Read{Got::End, {}};
  }

  Status write_all(std::string_view bytes) override { return stream_.write_all(bytes); }

  void wake() override { stream_.wake(); }

 private:
  Result<DWORD> token_word(TOKEN_INFORMATION_CLASS what, const char* unreadable) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process_.get(), TOKEN_QUERY, &raw)) {
      return Error::format("could not open its token (error {})", ::GetLastError());
    }
    OwnedHandle token(raw);
    DWORD value = 0, size = 0;
    if (!::GetTokenInformation(token.get(), what, &value, sizeof value, &size)) return Error(unreadable);
    return value;
  }

  windows::OverlappedStream stream_;
  OwnedHandle process_;
  DWORD pid_ = 0;
};

static_assert(windows::OverlappedStream::kChunk <= kReadChunk);

class NamedPipeListener : public PipeListener {
 public:
  explicit NamedPipeListener(std::string name)
      : name_(std::move(name)), closed_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  // One instance, the first-instance flag until one has been made.
  Status make_instance() {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring sddl = wide(kPipeSddl);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      return Error("building the pipe's descriptor");
    }
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = FALSE;
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first_) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    const std::wstring name = wide(name_);
    HANDLE h = ::CreateNamedPipeW(name.c_str(), open_mode,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                  PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, &sa);
    const DWORD err = ::GetLastError();
    ::LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE) {
      return Error(fmt::format("listening on {}", name_), system_error(err));
    }
    instance_ = OwnedHandle(h);
    first_ = false;
    return {};
  }

  Result<std::unique_ptr<PipeClient>> accept() override {
    while (true) {
      if (!instance_.valid()) {
        if (Status made = make_instance(); !made) {
          log::error(kTarget, "{}", made.error().to_string());
          if (::WaitForSingleObject(closed_.get(), static_cast<DWORD>(kListenRetry.count() * 1000)) == WAIT_OBJECT_0) {
            return Error("the pipe was closed");
          }
          continue;
        }
      }
      OVERLAPPED connect{};
      OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
      connect.hEvent = event.get();
      bool connected = ::ConnectNamedPipe(instance_.get(), &connect) != FALSE;
      DWORD err = connected ? 0 : ::GetLastError();
      if (!connected && err == ERROR_IO_PENDING) {
        HANDLE waits[2] = {event.get(), closed_.get()};
        const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0) {
          DWORD got = 0;
          ::CancelIoEx(instance_.get(), &connect);
          (void)::GetOverlappedResult(instance_.get(), &connect, &got, TRUE);
          return Error("the pipe was closed");
        }
        DWORD got = 0;
        connected = ::GetOverlappedResult(instance_.get(), &connect, &got, FALSE) != FALSE;
        err = connected ? 0 : ::GetLastError();
      }
      // A client that came between the creation and the wait is connected already.
      if (!connected && err != ERROR_PIPE_CONNECTED) {
        instance_.reset();
        return system_error(err);
      }
      SK_TRY(windows::OverlappedStream stream, windows::OverlappedStream::over(std::move(instance_)));
      return std::unique_ptr<PipeClient>(std::make_unique<NamedPipeClient>(std::move(stream)));
    }
  }

  void close() override { ::SetEvent(closed_.get()); }

 private:
  const std::string name_;
  OwnedHandle closed_;
  OwnedHandle instance_;
  bool first_ = true;
};

}  // namespace

Result<std::unique_ptr<PipeListener>> listen_on_pipe() {
  auto listener = std::make_unique<NamedPipeListener>(windows::service_pipe_name());
  SK_CHECK(listener->make_instance());
  return std::unique_ptr<PipeListener>(std::move(listener));
}

std::optional<std::uint32_t> win32_console_session() {
  const DWORD session = ::WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(session);
}

}  // namespace sk::hub
