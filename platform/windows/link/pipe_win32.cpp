#include "platform/windows/link/pipe_win32.h"

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <utility>

#include "core/sys/wide.h"

namespace sk::windows {

namespace {

std::wstring wide_z(std::string_view utf8) {
  const std::u16string w = to_wide(utf8);
  return std::wstring(w.begin(), w.end());
}

bool unpaired_surrogate_in(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

bool is_end_of_pipe(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF || err == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

Result<OwnedHandle> open_process_for_query(unsigned long pid) {
  OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return last_win32_error();
  return process;
}

Result<std::string> write_sid(void* sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(static_cast<PSID>(sid), &text)) return last_win32_error().wrap("writing a SID out");
  const std::u16string_view units(reinterpret_cast<const char16_t*>(text));
  const bool broken = unpaired_surrogate_in(units);
  std::string out = broken ? std::string() : from_wide(units);
  ::LocalFree(text);
  if (broken) return Error("a SID that is not text", Error("an unpaired surrogate"));
  return out;
}

bool same_sid(void* a, void* b) { return ::EqualSid(static_cast<PSID>(a), static_cast<PSID>(b)) != FALSE; }

bool is_local_system(void* sid) { return ::IsWellKnownSid(static_cast<PSID>(sid), WinLocalSystemSid) != FALSE; }

Result<bool> this_process_elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return last_win32_error().wrap("opening this process's token");
  }
  OwnedHandle held(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
    return last_win32_error().wrap("reading whether this process runs as administrator");
  }
  return elevation.TokenIsElevated != 0;
}

std::string pipe_descriptor(std::string_view sid_text, bool elevated) {
  std::string d = "D:P(A;;GA;;;";
  d += sid_text;
  d += ")";
  if (elevated) d += "S:(ML;;NW;;;HI)";
  return d;
}

Result<OwnedHandle> create_pipe_instance(std::string_view name, std::string_view descriptor, bool first) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring wd = wide_z(descriptor);
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wd.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return last_win32_error().wrap(fmt::format("building the descriptor {}", descriptor));
  }
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = sd;
  sa.bInheritHandle = FALSE;
  const std::wstring wn = wide_z(name);
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE h = ::CreateNamedPipeW(wn.c_str(), open_mode,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, &sa);
  const DWORD err = ::GetLastError();
  ::LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return win32_error(err).wrap(fmt::format("listening on {}", name));
  OwnedHandle pipe(h);
  if (first) {
    // Where the first-instance flag is not honoured (wine), a second instance
    // would join another server's pipe: refuse it as Windows does.
    DWORD instances = 0;
    if (::GetNamedPipeHandleStateW(h, nullptr, &instances, nullptr, nullptr, nullptr, 0) && instances > 1) {
      return win32_error(ERROR_ACCESS_DENIED).wrap(fmt::format("listening on {}", name));
    }
  }
  return pipe;
}

PipeOpened open_pipe(std::string_view name, PipeAccess access) {
  const std::wstring wn = wide_z(name);
  const DWORD rights = access == PipeAccess::ReadWrite ? (GENERIC_READ | GENERIC_WRITE) : (GENERIC_READ | FILE_WRITE_DATA);
  HANDLE h = ::CreateFileW(wn.c_str(), rights, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  PipeOpened out;
  if (h == INVALID_HANDLE_VALUE) {
    out.error = ::GetLastError();
  } else {
    out.handle = OwnedHandle(h);
  }
  return out;
}

Result<unsigned long> pipe_server_pid(NativeHandle pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid)) return last_win32_error();
  return static_cast<unsigned long>(pid);
}

Result<unsigned long> pipe_client_pid(NativeHandle pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeClientProcessId(pipe, &pid)) return last_win32_error();
  return static_cast<unsigned long>(pid);
}

Result<bool> object_owned_by_system(NativeHandle object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD err =
      ::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
  if (err != ERROR_SUCCESS) return Error::format("Windows would not say who owns it (error {})", err);
  const bool system = owner != nullptr && is_local_system(owner);
  ::LocalFree(sd);
  return system;
}

Result<bool> process_runs_as_system(unsigned long pid) {
  auto process = open_process_for_query(pid);
  if (!process) return std::move(process).error().wrap(fmt::format("opening process {}", pid));
  SK_TRY(TokenUser user, token_user_of_process(process->get()));
  return is_local_system(user.sid());
}

struct OverlappedStream::Io {
  OVERLAPPED read{};
  OVERLAPPED write{};
  HANDLE wake = nullptr;
  bool pending = false;  // a read is in flight into buf
  char buf[kChunk];

  ~Io() {
    if (read.hEvent) ::CloseHandle(read.hEvent);
    if (write.hEvent) ::CloseHandle(write.hEvent);
    if (wake) ::CloseHandle(wake);
  }
};

Result<OverlappedStream> OverlappedStream::over(OwnedHandle handle) {
  auto* io = new Io;
  io->read.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  io->write.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  io->wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!io->read.hEvent || !io->write.hEvent || !io->wake) {
    Error e = last_win32_error();
    delete io;
    return e;
  }
  return OverlappedStream(std::move(handle), io);
}

OverlappedStream::OverlappedStream(OverlappedStream&& o) noexcept
    : handle_(std::move(o.handle_)), io_(std::exchange(o.io_, nullptr)) {}

OverlappedStream::~OverlappedStream() {
  if (!io_) return;
  if (io_->pending) {
    // The system must be done with buf before it goes. Wine does not cancel a
    // pipe's read, but closing the handle ends it there.
    ::CancelIoEx(handle_.get(), &io_->read);
    handle_.reset();
    ::WaitForSingleObject(io_->read.hEvent, INFINITE);
  }
  delete io_;
}

Result<bool> OverlappedStream::accept_or_wake() {
  HANDLE h = handle_.get();
  OVERLAPPED ov{};
  ov.hEvent = io_->write.hEvent;
  if (::ConnectNamedPipe(h, &ov)) return true;
  DWORD err = ::GetLastError();
  // A client that came and went before the call counts too: its reads end at once.
  if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) return true;
  if (err != ERROR_IO_PENDING) return win32_error(err);
  HANDLE waits[2] = {ov.hEvent, io_->wake};
  const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  DWORD ignored = 0;
  if (w != WAIT_OBJECT_0) {
    err = w == WAIT_OBJECT_0 + 1 ? ERROR_SUCCESS : ::GetLastError();
    ::CancelIoEx(h, &ov);
    // A client may have come in the meantime: then it counts.
    if (::GetOverlappedResult(h, &ov, &ignored, TRUE)) return true;
    if (err == ERROR_SUCCESS) return false;
    return win32_error(err);
  }
  if (!::GetOverlappedResult(h, &ov, &ignored, FALSE)) return last_win32_error();
  return true;
}

Result<OverlappedStream::Read> OverlappedStream::read_within(std::optional<std::chrono::milliseconds> timeout) {
  HANDLE h = handle_.get();
  const DWORD ms = timeout ? static_cast<DWORD>(std::clamp<std::int64_t>(timeout->count(), 0, 0x7FFFFFFF)) : INFINITE;
  for (;;) {
    DWORD got = 0;
    if (!io_->pending) {
      if (::ReadFile(h, io_->buf, sizeof io_->buf, &got, &io_->read)) {
        if (!::GetOverlappedResult(h, &io_->read, &got, FALSE)) {
          const DWORD err = ::GetLastError();
          if (is_end_of_pipe(err)) return Read{Got::End, {}};
          return win32_error(err);
        }
        if (got == 0) continue;
        return Read{Got::Bytes, std::string(io_->buf, got)};
      }
      const DWORD err = ::GetLastError();
      if (is_end_of_pipe(err)) return Read{Got::End, {}};
      if (err != ERROR_IO_PENDING) return win32_error(err);
      io_->pending = true;
    }
    HANDLE waits[2] = {io_->read.hEvent, io_->wake};
    const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, ms);
    if (w == WAIT_TIMEOUT) return Read{Got::TimedOut, {}};
    if (w == WAIT_OBJECT_0 + 1) return Read{Got::Woken, {}};
    if (w != WAIT_OBJECT_0) return last_win32_error();
    io_->pending = false;
    if (!::GetOverlappedResult(h, &io_->read, &got, FALSE)) {
      const DWORD err = ::GetLastError();
      if (is_end_of_pipe(err)) return Read{Got::End, {}};
      return win32_error(err);
    }
    if (got != 0) return Read{Got::Bytes, std::string(io_->buf, got)};
  }
}

Result<std::optional<std::string>> OverlappedStream::read_or_wake() {
  SK_TRY(Read r, read_within(std::nullopt));
  switch (r.got) {
    case Got::Woken:
    case Got::TimedOut: return std::optional<std::string>();  // no limit was set: never times out
    case Got::Bytes: return std::optional<std::string>(std::move(r.bytes));
    case Got::End: break;
  }
  return std::optional<std::string>(std::string());
}

Status OverlappedStream::write_all(std::string_view bytes) {
  HANDLE h = handle_.get();
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(h, bytes.data(), n, &done, &io_->write)) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_IO_PENDING) return win32_error(err);
    }
    if (!::GetOverlappedResult(h, &io_->write, &done, TRUE)) return last_win32_error();
    bytes.remove_prefix(done);
  }
  return {};
}

void OverlappedStream::wake() { ::SetEvent(io_->wake); }

}  // namespace sk::windows
