#pragma once
// For the window tests that run the real App in this process over a pipe to
// sk-fake-core: the scripted core in a folder of the test's own, and the
// requests it wrote down.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ipc/client.h"
#include "app/ipc/request.h"

extern char** environ;

namespace sk::window::testing {

// sk-fake-core serving `script` (its lines as the file holds them); gone with
// the object, its folder too.
class FakeCoreRun {
 public:
  FakeCoreRun(const std::string& name, const std::string& script)
      : dir_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "script") << script;
  }
  ~FakeCoreRun() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeCoreRun(const FakeCoreRun&) = delete;
  FakeCoreRun& operator=(const FakeCoreRun&) = delete;

  // Starts the core and connects a window's handle to it.
  Result<core::CoreHandlePtr> connect(const PlatformPtr& platform) {
    std::string pipe = (dir_ / "pipe").string();
    std::vector<std::string> args = {SK_FAKE_CORE, "--requests", requests_path().string(), (dir_ / "script").string(),
                                     pipe};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return Error("sk-fake-core did not start");
    Result<core::CoreHandlePtr> handle = Error("the pipe never appeared");
    for (int i = 0; i < 300; ++i) {
      if (std::filesystem::exists(pipe) && (handle = ipc::connect_core_client(pipe, platform))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return handle;
  }

  std::filesystem::path requests_path() const { return dir_ / "requests"; }
  // Every request the window sent so far, in order.
  std::vector<ipc::Request> requests() const {
    std::ifstream in(requests_path(), std::ios::binary);
    std::vector<ipc::Request> out;
    for (std::string line; std::getline(in, line);)
      if (auto r = ipc::read_request(line)) out.push_back(std::move(*r));
    return out;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace sk::window::testing
