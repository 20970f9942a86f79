// Hotkeys. Alone at first, A's person opens Settings, scrolls with the wheel to
// "Add a hotkey for…", clicks Home and presses Ctrl+Alt+H: the row and the settings
// file hold it. With B there, "Go to…" → Birch is recorded as Ctrl+Alt+B. At home
// Ctrl+Alt+B sends the pointer to B; Ctrl+Alt+H on A's keyboard brings it back; B's
// display saw neither chord's key. Then "Remove" takes Ctrl+Alt+B out again.
// Ctrl+Alt+Esc pressed for Lock is not taken: it is the way home, and the section
// says so. Written into the settings file for Lock all the same, it stays listed, and
// on Birch Ctrl+Alt+Esc still brings the pointer home. A journey of its own,
// "hotkey_actions", records each other action of the row and presses its chord.

#include <X11/keysym.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/config/files/test_dir.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"

namespace sk::e2e {
namespace {

const char* const kCaption = "Add a hotkey for\u2026";
const char* const kLock = "Lock the pointer where it is";
const char* const kWayHome = "Ctrl+Alt+Esc is Skerrivale's own way home";

// A row of the list: the chord's text with its action's label on its line.
bool shows_hotkey(const Drawn& d, const std::string& chord, const std::string& label) {
  auto c = item(chord, "label", Part::Page)(d);
  if (!c) return false;
  for (const DrawnItem& it : d.items)
    if (it.kind == "label" && it.text == label && std::abs(it.rect.cy() - c->rect.cy()) < 8 * d.pixels_per_point &&
        it.rect.x0 > c->rect.x0)
      return true;
  return false;
}

bool waiting_for_keys(const Drawn& d) { return shows_text(d, "Press the keys for ", true); }

// The settings file's hotkeys: each as "KEY+mods -> action", the action's text or its
// one member as "kind:value".
std::vector<std::string> saved_hotkeys(const Person& p) {
  std::vector<std::string> out;
  auto s = settings_of(p);
  const json::Value* list = s ? s->find("hotkeys") : nullptr;
  if (!list || !list->if_array()) return out;
  for (const json::Value& h : *list->if_array()) {
    const json::Value* chord = h.find("chord");
    const json::Value* action = h.find("action");
    if (!chord || !action) continue;
    auto flag = [&](const char* k) {
      const json::Value* v = chord->find(k);
      return v && v->if_bool() && *v->if_bool();
    };
    const json::Value* key = chord->find("key");
    std::string line = key && key->if_string() ? *key->if_string() : "?";
    for (const char* m : {"control", "alt", "shift", "meta"})
      if (flag(m)) line += std::string("+") + m;
    line += " -> ";
    if (action->if_string()) {
      line += *action->if_string();
    } else if (action->if_object() && action->if_object()->size() == 1) {
      const auto& [kind, value] = *action->if_object()->begin();
      line += kind + ":" + (value.if_string() ? *value.if_string() : "?");
    }
    out.push_back(line);
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "; ") + l;
  return out.empty() ? "none" : out;
}

// Picks the action (a button of the row, or an entry of its menu), then presses the
// chord on A's keyboard, and waits for the row and the saved hotkey.
std::string record(Person& p, const Find& action, const std::string& what, const std::vector<KeySym>& keys,
                   const std::string& chord_text, const std::string& label, const std::string& saved) {
  if (auto why = scroll_to(p, what, action); !why.empty()) return why;
  if (auto why = press(p, what, action, waiting_for_keys); !why.empty()) return why;
  auto d = p.drawn();
  const std::string asks = "Press the keys for \"" + label + "\" now\u2026";
  if (!d || !shows_text(*d, asks)) return p.name + "'s window does not say \"" + asks + "\"";
  chord(*p.screen, keys);
  if (!wait_drawn(p, [](const Drawn& d) { return !waiting_for_keys(d); }, kWait))
    return "the window still says \"" + asks + "\" after " + chord_text + " was pressed: the chord never reached it";
  if (!wait_drawn(p, [&](const Drawn& d) { return shows_hotkey(d, chord_text, label); }, kWait))
    return "the chord " + chord_text + " never showed in the list with \"" + label + "\"";
  std::vector<std::string> held;
  if (!wait_until(
          [&] {
            held = saved_hotkeys(p);
            return std::find(held.begin(), held.end(), saved) != held.end();
          },
          kWait))
    return "config.json's hotkeys do not hold " + saved + " (they hold " + joined(held) + ")";
  return {};
}

std::string device_id(const Person& p) {
  auto s = settings_of(p);
  const json::Value* id = s ? s->find("device_id") : nullptr;
  return id && id->if_string() ? *id->if_string() : std::string();
}

// Ctrl+Alt+Esc pressed for Lock: the waiting ends, the section says why, and neither the
// list nor the settings file takes it.
std::string way_home_not_taken(Person& a) {
  const Find lock = after_caption(kCaption, "Lock", "button");
  const std::string what = "Lock in the row \"Add a hotkey for…\"";
  if (auto why = scroll_to(a, what, lock); !why.empty()) return why;
  if (auto why = press(a, what, lock, waiting_for_keys); !why.empty()) return why;
  chord(*a.screen, {XK_Control_L, XK_Alt_L, XK_Escape});
  if (!wait_drawn(a, [](const Drawn& d) { return !waiting_for_keys(d); }, kWait))
    return "the window still waits for keys after Ctrl+Alt+Esc was pressed for Lock";
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, kWayHome, true); }, kWait))
    return std::string("after Ctrl+Alt+Esc was pressed for Lock, Alder's window does not say \"") + kWayHome + "…\"";
  if (auto d = a.drawn(); d && shows_hotkey(*d, "Ctrl+Alt+Esc", kLock))
    return "the list took Ctrl+Alt+Esc for Lock, although it is the way home";
  if (auto held = saved_hotkeys(a); held != std::vector<std::string>{"KeyH+control+alt -> home"})
    return "after Ctrl+Alt+Esc was pressed for Lock, config.json's hotkeys hold " + joined(held);
  return {};
}

// Puts a hotkey on Ctrl+Alt+Esc for Lock at the head of the settings file's list, as a
// file written before the way home was kept out of the list may hold.
std::string write_way_home_hotkey(const Person& p) {
  const std::string path = p.dir() + "/config.json";
  std::string text = sk::testing::read_text(path);
  const std::string member = "\"hotkeys\": [";
  const auto at = text.find(member);
  if (at == std::string::npos) return "config.json has no hotkeys list to write into";
  const auto after = at + member.size();
  const auto next = text.find_first_not_of(" \r\n\t", after);
  const bool empty = next != std::string::npos && text[next] == ']';
  text.insert(after, std::string(R"({"chord": {"control": true, "alt": true, "key": "Escape"}, "action": "lock"})") +
                         (empty ? "" : ", "));
  std::ofstream(path, std::ios::trunc) << text;
  if (saved_hotkeys(p).empty() || saved_hotkeys(p).front() != "Escape+control+alt -> lock")
    return "config.json does not read back with the hotkey on Ctrl+Alt+Esc written into it";
  return {};
}

// With that file, the row is listed with why it never acts, and on Birch Ctrl+Alt+Esc
// brings the pointer home rather than locking it there.
std::string way_home_over_a_saved_hotkey(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  a.stop();
  if (auto why = write_way_home_hotkey(a); !why.empty()) return why;
  a.start_with("SKERRIVALE_TAB=settings");
  if (!wait_drawn(a, [&](const Drawn& d) { return listed_connected(d, b.name); }, kWait))
    return "started again, Alder's window does not show Birch under Connected";
  if (!wait_drawn(a, [](const Drawn& d) { return shows_hotkey(d, "Ctrl+Alt+Esc", kLock) && shows_text(d, kWayHome, true); },
                  kWait))
    return std::string("the hotkey on Ctrl+Alt+Esc from the settings file is not listed with \"") + kWayHome + "…\"";
  std::optional<Edge> edge;
  if (!wait_until([&] { return (edge = edge_towards(a, b)).has_value(); }, kWait))
    return "Alder's and Birch's settings never held one layout with both computers in it";
  if (auto why = crosses_at(a, b, *edge); !why.empty()) return why;
  chord(*a.screen, {XK_Control_L, XK_Alt_L, XK_Escape});
  // Locked there, the window would say "Pointer locked on Birch".
  const std::string on_b = pointer_on(b), locked_on_b = "Pointer locked on " + b.name;
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows_text(d, on_b) && !shows_text(d, locked_on_b); }, kWait)) {
    auto d = a.drawn();
    return "with a hotkey for Lock on Ctrl+Alt+Esc in the settings file, Ctrl+Alt+Esc on Birch did not bring the "
           "pointer home: Alder's window says \"" + (d && shows_text(*d, locked_on_b) ? locked_on_b : on_b) + "\"";
  }
  if (!wait_until([&] { return !b.screen->any_key_down(); }, kWait)) return "a key stayed held on Birch after Ctrl+Alt+Esc";
  if (auto why = stays_on_a(*a.screen, *b.screen); !why.empty())
    return "with a hotkey for Lock on Ctrl+Alt+Esc in the settings file, Ctrl+Alt+Esc on Birch did not bring the "
           "pointer home: " + why;
  if (auto held = saved_hotkeys(a); held.empty() || held.front() != "Escape+control+alt -> lock")
    return "the settings file lost its hotkey on Ctrl+Alt+Esc (it holds " + joined(held) + ")";
  return {};
}

std::string hotkeys(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  // Alone, no peer: the chord for Home.
  if (auto why = j.start_one(a, "SKERRIVALE_TAB=settings"); !why.empty()) return why;
  if (auto why = record(a, after_caption(kCaption, "Home", "button"), "Home in the row \"Add a hotkey for…\"",
                        {XK_Control_L, XK_Alt_L, XK_h}, "Ctrl+Alt+H", "Bring the pointer home", "KeyH+control+alt -> home");
      !why.empty())
    return why;
  j.say("Ctrl+Alt+H recorded for Home by clicks and keys: the row shows it and config.json holds it");

  // With B: the chord for Go to Birch, from the row's "Go to…" menu.
  if (auto why = j.start_one(b); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return listed_connected(d, b.name); }, kWait))
    return "Alder's window does not show Birch under Connected";
  const std::string b_id = device_id(b);
  const Find go_to = after_caption(kCaption, "Go to\u2026", "button");
  if (auto why = scroll_to(a, "\"Go to…\"", go_to); !why.empty()) return why;
  const Find birch = item(b.name, "menu item", Part::Any);
  if (auto why = press(a, "\"Go to…\"", go_to, [&](const Drawn& d) { return shows(d, birch); }); !why.empty())
    return why;
  if (auto why = record(a, birch, "Birch in the \"Go to…\" menu", {XK_Control_L, XK_Alt_L, XK_b}, "Ctrl+Alt+B",
                        "Go to Birch", "KeyB+control+alt -> go_to:" + b_id);
      !why.empty())
    return why;
  j.say("Ctrl+Alt+B recorded for Go to Birch from the \"Go to…\" menu");

  // At home, Ctrl+Alt+B sends the pointer to B, and Ctrl+Alt+H brings it back.
  Screen& sa = *a.screen;
  Screen& sb = *b.screen;
  sb.watch_keys();
  (void)sb.presses();
  glide_to(sa, sa.width() / 2, sa.height() / 2);
  // B's pointer where the arrival cannot leave it: it comes in at the middle of B's screen.
  glide_to(sb, 100, 100);
  const Pointer b_before = settled(sb, 300ms, kWait);
  chord(sa, {XK_Control_L, XK_Alt_L, XK_b});
  if (!wait_until([&] { return !(sb.pointer() == b_before); }, kWait))
    return "Ctrl+Alt+B pressed at home did not bring the pointer to Birch";
  if (auto why = follows_on_b(sa, sb); !why.empty()) return "after Ctrl+Alt+B, " + why;
  chord(sa, {XK_Control_L, XK_Alt_L, XK_h});
  if (!wait_until([&] { return !sb.any_key_down(); }, kWait)) return "a key stayed held on Birch after Ctrl+Alt+H";
  if (auto why = stays_on_a(sa, sb); !why.empty()) return "after Ctrl+Alt+H on Alder's keyboard, " + why;
  for (const XKeyEvent& k : sb.presses())
    if (k.keycode == sb.keycode(XK_h) || k.keycode == sb.keycode(XK_b))
      return std::string("the key ") + (k.keycode == sb.keycode(XK_h) ? "H" : "B") +
             " of a hotkey reached Birch's display";
  j.say("Ctrl+Alt+B took the pointer to Birch and Ctrl+Alt+H brought it home; Birch's display saw neither chord");

  // Remove takes the second one out of the list and the file.
  const Find remove = beside("Ctrl+Alt+B", "Remove");
  if (auto why = scroll_to(a, "Remove beside Ctrl+Alt+B", remove); !why.empty()) return why;
  if (auto why = press(a, "Remove beside Ctrl+Alt+B", remove,
                       [&](const Drawn& d) { return !shows_hotkey(d, "Ctrl+Alt+B", "Go to Birch"); });
      !why.empty())
    return why;
  std::vector<std::string> held;
  if (!wait_until(
          [&] {
            held = saved_hotkeys(a);
            return held == std::vector<std::string>{"KeyH+control+alt -> home"};
          },
          kWait))
    return "after Remove, config.json's hotkeys hold " + joined(held) + " rather than Ctrl+Alt+H alone";
  if (auto d = a.drawn(); !d || !shows_hotkey(*d, "Ctrl+Alt+H", "Bring the pointer home"))
    return "Remove beside Ctrl+Alt+B took Ctrl+Alt+H out of the list too";
  j.say("Remove took Ctrl+Alt+B out of the list and the settings file, and Ctrl+Alt+H stays");

  if (auto why = way_home_not_taken(a); !why.empty()) return why;
  j.say("Ctrl+Alt+Esc pressed for Lock: the list and the settings file do not take it, and the section says it is "
        "the way home");
  if (auto why = way_home_over_a_saved_hotkey(j); !why.empty()) return why;
  j.say("a hotkey for Lock on Ctrl+Alt+Esc written into the settings file is listed, and Ctrl+Alt+Esc on Birch "
        "still brought the pointer home");
  return {};
}

// Each action of "Add a hotkey for…" the first journey leaves, recorded on a chord of
// Ctrl+Alt and a letter.
struct Action {
  const char* button;  // in the row
  KeySym key;
  const char* chord_text;
  const char* label;  // in the list
  const char* saved;
};
const Action kActions[] = {
    {"Next computer", XK_n, "Ctrl+Alt+N", "Go to the next computer", "KeyN+control+alt -> next"},
    {"Go Left", XK_l, "Ctrl+Alt+L", "Go Left", "KeyL+control+alt -> direction:left"},
    {"Go Right", XK_r, "Ctrl+Alt+R", "Go Right", "KeyR+control+alt -> direction:right"},
    {"Go Up", XK_u, "Ctrl+Alt+U", "Go Up", "KeyU+control+alt -> direction:up"},
    {"Go Down", XK_j, "Ctrl+Alt+J", "Go Down", "KeyJ+control+alt -> direction:down"},
    {"Pause sharing", XK_p, "Ctrl+Alt+P", "Pause sharing", "KeyP+control+alt -> pause"},
    {"Ctrl+Alt+Del", XK_k, "Ctrl+Alt+K", "Send Ctrl+Alt+Del", "KeyK+control+alt -> send_ctrl_alt_del"},
};

void press_chord(Screen& s, KeySym key) { chord(s, {XK_Control_L, XK_Alt_L, key}); }

// Whether Alder's window says the pointer is on Birch, once it has caught up.
bool away(Person& a, const Person& b, bool want) {
  const std::string says = pointer_on(b);
  return wait_drawn(a, [&](const Drawn& d) { return shows_text(d, says) == want; }, kWait);
}

// A chord that leads nowhere: the pointer stays home.
std::string goes_nowhere(Person& a, Person& b, KeySym key, const std::string& chord_text) {
  const Pointer b0 = b.screen->pointer();
  press_chord(*a.screen, key);
  std::this_thread::sleep_for(1s);
  if (auto d = a.drawn(); d && shows_text(*d, pointer_on(b))) return chord_text + " at home took the pointer to Birch";
  if (!(b.screen->pointer() == b0)) return chord_text + " at home moved Birch's pointer";
  return stays_on_a(*a.screen, *b.screen);
}

// The keys Birch's display got since last asked, by their names among those a chord here
// may send, in order.
std::vector<std::string> keys_on(Screen& s) {
  std::vector<std::string> out;
  const std::pair<KeySym, const char*> known[] = {{XK_Control_L, "Control_L"}, {XK_Alt_L, "Alt_L"},
                                                  {XK_Delete, "Delete"},       {XK_k, "K"},
                                                  {XK_Control_R, "Control_R"}, {XK_Alt_R, "Alt_R"}};
  for (const XKeyEvent& k : s.key_events()) {
    std::string name = std::string(k.type == KeyPress ? "+" : "-") + "keycode " + std::to_string(k.keycode);
    for (auto [sym, text] : known)
      if (s.keycode(sym) == k.keycode) name = std::string(k.type == KeyPress ? "+" : "-") + text;
    out.push_back(name);
  }
  return out;
}

std::string hotkey_actions(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings"); !why.empty()) return why;
  std::optional<Edge> edge;
  if (!wait_until([&] { return (edge = edge_towards(a, b)).has_value(); }, kWait))
    return "Alder's and Birch's settings never held one layout with both computers in it";
  if (*edge != Edge::Right && *edge != Edge::Left)
    return std::string("the kept settings place Birch at Alder's ") + edge_word(*edge) + " edge, not beside it";
  // The way to Birch and the way back, as the layout has them.
  const bool right = *edge == Edge::Right;
  const KeySym towards = right ? XK_r : XK_l, back = right ? XK_l : XK_r;
  const std::string to_text = right ? "Ctrl+Alt+R (Go Right)" : "Ctrl+Alt+L (Go Left)",
                    back_text = right ? "Ctrl+Alt+L (Go Left)" : "Ctrl+Alt+R (Go Right)";
  std::vector<std::string> want;
  for (const Action& act : kActions) {
    if (auto why = record(a, after_caption(kCaption, act.button, "button"),
                          std::string(act.button) + " in the row \"Add a hotkey for…\"", {XK_Control_L, XK_Alt_L, act.key},
                          act.chord_text, act.label, act.saved);
        !why.empty())
      return why;
    want.emplace_back(act.saved);
  }
  if (auto held = saved_hotkeys(a); held != want) return "config.json's hotkeys hold " + joined(held);
  j.say("recorded by clicks and keys, each listed with its action and kept in config.json: Ctrl+Alt+N \"Go to the "
        "next computer\", Ctrl+Alt+L/R/U/J \"Go Left\"/\"Go Right\"/\"Go Up\"/\"Go Down\", Ctrl+Alt+P \"Pause "
        "sharing\", Ctrl+Alt+K \"Send Ctrl+Alt+Del\"");

  Screen& sa = *a.screen;
  Screen& sb = *b.screen;
  glide_to(sa, sa.width() / 2, sa.height() / 2);
  sb.watch_keys();
  for (auto [key, text] : {std::pair<KeySym, std::string>{XK_u, "Ctrl+Alt+U (Go Up)"}, {XK_j, "Ctrl+Alt+J (Go Down)"},
                           {back, back_text}, {XK_k, "Ctrl+Alt+K (Send Ctrl+Alt+Del)"}})
    if (auto why = goes_nowhere(a, b, key, text); !why.empty()) return why;
  if (auto keys = keys_on(sb); !keys.empty()) return "chords pressed at home sent Birch's display " + keys.front();
  j.say(std::string("at home, with nothing above, below or ") + (right ? "left" : "right") + " of Alder, Go Up, Go Down and " +
        back_text + " leave the pointer home, and Send Ctrl+Alt+Del sends Birch nothing");

  press_chord(sa, towards);
  if (!away(a, b, true)) return to_text + " at home did not take the pointer to Birch";
  if (auto why = follows_on_b(sa, sb); !why.empty()) return "after " + to_text + ", " + why;
  (void)keys_on(sb);
  press_chord(sa, XK_k);
  // The chord's own Ctrl and Alt went over as they were pressed; the action lets them go,
  // then presses and lets go of Ctrl, Alt and Delete, and never sends the K.
  std::vector<std::string> got;
  const std::vector<std::string> cad = {"+Control_L", "+Alt_L", "+Delete", "-Delete", "-Alt_L", "-Control_L"};
  auto sent = [&] { return std::search(got.begin(), got.end(), cad.begin(), cad.end()) != got.end(); };
  wait_until([&] {
    for (auto& k : keys_on(sb)) got.push_back(k);
    return sent();
  }, kWait);
  std::this_thread::sleep_for(500ms);
  for (auto& k : keys_on(sb)) got.push_back(k);
  std::string list;
  for (auto& k : got) list += (list.empty() ? "" : " ") + k;
  if (!sent() || std::find(got.begin(), got.end(), "+K") != got.end())
    return "Ctrl+Alt+K (Send Ctrl+Alt+Del) on Birch gave Birch's display \"" + list +
           "\" rather than Ctrl, Alt and Delete pressed and let go, without K";
  if (!wait_until([&] { return !sb.any_key_down(); }, kWait)) return "a key stayed held on Birch after Ctrl+Alt+Del";
  press_chord(sa, back);
  if (!away(a, b, false)) return back_text + " on Birch did not bring the pointer home";
  if (auto why = stays_on_a(sa, sb); !why.empty()) return "after " + back_text + " on Birch, " + why;
  j.say(to_text + " took the pointer to Birch; there Ctrl+Alt+K gave Birch's display \"" + list + "\", with no K; " +
        back_text + " brought it home");

  press_chord(sa, XK_n);
  if (!away(a, b, true)) return "Ctrl+Alt+N (Go to the next computer) at home did not take the pointer to Birch";
  press_chord(sa, XK_n);
  if (!away(a, b, false)) return "Ctrl+Alt+N on Birch did not bring the pointer home, the next in the ring";
  if (auto why = stays_on_a(sa, sb); !why.empty()) return "after Ctrl+Alt+N twice, " + why;
  j.say("Ctrl+Alt+N took the pointer to Birch, and again brought it home");

  const Find paused = item("Paused", "label", Part::Any), sharing = item("Sharing", "label", Part::Any);
  press_chord(sa, XK_p);
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, paused); }, kWait))
    return "after Ctrl+Alt+P, the word beside Alder's switch does not read \"Paused\"";
  if (!wait_until([&] { return bool_setting(a, "enabled") == false; }, kWait))
    return "after Ctrl+Alt+P, config.json's enabled is not false";
  if (auto why = stays_at(a, b, *edge); !why.empty()) return "paused by Ctrl+Alt+P, " + why;
  glide_to(sa, sa.width() / 2, sa.height() / 2);
  press_chord(sa, XK_p);
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, sharing); }, kWait))
    return "after Ctrl+Alt+P again, the word beside Alder's switch does not read \"Sharing\"";
  if (!wait_until([&] { return bool_setting(a, "enabled") == true; }, kWait))
    return "after Ctrl+Alt+P again, config.json's enabled is not true";
  if (auto why = crosses_at(a, b, *edge); !why.empty()) return "after Ctrl+Alt+P again, " + why;
  if (auto why = comes_back_over(a, b, *edge); !why.empty()) return "after Ctrl+Alt+P again, " + why;
  j.say("Ctrl+Alt+P paused sharing (\"Paused\", enabled false, the pointer stays at the edge) and, pressed while "
        "paused, resumed it (\"Sharing\", enabled true, the pointer crosses)");
  return {};
}

const bool registered = add_journey("hotkeys", hotkeys);
const bool registered_actions = add_journey("hotkey_actions", hotkey_actions);

}  // namespace
}  // namespace sk::e2e
