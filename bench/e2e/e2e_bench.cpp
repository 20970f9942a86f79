// bench/e2e: the pointer's way end to end, with the pointer on B, from an XTest step
// of ±1 px on display A until the motion to the step's place reaches a client of
// display B (an XInput 2 motion event, waited for in poll() so that watching takes no
// CPU from what is measured). Three figures from one run: one display alone (the step
// and the event on A, the floor of the measurement), a bare forwarder (e2e_forwarder:
// raw motion, one datagram, XTest; the floor of the way) and two copies of skerrivale.
// scripts/e2e --bench makes the network, the displays and the settings and starts this.
//
//   e2e_bench --run DIR --pipe SK_PIPE --display-a :N --display-b :M --start-a LINE
//             --start-b LINE [--forward-a LINE --forward-b LINE] [--motions N] [--warmup N]
//             [--stages on]
//
// --stages on: both copies mark the stages of the pointer's way (SKERRIVALE_STAGES), and
// a table of where the time of ours goes, steps 10 ms apart, follows the figures.

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "core/config/files/test_dir.h"
#include "core/kit/stages.h"
#include "tests/e2e/pairing.h"
#include "tests/e2e/process.h"
#include "tests/e2e/x11_screen.h"
#include "bench/e2e/stage_table.h"
#include "bench/e2e/xi2.h"

namespace sk::e2e {
namespace {

struct Args {
  std::string run, pipe, display_a, display_b, start_a, start_b, forward_a, forward_b;
  std::string motions = "10000", warmup = "500", stages;
};

std::optional<Args> parse(int argc, char** argv) {
  Args a;
  std::map<std::string, std::string*> slots = {
      {"--run", &a.run},         {"--pipe", &a.pipe},       {"--display-a", &a.display_a},
      {"--display-b", &a.display_b}, {"--start-a", &a.start_a}, {"--start-b", &a.start_b},
      {"--forward-a", &a.forward_a}, {"--forward-b", &a.forward_b},
      {"--motions", &a.motions}, {"--warmup", &a.warmup}, {"--stages", &a.stages}};
  for (int i = 1; i + 1 < argc; i += 2) {
    auto it = slots.find(argv[i]);
    if (it == slots.end()) return std::nullopt;
    *it->second = argv[i + 1];
  }
  for (const std::string* s : {&a.run, &a.pipe, &a.display_a, &a.display_b, &a.start_a, &a.start_b})
    if (s->empty()) return std::nullopt;
  return a;
}

struct Figures {
  std::string name;
  std::vector<double> us;  // sorted
  int lost = 0;            // steps that never showed within a second
  std::string why;         // not measured, and why
  std::vector<std::pair<double, double>> steps;  // each timed step's start and sight, µs
  double at(double q) const {
    return us.empty() ? 0 : us[std::min(us.size() - 1, static_cast<std::size_t>(q * double(us.size())))];
  }
};

double now_us() {
  return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

// How a run of steps is spaced. A session sends pointer messages at most every 4 ms
// and holds what comes sooner until then, so steps sent back to back measure that
// pacing; steps further apart than it measure the way of one motion.
struct Spacing {
  const char* name;
  std::chrono::microseconds gap;  // from one step's start to the next
};
constexpr Spacing kSpaced{"10 ms apart", std::chrono::microseconds(10000)};
constexpr Spacing kBackToBack{"back to back", std::chrono::microseconds(0)};

// A client of the display that sees the pointer's motion as it is told of it: XInput 2
// events on the root, waited for in poll(). The server moves the pointer on the screen
// before it tells any client, and tells them newest selection first: eyes opened after
// the program under test are told before its own listener there, whose wake-up is no
// part of the way. A step is seen at its raw motion, which comes before the motion.
class Eyes {
 public:
  explicit Eyes(const std::string& display)
      : d_(XOpenDisplay(display.c_str())), opcode_(d_ ? select_xi2(d_, {XI_Motion, XI_RawMotion}) : -1) {}
  ~Eyes() {
    if (d_) XCloseDisplay(d_);
  }
  Eyes(const Eyes&) = delete;
  Eyes& operator=(const Eyes&) = delete;
  bool sees() const { return opcode_ >= 0; }

  // Where the pointer is now. What was queued before the answer is older than it and
  // dropped (Xlib frees the data of events nobody fetched on the next read).
  Pointer where() {
    ::Window r, c;
    int rx = 0, ry = 0, wx, wy;
    unsigned m = 0;
    XQueryPointer(d_, DefaultRootWindow(d_), &r, &c, &rx, &ry, &wx, &wy, &m);
    for (int n = XEventsQueued(d_, QueuedAlready); n > 0; --n) {
      XEvent e;
      XNextEvent(d_, &e);
    }
    return {rx, ry, m};
  }

  // The time the step of (dx, dy) from `from` was read, or none within the limit.
  std::optional<double> reached(Pointer from, int dx, int dy, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      XGenericEventCookie c;
      while (next_xi2(d_, opcode_, c)) {
        const bool there = c.evtype == XI_RawMotion ? raw_step(static_cast<const XIRawEvent*>(c.data), dx, dy)
                                                    : moved_to(static_cast<const XIDeviceEvent*>(c.data),
                                                               from.x + dx, from.y + dy);
        XFreeEventData(d_, &c);
        if (there) return now_us();
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }

 private:
  static bool moved_to(const XIDeviceEvent* m, int x, int y) {
    return m->evtype == XI_Motion && std::lround(m->root_x) == x && std::lround(m->root_y) == y;
  }
  // A relative step, as XTest sends it: an axis left out moved by 0.
  static bool raw_step(const XIRawEvent* m, int dx, int dy) {
    double x = 0, y = 0;
    raw_delta(*m, x, y);
    return x == dx && y == dy;
  }

  ::Display* d_;
  int opcode_;
};

// A figure stops once this many steps in a row never showed: what is measured does not move.
constexpr int kLostInARow = 20;

// Steps `hands` by ±1 px and waits until `eyes` sees the pointer where the step puts
// it, warmup + n times.
Figures measure(std::string name, Screen& hands, Eyes& eyes, int n, int warmup, Spacing spacing) {
  Figures f{std::move(name), {}, 0, {}};
  f.us.reserve(static_cast<std::size_t>(n));
  int step = 1, in_a_row = 0;
  auto next = Clock::now();
  for (int i = 0; i < warmup + n; ++i) {
    std::this_thread::sleep_until(next);
    const Pointer before = eyes.where();
    next = Clock::now() + spacing.gap;
    const double start = now_us();
    hands.send_step(step, 0);
    const auto end = eyes.reached(before, step, 0, 1s);
    step = -step;
    in_a_row = end ? 0 : in_a_row + 1;
    if (in_a_row == kLostInARow) {
      f.why = std::to_string(kLostInARow) + " steps in a row never showed";
      break;
    }
    if (i < warmup) continue;
    if (end) {
      f.us.push_back(*end - start);
      f.steps.emplace_back(start, *end);
    } else
      ++f.lost;
  }
  std::sort(f.us.begin(), f.us.end());
  return f;
}

struct Both {
  Figures spaced, back_to_back;
};

Both measure_both(const std::string& name, Screen& hands, Eyes& eyes, int n, int warmup) {
  Both b{measure(name, hands, eyes, n, warmup, kSpaced), {}};
  b.back_to_back = measure(name, hands, eyes, std::max(1, n / 5), warmup, kBackToBack);
  return b;
}

Both not_measured(const std::string& name, const std::string& why) {
  Figures f{name, {}, 0, why};
  return {f, f};
}

// Pushes the pointer over to B and walks it to the middle of B's screen, so that
// steps of ±1 px never reach an edge there.
std::string cross_to_middle(Screen& a, Screen& b) {
  if (!push_across(a, b, kStep)) return "B's pointer did not move after the push";
  a.move_by(1, 0);
  const Pointer entered = settled(b, 300ms, kStep);
  for (int x = entered.x; x < 900; x += 50) a.move_by(50, 0);
  const Pointer there = settled(b, 300ms, kStep);
  if (there.x < 800) return "B's pointer did not follow to the middle (at " + std::to_string(there.x) + ")";
  return {};
}

bool marking(const Args& args) { return args.stages == "on"; }
std::string stages_file(const Args& args, char copy) { return args.run + "/" + copy + ".stages"; }
std::string marked(const Args& args, char copy, const std::string& line) {
  return marking(args) ? "env SKERRIVALE_STAGES=" + stages_file(args, copy) + " " + line : line;
}

// The bare forwarder's two halves, measured once a step on A shows on B.
Both forwarder(const Args& args, Screen& a, int n, int warmup) {
  const std::string name = "bare forwarder";
  if (args.forward_a.empty() || args.forward_b.empty()) return not_measured(name, "no --forward-a and --forward-b");
  Program fb("forwarder B", marked(args, 'g', args.forward_b), args.run + "/forward-b.log");
  Program fa("forwarder A", marked(args, 'f', args.forward_a), args.run + "/forward-a.log");
  fb.start();
  fa.start();
  Eyes b_eyes(args.display_b);
  if (!b_eyes.sees()) return not_measured(name, "display B has no XInput 2");
  int step = 1;
  const bool ready = wait_until(
      [&] {
        const Pointer before = b_eyes.where();
        step = -step;
        a.send_step(step, 0);
        return b_eyes.reached(before, step, 0, 100ms).has_value();
      },
      kStep);
  Both f = ready ? measure_both(name, a, b_eyes, n, warmup) : not_measured(name, "a step on A never showed on B");
  fa.stop();
  fb.stop();
  if (!ready) {
    dump_file("forwarder A's log", fa.log_path());
    dump_file("forwarder B's log", fb.log_path());
  }
  return f;
}

Both ours(const Args& args, Screen& a, Screen& b, int n, int warmup) {
  Program pa("A", marked(args, 'a', args.start_a), args.run + "/a.log");
  Program pb("B", marked(args, 'b', args.start_b), args.run + "/b.log");
  Window wa(args.pipe, args.run + "/a.sock", args.run + "/a-window.log");
  Window wb(args.pipe, args.run + "/b.sock", args.run + "/b-window.log");
  std::string why;
  Both f;
  pa.start();
  pb.start();
  Copies c{wa, wb, args.run + "/a", args.run + "/b", {}, {}};
  if (!wa.open(kStep) || !wb.open(kStep) || !read_ids(c))
    why = "the copies do not serve their windows";
  else if (auto no = pair_copies(c); !no.empty())
    why = "pairing: " + no;
  else
    why = cross_to_middle(a, b);
  if (why.empty()) {
    // After both copies listen on their displays, as the forwarder's eyes come after it.
    Eyes b_eyes(args.display_b);
    f = b_eyes.sees() ? measure_both("skerrivale", a, b_eyes, n, warmup)
                      : not_measured("skerrivale", "display B has no XInput 2");
  } else {
    f = not_measured("skerrivale", why);
  }
  wa.close();
  wb.close();
  pa.stop();
  pb.stop();
  if (!why.empty()) {
    dump_file("copy A's log", pa.log_path());
    dump_file("copy B's log", pb.log_path());
  }
  return f;
}

// Where ours spends a step (the kernel's receive time is searched after the send is
// called, since a send on loopback can land before it returns). Files: 0 is A, 1 is B.
using S = kit::stages::Stage;
const std::vector<StageRow> kOurRows = {
    {"A capture thread woke", S::HooksWoke, 0, -1},    {"A raw motion read", S::HooksRead, 0, 0},
    {"A engine decided", S::EngineDecided, 0, 1},      {"A datagram to QUIC", S::DatagramHanded, 0, 2},
    {"A sendmsg called", S::SendCalled, 0, 3},         {"A sendmsg returned", S::Sent, 0, 4},
    {"B kernel received", S::KernelReceived, 1, 4},    {"B socket reader woke", S::ReaderWoke, 1, 6},
    {"B recvmmsg returned", S::Received, 1, 7},        {"B packet read", S::PacketRead, 1, 8},
    {"B datagram sink", S::DatagramSink, 1, 9},        {"B runtime handler", S::RuntimeHandler, 1, 10},
    {"B platform inject", S::InjectCalled, 1, 11},     {"B XTest flushed", S::InjectFlushed, 1, 12},
    {"A capture thread idle", S::HooksIdle, 0, 5},
};
// The bare forwarder marks what it has of the same way.
const std::vector<StageRow> kForwarderRows = {
    {"A poll returned", S::HooksWoke, 0, -1},       {"A raw motion read", S::HooksRead, 0, 0},
    {"A send called", S::SendCalled, 0, 1},         {"A send returned", S::Sent, 0, 2},
    {"B kernel received", S::KernelReceived, 1, 2}, {"B recvmsg returned", S::Received, 1, 4},
    {"B XTest flushed", S::InjectFlushed, 1, 5},    {"A back in poll", S::HooksIdle, 0, 3},
};

void print_stages(const Args& args, const char* whose, const std::vector<StageRow>& rows, int last, char file_a,
                  char file_b, const Figures& f) {
  print_stages(StageTable{whose, kSpaced.name, rows, last, {stages_file(args, file_a), stages_file(args, file_b)}},
               f.steps);
}

void print(const Figures& f) {
  if (!f.why.empty()) {
    std::printf("  %-22s not measured: %s\n", f.name.c_str(), f.why.c_str());
    return;
  }
  std::printf("  %-22s %9.0f %9.0f %9.0f %9.0f   (%zu samples, %d lost)\n", f.name.c_str(), f.at(0.5), f.at(0.9),
              f.at(0.99), f.us.empty() ? 0 : f.us.back(), f.us.size(), f.lost);
}

const char* met(bool ok) { return ok ? "met" : "NOT met"; }

int run(int argc, char** argv) {
  auto args = parse(argc, argv);
  if (!args) {
    std::fprintf(stderr,
                 "usage: e2e_bench --run DIR --pipe SK_PIPE --display-a :N --display-b :M --start-a LINE "
                 "--start-b LINE [--forward-a LINE --forward-b LINE] [--motions N] [--warmup N] [--stages on]\n");
    return 2;
  }
  const int n = std::max(1, std::atoi(args->motions.c_str()));
  const int warmup = std::max(0, std::atoi(args->warmup.c_str()));
  // The hands; each figure opens eyes of its own, apart from them.
  ::Display* da = XOpenDisplay(args->display_a.c_str());
  ::Display* db = XOpenDisplay(args->display_b.c_str());
  if (!da || !db) {
    std::fprintf(stderr, "e2e_bench: cannot open displays %s and %s\n", args->display_a.c_str(),
                 args->display_b.c_str());
    return 1;
  }
  Screen a(da), b(db);
  a.no_acceleration();
  b.no_acceleration();
  a.move_to(960, 540);

  Both alone;
  {
    // Gone before the others run: a client told of every step on A would cost its server.
    Eyes a_eyes(args->display_a);
    if (!a_eyes.sees()) {
      std::fprintf(stderr, "e2e_bench: the displays have no XInput 2\n");
      return 1;
    }
    alone = measure_both("one display (floor)", a, a_eyes, n, warmup);
  }
  const Both bare = forwarder(*args, a, n, warmup);
  const Both mine = ours(*args, a, b, n, warmup);

  std::printf("bench/e2e: steps of ±1 px after %d warm-up, pointer on B; microseconds\n", warmup);
  for (const auto& [spacing, pick] : {std::pair{kSpaced, &Both::spaced}, std::pair{kBackToBack, &Both::back_to_back}}) {
    std::printf("steps %s:\n  %-22s %9s %9s %9s %9s\n", spacing.name, "", "p50", "p90", "p99", "max");
    print(alone.*pick);
    print(bare.*pick);
    print(mine.*pick);
  }
  const Figures& m = mine.spaced;
  const Figures& f = bare.spaced;
  if (marking(*args) && m.why.empty()) print_stages(*args, "skerrivale", kOurRows, 13, 'a', 'b', m);
  if (marking(*args) && f.why.empty()) print_stages(*args, "the bare forwarder", kForwarderRows, 6, 'f', 'g', f);
  if (!m.why.empty()) return 1;
  if (f.why.empty())
    std::printf("aims (steps %s): p50 <= bare forwarder + 60 us %s, p99 <= 1.5 x bare forwarder %s\n", kSpaced.name,
                met(m.at(0.5) <= f.at(0.5) + 60), met(m.at(0.99) <= 1.5 * f.at(0.99)));
  // Every row asked for was measured, in both spacings; the forwarder's is asked for by its lines.
  auto measured = [](const Both& row) { return row.spaced.why.empty() && row.back_to_back.why.empty(); };
  const bool forwarding = !args->forward_a.empty() && !args->forward_b.empty();
  return measured(alone) && measured(mine) && (measured(bare) || !forwarding) ? 0 : 1;
}

}  // namespace
}  // namespace sk::e2e

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return sk::e2e::run(argc, argv);
}
