// sk-fake-core [--requests FILE] SCRIPT NAME
//
// A scripted core for window tests: serves the core pipe NAME, writes its hello,
// takes one window, and sends the Views of SCRIPT, one line each:
//   after SECONDS VIEW-JSON     sent that long after the previous line
//   on REQUEST-NAME VIEW-JSON   sent once a request of that kind has come
// In place of VIEW-JSON, "frames FILE" sends FILE's pictures of kind 1 (each a
// 4-byte big-endian length, then the header and the picture), 30 ms apart. An
// "on" line of frames answers every later request of its kind too, from the
// file's first picture again and numbered on, as a core sends a new keyframe
// each time a window asks; it is the script's last line.
// Every request the window sends is written as one JSON line to FILE (standard
// output without --requests). Ends with 0 when the window goes.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "app/ipc/frame.h"
#include "app/ipc/hello.h"
#include "app/ipc/request.h"
#include "platform/pipe/transport.h"
#include "core/view/view.h"

namespace {

using namespace sk;
using namespace sk::ipc;

struct Step {
  double after = 0;
  std::string on;  // empty: after a delay
  std::string view;
  std::string frames;  // a file of pictures, in place of the view
};

std::mutex g_mu;
std::condition_variable g_cv;
std::multiset<std::string> g_seen;  // request kinds that came, by name
bool g_gone = false;

void write_frame(transport::Socket& s, char kind, std::string_view body) {
  auto head = frame_header(static_cast<std::uint32_t>(1 + body.size()));
  std::array<asio::const_buffer, 3> bufs{asio::buffer(head), asio::buffer(&kind, 1), asio::buffer(body.data(), body.size())};
  asio::write(s, bufs);
}

std::optional<std::string> read_frame(transport::Socket& s) {
  unsigned char head[4];
  std::error_code ec;
  std::size_t got = asio::read(s, asio::buffer(head), ec);
  if (ec && got < 4) return std::nullopt;
  std::uint32_t n = frame_length(head);
  if (n > kMaxFrame) return std::nullopt;
  std::string payload(n, '\0');
  asio::read(s, asio::buffer(payload.data(), n), ec);
  if (ec) return std::nullopt;
  return payload;
}

// FILE's pictures, each its kind, the rest of its header and its bytes.
std::vector<std::string> read_pictures(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  unsigned char len[4];
  while (in.read(reinterpret_cast<char*>(len), 4)) {
    std::string picture(std::size_t(len[0]) << 24 | std::size_t(len[1]) << 16 | std::size_t(len[2]) << 8 | len[3], '\0');
    if (picture.empty() || !in.read(picture.data(), std::streamsize(picture.size()))) break;
    out.push_back(std::move(picture));
  }
  return out;
}

// Takes every request of that kind that has come; whether there was one.
bool take_seen(const std::string& name) {
  std::lock_guard lock(g_mu);
  return g_seen.erase(name) > 0;
}

std::optional<std::vector<Step>> load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<Step> steps;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (!steps.empty() && !steps.back().on.empty() && !steps.back().frames.empty()) {
      std::fprintf(stderr, "sk-fake-core: line %d: nothing comes after frames sent on every ask\n", number);
      return std::nullopt;
    }
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) {
      std::fprintf(stderr, "sk-fake-core: line %d: want \"after S VIEW\" or \"on NAME VIEW\"\n", number);
      return std::nullopt;
    }
    Step s;
    std::string word = line.substr(0, sp1), arg = line.substr(sp1 + 1, sp2 - sp1 - 1);
    s.view = line.substr(sp2 + 1);
    if (s.view.rfind("frames ", 0) == 0) s.frames = s.view.substr(7);
    if (word == "after") s.after = std::atof(arg.c_str());
    else if (word == "on") s.on = arg;
    else {
      std::fprintf(stderr, "sk-fake-core: line %d: unknown word %s\n", number, word.c_str());
      return std::nullopt;
    }
    if (!s.frames.empty()) {
      steps.push_back(std::move(s));
      continue;
    }
    // The View is checked here, so a script with a broken one fails at once.
    auto v = ui::parse_view(s.view);
    if (!v) {
      std::fprintf(stderr, "sk-fake-core: line %d: %s\n", number, v.error().to_string().c_str());
      return std::nullopt;
    }
    s.view.clear();
    ui::serialize_view(*v, s.view);
    steps.push_back(std::move(s));
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  std::string requests_path;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--requests" && i + 1 < argc) requests_path = argv[++i];
    else rest.push_back(a);
  }
  if (rest.size() != 2) {
    std::fprintf(stderr, "usage: sk-fake-core [--requests FILE] SCRIPT NAME\n");
    return 2;
  }
  auto steps = load(rest[0]);
  if (!steps) return 2;
  std::FILE* out = stdout;
  if (!requests_path.empty() && !(out = std::fopen(requests_path.c_str(), "w"))) {
    std::perror("sk-fake-core");
    return 2;
  }

  asio::io_context io;
  auto listener = transport::core_pipe_security(io.get_executor(), rest[1]);
  if (!listener) {
    std::fprintf(stderr, "sk-fake-core: %s\n", listener.error().to_string().c_str());
    return 1;
  }
  std::optional<Result<transport::Socket>> accepted;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { accepted.emplace(co_await transport::accept_window(**listener)); },
                 asio::detached);
  io.run();
  if (!accepted || !*accepted) {
    std::fprintf(stderr, "sk-fake-core: no window came\n");
    return 1;
  }
  transport::Socket& s = **accepted;
  s.non_blocking(false);
  // Hellos both ways; the window's is read but not judged.
  std::string hello = own_hello_text();
  auto head = frame_header(static_cast<std::uint32_t>(hello.size()));
  asio::write(s, std::array<asio::const_buffer, 2>{asio::buffer(head), asio::buffer(hello)});
  if (!read_frame(s)) return 0;

  std::thread reader([&] {
    while (auto f = read_frame(s)) {
      if (f->empty() || (*f)[0] != 0) continue;
      std::string_view text = std::string_view(*f).substr(1);
      std::fwrite(text.data(), 1, text.size(), out);
      std::fputc('\n', out);
      std::fflush(out);
      if (auto r = read_request(text)) {
        std::lock_guard lock(g_mu);
        g_seen.insert(std::string(request_name(*r)));
        g_cv.notify_all();
      }
    }
    std::lock_guard lock(g_mu);
    g_gone = true;
    g_cv.notify_all();
  });
  try {
    for (const Step& step : *steps) {
      std::unique_lock lock(g_mu);
      if (step.on.empty()) {
        g_cv.wait_for(lock, std::chrono::duration<double>(step.after), [] { return g_gone; });
      } else {
        g_cv.wait(lock, [&] { return g_gone || g_seen.count(step.on) > 0; });
        if (auto it = g_seen.find(step.on); it != g_seen.end()) g_seen.erase(it);
      }
      if (g_gone) break;
      lock.unlock();
      if (step.frames.empty()) {
        write_frame(s, 0, step.view);
        continue;
      }
      const std::vector<std::string> pictures = read_pictures(step.frames);
      std::uint64_t seq = 0;
      for (bool again = true; again;) {
        again = false;
        for (const std::string& p : pictures) {
          std::string picture = p;
          // Bytes 9 to 16 of a picture of kind 1 are its number, big-endian.
          ++seq;
          if (picture.size() >= 17)
            for (int b = 0; b < 8; ++b) picture[9 + b] = char(seq >> (8 * (7 - b)));
          write_frame(s, picture[0], std::string_view(picture).substr(1));
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          // Asked again meanwhile (the window dropped what it had): a keyframe at once.
          if (!step.on.empty() && take_seen(step.on)) {
            again = true;
            break;
          }
        }
        if (again || step.on.empty()) continue;
        std::unique_lock lock(g_mu);
        g_cv.wait(lock, [&] { return g_gone || g_seen.count(step.on) > 0; });
        if (g_gone) break;
        g_seen.erase(step.on);
        again = true;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sk-fake-core: %s\n", e.what());
  }
  reader.join();
  if (out != stdout) std::fclose(out);
  return 0;
}
