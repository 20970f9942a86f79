#pragma once
// The person's hands on computer A and what shows on both screens, once through
// two X displays and once through the in-memory platform's files. Each step
// returns why it failed, or an empty text.

#include <memory>
#include <string>

#include "tests/e2e/pairing.h"
#include "tests/e2e/process.h"

namespace sk::e2e {

// How long nothing must arrive before a pointer counts as settled, with the machine busy.
inline constexpr auto kQuiet = 400ms;

class Sides {
 public:
  virtual ~Sides() = default;
  // Copy A (re)started: its input feed is opened again where it needs one.
  virtual std::string a_started() { return {}; }
  // Pushes A's pointer past the right edge; B's pointer then follows A's motion.
  virtual std::string cross() = 0;
  // A key pressed and released on A shows down and then up on B, and not on A.
  virtual std::string keys() = 0;
  // A line typed on A arrives on B as the same text, B's keyboard on another layout
  // (the X sides; the in-memory platform has no layouts).
  virtual std::string typed_line() { return {}; }
  // Ctrl+Alt with a letter on A reaches B as that shortcut, with nothing typed, where
  // B's key there makes another letter (the X sides).
  virtual std::string shortcut() { return {}; }
  // Ctrl+Alt+H on A brings the pointer home; nothing stays held on B.
  virtual std::string home() = 0;
  // A key and a button held on A while away, then A is killed: B lets both go.
  virtual std::string kill_a_holding(Program& a) = 0;
  // B is killed while the pointer is on it: A's pointer comes home, free.
  virtual std::string kill_b_away(Program& b) = 0;
};

struct SimPaths {
  std::string a_input;     // the FIFO copy A reads its captured input from
  std::string b_injected;  // what copy B injected, one JSON line each
};
std::unique_ptr<Sides> sim_sides(SimPaths paths, Window& a, Window& b);
std::unique_ptr<Sides> x11_sides(const std::string& display_a, const std::string& display_b, std::string* error);

}  // namespace sk::e2e
