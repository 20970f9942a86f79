// First start to pairing, as a person meets both computers on a first start:
//
//   A: past the first step; "Not installed there yet", whose download link hands the
//   download page to a stand-in xdg-open; "On this network", then Pair on Birch's card.
//   B: Allow on Alder's pairing prompt.   A: Allow where it is asked in turn.
//   Both: Finish; then the other's card under Connected and both screens on the
//   layout map, and both settings files hold the pairing. The settings are kept for
//   the other journeys, which start from them.

#include <filesystem>
#include <tuple>

#include "app/pages/links.h"
#include "core/config/files/test_dir.h"
#include "tests/e2e/journeys/first_start.h"
#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

// "Not installed there yet" shows the download page's link; a click on it opens the page.
std::string download_link_opens(Journey& j, Person& a, const std::string& opened) {
  if (auto why = choose_place(a, "Not installed there yet"); !why.empty()) return why;
  const std::string address(ui::links::kDownload);
  const std::string after_scheme = address.substr(address.find("://") + 3);
  const std::string host = after_scheme.substr(0, after_scheme.find('/'));
  const Find link = item(host, "link", Part::Page);
  if (auto why = press(a, "the link " + host, link, [&](const Drawn&) { return std::filesystem::exists(opened); });
      !why.empty())
    return "the download link opened nothing: " + why;
  if (auto why = opened_alone(opened, address); !why.empty()) return "on the download link, " + why;
  j.say("\"Not installed there yet\" shows " + host + ", whose click handed xdg-open " + address + " alone");
  return {};
}

// A pairs with the computer it finds on this network, B lets it in, and A confirms
// where the flow asks it to; then each lists the other as connected.
std::string pair_on_first_start(Journey& j, Person& a, Person& b, const std::string& opened) {
  if (auto why = download_link_opens(j, a, opened); !why.empty()) return why;
  if (auto why = choose_place(a, "On this network"); !why.empty()) return why;
  return pair_by_clicks(a, b, "Pair on Birch's card", beside(b.name, "Pair"));
}

// Finish on both, then each layout map shows both screens.
std::string finish_both(Person& a, Person& b) {
  const Find finish = item("Finish", "button", Part::Page);
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    const std::string own = p->name, name = other->name;
    if (auto why = press(*p, "Finish", finish, [&](const Drawn& d) { return !shows(d, finish); }); !why.empty())
      return why;
    auto both = [&](const Drawn& d) { return on_layout_map(d, own, name) && listed_connected(d, name); };
    if (!wait_drawn(*p, both, kWait))
      return own + "'s window does not show both screens on its layout map with " + name + " connected";
  }
  return {};
}

// Both settings files hold the other as paired, and the first start as done. A
// failure names the computer and what its file held at the last read, not an
// earlier one's.
std::string settings_hold_pairing(Person& a, Person& b) {
  std::string why;
  auto held = [&] {
    auto sa = settings_of(a), sb = settings_of(b);
    if (!sa || !sb) {
      why = (sa ? b.name : a.name) + "'s config.json does not read";
      return false;
    }
    const json::Value* ida = sa->find("device_id");
    const json::Value* idb = sb->find("device_id");
    if (!ida || !idb || !ida->if_string() || !idb->if_string()) {
      why = "a config.json holds no device_id";
      return false;
    }
    for (auto [p, s, other] : {std::tuple{&a, &*sa, idb->if_string()}, std::tuple{&b, &*sb, ida->if_string()}}) {
      const json::Value* paired = s->find("paired");
      if (!paired || !paired->find(*other)) {
        why = p->name + "'s settings file does not hold the other as paired";
        return false;
      }
      const json::Value* done = s->find("welcome_done");
      if (!done || !done->if_bool() || !*done->if_bool()) {
        why = p->name + "'s settings file does not hold the first start as done (\"welcome_done\": " +
              (done ? json::to_string(*done) : std::string("absent")) + ")";
        return false;
      }
    }
    return true;
  };
  if (wait_until(held, kWait)) return {};
  // A save the program could not make is logged, not tried again (the next change
  // saves again): a full disk under the run shows here rather than as a lost setting.
  for (const Person* p : {&a, &b}) {
    const std::string text = sk::testing::read_text(p->log());
    if (auto at = text.find("saving config failed"); at != std::string::npos) {
      const std::size_t line = text.rfind('\n', at) + 1;  // npos + 1 is the first line's 0
      why += "; " + p->name + "'s log: " + text.substr(line, text.find('\n', at) - line);
    }
  }
  return why;
}

// Both settings folders, for the journeys that start paired; whole or not at all.
std::string keep_pairing(const Journey& j) {
  namespace fs = std::filesystem;
  const std::string kept = j.args().paired, fresh = kept + ".new";
  std::error_code ec;
  fs::remove_all(fresh, ec);
  for (const Person* p : {&j.a, &j.b})
    if (auto why = copy_settings(p->dir(), fresh + "/" + p->key); !why.empty()) return why;
  fs::remove_all(kept, ec);
  fs::rename(fresh, kept, ec);
  return ec ? "cannot keep the paired settings in " + kept + ": " + ec.message() : std::string();
}

std::string pairing(Journey& j) {
  // Each first start pictured as soon as it draws, for a person to look at (SK_E2E_KEEP);
  // Alder's links open in a stand-in xdg-open.
  const std::string opened = j.args().run + "/xdg-open.args";
  if (auto why = stand_in_xdg_open(j.args().run + "/bin-a", opened); !why.empty()) return why;
  j.a.start_with(path_first(j.args().run + "/bin-a") + " " + shot_env(j.a, "setup", 0));
  j.b.start_with(shot_env(j.b, "setup", 0));
  for (Person* p : {&j.a, &j.b}) {
    if (!wait_drawn(*p, [](const Drawn&) { return true; }, kWait))
      return p->name + "'s window wrote nothing to " + p->items();
    if (auto why = past_first_step(*p); !why.empty()) return why;
  }
  if (auto why = pair_on_first_start(j, j.a, j.b, opened); !why.empty()) return "pairing: " + why;
  if (auto why = finish_both(j.a, j.b); !why.empty()) return "finishing the first start: " + why;
  if (auto why = settings_hold_pairing(j.a, j.b); !why.empty()) return why;
  for (Person* p : {&j.a, &j.b})
    if (auto why = keep_shot(*p, "setup"); !why.empty()) return why;
  j.say("paired by clicks in both windows; each shows the other connected and on its layout");
  for (Person* p : {&j.a, &j.b}) p->stop();
  return keep_pairing(j);
}

const bool registered = add_journey("pairing", pairing);

}  // namespace
}  // namespace sk::e2e
