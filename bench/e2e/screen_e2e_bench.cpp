// bench/e2e, the watched screen: glass to glass through two running programs. A
// square painted on B's display is timed until A's display shows its colour where
// A's window draws B's screen (found from the window's SKERRIVALE_ITEMS file). Three
// rows from one run: the floor (this bench copying B's pixels to A itself: an XShm
// read of B, XPutImage on A, as fast as it goes), A's whole program with its window,
// and a --connect window over A's --serve core. B runs --serve and sends its screen.
// After each row's changes, a moving screen: B's picture changes every frame and
// carries the frame's number as a row of blocks, which the bench reads off A's display
// every 4 ms, counting the distinct numbers of each second, with both programs' CPU.
// scripts/e2e --bench-screen makes the network, the displays and the settings.
//
//   e2e_screen_bench --run DIR --pipe SK_PIPE --display-a :N --display-b :M --start-a LINE
//                    --start-b LINE --whole-a LINE --window-a LINE [--changes N] [--stages on]
//
// --start-a is A's --serve core (pairing, then the --connect row), --window-a the
// --connect window over it, --whole-a A's whole program on the same settings; both
// windows watch B. --stages on: every program marks the stages of a picture's way
// (SKERRIVALE_STAGES) and a table of where the time goes follows each row.

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "bench/e2e/stage_table.h"
#include "core/config/files/test_dir.h"
#include "tests/e2e/drawn.h"
#include "tests/e2e/pairing.h"
#include "tests/e2e/process.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace sk::e2e {
namespace {

struct Args {
  std::string run, pipe, display_a, display_b, start_a, start_b, whole_a, window_a;
  std::string changes = "300", stages;
};

std::optional<Args> parse(int argc, char** argv) {
  Args a;
  std::map<std::string, std::string*> slots = {
      {"--run", &a.run},           {"--pipe", &a.pipe},         {"--display-a", &a.display_a},
      {"--display-b", &a.display_b}, {"--start-a", &a.start_a},   {"--start-b", &a.start_b},
      {"--whole-a", &a.whole_a},   {"--window-a", &a.window_a}, {"--changes", &a.changes},
      {"--stages", &a.stages}};
  for (int i = 1; i + 1 < argc; i += 2) {
    auto it = slots.find(argv[i]);
    if (it == slots.end()) return std::nullopt;
    *it->second = argv[i + 1];
  }
  for (const std::string* s : {&a.run, &a.pipe, &a.display_a, &a.display_b, &a.start_a, &a.start_b, &a.whole_a,
                               &a.window_a})
    if (s->empty()) return std::nullopt;
  return a;
}

double now_us() {
  return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

// B's screen: grey, with the square in its middle.
constexpr int kW = 1920, kH = 1080;
constexpr int kSquare = 240, kSquareX = (kW - kSquare) / 2, kSquareY = (kH - kSquare) / 2;
constexpr unsigned long kGrey = 0x606060;
constexpr unsigned long kColours[] = {0xE02020, 0x20C040, 0x2040E0};
constexpr auto kGap = 100ms;     // from one change to the next
constexpr auto kLimit = 2000ms;  // a change not seen by then is lost

void fill(::Display* d, int x, int y, int w, int h, unsigned long rgb) {
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, DefaultRootWindow(d), gc, x, y, unsigned(w), unsigned(h));
  XFreeGC(d, gc);
  XSync(d, False);
}

void park_pointer(::Display* d, int x, int y) {
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
}

bool near(unsigned long got, unsigned long want) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)) > 48) return false;
  return true;
}

struct Figures {
  std::string name;
  std::vector<double> us;  // sorted
  int lost = 0;
  std::string why;
  std::vector<std::pair<double, double>> steps;  // each change's start and sight, µs
  std::string note;                              // beside the figures
  std::string rate;                              // the moving screen's line
  double at(double q) const {
    return us.empty() ? 0 : us[std::min(us.size() - 1, static_cast<std::size_t>(q * double(us.size())))];
  }
};

// Paints the square on B in turn of colour and waits until A shows it at (ax, ay).
Figures measure(std::string name, ::Display* b, ::Display* a_eyes, int ax, int ay, int n) {
  Figures f{std::move(name), {}, 0, {}, {}, {}};
  int in_a_row = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned long colour = kColours[i % 3];
    const auto next = Clock::now() + kGap;
    // Timed from the ask: the capture can hear of the square before the server answers the bench.
    const double start = now_us();
    fill(b, kSquareX, kSquareY, kSquare, kSquare, colour);
    const auto deadline = Clock::now() + kLimit;
    std::optional<double> seen;
    while (!seen && Clock::now() < deadline) {
      XImage* px = XGetImage(a_eyes, DefaultRootWindow(a_eyes), ax, ay, 1, 1, AllPlanes, ZPixmap);
      const unsigned long v = px ? XGetPixel(px, 0, 0) & 0xFFFFFF : 0;
      if (px) XDestroyImage(px);
      if (near(v, colour)) seen = now_us();
      else std::this_thread::sleep_for(250us);
    }
    if (seen) {
      f.us.push_back(*seen - start);
      f.steps.emplace_back(start, *seen);
      in_a_row = 0;
    } else {
      ++f.lost;
      if (++in_a_row == 5) {
        f.why = "5 changes in a row never showed on A";
        break;
      }
    }
    std::this_thread::sleep_until(next);
  }
  std::sort(f.us.begin(), f.us.end());
  return f;
}

// The floor: B's pixels copied onto A's root by this bench, as fast as it can.
Figures floor_row(const Args& args, ::Display* b, int n) {
  ::Display* from = XOpenDisplay(args.display_b.c_str());
  ::Display* to = XOpenDisplay(args.display_a.c_str());
  ::Display* eyes = XOpenDisplay(args.display_a.c_str());
  Figures f{"floor (bench copies)", {}, 0, {}, {}, {}};
  if (!from || !to || !eyes || !XShmQueryExtension(from)) {
    f.why = "no XShm on display B";
    return f;
  }
  const int s = DefaultScreen(from);
  XShmSegmentInfo info{};
  XImage* img = XShmCreateImage(from, DefaultVisual(from, s), unsigned(DefaultDepth(from, s)), ZPixmap, nullptr,
                                &info, kW, kH);
  info.shmid = shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * kH, IPC_CREAT | 0600);
  info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = False;
  XShmAttach(from, &info);
  XSync(from, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  std::atomic<bool> stop{false};
  std::thread copier([&] {
    GC gc = XCreateGC(to, DefaultRootWindow(to), 0, nullptr);
    while (!stop) {
      XShmGetImage(from, DefaultRootWindow(from), img, 0, 0, AllPlanes);
      XPutImage(to, DefaultRootWindow(to), gc, img, 0, 0, 0, 0, kW, kH);
      XSync(to, False);
    }
    XFreeGC(to, gc);
  });
  std::this_thread::sleep_for(300ms);
  f = measure("floor (bench copies)", b, eyes, kSquareX + kSquare / 2, kSquareY + kSquare / 2, n);
  stop = true;
  copier.join();
  XShmDetach(from, &info);
  XSync(from, False);
  shmdt(info.shmaddr);
  img->data = nullptr;
  XDestroyImage(img);
  XCloseDisplay(eyes);
  XCloseDisplay(to);
  XCloseDisplay(from);
  return f;
}

bool marking(const Args& args) { return args.stages == "on"; }
std::string stages_file(const Args& args, const std::string& who) { return args.run + "/" + who + ".stages"; }
std::string marked(const Args& args, const std::string& who, const std::string& line) {
  return marking(args) ? "env SKERRIVALE_STAGES=" + stages_file(args, who) + " " + line : line;
}

// The log line that says what A watches, once it is there.
std::optional<std::string> watching_line(const std::string& log) {
  const std::string text = sk::testing::read_text(log);
  const auto at = text.find("watching screen 0 of ");
  if (at == std::string::npos) return std::nullopt;
  return text.substr(at, text.find('\n', at) - at);
}

// Where A's window draws B's screen, on A's display, once the picture shows.
std::optional<Box> picture_place(const std::string& items) {
  auto d = read_drawn(items);
  if (!d) return std::nullopt;
  for (const DrawnItem& it : d->items)
    if (it.kind == "custom" && it.text == "watched screen") return it.screen;
  return std::nullopt;
}

// Processor seconds a program has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// A moving screen: B's picture changes every frame (a band changes colour) and carries
// the frame's number as a row of black and white blocks, read off A's display every 4 ms.
constexpr int kBits = 16, kBlock = 60, kBlockY = 80, kBlockH = 40;
constexpr auto kMoving = 5s;

struct Rate {
  double distinct = 0;       // median over the seconds of distinct numbers seen on A
  double cpu_a = 0, cpu_b = 0;  // percent of one processor
  double uploads = -1;          // pictures the window put in its textures a second, from its marks
};

// Each second's distinct numbers as A showed them, while a thread paints them on B at 60 a second.
Rate moving(const std::string& display_b, ::Display* a_eyes, const Box& place, pid_t a_core, pid_t a_window,
            pid_t b_copy, const std::string& window_marks) {
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    ::Display* d = XOpenDisplay(display_b.c_str());
    if (!d) return;
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    auto next = Clock::now();
    for (std::uint32_t frame = 1; !stop; ++frame) {
      XSetForeground(d, gc, 0x204080 + (frame % 64) * 0x030201);
      XFillRectangle(d, DefaultRootWindow(d), gc, 0, kBlockY + kBlockH + 20, kW, 400);
      for (int bit = 0; bit < kBits; ++bit) {
        XSetForeground(d, gc, (frame >> bit) & 1 ? 0xFFFFFF : 0x000000);
        XFillRectangle(d, DefaultRootWindow(d), gc, 100 + bit * kBlock, kBlockY, kBlock, kBlockH);
      }
      XSync(d, False);
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  });
  auto on_a = [&](double bx, double by) {
    return std::pair{int(place.x0 + (place.x1 - place.x0) * bx / kW), int(place.y0 + (place.y1 - place.y0) * by / kH)};
  };
  const auto [x0, y] = on_a(100 + kBlock / 2.0, kBlockY + kBlockH / 2.0);
  const auto [x1, _] = on_a(100 + (kBits - 0.5) * kBlock, kBlockY + kBlockH / 2.0);
  std::this_thread::sleep_for(1s);
  const double a0 = cpu_seconds(a_core) + (a_window != a_core ? cpu_seconds(a_window) : 0), b0 = cpu_seconds(b_copy);
  const auto start = Clock::now();
  const double start_us = now_us();
  std::vector<std::set<std::uint32_t>> seconds(std::size_t(kMoving / 1s));
  while (Clock::now() - start < kMoving) {
    const auto s = std::size_t((Clock::now() - start) / 1s);
    if (XImage* strip = XGetImage(a_eyes, DefaultRootWindow(a_eyes), x0, y, unsigned(x1 - x0 + 1), 1, AllPlanes,
                                  ZPixmap)) {
      std::uint32_t number = 0;
      for (int bit = 0; bit < kBits; ++bit) {
        const int x = int(double(x1 - x0) * bit / (kBits - 1));
        if (((XGetPixel(strip, x, 0) >> 8) & 255) > 128) number |= 1u << bit;
      }
      XDestroyImage(strip);
      if (s < seconds.size()) seconds[s].insert(number);
    }
    std::this_thread::sleep_for(4ms);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  Rate r;
  r.cpu_a = 100 * (cpu_seconds(a_core) + (a_window != a_core ? cpu_seconds(a_window) : 0) - a0) / secs;
  r.cpu_b = 100 * (cpu_seconds(b_copy) - b0) / secs;
  stop = true;
  painter.join();
  std::vector<double> counts;
  for (const auto& set : seconds) counts.push_back(double(set.size()));
  r.distinct = quantile(counts, 0.5);
  if (!window_marks.empty()) {
    const auto from = std::int64_t(start_us * 1000), to = std::int64_t((start_us + secs * 1e6) * 1000);
    int n = 0;
    for (const auto& m : kit::stages::read_file(window_marks))
      n += m.stage == std::uint32_t(kit::stages::Stage::ScreenUploaded) && m.ns >= from && m.ns < to;
    r.uploads = n / secs;
  }
  return r;
}

// One row: A's window (already started) watches B; the square is timed there.
Figures watched_row(const std::string& name, Program& window, const std::string& core_log, Program& core_a,
                    Program& b_copy, const std::string& items, const std::string& display_b, ::Display* b,
                    ::Display* a_eyes, int n, const std::string& window_marks) {
  Figures f{name, {}, 0, {}, {}, {}};
  std::optional<std::string> line;
  if (!wait_until([&] { return (line = watching_line(core_log)).has_value(); }, kStep)) {
    f.why = "A never started watching B";
    return f;
  }
  if (line->find("at 1920x1080 60fps") == std::string::npos) f.note = "not one to one: " + *line;
  std::optional<Box> place;
  if (!wait_until([&] { return (place = picture_place(items)).has_value() || !window.running(); }, kStep) || !place) {
    f.why = "A's window never drew B's screen";
    return f;
  }
  std::this_thread::sleep_for(1s);  // the floating bar fades and the stream settles
  place = picture_place(items);
  const int ax = int(place->x0 + (place->x1 - place->x0) * (kSquareX + kSquare / 2.0) / kW);
  const int ay = int(place->y0 + (place->y1 - place->y0) * (kSquareY + kSquare / 2.0) / kH);
  const double cpu_a = cpu_seconds(core_a.pid()), cpu_w = cpu_seconds(window.pid()),
               cpu_b = cpu_seconds(b_copy.pid());
  const double t0 = now_us();
  const std::string note = f.note;
  f = measure(name, b, a_eyes, ax, ay, n);
  const double secs = (now_us() - t0) / 1e6;
  char cpu[160];
  if (core_a.pid() == window.pid())
    std::snprintf(cpu, sizeof cpu, "CPU per second: A %.0f%%, B %.0f%%", 100 * (cpu_seconds(window.pid()) - cpu_w) / secs,
                  100 * (cpu_seconds(b_copy.pid()) - cpu_b) / secs);
  else
    std::snprintf(cpu, sizeof cpu, "CPU per second: A's core %.0f%% + window %.0f%%, B %.0f%%",
                  100 * (cpu_seconds(core_a.pid()) - cpu_a) / secs, 100 * (cpu_seconds(window.pid()) - cpu_w) / secs,
                  100 * (cpu_seconds(b_copy.pid()) - cpu_b) / secs);
  f.note = note.empty() ? cpu : note + "; " + cpu;
  const Rate r = moving(display_b, a_eyes, *place, core_a.pid(), window.pid(), b_copy.pid(), window_marks);
  fill(b, 0, 0, kW, kH, kGrey);
  char rate[200], drew[48] = "";
  if (r.uploads >= 0) std::snprintf(drew, sizeof drew, " (the window drew %.0f)", r.uploads);
  std::snprintf(rate, sizeof rate, "moving screen: %.0f distinct pictures a second on A%s; CPU per second: A %.0f%%, B %.0f%%",
                r.distinct, drew, r.cpu_a, r.cpu_b);
  f.rate = rate;
  return f;
}

void print(const Figures& f) {
  if (!f.why.empty()) {
    std::printf("  %-24s not measured: %s\n", f.name.c_str(), f.why.c_str());
    return;
  }
  std::printf("  %-24s %8.1f %8.1f %8.1f %8.1f   (%zu changes, %d lost)\n", f.name.c_str(), f.at(0.5) / 1000,
              f.at(0.9) / 1000, f.at(0.99) / 1000, f.us.empty() ? 0 : f.us.back() / 1000, f.us.size(), f.lost);
  if (!f.note.empty()) std::printf("  %-24s %s\n", "", f.note.c_str());
  if (!f.rate.empty()) std::printf("  %-24s %s\n", "", f.rate.c_str());
}

using S = kit::stages::Stage;
// Files: 0 is B, 1 A's core (or whole program), 2 the window that draws.
std::vector<StageRow> picture_rows() {
  return {{"B capture took it", S::ScreenTaken, 0, -1},     {"B converted", S::ScreenConverted, 0, 0},
          {"B encoded", S::ScreenEncoded, 0, 1},            {"B handed to QUIC", S::ScreenToQuic, 0, 2},
          {"A received", S::ScreenReceived, 1, 3},          {"A decoded", S::ScreenDecoded, 2, 4},
          {"A handed to the window", S::ScreenHanded, 2, 5}, {"A uploaded", S::ScreenUploaded, 2, 6},
          {"A drawn", S::WindowDrawn, 2, 7},                {"A swapped", S::WindowSwapped, 2, 8}};
}

constexpr const char* kUsage =
    "e2e_screen_bench --run DIR --pipe SK_PIPE --display-a :N --display-b :M --start-a LINE --start-b LINE "
    "--whole-a LINE --window-a LINE [--changes N] [--stages on]";

int run(int argc, char** argv) {
  const std::optional<Args> args = parse(argc, argv);
  if (!args) return std::fprintf(stderr, "usage: %s\n", kUsage), 2;
  const int n = std::max(1, std::atoi(args->changes.c_str()));
  // B's display is painted on; A's is read.
  // Both connections close on every way out.
  using Held = std::unique_ptr<::Display, int (*)(::Display*)>;
  const Held b_held(XOpenDisplay(args->display_b.c_str()), XCloseDisplay);
  const Held a_held(b_held ? XOpenDisplay(args->display_a.c_str()) : nullptr, XCloseDisplay);
  ::Display* b = b_held.get();
  ::Display* a_eyes = a_held.get();
  if (!a_eyes) return std::fprintf(stderr, "e2e_screen_bench: cannot open both displays\n"), 1;
  fill(b, 0, 0, kW, kH, kGrey);
  // Pointers away from the square and from the window's bar.
  park_pointer(b, 4, kH - 4);
  park_pointer(a_eyes, DisplayWidth(a_eyes, 0) - 4, DisplayHeight(a_eyes, 0) - 4);

  const Figures floor = floor_row(*args, b, n);
  fill(a_eyes, 0, 0, DisplayWidth(a_eyes, 0), DisplayHeight(a_eyes, 0), 0x000000);

  Program pb("B", marked(*args, "b", args->start_b), args->run + "/b.log");
  Program pa("A", marked(*args, "a", args->start_a), args->run + "/a.log");
  Window wa(args->pipe, args->run + "/a.sock", args->run + "/a-pipe.log");
  Window wb(args->pipe, args->run + "/b.sock", args->run + "/b-pipe.log");
  pb.start();
  pa.start();
  Copies c{wa, wb, args->run + "/a", args->run + "/b", {}, {}};
  std::string why;
  if (!wa.open(kStep) || !wb.open(kStep) || !read_ids(c)) why = "the copies do not serve their windows";
  else if (auto no = pair_copies(c); !no.empty()) why = "pairing: " + no;
  wa.close();
  Figures connect{"--connect window", {}, 0, why, {}, {}}, whole{"whole program's window", {}, 0, why, {}, {}};
  if (why.empty()) {
    Program window("A's window", marked(*args, "a-window", args->window_a), args->run + "/a-window.log");
    window.start();
    connect = watched_row("--connect window", window, pa.log_path(), pa, pb, args->run + "/a-window.items",
                          args->display_b, b, a_eyes, n, marking(*args) ? stages_file(*args, "a-window") : "");
    window.stop();
    pa.stop();
    if (!connect.why.empty()) dump_file("A's window's log", window.log_path());
    fill(a_eyes, 0, 0, DisplayWidth(a_eyes, 0), DisplayHeight(a_eyes, 0), 0x000000);
    Program pw("A whole", marked(*args, "a-whole", args->whole_a), args->run + "/a-whole.log");
    pw.start();
    whole = watched_row("whole program's window", pw, pw.log_path(), pw, pb, args->run + "/a-whole.items",
                        args->display_b, b, a_eyes, n, marking(*args) ? stages_file(*args, "a-whole") : "");
    pw.stop();
    if (!whole.why.empty()) dump_file("A's whole program's log", pw.log_path());
  }
  wb.close();
  pb.stop();
  if (!why.empty() || !connect.why.empty() || !whole.why.empty()) {
    dump_file("copy A's log", pa.log_path());
    dump_file("copy B's log", pb.log_path());
  }

  std::printf("bench/e2e screen: a %dx%d square on B's %dx%d screen until A's display shows it, %d changes %lld ms "
              "apart; milliseconds\n",
              kSquare, kSquare, kW, kH, n, static_cast<long long>(kGap.count()));
  std::printf("  %-24s %8s %8s %8s %8s\n", "", "p50", "p90", "p99", "max");
  print(floor);
  print(whole);
  print(connect);
  if (marking(*args)) {
    const std::string bf = stages_file(*args, "b");
    if (whole.why.empty())
      print_stages(StageTable{"the whole program's window", "100 ms apart", picture_rows(), 9,
                              {bf, stages_file(*args, "a-whole"), stages_file(*args, "a-whole")}},
                   whole.steps);
    if (connect.why.empty())
      print_stages(StageTable{"the --connect window", "100 ms apart", picture_rows(), 9,
                              {bf, stages_file(*args, "a"), stages_file(*args, "a-window")}},
                   connect.steps);
  }
  if (!whole.why.empty() || !floor.why.empty()) return 1;
  std::printf("aims: p50 <= floor + 25 ms %s, p99 <= floor + 45 ms %s\n",
              whole.at(0.5) <= floor.at(0.5) + 25000 ? "met" : "NOT met",
              whole.at(0.99) <= floor.at(0.99) + 45000 ? "met" : "NOT met");
  // The aims leave the --connect row out, the run's result does not.
  return connect.why.empty() ? 0 : 1;
}

}  // namespace
}  // namespace sk::e2e

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return sk::e2e::run(argc, argv);
}
