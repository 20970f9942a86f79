// Computers that come and go. Alder runs with a desktop notification service of the
// journey's own (a stand-in on its own bus) and a window of another program in front of
// its own, holding the keyboard focus. The person switches "Tell me when computers come
// and go" on in Alder's Settings by a click. Birch stops for just over the minute and a
// half: Alder's desktop gets "Birch went offline"; Birch starts again and it gets
// "Birch is online", the two at least 40 s apart. Switched off again, the same stop and
// start give no notice at all.

#include <thread>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/notification_stand_in.h"
#include "tests/e2e/journeys/text_window.h"

namespace sk::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using Notice = NotificationStandIn::Notice;

const char* const kSwitch = "Tell me when computers come and go";
// The wait after which a computer gone is announced, and the quiet the window's
// being in front leaves, as the program keeps them.
constexpr auto kGoneWait = 90s;
constexpr auto kQuiet = 40s;

std::string seconds(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

std::string listed(const std::vector<Notice>& got) {
  if (got.empty()) return "none";
  std::string out;
  for (const auto& n : got) out += (out.empty() ? "\"" : ", \"") + n.summary + ": " + n.body + "\"";
  return out;
}

// What Alder's settings file keeps for the switch, read now.
std::optional<bool> kept(const Person& a) {
  return bool_setting(a, "announce_computers");
}

// Flips the switch by a click until the window shows it `on` and the settings file keeps it.
std::string switch_to(Person& a, bool on) {
  const Find sw = any_item(kSwitch, "switch", Part::Page);
  const std::string what = std::string("the switch \"") + kSwitch + "\"";
  if (auto why = scroll_to(a, what, sw); !why.empty()) return why;
  if (auto why = press(a, what, sw, [&](const Drawn& d) { return sw(d) && sw(d)->selected == on; }); !why.empty())
    return why;
  std::optional<bool> held;
  if (!wait_until([&] { return (held = kept(a)).value_or(false) == on; }, kWait))
    return std::string("after the click, Alder's config.json holds \"announce_computers\": ") +
           (held ? (*held ? "true" : "false") : "nothing") + " rather than " + (on ? "true" : "false");
  return {};
}

// Another program's window over Alder's, with the keyboard focus, so Alder's is not in front.
std::string put_behind(Journey& j, std::unique_ptr<TextWindow>& over) {
  std::string why;
  over = TextWindow::open(j.args().display_a, "an editor in front", why);
  return why;
}

// Birch stops; once Alder's window no longer lists it, the time it went.
std::string stop_birch(Journey& j, Clock::time_point& went) {
  j.b.stop();
  if (!wait_drawn(j.a, [&](const Drawn& d) { return !listed_connected(d, j.b.name); }, kWait))
    return "Birch stopped, and Alder's window still shows it under Connected";
  went = Clock::now();
  return {};
}

std::string start_birch(Journey& j) {
  if (auto why = j.start_one(j.b); !why.empty()) return why;
  if (!wait_drawn(j.a, [&](const Drawn& d) { return listed_connected(d, j.b.name); }, kWait))
    return "Birch started again, and Alder's window does not show it under Connected";
  return {};
}

// The notice after the first `seen` whose body is `body`, once it has come within `limit`.
std::optional<Notice> notice_of(NotificationStandIn& n, std::size_t seen, const std::string& body,
                                std::chrono::milliseconds limit) {
  std::optional<Notice> found;
  wait_until(
      [&] {
        auto got = n.notices();
        for (std::size_t i = seen; i < got.size(); ++i)
          if (got[i].body == body) found = got[i];
        return found.has_value();
      },
      limit);
  return found;
}

std::string announced(Journey& j, NotificationStandIn& n, TextWindow& over) {
  const std::string went_text = j.b.name + " went offline", back_text = j.b.name + " is online";
  Clock::time_point went;
  if (auto why = stop_birch(j, went); !why.empty()) return why;
  // The housekeeping tick comes every 3 s; a gone computer is announced on the first
  // tick after its wait, so give a few ticks' room.
  auto offline = notice_of(n, 0, went_text, kGoneWait + 15s);
  if (!offline)
    return "Birch stopped " + seconds(Clock::now() - went) + " ago, and Alder's desktop got no \"" + went_text +
           "\" (it got " + listed(n.notices()) + ")";
  if (offline->at - went < kGoneWait - 3s)
    return "\"" + went_text + "\" came " + seconds(offline->at - went) + " after Birch went, before its " +
           seconds(kGoneWait);
  if (offline->summary != "Skerrivale")
    return "\"" + went_text + "\" came under the title \"" + offline->summary + "\" rather than \"Skerrivale\"";
  if (!over.focused()) return "when \"" + went_text + "\" came, Alder's window was in front again";
  j.say("Birch stopped: " + seconds(offline->at - went) + " later Alder's desktop got \"Skerrivale: " + went_text +
        "\" with Alder's window behind another");

  // Birch comes back once the first notice is 40 s old, so the two stand that far apart.
  std::this_thread::sleep_until(offline->at + kQuiet);
  const std::size_t seen = n.notices().size();
  if (auto why = start_birch(j); !why.empty()) return why;
  auto online = notice_of(n, seen, back_text, kWait);
  if (!online) return "Birch came back, and Alder's desktop got no \"" + back_text + "\" (it got " + listed(n.notices()) + ")";
  if (online->summary != "Skerrivale")
    return "\"" + back_text + "\" came under the title \"" + online->summary + "\" rather than \"Skerrivale\"";
  if (online->at - offline->at < kQuiet)
    return "\"" + back_text + "\" came only " + seconds(online->at - offline->at) + " after \"" + went_text + "\"";
  if (auto got = n.notices(); got.size() != 2)
    return "Alder's desktop got other notices than the two: " + listed(got);
  j.say("Birch started again: Alder's desktop got \"Skerrivale: " + back_text + "\", " +
        seconds(online->at - offline->at) + " after the first");
  return {};
}

std::string left_quiet(Journey& j, NotificationStandIn& n) {
  const std::size_t seen = n.notices().size();
  Clock::time_point went;
  if (auto why = stop_birch(j, went); !why.empty()) return why;
  // Past the wait and the tick after it: switched on, the first notice would have come.
  std::this_thread::sleep_until(went + kGoneWait + 9s);
  if (auto got = n.notices(); got.size() != seen)
    return "switched off, Birch gone " + seconds(Clock::now() - went) + " gave Alder's desktop " + listed(got);
  if (auto why = start_birch(j); !why.empty()) return why;
  // The online notice goes as the connection is taken; a few ticks more leave room for it.
  std::this_thread::sleep_for(9s);
  if (auto got = n.notices(); got.size() != seen)
    return "switched off, Birch coming back gave Alder's desktop " + listed(got);
  j.say("switched off by a click: Birch stopped for " + seconds(kGoneWait + 9s) +
        " and started again, and Alder's desktop got no notice");
  return {};
}

std::string come_and_go(Journey& j) {
  Person& a = j.a;
  NotificationStandIn notices;
  if (auto why = notices.start(j); !why.empty()) return why;
  if (auto why = j.start_paired(notices.env() + " SKERRIVALE_TAB=settings"); !why.empty()) return why;
  if (kept(a).value_or(false))
    return std::string("\"") + kSwitch + "\" is on in the kept settings before anybody switched it on";
  if (auto why = switch_to(a, true); !why.empty()) return why;
  j.say(std::string("\"") + kSwitch + "\" switched on by a click in Alder's Settings; config.json keeps it");
  std::unique_ptr<TextWindow> over;
  if (auto why = put_behind(j, over); !why.empty()) return why;
  if (auto why = announced(j, notices, *over); !why.empty()) return why;

  over.reset();
  if (auto why = switch_to(a, false); !why.empty()) return why;
  if (auto why = put_behind(j, over); !why.empty()) return why;
  return left_quiet(j, notices);
}

const bool registered = add_journey("come_and_go", come_and_go);

}  // namespace
}  // namespace sk::e2e
