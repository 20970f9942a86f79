// Drives WindowsPlatform on a wine desktop while input_probe_test.sh plays XTest
// events on the X side: it asks for each event through a request file, waits for
// the answer, and writes what reached the callback, the hooks, raw input and the
// cursor. "case" lines are the checks, "probe" lines what wine did.

#include <winsock2.h>  // before windows.h, as asio needs
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/windows/windows_platform.h"

namespace {

using namespace sk;
using namespace std::chrono_literals;

struct Seen {
  std::atomic<int> motions{0}, keys{0}, buttons{0}, wheels{0};
  std::atomic<int> f13{0}, shift{0};  // keys by code: ours and the X side's
  std::atomic<int> motion_dx{0}, motion_dy{0};  // summed
  std::atomic<bool> throw_next{false};
};

class Probe {
 public:
  explicit Probe(std::string dir) : dir_(std::move(dir)), out_(dir_ + "/result.txt.tmp") {}

  // Asks the X side to do `what` and waits for its answer.
  bool ask(const std::string& what) {
    const int n = ++asked_;
    {
      std::ofstream req(dir_ + "/req.tmp", std::ios::binary);
      req << n << ' ' << what << '\n';
    }
    MoveFileExA((dir_ + "/req.tmp").c_str(), (dir_ + "/req").c_str(), MOVEFILE_REPLACE_EXISTING);
    return wait_for([&] {
      std::ifstream ack(dir_ + "/ack");
      int got = 0;
      return ack >> got && got == n;
    });
  }

  template <typename F>
  static bool wait_for(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  void line(const std::string& text) {
    out_ << text << '\n';
    out_.flush();
  }
  void finish() {
    line("done");
    out_.close();
    MoveFileExA((dir_ + "/result.txt.tmp").c_str(), (dir_ + "/result.txt").c_str(), MOVEFILE_REPLACE_EXISTING);
  }

 private:
  std::string dir_;
  std::ofstream out_;
  int asked_ = 0;
};

std::string where(windows::WindowsPlatform& p) {
  const auto c = p.cursor_position();
  return c ? fmt::format("{},{}", c->x, c->y) : "none";
}

void tap(windows::WindowsPlatform& p, Key k) {
  p.inject(InjectEvent{InjectEvent::Key{k, true, std::nullopt}});
  p.inject(InjectEvent{InjectEvent::Key{k, false, std::nullopt}});
}

int run_checks(const std::string& dir) {
  Probe probe(dir);
  auto p = windows::new_windows_platform({std::make_shared<platform::CallbackSlots>()});
  Seen seen;
  auto r = p->start_input_hooks([&seen](const CapturedInput& in) {
    if (seen.throw_next.exchange(false)) throw std::runtime_error("a callback that throws");
    switch (in.event.index()) {
      case 0: {
        const auto& m = std::get<CapturedInput::Motion>(in.event);
        seen.motion_dx += static_cast<int>(m.dx);
        seen.motion_dy += static_cast<int>(m.dy);
        ++seen.motions;
        break;
      }
      case 1: ++seen.buttons; break;
      case 2: ++seen.wheels; break;
      default: {
        ++seen.keys;
        const Key code = std::get<CapturedInput::Key>(in.event).code;
        if (code == Key::F13) ++seen.f13;
        if (code == Key::ShiftLeft) ++seen.shift;
        break;
      }
    }
    return InputAnswer::Pass;
  });
  if (!r || !Probe::wait_for([&] { return p->input_hooks_running(); })) {
    probe.line("case hooks-start: fail the hooks thread did not start");
    probe.finish();
    return 1;
  }
  windows::HookTally& t = *p->tally();
  probe.line("case hooks-start: pass");
  const auto screen = p->monitors();
  probe.line(fmt::format("probe monitors {}", screen.size()));
  for (const auto& m : screen) probe.line(fmt::format("probe monitor {} {}x{}+{}+{}", m.name, m.rect.w, m.rect.h, m.rect.x, m.rect.y));

  // 1. XTest motion at home.
  p->warp_cursor(300, 300);
  const std::string before = where(*p);
  for (int i = 0; i < 3; ++i) probe.ask("move 7 0");
  Probe::wait_for([&] { return seen.motions.load() > 0; }, 5s);
  probe.line(fmt::format("probe xtest-motion callback={} summed=({},{}) raw_device={} raw_other={} hook_device_moves={} "
                         "hook_injected_unmarked={} cursor {} -> {}",
                         seen.motions.load(), seen.motion_dx.load(), seen.motion_dy.load(), t.raw_mouse_device.load(), t.raw_mouse_other.load(),
                         t.mouse_device_moves.load(), t.mouse_injected_unmarked.load(), before, where(*p)));
  if (seen.motions.load() > 0) {
    probe.line("case xtest-motion-reaches-callback-from-raw-input: pass");
  } else if (t.raw_mouse_device.load() + t.raw_mouse_other.load() == 0) {
    probe.line("case xtest-motion-reaches-callback-from-raw-input: skip wine gave no raw input for XTest motion");
  } else {
    probe.line("case xtest-motion-reaches-callback-from-raw-input: fail raw input came but no Motion reached the callback");
  }

  // 2. Pointer away: the hook holds device moves; raw motion still comes.
  const int motions_home = seen.motions.load();
  const std::uint32_t moves_seen = t.mouse_device_moves.load(), held_before = t.mouse_moves_held.load();
  p->set_pointer_away(true);
  const std::string away_at = where(*p);
  for (int i = 0; i < 3; ++i) probe.ask("move 7 0");
  const auto heard = [&] { return t.mouse_device_moves.load() - moves_seen; };
  const auto held = [&] { return t.mouse_moves_held.load() - held_before; };
  // Each move is counted as heard a moment before it is held: settled once the two agree.
  Probe::wait_for([&] { return seen.motions.load() > motions_home && heard() > 0 && held() == heard(); }, 5s);
  const std::string away_end = where(*p);
  probe.line(fmt::format("probe away held={} hook_device_moves={} callback_motions={} cursor {} -> {} hidden={}",
                         held(), heard(),
                         seen.motions.load() - motions_home, away_at, away_end, p->cursor_hidden()));
  // The cursor is written down, not checked: XTest moves the X server's pointer whatever the hook
  // answers, and wine answers GetCursorPos from that pointer once its own has not changed for a
  // while (100 ms), so on a busy machine a read here can give the held moves' end.
  if (heard() == 0) {
    probe.line("case away-hook-drops-device-moves: skip wine's low-level mouse hook heard no XTest move");
  } else if (held() == heard() && seen.motions.load() > motions_home) {
    probe.line("case away-hook-drops-device-moves: pass");
  } else {
    probe.line(fmt::format("case away-hook-drops-device-moves: fail held {} of {} moves, cursor {} -> {}, {} motions",
                           held(), heard(), away_at, away_end, seen.motions.load() - motions_home));
  }
  p->set_pointer_away(false);

  // 3. Our own key and click reach the hooks marked and never the callback.
  const int f13_0 = seen.f13.load(), shift0 = seen.shift.load(), buttons0 = seen.buttons.load();
  const std::uint32_t km = t.key_marked.load(), mm = t.mouse_marked.load();
  tap(*p, Key::F13);
  p->inject(InjectEvent{InjectEvent::MouseButton{MouseButton::Left, true}});
  p->inject(InjectEvent{InjectEvent::MouseButton{MouseButton::Left, false}});
  const bool marked = Probe::wait_for([&] { return t.key_marked.load() >= km + 2 && t.mouse_marked.load() >= mm + 2; }, 5s);
  // Nothing of ours may reach the callback: a key the X side taps comes after ours.
  probe.ask("key Shift_L");
  Probe::wait_for([&] { return seen.shift.load() >= shift0 + 2; }, 3s);
  const int keys_after = seen.f13.load() - f13_0, buttons_after = seen.buttons.load() - buttons0;
  probe.line(fmt::format("probe inject key_marked={} mouse_marked={} raw_key_marked={} raw_mouse_marked={} "
                         "callback_ours={}+{} xtest_key_device={} xtest_key_injected={} xtest_key_callback={} raw_key_device={}",
                         t.key_marked.load() - km, t.mouse_marked.load() - mm, t.raw_key_marked.load(),
                         t.raw_mouse_marked.load(), keys_after, buttons_after, t.key_device.load(),
                         t.key_injected_unmarked.load(), seen.shift.load() - shift0, t.raw_key_device.load()));
  if (!marked) {
    probe.line("case inject-reaches-hooks-marked-not-callback: fail the hooks did not see the marked events");
  } else if (buttons_after != 0 || keys_after != 0) {
    probe.line("case inject-reaches-hooks-marked-not-callback: fail our own events reached the callback");
  } else {
    probe.line("case inject-reaches-hooks-marked-not-callback: pass");
  }

  // 4. An absolute move lands where it was asked, on the virtual screen's own scale. Wine answers
  // GetCursorPos from the X pointer once its own has not moved for 100 ms, and the X pointer still
  // stands where the held moves took it: a read that a busy machine put off that long is not
  // judged, and the move is asked again a pixel on, up to five times.
  bool judged = false;
  for (int i = 0; i < 5 && !judged; ++i) {
    const int x = 123 + i, y = 234;
    const std::uint32_t marked_moves = t.raw_mouse_marked.load();
    const auto asked_at = std::chrono::steady_clock::now();
    p->inject(InjectEvent{InjectEvent::MouseMove{double(x), double(y)}});
    Probe::wait_for([&] { return t.raw_mouse_marked.load() > marked_moves; }, 3s);
    const auto landed = p->cursor_position();
    const auto took = std::chrono::steady_clock::now() - asked_at;
    probe.line(fmt::format("probe absolute-move asked {},{} landed {} after {} ms", x, y, where(*p),
                           std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    if (took >= 80ms) continue;
    judged = true;
    if (landed && std::abs(landed->x - x) <= 1 && std::abs(landed->y - y) <= 1) {
      probe.line("case inject-mousemove-lands-where-asked: pass");
    } else {
      probe.line(fmt::format("case inject-mousemove-lands-where-asked: fail landed at {}", where(*p)));
    }
  }
  if (!judged) probe.line("case inject-mousemove-lands-where-asked: skip every read came after wine's 100 ms");

  // 5. Bad events and a throwing callback leave the hooks working.
  p->inject(InjectEvent{InjectEvent::RaiseWindow{0x7FFF1234}});
  p->inject(InjectEvent{InjectEvent::MouseMove{std::nan(""), 1e300}});
  p->inject(InjectEvent{InjectEvent::MouseRelMove{std::numeric_limits<double>::infinity(), 1e300}});
  p->inject(InjectEvent{InjectEvent::MouseWheel{std::numeric_limits<float>::quiet_NaN(), 1e30f}});
  p->inject(InjectEvent{InjectEvent::ReleaseAll{}});
  seen.throw_next = true;
  probe.ask("move 3 0");
  const int motions_thrown = seen.motions.load();
  probe.ask("move 3 0");
  const bool alive = Probe::wait_for([&] { return seen.motions.load() > motions_thrown; }, 5s);
  probe.line(fmt::format("probe bad-input thrown={} motions_after={} running={}", !seen.throw_next.load(),
                         seen.motions.load() - motions_thrown, p->input_hooks_running()));
  if (seen.throw_next.load()) {
    probe.line("case bad-input-and-a-throwing-callback-leave-the-hooks-working: skip no motion came to throw on");
  } else if (alive && p->input_hooks_running()) {
    probe.line("case bad-input-and-a-throwing-callback-leave-the-hooks-working: pass");
  } else {
    probe.line("case bad-input-and-a-throwing-callback-leave-the-hooks-working: fail no motion after the throw");
  }

  // Probes only: relative SendInput with our hook in the process, and Caps Lock.
  p->warp_cursor(300, 300);
  const std::string rel_from = where(*p);
  const std::uint32_t rm = t.raw_mouse_marked.load(), hm = t.mouse_marked.load();
  p->inject(InjectEvent{InjectEvent::MouseRelMove{7, 0}});
  Probe::wait_for([&] { return t.raw_mouse_marked.load() > rm || t.mouse_marked.load() > hm; }, 2s);
  probe.line(fmt::format("probe relative-sendinput dx=7 cursor {} -> {} hook_marked={} raw_marked={}", rel_from,
                         where(*p), t.mouse_marked.load() - hm, t.raw_mouse_marked.load() - rm));
  const LockState locks0 = p->lock_key_state();
  const std::uint32_t km2 = t.key_marked.load();
  tap(*p, Key::CapsLock);
  Probe::wait_for([&] { return t.key_marked.load() >= km2 + 2; }, 2s);
  const LockState locks1 = p->lock_key_state();
  // A thread's key state follows the messages it takes: does a peek bring the tap in?
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const LockState locks2 = p->lock_key_state();
  tap(*p, Key::CapsLock);
  probe.line(fmt::format("probe capslock before={} after-injected-tap={} after-a-peek={}", locks0.caps,
                         locks1.caps, locks2.caps));
  probe.line(fmt::format("probe layouts {}", p->keyboard_layouts().size()));
  p->keep_display_on(true);
  p->keep_display_on(false);
  probe.finish();
  return 0;
}

// SendInput of one marked key to its receipt by our keyboard hook, in microseconds.
int run_bench(const std::string& dir, int rounds) {
  Probe probe(dir);
  auto p = windows::new_windows_platform({std::make_shared<platform::CallbackSlots>()});
  (void)p->start_input_hooks([](const CapturedInput&) { return InputAnswer::Pass; });
  if (!Probe::wait_for([&] { return p->input_hooks_running(); })) return 1;
  windows::HookTally& t = *p->tally();
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    for (bool down : {true, false}) {
      const std::uint32_t n = t.key_marked.load();
      LARGE_INTEGER start;
      QueryPerformanceCounter(&start);
      p->inject(InjectEvent{InjectEvent::Key{Key::F13, down, std::nullopt}});
      if (!Probe::wait_for([&] { return t.key_marked.load() > n; }, 2s)) continue;
      us.push_back(double(t.last_marked_key_at.load() - start.QuadPart) * 1e6 / double(freq.QuadPart));
    }
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) {
    probe.line("bench no key reached the hook");
  } else {
    probe.line(fmt::format("bench sendinput-to-hook n={} median_us={:.1f} p99_us={:.1f} max_us={:.1f}", us.size(),
                           us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back()));
  }
  probe.finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sk_windows_input_probe DIR [--bench ROUNDS]\n");
    return 2;
  }
  if (argc >= 4 && std::string(argv[2]) == "--bench") return run_bench(argv[1], std::max(1, std::atoi(argv[3])));
  return run_checks(argv[1]);
}
