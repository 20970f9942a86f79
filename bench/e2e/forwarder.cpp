// bench/e2e's bare forwarder: the least a pointer's way from A to B can be on these
// machines, the floor ours is measured against. No connection, no engine: on A each
// XInput 2 raw motion becomes one UDP datagram, on B each datagram one XTest relative
// motion. DISPLAY names the display on both sides.
//
//   e2e_forwarder --send ADDR:PORT                  (on A)
//   e2e_forwarder --receive ADDR:PORT --from ADDR   (on B: bound to ADDR, takes only FROM)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "bench/e2e/xi2.h"
#include "core/kit/stages.h"
#include <X11/extensions/XTest.h>

namespace sk::e2e {
namespace {

std::optional<sockaddr_in> address(const std::string& text, bool with_port) {
  const auto colon = text.rfind(':');
  const std::string host = with_port && colon != std::string::npos ? text.substr(0, colon) : text;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return std::nullopt;
  if (with_port) {
    if (colon == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535) return std::nullopt;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
  }
  return a;
}

using kit::stages::mark;
using kit::stages::Stage;

// One motion on the wire: dx and dy, big-endian.
constexpr std::size_t kDatagram = 8;

void put32(unsigned char* at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(u >> (24 - 8 * i));
}

std::int32_t get32(const unsigned char* at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u = (u << 8) | at[i];
  return static_cast<std::int32_t>(u);
}

int send_motion(::Display* d, const sockaddr_in& to) {
  const int opcode = select_xi2(d, {XI_RawMotion});
  if (opcode < 0) {
    std::fprintf(stderr, "e2e_forwarder: the display has no XInput 2\n");
    return 1;
  }
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    std::perror("e2e_forwarder: socket");
    return 1;
  }
  // Fractions of a pixel are kept for the next motion, so that moves add up.
  double dx = 0, dy = 0;
  for (;;) {
    XGenericEventCookie c;
    while (next_xi2(d, opcode, c)) {
      if (c.evtype == XI_RawMotion) {
        mark(Stage::HooksRead);
        raw_delta(*static_cast<XIRawEvent*>(c.data), dx, dy);
      }
      XFreeEventData(d, &c);
      const auto ix = static_cast<std::int32_t>(std::trunc(dx)), iy = static_cast<std::int32_t>(std::trunc(dy));
      if (ix == 0 && iy == 0) continue;
      dx -= ix;
      dy -= iy;
      unsigned char out[kDatagram];
      put32(out, ix);
      put32(out + 4, iy);
      mark(Stage::SendCalled);
      if (send(s, out, sizeof out, 0) < 0) std::perror("e2e_forwarder: send");
      mark(Stage::Sent);
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    mark(Stage::HooksIdle);
    if (poll(&p, 1, -1) < 0 || (p.revents & (POLLERR | POLLHUP))) return 1;
    mark(Stage::HooksWoke);
  }
}

int receive_motion(::Display* d, const sockaddr_in& at, const sockaddr_in& from) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    std::perror("e2e_forwarder: bind");
    return 1;
  }
  // The kernel's receive time only while marking, as in ours.
  const bool marking = kit::stages::on();
  const int one = 1;
  if (marking) setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  for (;;) {
    unsigned char in[kDatagram + 1];
    sockaddr_in sender{};
    iovec iov{in, sizeof in};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = marking ? sizeof control : 0;
    const ssize_t n = recvmsg(s, &msg, 0);
    if (n < 0) return 1;
    mark(Stage::Received);
    if (marking) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        kit::stages::mark_at(Stage::KernelReceived,
                             kit::stages::from_realtime(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
      }
    }
    // Motion only from the one sender this run set up.
    if (n != static_cast<ssize_t>(kDatagram) || sender.sin_addr.s_addr != from.sin_addr.s_addr) continue;
    XTestFakeRelativeMotionEvent(d, get32(in), get32(in + 4), CurrentTime);
    XFlush(d);
    mark(Stage::InjectFlushed);
  }
}

int run(int argc, char** argv) {
  const std::string how = argc > 2 ? argv[1] : "";
  const auto there = argc > 2 ? address(argv[2], true) : std::nullopt;
  const auto from = argc == 5 && std::string(argv[3]) == "--from" ? address(argv[4], false) : std::nullopt;
  const bool sending = how == "--send" && argc == 3, receiving = how == "--receive" && from;
  if (!there || !(sending || receiving)) {
    std::fprintf(stderr, "usage: e2e_forwarder --send ADDR:PORT | --receive ADDR:PORT --from ADDR\n");
    return 2;
  }
  ::Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "e2e_forwarder: cannot open the display\n");
    return 1;
  }
  return sending ? send_motion(d, *there) : receive_motion(d, *there, *from);
}

}  // namespace
}  // namespace sk::e2e

int main(int argc, char** argv) { return sk::e2e::run(argc, argv); }
