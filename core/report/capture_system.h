#pragma once
// What crash capture asks of the system: thread ids, stack traces and the fault
// handlers, one form for POSIX and one for Win32.

#include <cstdint>
#include <string>

namespace sk::report::detail {

inline constexpr int kFrames = 64;

// The calling thread's id as the system numbers threads.
long long this_thread_id();

// The calling thread's stack as text, one frame a line.
std::string stack_text();

// Up to `capacity` return addresses of the calling thread; how many there are.
// Safe in a fault handler once install_fault_handlers has run.
int stack_frames(void** frames, int capacity);

// A short wait for another thread's record to be finished; safe in a fault handler.
void pause_a_moment();

// Puts the recording handler in front of the system's handlers for faults; the
// handler calls record_fault and then whatever handled the fault before.
void install_fault_handlers();

// How a fault shows in the record's message: "{word} {number} ({name})", the
// number in hexadecimal when asked; no parentheses without a name.
struct FaultText {
  const char* word;
  std::uint64_t number;
  bool hex;
  const char* name;
};

// Writes the fault's record, once for the whole process, from the fault handler.
// An abort right after a panic the hook recorded on this thread is that same crash.
void record_fault(const FaultText& text, bool is_abort);

}  // namespace sk::report::detail
