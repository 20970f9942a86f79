#pragma once
// Where one input step's time goes, for bench/e2e: the moment each stage of the pointer's
// way passes, kept in a ring mapped from the file SKERRIVALE_STAGES names. The file holds
// what was marked however the program ends. Unset, a mark costs one relaxed load.
//
//   kit::stages::mark(kit::stages::Stage::PacketRead);
//   auto marks = kit::stages::read_file(path);

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace sk::kit::stages {

// Values are kept in files: new stages go at the end.
enum class Stage : std::uint32_t {
  HooksWoke = 1,   // the capture thread's poll returned
  HooksRead,       // a raw motion read off the X connection
  EngineDecided,   // the engine's step for a captured input
  DatagramHanded,  // a datagram given to the QUIC connection
  Sent,            // sendmsg or sendto returned
  KernelReceived,  // the kernel's receive time of a packet
  ReaderWoke,      // the socket's reader runs after epoll
  Received,        // recvmmsg returned
  PacketRead,      // the QUIC library has read a packet
  DatagramSink,    // the session takes a pointer datagram
  RuntimeHandler,  // the runtime handles input from a peer
  InjectFlushed,   // XTest requests written to the X server
  SendCalled,      // the packet is written, its system call starts
  InjectCalled,    // the platform is handed what to inject
  HooksIdle,       // the capture thread waits for the X server again
  // A watched screen's way, on the sending computer, then on the watching one.
  ScreenTaken,     // the capture's pass took a new picture of the screen
  ScreenConverted, // that picture is NV12 for the encoder
  ScreenEncoded,   // the encoder handed its frame to the sink
  ScreenToQuic,    // the frame is written to its QUIC stream
  ScreenReceived,  // a whole frame read off its QUIC stream
  ScreenDecoded,   // the decoder gave the picture back
  ScreenHanded,    // the picture is the window's to draw, and the window woken
  ScreenUploaded,  // its planes are in the window's textures
  WindowDrawn,     // the renderer has drawn the window's frame (waited for while marking), before its swap
  WindowSwapped,   // the swap returned
};

struct Mark {
  std::int64_t ns;  // CLOCK_MONOTONIC
  std::uint32_t stage;
  std::uint32_t spare;
};

namespace detail {
extern std::atomic<Mark*> ring;
void put(Stage s, std::int64_t ns) noexcept;
}  // namespace detail

inline bool on() noexcept { return detail::ring.load(std::memory_order_relaxed) != nullptr; }

std::int64_t now_ns() noexcept;
// CLOCK_REALTIME nanoseconds (a kernel timestamp) on the monotonic clock.
std::int64_t from_realtime(std::int64_t realtime_ns) noexcept;

inline void mark_at(Stage s, std::int64_t ns) noexcept {
  if (on()) detail::put(s, ns);
}
inline void mark(Stage s) noexcept {
  if (on()) detail::put(s, now_ns());
}

// What a ring's file holds, in the order marked; empty when it cannot be read.
std::vector<Mark> read_file(const std::string& path);

}  // namespace sk::kit::stages
