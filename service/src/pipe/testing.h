#pragma once
// A scripted pipe client for the service's tests.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "service/src/pipe/pipe_server.h"

namespace sk::hub::testing {

class ScriptedClient : public PipeClient {
 public:
  struct Step {
    Got got = Got::Bytes;
    std::string bytes;
    std::function<void()> before;  // runs when the step is reached, e.g. a change of the desk
  };

  std::uint32_t pid = 7;
  std::uint32_t uid = 1000;
  std::filesystem::path image = "/pf/skerrivale";
  bool elevated_ = false;
  bool running = true;
  std::deque<Step> script;
  std::string written;

  void say(std::string bytes) { script.push_back({Got::Bytes, std::move(bytes), {}}); }
  void then(std::function<void()> f) { script.push_back({Got::Woken, {}, std::move(f)}); }
  void silence() { script.push_back({Got::TimedOut, {}, {}}); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::size_t from = 0, lf;
    while ((lf = written.find('\n', from)) != std::string::npos) {
      out.push_back(written.substr(from, lf - from));
      from = lf + 1;
    }
    return out;
  }

  Result<std::uint32_t> process_id() override { return pid; }
  Status open_process() override { return {}; }
  Result<std::uint32_t> session() override { return uid; }
  Result<std::filesystem::path> image_path() override { return image; }
  Result<bool> elevated() override { return elevated_; }
  bool still_running() override { return running; }

  Result<Read> read(std::optional<Duration>) override {
    if (woken_) {
      woken_ = false;
      return Read{Got::Woken, {}};
    }
    if (script.empty()) return Read{Got::End, {}};
    Step s = std::move(script.front());
    script.pop_front();
    if (s.before) s.before();
    if (woken_ && s.got == Got::Woken) woken_ = false;
    return Read{s.got, std::move(s.bytes)};
  }
  Status write_all(std::string_view bytes) override {
    written.append(bytes);
    return {};
  }
  void wake() override { woken_ = true; }

 private:
  bool woken_ = false;
};

}  // namespace sk::hub::testing
