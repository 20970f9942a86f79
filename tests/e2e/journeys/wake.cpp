// Waking. Birch announces its adapter as one it can be woken on, and is stopped. On
// Alder, "Wake" on Birch's card sends the wake-up: a listener on Birch's network, in
// Birch's namespace, hears the magic packet with Birch's MAC on UDP 9 and then 7, the
// card reads "Waking…" and a notice says the wake-up went out. Birch started again
// connects, and "Wake" goes. Stopped once more, "Wake" in Alder's tray menu (a tray of
// the journey's own) does the same.

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "core/config/files/test_dir.h"
#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/tray_stand_in.h"

namespace sk::e2e {
namespace {

constexpr auto kOnePerComputer = 5s;
const char* const kWent = "A wake-up went out on its network. It connects by itself once it is up.";
const char* const kWiredHover =
    "Send it a wake-up on its network, from here and from the computers connected to this one. It wakes if it is set "
    "up to be woken from the network.";
const Find kWake = item("Wake", "button", Part::Side);
const Find kWaking = any_item("Waking…", "label", Part::Side);

// Every UDP datagram to port 9 or 7 that reaches eth0, in the order the frames arrive
// on the wire, as "heard ADDRESS PORT HEX".
const char* const kListener = R"(import socket, sys
mac = open("/sys/class/net/eth0/address").read().strip().replace(":", "")
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
s.bind(("eth0", 0x0800))
print("listening on eth0", mac, flush=True)
while True:
    data, where = s.recvfrom(65535)
    if where[2] == socket.PACKET_OUTGOING or len(data) < 20 or data[9] != 17:
        continue
    ihl = (data[0] & 15) * 4
    udp = data[ihl:]
    port = int.from_bytes(udp[2:4], "big")
    if port in (9, 7):
        print("heard", socket.inet_ntoa(data[16:20]), port, udp[8:].hex(), flush=True)
)";

struct Heard {
  std::string to;
  int port = 0;
  std::string payload;  // hex
};

std::vector<Heard> heard(const std::string& log) {
  std::vector<Heard> out;
  for (const std::string& line : lines_of(log)) {
    std::istringstream in(line);
    std::string word;
    Heard h;
    if (in >> word >> h.to >> h.port >> h.payload && word == "heard") out.push_back(h);
  }
  return out;
}

// Why the datagrams heard after the first `from` are not the wake-up for `mac`, or empty:
// each one the 102-byte magic packet, and each address taken on port 9 and then on 7,
// the network's own broadcast address among them.
std::string woken(const std::string& log, std::size_t from, const std::string& mac, std::size_t& upto) {
  std::vector<Heard> got;
  const std::string magic = std::string(12, 'f') + [&] {
    std::string r;
    for (int i = 0; i < 16; ++i) r += mac;
    return r;
  }();
  const bool arrived = wait_until(
      [&] {
        auto all = heard(log);
        got.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
        return std::any_of(got.begin(), got.end(),
                           [](const Heard& h) { return h.to == "10.77.0.255" && h.port == 7; });
      },
      10s);
  upto = from + got.size();
  if (!arrived) return "the listener on Birch's network heard no wake-up to 10.77.0.255 on port 7 (" +
                       std::to_string(got.size()) + " datagrams on 9 or 7)";
  std::map<std::string, std::vector<int>> ports;
  for (const Heard& h : got) {
    if (h.payload.size() != 204) return "a datagram to " + h.to + ":" + std::to_string(h.port) + " holds " +
                                        std::to_string(h.payload.size() / 2) + " bytes, not 102";
    if (h.payload != magic) return "the datagram to " + h.to + ":" + std::to_string(h.port) +
                                   " is not the magic packet for Birch's MAC " + mac + ": " + h.payload;
    ports[h.to].push_back(h.port);
  }
  for (const auto& [to, seen] : ports)
    if (seen != std::vector<int>{9, 7})
      return "the wake-up to " + to + " went to its ports in another order than 9, then 7";
  return {};
}

// The card and the notice once a wake-up went out by `how`.
std::string waking_shown(Person& a, const std::string& how) {
  if (!wait_drawn(a, [](const Drawn& d) { return shows(d, kWaking) && !shows(d, kWake); }, kWait))
    return "after " + how + ", Birch's card on Alder does not read \"Waking…\"";
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, kWent); }, kWait))
    return "after " + how + ", Alder's window does not say \"" + std::string(kWent) + "\"";
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, "Waking Birch"); }, kWait))
    return "after " + how + ", Alder's notice is not titled \"Waking Birch\"";
  return {};
}

bool tray_offers(TrayStandIn& tray, const std::string& label) {
  for (const auto& e : tray.menu())
    if (e.label == label) return true;
  return false;
}

// Birch started again, connected: no "Wake" on its card, in the notices or the tray menu.
std::string connects(Journey& j, TrayStandIn& tray, const std::string& env_b, const std::string& after) {
  Person& a = j.a;
  if (auto why = j.start_one(j.b, env_b); !why.empty()) return why;
  if (!wait_drawn(a, [](const Drawn& d) { return listed_connected(d, "Birch"); }, kWait))
    return "after " + after + ", Birch started again is not under Connected on Alder";
  if (!wait_drawn(a,
                  [](const Drawn& d) {
                    return !shows(d, kWake) && !shows(d, kWaking) && !shows_text(d, kWent);
                  },
                  kWait))
    return "with Birch connected again after " + after + ", Alder's window still offers \"Wake\" or says it is waking";
  if (!wait_until([&] { return !tray_offers(tray, "Wake") && !tray_offers(tray, "Waking…"); }, kWait))
    return "with Birch connected again after " + after + ", Alder's tray menu still holds \"Wake\" or \"Waking…\"";
  return {};
}

// Birch stopped: its card on Alder offers "Wake" once Alder sees it gone.
std::string stopped(Journey& j) {
  j.b.stop();
  if (!wait_drawn(j.a, [](const Drawn& d) { return shows(d, kWake); }, kWait))
    return "with Birch stopped, its card on Alder offers no \"Wake\"";
  return {};
}

std::string wake(Journey& j) {
  Person& a = j.a;
  const std::string env_b = "SKERRIVALE_WAKE_ADAPTER=eth0";
  const std::string script = j.args().run + "/wake-listener.py";
  sk::testing::write_text(script, kListener);
  Program& listener = j.spawn("wake-listener", j.args().in_b + " python3 " + quoted(script));
  auto ready = wait_line(listener, "listening on eth0 ", kWait);
  if (!ready) return "the listener on Birch's network never listened";
  const std::string mac = ready->substr(ready->rfind(' ') + 1);
  const std::string log = listener.log_path();

  TrayStandIn tray;
  if (auto why = tray.start(j); !why.empty()) return why;
  if (auto why = j.start_paired(tray.env(), env_b); !why.empty()) return why;
  if (!wait_until([&] { return !tray.registered().empty(); }, kWait)) return "Alder's tray icon never came to the tray";
  if (auto d = a.drawn(); d && (shows(*d, kWake) || shows(*d, kWaking)))
    return "Birch's card on Alder offers \"Wake\" while Birch is connected";

  if (auto why = stopped(j); !why.empty()) return why;
  // Birch's adapter is wired: the hover text says a wake-up may work.
  if (auto why = rest_on(a, "\"Wake\" on Birch's card", kWake, kWiredHover); !why.empty()) return why;
  std::size_t seen = 0;
  if (auto why = press(a, "\"Wake\" on Birch's card", kWake, [](const Drawn& d) { return shows(d, kWaking); });
      !why.empty())
    return why;
  const auto first = Clock::now();  // the card reads "Waking…" once the wake-up went
  if (auto why = woken(log, 0, mac, seen); !why.empty()) return "after \"Wake\" on Birch's card, " + why;
  if (auto why = waking_shown(a, "\"Wake\" on Birch's card"); !why.empty()) return why;
  j.say("\"Wake\" on Birch's card, with the wired hover text: the magic packet for " + mac +
        " reached Birch's network on port 9, then 7; the card reads \"Waking…\" and the notice says \"" + kWent + "\"");
  if (auto why = connects(j, tray, env_b, "\"Wake\" on the card"); !why.empty()) return why;
  j.say("Birch started again connects, and \"Wake\" goes from the card, the notices and the tray menu");

  if (auto why = stopped(j); !why.empty()) return "started and stopped again, " + why;
  std::optional<TrayStandIn::Entry> entry;
  wait_until(
      [&] {
        for (const auto& e : tray.menu())
          if (e.label == "Wake" && e.enabled) entry = e;
        return entry.has_value();
      },
      kWait);
  if (!entry) return "with Birch stopped, Alder's tray menu offers no \"Wake\"";
  const std::size_t before = seen;
  // One wake-up per computer in five seconds: a second one sooner is let go by design.
  std::this_thread::sleep_until(first + kOnePerComputer + 500ms);
  if (auto why = tray.pick(*entry); !why.empty()) return why;
  if (auto why = woken(log, before, mac, seen); !why.empty()) return "after \"Wake\" in the tray menu, " + why;
  if (auto why = waking_shown(a, "\"Wake\" in the tray menu"); !why.empty()) return why;
  if (!wait_until([&] { return tray_offers(tray, "Waking…") && !tray_offers(tray, "Wake"); }, kWait))
    return "after \"Wake\" in the tray menu, the menu does not read \"Waking…\" in its place";
  j.say("\"Wake\" in the tray menu: the magic packet again on port 9, then 7; the menu and the card read \"Waking…\"");
  if (auto why = connects(j, tray, env_b, "\"Wake\" in the tray menu"); !why.empty()) return why;
  j.say("Birch started again connects, and \"Wake\" goes once more");
  return {};
}

const bool registered = add_journey("wake", wake);

}  // namespace
}  // namespace sk::e2e
