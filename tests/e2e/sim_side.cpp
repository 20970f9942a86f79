// The in-memory platform's side: A's captured input goes into a FIFO as JSON
// lines, and B's injected events are read back from its log.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>

#include "core/input/input_json.h"
#include "tests/e2e/sides.h"

namespace sk::e2e {
namespace {

// What B's log says so far.
struct Injected {
  std::vector<InjectEvent> events;
};

Injected read_injected(const std::string& path) {
  Injected out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    json::Reader r(line);
    InjectEvent e{InjectEvent::ReleaseAll{}};
    if (read_inject_event(r, e) && r.finish()) out.events.push_back(std::move(e));
  }
  return out;
}

// Keys and buttons held after the events from `from` on, by B's injector.
struct Held {
  std::map<Key, bool> keys;
  std::map<MouseButton, bool> buttons;
  bool any() const {
    return std::any_of(keys.begin(), keys.end(), [](auto& k) { return k.second; }) ||
           std::any_of(buttons.begin(), buttons.end(), [](auto& b) { return b.second; });
  }
};
Held held_of(const std::vector<InjectEvent>& events) {
  Held h;
  for (const auto& e : events) {
    if (auto* k = std::get_if<InjectEvent::Key>(&e.event)) h.keys[k->code] = k->down;
    else if (auto* b = std::get_if<InjectEvent::MouseButton>(&e.event)) h.buttons[b->button] = b->down;
    else if (std::holds_alternative<InjectEvent::ReleaseAll>(e.event)) h = Held{};
  }
  return h;
}

bool remote(const ui::View& v) { return std::holds_alternative<ui::mode::Remote>(v.engine.mode); }

class SimSides final : public Sides {
 public:
  SimSides(SimPaths p, Window& a, Window& b) : p_(std::move(p)), a_(a), b_(b) {}
  ~SimSides() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::string a_started() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    x_ = 960;
    // The copy opens the FIFO when its input starts; until then nobody reads it.
    if (!wait_until([&] { return (fd_ = ::open(p_.a_input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, kStep))
      return "copy A never opened its input";
    ::fcntl(fd_, F_SETFL, 0);
    return {};
  }

  std::string cross() override {
    const std::size_t before = read_injected(p_.b_injected).events.size();
    // A push that comes while A is still taking in B's screens is pushed again, as a person would.
    const bool crossed = wait_until(
        [&] {
          warp(1900);
          motion(19);
          motion(6);
          return a_.wait_view(remote, 2s);
        },
        kStep);
    if (!crossed) return "A did not cross to B";
    if (!wait_until([&] { return last_x(before).has_value(); }, kStep)) return "B's pointer did not move after the push";
    // What is left of the push may ride on the next motion: one small step takes it along.
    motion(1);
    // Moves may be merged on the way: B's pointer ends where A's motion took it.
    for (int dx : {3, -2, 4}) {
      const double from = settled_x();
      motion(dx);
      if (!wait_until([&] { return last_x(0) == from + dx; }, kStep))
        return "B's pointer did not follow by " + std::to_string(dx) + " (at " + std::to_string(*last_x(0)) +
               " from " + std::to_string(from) + ")";
    }
    return {};
  }

  std::string keys() override {
    const std::size_t before = read_injected(p_.b_injected).events.size();
    key("KeyA", true, "a");
    key("KeyA", false);
    std::vector<bool> seen;
    if (!wait_until(
            [&] {
              seen.clear();
              auto all = read_injected(p_.b_injected).events;
              for (std::size_t i = before; i < all.size(); ++i)
                if (auto* k = std::get_if<InjectEvent::Key>(&all[i].event); k && k->code == Key::KeyA)
                  seen.push_back(k->down);
              return seen.size() >= 2;
            },
            kStep))
      return "B did not play the key's press and release";
    if (seen != std::vector<bool>{true, false}) return "B played the key out of order";
    return {};
  }

  std::string home() override {
    std::size_t mark = 0;
    key("ControlLeft", true);
    key("AltLeft", true);
    // Both modifiers went to B first; only the chord's key brings the pointer home.
    if (!wait_until(
            [&] {
              auto all = read_injected(p_.b_injected).events;
              mark = all.size();
              auto h = held_of(all);
              return h.keys[Key::ControlLeft] && h.keys[Key::AltLeft];
            },
            kStep))
      return "B did not get the modifiers while away";
    key("KeyH", true, "h");
    key("KeyH", false);
    key("AltLeft", false);
    key("ControlLeft", false);
    if (!a_.wait_view([](const ui::View& v) { return !remote(v); }, kStep)) return "the hotkey did not bring the pointer home";
    if (!b_.wait_view([](const ui::View& v) { return !v.engine.controlled_by; }, kStep))
      return "B still follows A after the hotkey";
    // Motion at home goes away from B's edge: this FIFO does not follow A's warp home, so
    // a push to the right from here would cross again once the moves after the warp are
    // no longer taken as stale (a quarter of a second, easily passed under load).
    for (int i = 0; i < 3; ++i) motion(-1);
    if (!wait_until([&] { return !held_of(read_injected(p_.b_injected).events).any(); }, kStep))
      return "a key stayed held on B";
    auto all = read_injected(p_.b_injected).events;
    for (std::size_t i = mark; i < all.size(); ++i) {
      const auto& e = all[i].event;
      const auto* k = std::get_if<InjectEvent::Key>(&e);
      if (!(k && !k->down) && !std::holds_alternative<InjectEvent::ReleaseAll>(e)) {
        std::string line;
        write_inject_event(line, all[i]);
        return "B played more than key releases after the hotkey: " + line + " (event " + std::to_string(i - mark + 1) +
               " of " + std::to_string(all.size() - mark) + " after both modifiers were held)";
      }
    }
    return {};
  }

  std::string kill_a_holding(Program& a) override {
    if (auto why = cross(); !why.empty()) return why;
    key("ShiftLeft", true);
    write_line(R"({"Button":{"button":"Left","down":true}})");
    if (!wait_until(
            [&] {
              auto h = held_of(read_injected(p_.b_injected).events);
              return h.keys[Key::ShiftLeft] && h.buttons[MouseButton::Left];
            },
            kStep))
      return "B did not hold the key and the button";
    a.kill_hard();
    // Let go of the FIFO now: a copy started later that opened it while this end was
    // still open would read to its end the moment this end closed.
    ::close(fd_);
    fd_ = -1;
    if (!wait_until([&] { return !held_of(read_injected(p_.b_injected).events).any(); }, kStep))
      return "B kept a key or button held after A was killed";
    return {};
  }

  std::string kill_b_away(Program& b) override {
    if (auto why = cross(); !why.empty()) return why;
    b.kill_hard();
    if (!a_.wait_view([](const ui::View& v) { return !remote(v); }, kStep)) return "A's pointer did not come home";
    // At home, motion is A's own again.
    return {};
  }

 private:
  void write_line(const std::string& line) {
    std::string l = line + "\n";
    if (fd_ >= 0) (void)!::write(fd_, l.data(), l.size());
  }
  void warp(int x) {
    x_ = x;
    motion(0);
  }
  void motion(int dx) {
    x_ = std::clamp(x_ + dx, 0, 1919);
    write_line(R"({"Motion":{"x":)" + std::to_string(x_) + R"(,"y":540,"dx":)" + std::to_string(dx) +
               R"(,"dy":0}})");
  }
  void key(const std::string& code, bool down, const std::string& text = "") {
    std::string line = R"({"Key":{"code":")" + code + R"(","down":)" + (down ? "true" : "false");
    if (down && !text.empty()) line += R"(,"text":")" + text + "\"";
    write_line(line + "}}");
  }
  // Where B's pointer was put last, counting from the event at `from`.
  std::optional<double> last_x(std::size_t from) {
    auto all = read_injected(p_.b_injected).events;
    for (std::size_t i = all.size(); i > from; --i)
      if (auto* m = std::get_if<InjectEvent::MouseMove>(&all[i - 1].event)) return m->x;
    return std::nullopt;
  }
  // The same once nothing has arrived for a moment.
  double settled_x() {
    std::size_t seen = 0;
    auto still_since = Clock::now();
    wait_until(
        [&] {
          const std::size_t n = read_injected(p_.b_injected).events.size();
          if (n != seen) {
            seen = n;
            still_since = Clock::now();
          }
          return Clock::now() - still_since >= kQuiet;
        },
        kStep);
    return last_x(0).value_or(-1);
  }

  SimPaths p_;
  Window& a_;
  Window& b_;
  int fd_ = -1;
  int x_ = 960;
};

}  // namespace

std::unique_ptr<Sides> sim_sides(SimPaths paths, Window& a, Window& b) {
  return std::make_unique<SimSides>(std::move(paths), a, b);
}

}  // namespace sk::e2e
