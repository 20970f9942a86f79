// The hooks' and the injector's decisions, the Windows cores beside the X11 ones in
// the same run: a key down, a raw motion, a MouseMove and a typed Key.
#include <benchmark/benchmark.h>

#include "platform/api/slots.h"
#include "platform/windows/input/hook_core.h"
#include "platform/windows/input/inject_core.h"
#include "platform/x11/input/hook_core.h"
#include "platform/x11/input/inject_core.h"
#include "platform/x11/input/keymap.h"

namespace {

using namespace sk;

// The address goes to DoNotOptimize so the compiler has to build the captured event in full, even
// though nothing reads it. Pass is the same answer for both hook cores.
InputAnswer pass(const CapturedInput& in) {
  benchmark::DoNotOptimize(&in);
  return InputAnswer::Pass;
}

// A system that answers at once, as a quiet Windows would.
struct QuietSystem : windows::HookSystem {
  // These answers are constants, so a hook run times the core's own decisions and no system call.
  std::uint32_t map_virtual_key(std::uint32_t, std::uint32_t) override { return 0; }
  bool async_key_down(std::uint32_t) override { return false; }
  bool caps_toggled() override { return false; }
  KeyText key_text(std::uint32_t, std::uint32_t, const std::array<std::uint8_t, 256>&, std::uint32_t) override {
    return {"a", 1};
  }
  // The same point as m.cursor in the X11 motion run, and inside that run's 1920x1080 monitor.
  std::optional<windows::HookFlags::Point> cursor_position() override { return windows::HookFlags::Point{500, 400}; }
  bool on_a_monitor(windows::HookFlags::Point) override { return true; }
  bool elevated_under_cursor() override { return false; }
  bool elevated_in_front() override { return false; }
  bool register_raw_mouse() override { return true; }
  bool register_raw_keyboard() override { return true; }
  bool reinstall_hook(Hook) override { return true; }
};

// Members are built in the order declared, so slots, flags and system must stay above core, whose
// constructor is given all three. They are also destroyed after it.
struct WindowsHooks {
  platform::CallbackSlots slots;
  windows::HookFlags flags;
  QuietSystem system;
  windows::HookCore core{slots, flags, system};
  WindowsHooks() { slots.input.set(pass); }
};

// The same order rule holds here: slots and shared come before core. The one monitor is set before
// any event, so the 500,400 cursor of the motion run falls on it.
struct X11Hooks {
  platform::CallbackSlots slots;
  x11::SharedState shared;
  x11::HookCore core{slots, shared};
  X11Hooks() {
    slots.input.set(pass);
    core.set_monitors({{0, 0, 1920, 1080}});
  }
};

// One iteration is two calls, with the press followed by its release, so no key stays down into
// the next iteration and the time reported covers both.
void BM_WindowsHookKeyDown(benchmark::State& state) {
  WindowsHooks h;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.core.on_key({0x0100, 'A', 0x1E, 0, 0}));
    benchmark::DoNotOptimize(h.core.on_key({0x0101, 'A', 0x1E, 0, 0}));
  }
}
BENCHMARK(BM_WindowsHookKeyDown);

void BM_X11HookKeyDown(benchmark::State& state) {
  X11Hooks h;
  // The lookup and the text function are made before the loop, so neither is timed. The function
  // gives "a", just as QuietSystem::key_text does for the Windows core.
  const int keycode = *x11::keycode_from_key(Key::KeyA);
  const x11::HookCore::TextOf text_of = [](int) { return std::optional<std::string>("a"); };
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.core.on_key(keycode, true, false, text_of));
    benchmark::DoNotOptimize(h.core.on_key(keycode, false, false, text_of));
  }
}
BENCHMARK(BM_X11HookKeyDown);

void BM_WindowsHookRawMotion(benchmark::State& state) {
  WindowsHooks h;
  // The deltas 3 and -2 are those of the X11 run below, to keep the two figures comparable.
  for (auto _ : state) h.core.on_raw(windows::RawMouse{true, 0, 3, -2, 0});
}
BENCHMARK(BM_WindowsHookRawMotion);

void BM_X11HookRawMotion(benchmark::State& state) {
  X11Hooks h;
  // The event carries its cursor with it and is built once, while the Windows core has
  // cursor_position() of its system to ask.
  x11::RawMotion m;
  m.vx = 3;
  m.vy = -2;
  m.cursor = CursorPoint{500, 400};
  for (auto _ : state) benchmark::DoNotOptimize(h.core.on_motion(m));
}
BENCHMARK(BM_X11HookRawMotion);

struct QuietDesk : windows::InjectDesk {
  windows::VirtualScreen virtual_screen() override { return {0, 0, 1920, 1080}; }
  bool caps_on() override { return false; }
  bool num_on() override { return false; }
  std::optional<std::string> text_of(std::uint16_t, bool, const std::array<std::uint8_t, 256>&) override {
    return std::string("a");
  }
};

// The keyboard makes `here` with every key, and `a` with the key of the A.
x11::LocalKeyboard quiet_keyboard(const char* here = "a") {
  // The lambda copies the pointer, not the characters, so the string must outlive the keyboard.
  // The literals passed in this file do.
  return {[here](int, x11::KeyLevel) { return std::optional<std::string>(here); },
          [](char32_t c) {
            return c == U'a' ? std::optional<x11::TypedKey>(x11::TypedKey{*x11::keycode_from_key(Key::KeyA)})
                             : std::nullopt;
          },
          [](int) { return false; }, [] { return LockState{}; }};
}

// The core and the desk live through all iterations, so what one event leaves in the core is there
// for the next. A list with a key down should therefore end with its key up.
void windows_inject(benchmark::State& state, std::initializer_list<InjectEvent> events) {
  windows::InjectCore core;
  QuietDesk desk;
  windows::SendInputCalls out;
  for (auto _ : state) {
    // Emptied before each round, so the records of one iteration don't pile up on those of the
    // last.
    out.clear();
    for (const auto& e : events) core.apply(e, desk, out);
    benchmark::DoNotOptimize(out.records.data());
  }
}

// The layout_makes text decides the path of a typed key: kTypedDown carries "a", which agrees with
// the default, while "q" differs from it although U'a' can still be found on the A key.
void x11_inject(benchmark::State& state, std::initializer_list<InjectEvent> events,
                const char* layout_makes = "a") {
  x11::InjectCore core;
  const auto keyboard = quiet_keyboard(layout_makes);
  for (auto _ : state) {
    for (const auto& e : events) benchmark::DoNotOptimize(core.apply(e, keyboard));
  }
}

// Fractions in the position keep any rounding to whole units in the measured path. The point lies
// inside the desk's 1920x1080 screen.
const InjectEvent kMove{InjectEvent::MouseMove{640.5, 360.25}};
const InjectEvent kTypedDown{InjectEvent::Key{Key::KeyA, true, "a"}};
// The release has no text: only the down event says what was typed.
const InjectEvent kTypedUp{InjectEvent::Key{Key::KeyA, false, std::nullopt}};

void BM_WindowsInjectMouseMove(benchmark::State& state) { windows_inject(state, {kMove}); }
BENCHMARK(BM_WindowsInjectMouseMove);
void BM_X11InjectMouseMove(benchmark::State& state) { x11_inject(state, {kMove}); }
BENCHMARK(BM_X11InjectMouseMove);
void BM_WindowsInjectTypedKey(benchmark::State& state) { windows_inject(state, {kTypedDown, kTypedUp}); }
BENCHMARK(BM_WindowsInjectTypedKey);
void BM_X11InjectTypedKey(benchmark::State& state) { x11_inject(state, {kTypedDown, kTypedUp}); }
BENCHMARK(BM_X11InjectTypedKey);
// The keyboard here makes another character with that key: the text is typed on its own.
void BM_X11InjectTypedKeyAsText(benchmark::State& state) { x11_inject(state, {kTypedDown, kTypedUp}, "q"); }
BENCHMARK(BM_X11InjectTypedKeyAsText);

}  // namespace

BENCHMARK_MAIN();
