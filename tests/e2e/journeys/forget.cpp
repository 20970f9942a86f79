// Forgetting. Alder chooses "Forget…" on Birch's card: the card asks "Forget Birch?"
// with "Forget everywhere", "Only here" and "Keep it". "Keep it" leaves the two paired
// and connected. "Only here" drops Birch on Alder alone: Alder's settings no longer
// pair it and its Settings lists Birch under "Forgotten computers" as forgotten on
// this computer only, while Birch goes on trusting Alder; that row's "Undo" takes the
// section away. From the kept pairing again, "Forget everywhere" drops the pairing on
// both, and each Settings lists the other as forgotten.

#include <X11/keysym.h>

#include "tests/e2e/journeys/cards.h"
#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

// These texts both find the buttons and fill the messages. The answer given to forget_with has to
// be one of the three, since it is looked up by its text.
const char* const kEverywhere = "Forget everywhere";
const char* const kHere = "Only here";
const char* const kKeep = "Keep it";
const char* const kSection = "Forgotten computers";

// Empty when the settings can't be read or device_id is missing or not a string. The journey
// checks for that once at its start, as every later look at pairings and rows relies on the ids.
std::string device_id(const Person& p) {
  auto s = settings_of(p);
  const json::Value* id = s ? s->find("device_id") : nullptr;
  return id && id->if_string() ? *id->if_string() : std::string();
}

// Whether p's settings file pairs the computer with this id.
bool pairs(const Person& p, const std::string& id) {
  // Only the id's presence under "paired" counts, not what is stored with it. Settings that can't
  // be read, or that have no "paired", give false.
  auto s = settings_of(p);
  const json::Value* paired = s ? s->find("paired") : nullptr;
  return paired && paired->find(id) != nullptr;
}

// The question and all three answers must be drawn together, so a card that offers only some of
// them does not count as asking.
bool asking(const Drawn& d, const std::string& other) {
  return shows_text(d, "Forget " + other + "?") && shows(d, item(kEverywhere, "button", Part::Side)) &&
         shows(d, item(kHere, "button", Part::Side)) && shows(d, item(kKeep, "button", Part::Side));
}

// "Forget…" on the card, then one of the confirmation's buttons; done once it is gone.
std::string forget_with(Journey& j, Person& a, const std::string& other, const std::string& answer) {
  if (auto why = choose_on_card(a, other, "Forget\u2026", [&](const Drawn& d) { return asking(d, other); });
      !why.empty())
    return why + " (the card should ask \"Forget " + other + "?\" with \"" + kEverywhere + "\", \"" + kHere +
           "\" and \"" + kKeep + "\")";
  const std::string hint =
      "Forget everywhere tells that computer and every other one in the group to drop this pairing. Only here leaves "
      "them alone -- that computer goes on trusting this one, and may ask to connect again.";
  // Looked at before an answer is pressed, because the explanation belongs to the open question
  // and goes with it.
  if (auto d = a.drawn(); !d || !shows_text(*d, hint))
    return "the card's question does not explain its answers with \"" + hint + "\"";
  if (auto why = press(a, "\"" + answer + "\"", item(answer, "button", Part::Side),
                       [&](const Drawn& d) { return !asking(d, other); });
      !why.empty())
    return why;
  (void)j;
  return {};
}

// The "Connection history" button serves as the sign that the Settings page is the one drawn.
bool on_settings(const Drawn& d) { return shows(d, item("Connection history", "button", Part::Page)); }

std::string open_settings(Person& p) {
  return press(p, "\"Settings\"", item("Settings", "button", Part::Any), on_settings);
}

// The section's header, drawn once the list has an entry.
Find section_header() { return item(kSection, "button", Part::Page); }

// Opens Settings and waits for the "Forgotten computers" row naming the other with this second line.
std::string listed_forgotten(Person& p, const std::string& other, const std::string& other_id,
                             const std::string& how) {
  // Works down the page: open Settings, bring the header into view, unfold the section if need be,
  // bring the row into view, then wait for its texts.
  if (auto why = open_settings(p); !why.empty()) return why;
  const Find head = section_header();
  if (auto why = scroll_to(p, "the header of \"" + std::string(kSection) + "\"", head); !why.empty()) return why;
  // The header reads as selected while its section is open, and a press toggles it. It is pressed
  // only when folded, since pressing an open one would hide the row being looked for.
  if (auto d = p.drawn(); d && head(*d) && !head(*d)->selected)
    if (auto why = press(p, "the header of \"" + std::string(kSection) + "\"", head, [&](const Drawn& now) {
          auto h = head(now);
          return h && h->selected;
        });
        !why.empty())
      return why;
  if (auto why = scroll_to(p, "\"Undo\" under \"" + std::string(kSection) + "\"", item("Undo", "button", Part::Page));
      !why.empty())
    return why;
  // The row shows only the first ten characters of the id: "0123456789abcdef" would be looked for
  // as "key 0123456789". A shorter id is used whole.
  const std::string first = other + " \u00B7 key " + other_id.substr(0, 10);
  // All parts must be in the same drawing. The caller gives just the opening words of the second
  // line, as the rest of it varies.
  auto row = [&](const Drawn& d) {
    return shows(d, section_header()) && shows_text(d, first) && shows_text(d, how, true) &&
           shows(d, item("Undo", "button", Part::Page));
  };
  if (!wait_drawn(p, row, kWait))
    return p.name + "'s Settings shows no \"" + kSection + "\" row \"" + first + "\" saying \"" + how + "…\"";
  return {};
}

// Runs first of the three answers, because it must leave the pairing as it found it for the next
// one.
std::string keep_it(Journey& j, Person& a, Person& b, const std::string& b_id) {
  if (auto why = forget_with(j, a, b.name, kKeep); !why.empty()) return why;
  // Kept: nothing was sent, so a moment later both still stand as they were.
  std::this_thread::sleep_for(1s);
  // One look at each side after the pause rather than a wait: a wait would also pass if the
  // connection had dropped and come back.
  auto d = a.drawn();
  if (!d || !listed_connected(*d, b.name)) return "after \"Keep it\", Alder's window no longer lists Birch under Connected";
  if (!pairs(a, b_id)) return "after \"Keep it\", Alder's settings file no longer pairs Birch";
  if (auto db = b.drawn(); !db || !listed_connected(*db, a.name))
    return "after \"Keep it\" on Alder, Birch's window no longer lists Alder under Connected";
  j.say("\"Forget…\" on Birch's card asks \"Forget Birch?\" with \"" + std::string(kEverywhere) + "\", \"" + kHere +
        "\" and \"" + kKeep + "\"; \"Keep it\" closes it and both stay paired and connected");
  return {};
}

// Checks Alder's side first, then that Birch's is untouched, then the list and its Undo. It ends
// with Alder no longer pairing Birch, so whatever follows needs a new start.
std::string only_here(Journey& j, Person& a, Person& b, const std::string& a_id, const std::string& b_id) {
  if (auto why = forget_with(j, a, b.name, kHere); !why.empty()) return why;
  // The file and the window are each given time, as neither need have changed by the moment the
  // card's question closes.
  if (!wait_until([&] { return !pairs(a, b_id); }, kWait))
    return "after \"Only here\", Alder's settings file still pairs Birch";
  if (!wait_drawn(a, [&](const Drawn& d) { return !listed_connected(d, b.name); }, kWait))
    return "after \"Only here\", Alder's window still lists Birch under Connected";
  // Read without a wait, since this pairing should never have left Birch's file.
  if (!pairs(b, a_id)) return "after \"Only here\" on Alder, Birch's settings file no longer pairs Alder";
  if (auto why = listed_forgotten(a, b.name, b_id, "Forgotten on this computer only, "); !why.empty())
    return "after \"Only here\": " + why;
  j.say("\"Only here\": Alder no longer pairs Birch nor lists it under Connected, while Birch's settings still "
        "pair Alder; Alder's Settings lists \"" + b.name + " \u00B7 key " + b_id.substr(0, 10) +
        "\" under \"" + kSection + "\", \"Forgotten on this computer only, …\"");
  // Its header folds the section away and opens it again.
  const Find head = section_header(), undo = item("Undo", "button", Part::Page);
  if (auto why = scroll_to(a, "the header of \"" + std::string(kSection) + "\"", head); !why.empty()) return why;
  // listed_forgotten left the section open, so the first press must fold it and the second open
  // it. Undo is checked along with the header's state, to show that the row really follows it.
  if (auto why = press(a, "the header of \"" + std::string(kSection) + "\"", head, [&](const Drawn& d) {
        auto h = head(d);
        return h && !h->selected && !shows(d, undo);
      });
      !why.empty())
    return why;
  if (auto why = press(a, "the header of \"" + std::string(kSection) + "\"", head, [&](const Drawn& d) {
        auto h = head(d);
        return h && h->selected && shows(d, undo);
      });
      !why.empty())
    return why;
  if (auto why = scroll_to(a, "\"Undo\" under \"" + std::string(kSection) + "\"", undo); !why.empty()) return why;
  j.say(std::string("the header of \"") + kSection + "\" folds the section away, \"Undo\" with it, and opens it again");

  // Birch is the only entry, so taking it off empties the list and the header is no longer drawn.
  if (auto why = press(a, "\"Undo\" under " + std::string(kSection), item("Undo", "button", Part::Page),
                       [](const Drawn& d) { return !shows(d, section_header()); });
      !why.empty())
    return why + " (\"Undo\" should take Birch off the list, and the section with it)";
  // No "forgotten" member at all is as good as one without Birch's id.
  auto s = settings_of(a);
  const json::Value* forgotten = s ? s->find("forgotten") : nullptr;
  if (forgotten && forgotten->find(b_id)) return "after \"Undo\", Alder's settings file still lists Birch as forgotten";
  // Undo only clears the forgotten entry; being paired again would take a new pairing.
  if (pairs(a, b_id)) return "\"Undo\" paired Birch again by itself";
  j.say("\"Undo\" takes Birch off \"" + std::string(kSection) +
        "\", and the section goes; it pairs nothing by itself");
  return {};
}

std::string everywhere(Journey& j, Person& a, Person& b, const std::string& a_id, const std::string& b_id) {
  if (auto why = forget_with(j, a, b.name, kEverywhere); !why.empty()) return why;
  // Both files must be without the other at the same look. If time runs out, Alder is named when
  // its file still pairs Birch, and Birch otherwise.
  if (!wait_until([&] { return !pairs(a, b_id) && !pairs(b, a_id); }, kWait))
    return std::string("after \"Forget everywhere\", ") + (pairs(a, b_id) ? "Alder's" : "Birch's") +
           " settings file still pairs the other";
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
    if (!wait_drawn(*p, [&](const Drawn& d) { return !listed_connected(d, other->name); }, kWait))
      return "after \"Forget everywhere\", " + p->name + "'s window still lists " + other->name + " under Connected";
  if (auto why = listed_forgotten(a, b.name, b_id, "Forgotten everywhere from this computer, "); !why.empty())
    return "after \"Forget everywhere\": " + why;
  // Birch did not choose this itself, so only the first word of its line is required here; the
  // full wording is picked up below for the report.
  if (auto why = listed_forgotten(b, a.name, a_id, "Forgotten "); !why.empty())
    return "after \"Forget everywhere\" on Alder: " + why;
  // Collects the label that begins with "Forgotten ", the last one if there are several. It only
  // feeds the message below: finding none leaves the quotes empty and fails nothing.
  std::string birchs;
  if (auto d = b.drawn())
    for (const DrawnItem& it : d->items)
      if (it.kind == "label" && it.text.rfind("Forgotten ", 0) == 0) birchs = it.text;
  j.say("\"Forget everywhere\": neither settings file pairs the other and neither window lists it under "
        "Connected; Alder's Settings says \"Forgotten everywhere from this computer, …\" and Birch's \"" +
        birchs + "\"");
  return {};
}

// Order matters: "Keep it" leaves the pairing whole for "Only here", which breaks it, so both
// programs are stopped and started paired again before "Forget everywhere".
std::string forget(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = j.start_paired(); !why.empty()) return why;
  // Read once while both are paired, and used again after the restart, which therefore has to
  // bring back the same two ids.
  const std::string a_id = device_id(a), b_id = device_id(b);
  if (a_id.empty() || b_id.empty()) return "a settings file holds no device_id";
  if (auto why = keep_it(j, a, b, b_id); !why.empty()) return why;
  if (auto why = only_here(j, a, b, a_id, b_id); !why.empty()) return why;
  // From the kept pairing again.
  for (Person* p : {&a, &b}) p->stop();
  if (auto why = j.start_paired(); !why.empty()) return "started again from the kept pairing, " + why;
  if (auto why = everywhere(j, a, b, a_id, b_id); !why.empty()) return why;
  return {};
}

// The initialiser does the work: it registers the journey under this name as the program starts
// up, with no call from elsewhere.
const bool registered = add_journey("forget", forget);

}  // namespace
}  // namespace sk::e2e
