// Adding a computer through the first-start steps, every way this desktop can take:
//
//   A, alone and fresh: "Where is your other computer?" with no answer lists nothing and
//   cannot go on. "Not installed there yet": "Copy link" reads "Copied" and a paste on
//   the display gives the download page. "On this network": "Looking on this network…".
//   "Somewhere else": "Sign in with Google" opens the browser stand-in on the account
//   stand-in's sign-in page; declined there, the refusal shows under the button; tried
//   again and held at the token exchange while Birch starts, the page waits for the
//   browser; let go, it names the account.
//   "On this network" again: Birch's card has come by itself. Pair, Cancel, Pair; B
//   answers "Not now" and A's card says it was turned down. B asks from its own steps,
//   with the same words on both cards, and A lets it in there. Both move on to "Try it"
//   by themselves, and B skips the rest ("Skip setup", its hover).
//   A: "Try it" and its picture name the edge Birch lies beyond; paused sharing says so
//   and keeps the pointer home; pushed across, "You are on Birch", and back the same way.
//   Back shows Birch connected; Continue, then Finish: the layout map, and done in the
//   settings file. Both: Settings' "Adding a computer" says how computers join, and its
//   header folds it away and opens it again. A: Help's "Show the setup again", with Birch
//   connected, then "Skip setup".

#include <cmath>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/pages/links.h"
#include "core/config/identity.h"
#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"
#include "tests/e2e/journeys/x_clipboard.h"

namespace sk::e2e {
namespace {

const char* const kWhere = "Where is your other computer?";
const char* const kBoth = "Skerrivale has to be running on both.";
const char* const kLooking = "Looking on this network\u2026";
const char* const kNotShowing =
    "Not showing up? Both have to be on the same network, and some guest and office Wi-Fi keeps computers apart. "
    "Somewhere else works then.";
const char* const kSkip = "Skip setup";
const char* const kSkipHover = "Settings \u2192 Help shows it again";
// Who the account stand-in signs in.
const char* const kWho = "person@example.com";

struct Place {
  const char* title;
  const char* hint;
  std::vector<std::string> block;  // what the chosen answer says under the answers
};
const Place kNetwork{"On this network",
                     "The same Wi-Fi or wired network as this computer.",
                     {"It appears below by itself once Skerrivale is running on it. Pair asks the person at it to let "
                      "this computer in: click Allow over there."}};
const Place kElsewhere{"Somewhere else",
                       "At home while you are at work, say, or on another network.",
                       {"Sign in to the same Google account here and on the other computer. They find each other "
                        "wherever they are, with nothing to copy between them."}};
const Place kNotInstalled{"Not installed there yet",
                          "Get Skerrivale for it first.",
                          {"Skerrivale for Mac and Windows is on its website:",
                           "Once it is running there, it appears below by itself if it is on this network. If it is "
                           "somewhere else, choose that above."}};

const char* const kAddingFirst =
    "Sign the same Google account in above, on both computers. Each publishes its key under your account and trusts "
    "the keys it finds beside it, wherever in the world the two are.";
const char* const kAddingSecond =
    "A computer on this network that is not on your account still appears in the list on the left. Pair asks the "
    "person at it to let you in, and Allow there is what pairs the two.";

const Find kContinue = any_item("Continue", "button", Part::Page);
const Find kFinish = item("Finish", "button", Part::Page);
const Find kBack = item("Back", "button", Part::Page);
const Find kSkipButton = item(kSkip, "button", Part::Page);
const Find kSharing = any_item("Sharing", "switch", Part::Any);

std::string caption(int step, int of) {
  return "Setting up \u00B7 step " + std::to_string(step) + " of " + std::to_string(of);
}

// The first texts of `want` that the window does not draw, or empty.
std::string missing(const Drawn& d, const std::vector<std::string>& want) {
  for (const std::string& t : want)
    if (!shows_text(d, t)) return t;
  return {};
}

// Waits for every text; why not, naming the first one missing, or empty.
std::string says_all(const Person& p, const std::string& where, const std::vector<std::string>& want) {
  std::string gone;
  if (wait_drawn(p, [&](const Drawn& d) { return (gone = missing(d, want)).empty(); }, kWait)) return {};
  return where + ", " + p.name + "'s window does not say \"" + gone + "\"";
}

// Past a permissions step, if there is one, to the step that adds a computer; whether
// there was one.
std::string to_where(Person& p, bool& permissions) {
  const Find where = item(kWhere, "label", Part::Page);
  const Find next = item("Continue", "button", Part::Page);
  if (!wait_drawn(p, [&](const Drawn& d) { return shows(d, where) || shows(d, next); }, kWait))
    return p.name + "'s window shows no first-start step";
  permissions = false;
  if (auto d = p.drawn(); d && shows(*d, where)) return {};
  permissions = true;
  return press(p, "Continue", next, [&](const Drawn& d) { return shows(d, where); });
}

std::string choose(Person& p, const Place& place) {
  const Find card = item(place.title, "custom", Part::Page);
  if (auto why = press(p, "\"" + std::string(place.title) + "\"", card,
                       [&](const Drawn& d) {
                         auto c = card(d);
                         return c && c->selected;
                       });
      !why.empty())
    return why;
  return says_all(p, "with \"" + std::string(place.title) + "\" chosen", place.block);
}

// The line under a computer's name on a card of the steps' list; empty when none.
std::string status_of(const Drawn& d, const std::string& name) {
  auto n = item(name, "label", Part::Page)(d);
  if (!n) return {};
  for (const DrawnItem& it : d.items)
    if (it.kind == "label" && in_part(d, it, Part::Page) && it.rect.y0 >= n->rect.y1 - 1 &&
        it.rect.y0 < n->rect.y1 + 12 * d.pixels_per_point && std::abs(it.rect.x0 - n->rect.x0) < 2)
      return it.text;
  return {};
}

// The card whose line reads `line`, or `line` and " · " with the words both screens show.
Find card_line(const std::string& name, const std::string& line) {
  return [=](const Drawn& d) -> std::optional<DrawnItem> {
    const std::string s = status_of(d, name);
    if (s != line && s.rfind(line + " \u00B7 ", 0) != 0) return std::nullopt;
    return item(name, "label", Part::Page)(d);
  };
}

// "Linux · key 1a2b3c4d5e", as a card of a computer not yet paired reads: its system
// where it says one, and its key's first characters.
std::string key_line(const Drawn& d, const std::string& name, const std::string& key) {
  const std::string s = status_of(d, name), tail = "key " + key;
  const std::string dot = " \u00B7 ";
  if (s == tail) return s;
  if (s.size() > tail.size() + dot.size() && s.ends_with(dot + tail)) return s;
  return {};
}

std::string short_key(const Person& p) { return std::string(identity::short_id(setting_text(p, "device_id"))); }

// Scripts the account stand-in, which listens in Alder's namespace. Why not, or empty.
std::string tell_service(Journey& j, const std::string& service, const std::string& path, const std::string& body) {
  std::string why;
  if (!run_to_end(j, "account-script",
                  j.args().in_a + " curl -sS --fail --max-time 10 -X POST -H 'Content-Type: application/json' -d " +
                      quoted(body) + " " + service + path,
                  20s, why))
    return "the account stand-in did not take " + path + ": " + why;
  return {};
}

// A label with this text lies below what `above` finds.
bool below(const Drawn& d, const Find& above, const std::string& text) {
  auto top = above(d);
  if (!top) return false;
  for (const DrawnItem& it : d.items)
    if (it.kind == "label" && it.text == text && it.rect.y0 >= top->rect.y1 - 1) return true;
  return false;
}

// A alone: the answers, none chosen, then each of the three as a person tries them.
std::string answers_alone(Journey& j, Person& a, int steps) {
  const int where_step = steps - 1;
  if (auto why = says_all(a, "on the step that adds a computer",
                          {kWhere, kBoth, caption(where_step, steps), kNetwork.title, kNetwork.hint,
                           kElsewhere.title, kElsewhere.hint, kNotInstalled.title, kNotInstalled.hint});
      !why.empty())
    return why;
  auto d = a.drawn();
  if (!d) return "Alder's items do not read";
  auto go_on = kContinue(*d);
  if (!go_on || go_on->enabled) return "with no computer connected, \"Continue\" is not there greyed out";
  if (!shows(*d, kSkipButton)) return "the step that adds a computer offers no \"Skip setup\"";
  if (shows(*d, kBack) != (steps == 3)) return "\"Back\" is shown on the first step, or missing after the permissions";
  if (shows_text(*d, kLooking) || shows_text(*d, kNetwork.block[0]))
    return "with no answer chosen, the step already shows what one of them says";
  j.say("\"" + std::string(kWhere) + "\" (\"" + caption(where_step, steps) +
        "\") offers its three answers, lists nothing until one is chosen, and \"Continue\" waits greyed out");

  // Not installed there yet: the download page's address, copied.
  if (auto why = choose(a, kNotInstalled); !why.empty()) return why;
  const std::string address(ui::links::kDownload);
  const std::string after_scheme = address.substr(address.find("://") + 3);
  const std::string host = after_scheme.substr(0, after_scheme.find('/'));
  if (auto why = says_all(a, "with \"Not installed there yet\" chosen",
                          {host, kLooking, kNotShowing});
      !why.empty())
    return why;
  if (auto why = press(a, "\"Copy link\"", item("Copy link", "button", Part::Page),
                       [](const Drawn& d) { return shows(d, item("Copied", "button", Part::Page)); });
      !why.empty())
    return why;
  std::string pasted;
  if (!wait_until(
          [&] {
            auto got = paste(j.args().display_a, "UTF8_STRING");
            pasted = got ? got->bytes : "nothing";
            return pasted == address;
          },
          kWait))
    return "after \"Copy link\", pasting on Alder's display gives \"" + pasted + "\" rather than " + address;
  j.say("\"Not installed there yet\": \"Copy link\" reads \"Copied\", and a paste on Alder's display gives " + address);

  // On this network: looking, with nobody there yet.
  if (auto why = choose(a, kNetwork); !why.empty()) return why;
  if (auto why = says_all(a, "with \"On this network\" chosen and Birch not started", {kLooking, kNotShowing});
      !why.empty())
    return why;
  j.say("\"On this network\" says \"" + std::string(kLooking) + "\" while Birch is not running");
  return {};
}

// "Somewhere else": the account, through the browser stand-in. Declined there first;
// then, tried again, held at the token exchange while Birch starts (the page shows
// the wait with the next view the core sends, which Birch's coming brings), and let go.
std::string somewhere_else(Journey& j, Person& a, Person& b, const std::string& service, const std::string& browsed) {
  if (auto why = choose(a, kElsewhere); !why.empty()) return why;
  const Find sign_in = item("Sign in with Google", "button", Part::Page);
  if (!wait_for(a, sign_in, kWait)) return "\"Somewhere else\" offers no \"Sign in with Google\"";
  if (auto now = a.drawn(); !now || shows_text(*now, kLooking))
    return "\"Somewhere else\" says \"" + std::string(kLooking) + "\", which is for this network";
  // Each click that starts a sign-in opens the browser once; a click is given again
  // only while the browser was not opened, so no second sign-in runs beside the first.
  auto browser_opened = [&](std::size_t times) {
    return [&browsed, times](const Drawn&) { return lines_of(browsed).size() >= times; };
  };
  const char* const decline = R"({"path":"/o/oauth2/v2/auth","error":"access_denied","count":1})";
  if (auto why = tell_service(j, service, "/_test/fail", decline); !why.empty())
    return why;
  if (auto why = press(a, "\"Sign in with Google\"", sign_in, browser_opened(1)); !why.empty())
    return "the browser never opened: " + why;
  const std::string page = service + "/o/oauth2/v2/auth?";
  if (lines_of(browsed).front().rfind(page, 0) != 0)
    return "the browser was handed " + lines_of(browsed).front() + " rather than the sign-in page " + page + "...";
  // The account's own words for a refusal, under the button that stays for another try.
  const char* const declined = "Sign-in was declined";
  if (!wait_drawn(a, [&](const Drawn& d) { return below(d, sign_in, declined); }, kWait))
    return "declined in the browser, Alder's steps do not say \"" + std::string(declined) +
           "\" under \"Sign in with Google\"";
  j.say("\"Somewhere else\": \"Sign in with Google\" opened the browser on the sign-in page; declined there, \"" +
        std::string(declined) + "\" under the button, which stays");

  if (auto why = tell_service(j, service, "/_test/hold", R"({"method":"POST","path":"/token"})"); !why.empty())
    return why;
  if (auto why = press(a, "\"Sign in with Google\" again", sign_in, browser_opened(2)); !why.empty())
    return "the browser did not open again: " + why;
  b.start_with("");
  const char* const browsing = "Finish signing in on the page that opened, then come back here.";
  if (!wait_drawn(a,
                  [&](const Drawn& d) {
                    return shows_text(d, "Waiting for the browser") && shows_text(d, browsing) && !shows(d, sign_in) &&
                           !shows_text(d, declined);
                  },
                  kWait))
    return "while the sign-in waits, Alder's steps do not say \"Waiting for the browser\" and \"" +
           std::string(browsing) + "\" in place of the button";
  if (auto why = tell_service(j, service, "/_test/release", "{}"); !why.empty()) return why;
  const char* const signed_in = "Now sign in on the other computer with the same account. It appears here by itself.";
  if (auto why = says_all(a, "signed in", {kWho, signed_in}); !why.empty()) return why;
  if (auto d = a.drawn(); !d || shows_text(*d, kLooking) || shows(*d, sign_in))
    return "signed in under \"Somewhere else\", the page still offers the button or says \"" + std::string(kLooking) +
           "\"";
  j.say("tried again: \"Waiting for the browser\" / \"" + std::string(browsing) + "\" while the sign-in ran; then " +
        kWho + " with \"" + signed_in + "\"");
  return {};
}

// The words after the "·" of a card's line, which both screens show for the person to compare.
std::string words_of(const std::string& line) {
  const auto at = line.find(" \u00B7 ");
  return at == std::string::npos ? std::string() : line.substr(at + 4);
}

// `asker` clicks Pair on the other's card; the other's steps show the asker's card
// asking, with Allow, and the same words. Why not, or empty; the words in `words`.
std::string asks(Person& asker, Person& other, std::string& words) {
  const Find pair = beside(other.name, "Pair");
  const std::string waiting = "Waiting for Allow over there";
  if (auto why = press(asker, "Pair on " + other.name + "'s card", pair,
                       [&](const Drawn& d) { return shows(d, card_line(other.name, waiting)); });
      !why.empty())
    return why;
  const Find allow = beside(asker.name, "Allow");
  auto asked = [&](const Drawn& d) { return shows(d, allow) && shows(d, card_line(asker.name, "Asking to connect")); };
  if (!wait_drawn(other, asked, kWait))
    return other.name + "'s steps do not show " + asker.name + "'s card \"Asking to connect\" with \"Allow\"";
  std::string there;
  if (auto d = asker.drawn()) words = words_of(status_of(*d, other.name));
  if (auto d = other.drawn()) there = words_of(status_of(*d, asker.name));
  if (words != there)
    return asker.name + "'s card of " + other.name + " shows the words \"" + words + "\" and " + other.name +
           "'s card of " + asker.name + " \"" + there + "\"";
  return {};
}

// `p` clicks Allow on the asker's card; the asker, asked in turn on its list or in its
// side panel, allows too, unless it moved on at once.
std::string lets_in(Person& p, Person& asker) {
  const Find allow = beside(asker.name, "Allow");
  auto answered = [&](const Drawn& d) { return !shows(d, allow); };
  if (auto why = press(p, "Allow on " + asker.name + "'s card", allow, answered); !why.empty())
    return why;
  const Find on_list = beside(p.name, "Allow");
  const Find on_side = under(p.name + " wants to connect", "Allow", Part::Side);
  const Find try_it = item("Try it", "label", Part::Page);
  auto moved_on = [&](const Drawn& d) { return shows(d, try_it) || shows(d, on_list) || shows(d, on_side); };
  if (!wait_drawn(asker, moved_on, kWait))
    return "after Allow on " + p.name + ", " + asker.name + " neither moved on nor was asked in turn";
  for (const Find& f : {on_list, on_side})
    if (auto d = asker.drawn(); d && shows(*d, f))
      if (auto why = press(asker, "Allow where " + asker.name + " is asked in turn", f,
                           [&](const Drawn& d) { return !shows(d, f); });
          !why.empty())
        return why;
  return {};
}

// Pair, Cancel; Pair again, and Birch answers "Not now"; then Birch asks, and Alder
// lets it in from its own steps.
std::string pair_from_steps(Journey& j, Person& a, Person& b) {
  std::string key_b, line;
  auto listed = [&](const Drawn& d) {
    key_b = short_key(b);
    return !key_b.empty() && shows(d, beside(b.name, "Pair")) && !(line = key_line(d, b.name, key_b)).empty() &&
           !shows_text(d, kLooking);
  };
  if (!wait_drawn(a, listed, kWait))
    return "Birch started, but Alder's steps never list it with \"Pair\" and its key " + key_b + " in place of \"" +
           kLooking + "\"";
  j.say("Birch started: its card appeared by itself on Alder's list, reading \"" + line + "\", with \"Pair\"");

  const std::string waiting = "Waiting for Allow over there";
  const Find pair = beside(b.name, "Pair");
  const Find cancel = beside(b.name, "Cancel");
  if (auto why = press(a, "Pair on Birch's card", pair,
                       [&](const Drawn& d) { return shows(d, cancel) && shows(d, card_line(b.name, waiting)); });
      !why.empty())
    return "Pair did not wait for Birch: " + why;
  if (auto why = press(a, "Cancel on Birch's card", cancel,
                       [&](const Drawn& d) { return shows(d, pair) && !key_line(d, b.name, key_b).empty(); });
      !why.empty())
    return "Cancel did not give the card back its \"Pair\": " + why;
  j.say("Pair on Birch's card read \"" + waiting + "\" with \"Cancel\"; Cancel gave back \"Pair\"");

  // Asked again, Birch answers "Not now" where its side panel asks.
  std::string words;
  if (auto why = asks(a, b, words); !why.empty()) return why;
  const Find not_now = under(a.name + " wants to connect", "Not now", Part::Side);
  const std::string turned_down = "Turned down last time";
  if (auto why = press(b, "\"Not now\" under \"Alder wants to connect\"", not_now,
                       [&](const Drawn& d) { return !shows(d, not_now); });
      !why.empty())
    return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, card_line(b.name, turned_down)) && shows(d, pair); }, kWait))
    return "after \"Not now\" on Birch, Alder's card of Birch does not read \"" + turned_down + "\" with \"Pair\"";
  j.say("Pair again: Birch's card of Alder read \"Asking to connect \u00B7 " + words +
        "\", the words on Alder's card; \"Not now\" on Birch, and Alder's card reads \"" + turned_down + "\"");

  // Then Birch asks from its own steps, and Alder lets it in there.
  if (auto why = asks(b, a, words); !why.empty()) return why;
  if (auto why = lets_in(a, b); !why.empty()) return why;
  j.say("Birch's Pair on Alder's card; Alder let it in by \"Allow\" on Birch's card, which read \"Asking to connect "
        "\u00B7 " +
        words + "\"");
  return {};
}

// Both moved on by themselves once connected; B leaves the rest by "Skip setup".
std::string both_on_try_it(Journey& j, Person& a, Person& b, int steps_a) {
  const Find try_it = item("Try it", "label", Part::Page);
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
    if (!wait_drawn(*p, [&](const Drawn& d) { return shows(d, try_it) && listed_connected(d, other->name); }, kWait))
      return p->name + "'s steps did not move on to \"Try it\" by themselves once " + other->name + " connected";
  if (auto why = says_all(a, "on \"Try it\"", {caption(steps_a, steps_a)}); !why.empty()) return why;
  j.say("once connected, both steps moved on to \"Try it\" by themselves (\"" + caption(steps_a, steps_a) + "\")");

  if (auto why = rest_on(b, "\"Skip setup\"", kSkipButton, kSkipHover); !why.empty()) return why;
  if (auto why = press(b, "\"Skip setup\"", kSkipButton,
                       [&](const Drawn& d) { return on_layout_map(d, b.name, a.name) && !shows(d, try_it); });
      !why.empty())
    return "\"Skip setup\" did not leave Birch's steps for its layout map: " + why;
  if (!wait_until([&] { return bool_setting(b, "welcome_done") == true; }, kWait))
    return "after \"Skip setup\", Birch's config.json does not hold welcome_done true";
  j.say("Birch: \"Skip setup\" (\"" + std::string(kSkipHover) +
        "\") showed the layout map, and config.json holds welcome_done true");
  return {};
}

const char* relation(Edge e) {
  switch (e) {
    case Edge::Left: return "to the left of";
    case Edge::Right: return "to the right of";
    case Edge::Top: return "above";
    case Edge::Bottom: return "below";
  }
  return "?";
}

// "Try it": the edge named, paused sharing keeping the pointer home, the crossing, Back.
std::string try_it(Journey& j, Person& a, Person& b, int steps) {
  std::optional<Edge> edge;
  if (!wait_until([&] { return (edge = edge_towards(a, b)).has_value(); }, kWait))
    return "Alder's and Birch's settings never held one layout with both in it";
  const std::string where = b.name + " is " + relation(*edge) + " this computer.";
  const std::string push = std::string("Push the pointer off the ") + edge_word(*edge) + " edge of your screen now.";
  const char* const later = "To put it at another edge, drag it in the layout once you finish.";
  if (auto why = says_all(a, "on \"Try it\"", {"Try it", where, push, later}); !why.empty())
    return why;
  if (auto d = a.drawn(); !d || !shows(*d, kBack) || !shows(*d, kFinish) || !shows(*d, kSkipButton))
    return "\"Try it\" does not offer \"Back\", \"Finish\" and \"Skip setup\"";
  // The picture names both boxes; Birch's lies beyond the edge the words name.
  auto pictured = [&](const Drawn& d) -> std::optional<Edge> {
    auto own = item("This computer", "label", Part::Page)(d), other = item(b.name, "label", Part::Page)(d);
    if (!own || !other) return std::nullopt;
    const float dx = other->rect.cx() - own->rect.cx(), dy = other->rect.cy() - own->rect.cy();
    if (std::fabs(dx) >= std::fabs(dy)) return dx > 0 ? Edge::Right : Edge::Left;
    return dy > 0 ? Edge::Bottom : Edge::Top;
  };
  std::optional<Edge> seen;
  if (!wait_drawn(a, [&](const Drawn& d) { return (seen = pictured(d)) == edge; }, kWait))
    return std::string("the picture on \"Try it\" does not show Birch beyond the ") + edge_word(*edge) +
           " of \"This computer\"" +
           (seen ? std::string(" but at its ") + edge_word(*seen) : std::string(": it names not both"));
  j.say("\"Try it\": \"" + where + "\" \"" + push + "\"; its picture shows Birch " + relation(*edge) +
        " \"This computer\"");

  // Paused, it says why the pointer will not go, and it does not.
  const char* const paused = "Sharing is paused. Switch it on at the top right first.";
  auto sharing_is = [&](bool on) {
    return [&, on](const Drawn& d) {
      auto s = kSharing(d);
      return s && s->selected == on;
    };
  };
  if (auto why = press(a, "the \"Sharing\" switch", kSharing, sharing_is(false)); !why.empty()) return why;
  if (auto why = says_all(a, "with sharing paused on \"Try it\"", {paused}); !why.empty()) return why;
  if (auto d = a.drawn(); !d || shows_text(*d, later))
    return "with sharing paused, \"Try it\" still says \"" + std::string(later) + "\"";
  if (auto why = stays_at(a, b, *edge); !why.empty()) return "with sharing paused, " + why;
  if (auto why = press(a, "the \"Sharing\" switch", kSharing, sharing_is(true)); !why.empty()) return why;
  if (auto why = says_all(a, "with sharing on again", {later}); !why.empty()) return why;
  j.say("the \"Sharing\" switch off: \"" + std::string(paused) + "\" and the pointer stays on Alder; on again: \"" +
        later + "\"");

  // Across: the page says where the person is now; back the same way.
  if (auto why = crosses_at(a, b, *edge); !why.empty()) return why;
  const std::string on_b = "You are on " + b.name;
  const char* const crossed =
      "The pointer crossed, and the keyboard went with it. Push it back the same way to come home. What you copy on "
      "one can be pasted on the other.";
  const char* const drag = "To move a computer to another edge, drag it in the layout.";
  if (auto why = says_all(a, "with the pointer on Birch", {on_b, crossed, drag}); !why.empty()) return why;
  if (auto d = a.drawn(); !d || shows(*d, kSkipButton) || shows_text(*d, "Try it") || !shows(*d, kBack))
    return "once across, \"Try it\" still offers \"Skip setup\", keeps its title, or lost \"Back\"";
  if (auto why = comes_back_over(a, b, *edge); !why.empty()) return "pushed back the same way, " + why;
  if (auto d = a.drawn(); !d || !shows_text(*d, on_b)) return "home again, the page no longer says \"" + on_b + "\"";
  j.say("pushed off the " + std::string(edge_word(*edge)) + " edge the pointer crossed: \"" + on_b +
        "\", \"Skip setup\" gone; pushed back the same way it came home, and the page still says so");

  // Back: the computer listed as connected, the step kept; Continue: "Try it" afresh.
  const Find where_title = item(kWhere, "label", Part::Page);
  if (auto why = press(a, "\"Back\"", kBack, [&](const Drawn& d) { return shows(d, where_title); }); !why.empty())
    return why;
  const int where_step = steps - 1;
  if (auto why = says_all(a, "after \"Back\"", {caption(where_step, steps)}); !why.empty()) return why;
  const Find next = item("Continue", "button", Part::Page);
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, card_line(b.name, "Connected")) && shows(d, next); }, kWait))
    return "after \"Back\", Birch's card does not read \"Connected\" with \"Continue\" open";
  if (auto why = press(a, "\"Continue\"", next, [](const Drawn& d) { return shows_text(d, "Try it"); }); !why.empty())
    return why;
  if (auto d = a.drawn(); !d || shows_text(*d, on_b) || !shows(*d, kSkipButton))
    return "\"Continue\" after \"Back\" shows \"" + on_b + "\" or no \"Skip setup\"";
  j.say("\"Back\" showed Birch \"Connected\" (\"" + caption(where_step, steps) +
        "\"); \"Continue\" gave \"Try it\" afresh, with \"Skip setup\"");

  if (auto why = press(a, "\"Finish\"", kFinish, [&](const Drawn& d) { return on_layout_map(d, a.name, b.name); });
      !why.empty())
    return "\"Finish\" did not show the layout map: " + why;
  if (!wait_until([&] { return bool_setting(a, "welcome_done") == true; }, kWait))
    return "after \"Finish\", Alder's config.json does not hold welcome_done true";
  j.say("\"Finish\" showed the layout map with both, and config.json holds welcome_done true");
  return {};
}

// Settings' "Adding a computer": the two ways in, and the header folding it.
std::string adding_section(Journey& j, Person& p) {
  const Find settings = any_item("Settings", "button", Part::Any);
  const Find head = item("Adding a computer", "button", Part::Page);
  if (auto why = press(p, "the way to Settings", settings, [&](const Drawn& d) { return shows(d, head); });
      !why.empty())
    return why;
  if (auto why = scroll_to(p, "\"Adding a computer\"", head); !why.empty()) return why;
  if (auto why = says_all(p, "under \"Adding a computer\"", {kAddingFirst, kAddingSecond}); !why.empty()) return why;
  auto folded = [&](bool shut) {
    return [&, shut](const Drawn& d) {
      auto h = head(d);
      return h && h->selected != shut && shows_text(d, kAddingFirst) != shut;
    };
  };
  if (auto why = press(p, "the header \"Adding a computer\"", head, folded(true)); !why.empty()) return why;
  if (auto why = press(p, "the header \"Adding a computer\"", head, folded(false)); !why.empty()) return why;
  j.say(p.name + "'s Settings, \"Adding a computer\": \"" + kAddingFirst + "\" / \"" + kAddingSecond +
        "\"; its header folds it away and opens it again");
  return {};
}

// Settings → Help opens the steps again with Birch connected: they stay on the step
// that adds a computer, list Birch as connected once an answer is chosen and let the
// person go on; "Skip setup" leaves them, the setting as it was.
std::string steps_again(Journey& j, Person& a, Person& b, int steps) {
  const Find again = item("Show the setup again", "button", Part::Page);
  if (auto why = scroll_to(a, "\"Show the setup again\"", again); !why.empty()) return why;
  const std::string first = caption(1, steps);
  if (auto why = press(a, "\"Show the setup again\"", again, [&](const Drawn& d) { return shows_text(d, first); });
      !why.empty())
    return "the steps never opened again: " + why;
  bool permissions = false;
  if (auto why = to_where(a, permissions); !why.empty()) return why;
  if (auto why = choose(a, kNetwork); !why.empty()) return "opened again, " + why;
  const Find next = item("Continue", "button", Part::Page);
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, card_line(b.name, "Connected")) && shows(d, next); }, kWait))
    return "opened again, the steps do not list Birch \"Connected\" with \"Continue\" open";
  if (auto why = press(a, "\"Continue\"", next, [](const Drawn& d) { return shows_text(d, "Try it"); }); !why.empty())
    return why;
  auto left = [&](const Drawn& d) { return on_layout_map(d, a.name, b.name); };
  if (auto why = press(a, "\"Skip setup\"", kSkipButton, left); !why.empty())
    return "\"Skip setup\" did not leave the steps opened again: " + why;
  if (bool_setting(a, "welcome_done") != true) return "leaving the steps opened again cleared welcome_done";
  j.say("Help's \"Show the setup again\": \"" + std::string(kWhere) +
        "\" lists Birch \"Connected\", \"Continue\" goes to \"Try it\", and \"Skip setup\" leaves welcome_done true");
  return {};
}

std::string adding(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  // Alder signs in against an account stand-in in its own namespace, the browser's part
  // played by sk-browse; a link it opens otherwise goes to a stand-in xdg-open.
  Program& service = j.spawn("account-service", j.args().in_a + " " + j.args().tools + "/sk-account-service");
  auto url = wait_line(service, "http://127.0.0.1:", kWait);
  if (!url) return "the account stand-in never said where it listens";
  const std::string bin = j.args().run + "/bin-a", opened = j.args().run + "/xdg-open.args";
  if (auto why = stand_in_xdg_open(bin, opened); !why.empty()) return why;
  const std::string browsed = j.args().run + "/browsed", browser = bin + "/browse";
  std::ofstream(browser) << "#!/bin/sh\necho \"$1\" >> " << quoted(browsed) << "\nexec "
                         << quoted(j.args().tools + "/sk-browse") << " \"$1\"\n";
  std::error_code ec;
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all, ec);
  if (ec) return "cannot make " + browser + ": " + ec.message();
  a.start_with(path_first(bin) + " SKERRIVALE_ACCOUNT_BACKEND=" + *url + " SKERRIVALE_BROWSER=" + browser);
  bool permissions = false;
  if (auto why = to_where(a, permissions); !why.empty()) return why;
  const int steps = permissions ? 3 : 2;
  if (auto why = answers_alone(j, a, steps); !why.empty()) return why;
  if (auto why = somewhere_else(j, a, b, *url, browsed); !why.empty()) return why;

  bool b_permissions = false;
  if (auto why = to_where(b, b_permissions); !why.empty()) return why;
  if (auto why = choose(b, kNetwork); !why.empty()) return "on Birch, " + why;
  if (auto why = choose(a, kNetwork); !why.empty()) return why;
  if (auto why = pair_from_steps(j, a, b); !why.empty()) return why;
  if (auto why = both_on_try_it(j, a, b, steps); !why.empty()) return why;
  if (auto why = try_it(j, a, b, steps); !why.empty()) return why;
  for (Person* p : {&a, &b})
    if (auto why = adding_section(j, *p); !why.empty()) return why;
  return steps_again(j, a, b, steps);
}

const bool registered = add_journey("adding", adding);

}  // namespace
}  // namespace sk::e2e
