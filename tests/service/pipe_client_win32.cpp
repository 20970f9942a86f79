// A stand-in for the desktop program on the service's pipe, for the tests under
// wine: it says its hello, then follows its arguments in order. "read" prints the
// next line (or "<end>"), "until:TEXT" prints lines up to one that is TEXT or the
// end, "send:TEXT" writes TEXT and a line feed, "drain" prints every line until the
// pipe ends. Exit 2 when the pipe cannot be opened.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/base/version.h"
#include "core/hub/lines.h"

namespace {

HANDLE connect_pipe() {
  for (int tries = 0; tries < 100; ++tries) {
    HANDLE h = ::CreateFileW(LR"(\\.\pipe\skerrivale-service)", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    // Not there yet, or between two instances.
    if (!::WaitNamedPipeW(LR"(\\.\pipe\skerrivale-service)", 100)) ::Sleep(100);
  }
  return INVALID_HANDLE_VALUE;
}

struct Lines {
  HANDLE h;
  std::string ahead;
  bool ended = false;

  bool next(std::string& line) {
    while (true) {
      const std::size_t lf = ahead.find('\n');
      if (lf != std::string::npos) {
        line = ahead.substr(0, lf);
        ahead.erase(0, lf + 1);
        return true;
      }
      if (ended) return false;
      char buf[4096];
      DWORD got = 0;
      if (!::ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) {
        ended = true;
        continue;
      }
      ahead.append(buf, got);
    }
  }
};

bool send(HANDLE h, std::string text) {
  text.push_back('\n');
  DWORD done = 0;
  return ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
}

}  // namespace

int main(int argc, char** argv) {
  HANDLE h = connect_pipe();
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "the pipe could not be opened (error %lu)\n", ::GetLastError());
    return 2;
  }
  send(h, sk::hub::hello_line({1, std::string(sk::kAppVersion)}));
  Lines lines{h};
  std::string line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "read") {
      std::printf("%s\n", lines.next(line) ? line.c_str() : "<end>");
    } else if (arg == "drain") {
      while (lines.next(line)) std::printf("%s\n", line.c_str());
      std::printf("<end>\n");
    } else if (arg.starts_with("until:")) {
      bool found = false;
      while (!found && lines.next(line)) {
        std::printf("%s\n", line.c_str());
        found = line == arg.substr(6);
      }
      if (!found) std::printf("<end>\n");
    } else if (arg.starts_with("send:")) {
      send(h, std::string(arg.substr(5)));
    }
    std::fflush(stdout);
  }
  ::CloseHandle(h);
  return 0;
}
