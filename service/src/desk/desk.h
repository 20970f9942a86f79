#pragma once
// The desk helper: which desktop is in front, the watch that reports it, and the
// loop that plays the service's orders only on the desktop they were let in for.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/hub/lines.h"
#include "core/input/input.h"

namespace sk::desk {

using hub::DeskKind;

enum class DeskOwner : std::uint8_t { System, Administrators, Someone, Nobody };

struct ProcessEntry {
  std::u16string name;  // the executable's file name, as the system gives it
  std::uint32_t pid = 0;
};

struct ProcessSnapshot {
  std::vector<ProcessEntry> entries;
  bool complete = true;  // false when the walk failed before its end
};

// What the system says about the desktops of this session.
class DeskFacts {
 public:
  virtual ~DeskFacts() = default;
  // The input desktop's name in UTF-16 units; none when it cannot be opened or read.
  virtual std::optional<std::u16string> input_desktop_name() = 0;
  // The owner of the input desktop; the system's error number when it would not say.
  struct OwnerAnswer {
    std::uint32_t error = 0;
    DeskOwner owner = DeskOwner::Nobody;
  };
  virtual OwnerAnswer input_desktop_owner() = 0;
  virtual std::optional<std::uint32_t> own_session() = 0;
  virtual std::optional<ProcessSnapshot> processes() = 0;
  virtual std::optional<std::uint32_t> session_of(std::uint32_t pid) = 0;
  // Moves the calling thread onto the input desktop where the system has several.
  virtual void follow_input_desktop() {}
};

inline constexpr auto kCacheFresh = std::chrono::milliseconds(200);

// One per calling thread.
struct InFrontCache {
  std::optional<std::u16string> name;
  Instant when{};
  bool prompt = false;
};

std::optional<DeskKind> desk_in_front(DeskFacts& facts, InFrontCache& cache, Clock& clock = system_clock());

// "None" or "Some(LockScreen)".
std::string optional_kind_text(std::optional<DeskKind> kind);

// Plays events on the desktop in front.
class DeskInjector {
 public:
  virtual ~DeskInjector() = default;
  virtual void inject(const InjectEvent& event) = 0;
};

// The helper's standard input, as it arrives.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Empty at the end.
  virtual Result<std::string> read() = 0;
};

// The input loop of the helper's main thread: until the service closes its end.
// Whatever ends the input, everything held down is let go first.
Status run_input_loop(ByteSource& input, DeskFacts& facts, DeskInjector& injector, Clock& clock = system_clock());

// The watch thread's state and one look: the kind to report, if any.
struct WatchState {
  InFrontCache cache;
  std::optional<DeskKind> last_reported;
};
std::optional<DeskKind> watch_step(WatchState& state, DeskFacts& facts, Clock& clock = system_clock());
// How long to wait before the next look.
Duration watch_pause(const WatchState& state);

}  // namespace sk::desk
