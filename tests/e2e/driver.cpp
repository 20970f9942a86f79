// sk-e2e: two running copies of skerrivale as a person meets them. It is the
// window of both (through sk-pipe), pairs them, moves the pointer across and
// back, forwards a port and routes traffic through B (sim variant), kills and
// restarts each, kills B again with a file on its way to it, and tries a second
// copy on a taken pipe. The journeys, where each runs whole with its window and
// the person uses it by clicks and keys, are sk-journey's (journeys/).
// scripts/e2e makes the network, displays and settings and starts this.
//
//   sk-e2e --variant sim|x11 --run DIR --pipe SK_PIPE --start-a LINE --start-b LINE
//          --second-a LINE [--display-a :N --display-b :M [--window-b LINE]]
//   sk-e2e --variant account --run DIR --pipe SK_PIPE --service LINE --browse PROGRAM --start-a LINE --start-b LINE
//
// Copy A serves DIR/a.sock with its settings in DIR/a, copy B DIR/b.sock and DIR/b;
// the sim variant feeds A through the FIFO DIR/a.input and reads DIR/b.injected.
// With --window-b (x11 variant), B's whole window watches A's screen, and display B
// must show the bars drawn on display A in it.
// The account variant signs two fresh copies in to one account on the loopback account
// service (account.cpp).
// Exit 0 when every step held; otherwise the failed step, and both logs, are printed.

#include <signal.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>

#include "core/config/files/test_dir.h"
#include "tests/e2e/account.h"
#include "tests/e2e/files.h"
#include "tests/e2e/routes.h"
#include "tests/e2e/sides.h"
#include "tests/e2e/watch.h"

namespace sk::e2e {
namespace {

struct Args {
  std::string variant, run, pipe, start_a, start_b, second_a, display_a, display_b, window_b;
  std::string service, browse;
};

std::optional<Args> parse(int argc, char** argv) {
  Args a;
  std::map<std::string, std::string*> slots = {
      {"--variant", &a.variant}, {"--run", &a.run},         {"--pipe", &a.pipe},
      {"--start-a", &a.start_a}, {"--start-b", &a.start_b}, {"--second-a", &a.second_a},
      {"--display-a", &a.display_a}, {"--display-b", &a.display_b}, {"--window-b", &a.window_b},
      {"--service", &a.service},     {"--browse", &a.browse}};
  for (int i = 1; i + 1 < argc; i += 2) {
    auto it = slots.find(argv[i]);
    if (it == slots.end()) return std::nullopt;
    *it->second = argv[i + 1];
  }
  if (a.variant == "account") {
    if (a.run.empty() || a.pipe.empty() || a.service.empty() || a.browse.empty() || a.start_a.empty() ||
        a.start_b.empty())
      return std::nullopt;
    return a;
  }
  if (a.variant != "sim" && a.variant != "x11") return std::nullopt;
  if (a.run.empty() || a.pipe.empty() || a.start_a.empty() || a.start_b.empty() || a.second_a.empty())
    return std::nullopt;
  return a;
}

class Run {
 public:
  explicit Run(Args args)
      : args_(std::move(args)),
        a_("A", args_.start_a, args_.run + "/a.log"),
        b_("B", args_.start_b, args_.run + "/b.log"),
        wa_(args_.pipe, args_.run + "/a.sock", args_.run + "/a-window.log"),
        wb_(args_.pipe, args_.run + "/b.sock", args_.run + "/b-window.log") {}

  int main() {
    if (args_.variant == "sim") {
      sides_ = sim_sides({args_.run + "/a.input", args_.run + "/b.injected"}, wa_, wb_);
    } else {
      std::string why;
      sides_ = x11_sides(args_.display_a, args_.display_b, &why);
      if (!sides_) return fail("displays", why);
    }
    a_.start();
    b_.start();
    if (!wa_.open(kStep)) return fail("start", "copy A does not serve its socket");
    if (!wb_.open(kStep)) return fail("start", "copy B does not serve its socket");
    if (auto why = sides_->a_started(); !why.empty()) return fail("start", why);
    read_ids(copies_);

    if (auto why = pair_copies(copies_); !why.empty()) return fail("pairing", why);
    if (auto why = sides_->cross(); !why.empty()) return fail("crossing", why);
    if (auto why = sides_->keys(); !why.empty()) return fail("keys", why);
    if (args_.variant == "x11") {
      if (auto why = sides_->typed_line(); !why.empty()) return fail("a line typed across layouts", why);
      std::printf("sk-e2e (x11): a line typed on A's us keyboard arrived on B's de one as typed\n");
      if (auto why = sides_->shortcut(); !why.empty()) return fail("a shortcut across layouts", why);
      std::printf("sk-e2e (x11): Ctrl+Alt+Z on A's us keyboard reached B's de one as a shortcut, nothing typed\n");
    }
    if (auto why = sides_->home(); !why.empty()) return fail("home", why);
    if (args_.variant == "x11" && !args_.window_b.empty()) {
      if (auto why = watch_bars({wb_, args_.display_a, args_.display_b, args_.window_b,
                                 args_.run + "/b-watch-window.log"});
          !why.empty()) {
        dump_file("B's window's log", args_.run + "/b-watch-window.log");
        return fail("B watching A's screen", why);
      }
      std::printf("sk-e2e (x11): B's window shows A's colour bars\n");
    }
    // The copies' loopback is the driver's only in the sim variant.
    if (args_.variant == "sim") {
      if (auto why = forwards_and_routes(copies_); !why.empty()) return fail("forwards and routes", why);
    } else {
      std::printf("sk-e2e (%s): forwards and routes are tried in the sim variant only\n", args_.variant.c_str());
    }

    if (auto why = sides_->kill_a_holding(a_); !why.empty()) return fail("A killed holding a key and a button", why);
    wa_.close();
    if (auto why = restart(a_, wa_); !why.empty()) return fail("A started again", why);

    if (auto why = sides_->kill_b_away(b_); !why.empty()) return fail("B killed with the pointer on it", why);
    wb_.close();
    if (auto why = restart(b_, wb_); !why.empty()) return fail("B started again", why);

    if (auto why = send_through_restart({copies_, b_, wb_, args_.run}); !why.empty())
      return fail("a file on its way while B is killed", why);
    std::printf("sk-e2e (%s): a send cut off by B's restart was given up on, and sent again it arrived whole\n",
                args_.variant.c_str());

    if (auto why = taken_pipe(); !why.empty()) return fail("a second copy on A's pipe", why);
    wa_.close();
    wb_.close();
    a_.stop();
    b_.stop();
    std::printf("sk-e2e (%s): every step held\n", args_.variant.c_str());
    return 0;
  }

 private:
  // The killed copy comes back from its saved pairing, asking nobody, and the pointer crosses again.
  std::string restart(Program& p, Window& w) {
    p.start();
    if (!w.open(kStep)) return "it does not serve its socket again";
    if (&p == &a_) {
      if (auto why = sides_->a_started(); !why.empty()) return why;
    }
    if (auto why = connected_both(copies_); !why.empty()) return why;
    for (Window* each : {&wa_, &wb_}) {
      auto v = each->latest();
      if (v && !v->status.pair_requests.empty()) return "a pairing request came up again";
    }
    if (auto why = sides_->cross(); !why.empty()) return why;
    return sides_->home();
  }

  std::string taken_pipe() {
    Program second("A2", args_.second_a, args_.run + "/second.log");
    second.start();
    auto code = second.wait_exit(kStep);
    if (!code) return "it kept running";
    if (*code != 1) return "it exited " + std::to_string(*code) + ", not 1";
    const std::string log = sk::testing::read_text(args_.run + "/second.log");
    if (log.find("the core's pipe " + args_.run + "/a.sock is taken") == std::string::npos)
      return "its log has no is-taken line";
    if (!a_.running()) return "the first copy stopped";
    Window again(args_.pipe, args_.run + "/a.sock", args_.run + "/a-window.log");
    if (!again.open(kStep)) return "the first copy no longer serves";
    return {};
  }

  int fail(const std::string& step, const std::string& why) {
    std::fflush(stdout);
    std::cerr << "FAIL: " << step << ": " << why << "\n";
    for (Window* w : {&wa_, &wb_}) {
      // The engine's part says most about where the pointer is.
      const std::string text = w->latest_text();
      const auto at = text.find("\"engine\":");
      std::cerr << "last View: " << text.substr(0, 600) << " ... "
                << (at == std::string::npos ? std::string() : text.substr(at, 1500)) << "\n";
    }
    wa_.close();
    wb_.close();
    a_.stop();
    b_.stop();
    dump_file("copy A's log", a_.log_path());
    dump_file("copy B's log", b_.log_path());
    return 1;
  }

  Args args_;
  Program a_, b_;
  Window wa_, wb_;
  Copies copies_{wa_, wb_, args_.run + "/a", args_.run + "/b", {}, {}};
  std::unique_ptr<Sides> sides_;
};

}  // namespace
}  // namespace sk::e2e

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  auto args = sk::e2e::parse(argc, argv);
  if (!args) {
    std::fprintf(stderr,
                 "usage: sk-e2e --variant sim|x11 --run DIR --pipe SK_PIPE --start-a LINE --start-b LINE "
                 "--second-a LINE [--display-a :N --display-b :M [--window-b LINE]]\n"
                 "       sk-e2e --variant account --run DIR --pipe SK_PIPE --service LINE --browse PROGRAM "
                 "--start-a LINE --start-b LINE\n");
    return 2;
  }
  if (args->variant == "account")
    return sk::e2e::account_main(
        {args->run, args->pipe, args->service, args->browse, args->start_a, args->start_b});
  return sk::e2e::Run(std::move(*args)).main();
}
