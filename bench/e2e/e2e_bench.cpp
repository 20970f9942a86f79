// bench/e2e: the pointer's way end to end, with the pointer on B, from an XTest step
// of ±1 px on display A until display B's pointer has moved (XQueryPointer polled on
// B). Two figures from one run: one display alone (the step and the poll on A, the
// floor of the measurement) and two copies of skerrivale.
// scripts/e2e --bench makes the network, the displays and the settings and starts this.
//
//   e2e_bench --run DIR --pipe SK_PIPE --display-a :N --display-b :M --start-a LINE
//             --start-b LINE [--motions N] [--warmup N]

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "core/config/test_dir.h"
#include "tests/e2e/pairing.h"
#include "tests/e2e/process.h"
#include "tests/e2e/x11_screen.h"

namespace sk::e2e {
namespace {

struct Args {
  std::string run, pipe, display_a, display_b, start_a, start_b;
  std::string motions = "10000", warmup = "500";
};

std::optional<Args> parse(int argc, char** argv) {
  Args a;
  std::map<std::string, std::string*> slots = {
      {"--run", &a.run},         {"--pipe", &a.pipe},       {"--display-a", &a.display_a},
      {"--display-b", &a.display_b}, {"--start-a", &a.start_a}, {"--start-b", &a.start_b},
      {"--motions", &a.motions}, {"--warmup", &a.warmup}};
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

// Steps `hands` by ±1 px and polls `eyes` until its pointer moved, warmup + n times.
Figures measure(std::string name, Screen& hands, Screen& eyes, int n, int warmup, Spacing spacing) {
  Figures f{std::move(name), {}, 0, {}};
  f.us.reserve(static_cast<std::size_t>(n));
  int step = 1;
  auto next = Clock::now();
  for (int i = 0; i < warmup + n; ++i) {
    std::this_thread::sleep_until(next);
    const Pointer before = eyes.pointer();
    next = Clock::now() + spacing.gap;
    const double start = now_us();
    hands.send_step(step, 0);
    double end = start;
    bool moved = false;
    while (!moved && end - start < 1e6) {
      moved = !(eyes.pointer() == before);
      end = now_us();
    }
    step = -step;
    if (i < warmup) continue;
    if (moved)
      f.us.push_back(end - start);
    else
      ++f.lost;
  }
  std::sort(f.us.begin(), f.us.end());
  return f;
}

struct Both {
  Figures spaced, back_to_back;
};

Both measure_both(const std::string& name, Screen& hands, Screen& eyes, int n, int warmup) {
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

Both ours(const Args& args, Screen& a, Screen& b, int n, int warmup) {
  Program pa("A", args.start_a, args.run + "/a.log"), pb("B", args.start_b, args.run + "/b.log");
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
  f = why.empty() ? measure_both("skerrivale", a, b, n, warmup) : not_measured("skerrivale", why);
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
                 "--start-b LINE [--motions N] [--warmup N]\n");
    return 2;
  }
  const int n = std::max(1, std::atoi(args->motions.c_str()));
  const int warmup = std::max(0, std::atoi(args->warmup.c_str()));
  // Two connections to A for the floor: the hands and the eyes are separate clients there too.
  ::Display* da = XOpenDisplay(args->display_a.c_str());
  ::Display* da2 = XOpenDisplay(args->display_a.c_str());
  ::Display* db = XOpenDisplay(args->display_b.c_str());
  if (!da || !da2 || !db) {
    std::fprintf(stderr, "e2e_bench: cannot open displays %s and %s\n", args->display_a.c_str(),
                 args->display_b.c_str());
    return 1;
  }
  Screen a(da), a_eyes(da2), b(db);
  a.no_acceleration();
  b.no_acceleration();
  a.move_to(960, 540);

  const Both alone = measure_both("one display (floor)", a, a_eyes, n, warmup);
  const Both mine = ours(*args, a, b, n, warmup);

  std::printf("bench/e2e: steps of ±1 px after %d warm-up, pointer on B; microseconds\n", warmup);
  for (const auto& [spacing, pick] : {std::pair{kSpaced, &Both::spaced}, std::pair{kBackToBack, &Both::back_to_back}}) {
    std::printf("steps %s:\n  %-22s %9s %9s %9s %9s\n", spacing.name, "", "p50", "p90", "p99", "max");
    print(alone.*pick);
    print(mine.*pick);
  }
  const Figures& m = mine.spaced;
  if (!m.why.empty()) return 1;
  std::printf("aims (steps %s): p50 <= 200 us %s, p99 <= 2000 us %s", kSpaced.name, met(m.at(0.5) <= 200),
              met(m.at(0.99) <= 2000));
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace sk::e2e

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return sk::e2e::run(argc, argv);
}
