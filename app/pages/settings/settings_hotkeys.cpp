// The Hotkeys section: the built-in chords, the person's own, and adding one by
// choosing an action and then pressing the chord, which the core records.

#include <algorithm>

#include <fmt/format.h>

#include "app/pages/settings/settings_sections.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/config/identity.h"
#include "core/hotkeys/explanations.h"
#include "core/hotkeys/labels.h"
#include "core/hotkeys/way_home.h"

namespace sk::ui {

using theme::e;

namespace {

// Lists the built-in chords and the person's own, and carries out the adding of a new one in
// steps. Picking an action stores it in pending_hotkey_action and asks the core to record; from
// then on the section shows a prompt instead of the picker and looks for a chord in
// f.core.recorded, which is shared under recorded_mu. A chord that arrives is either refused,
// because it is the way home, or saved with the stored action. Cancel and hotkeys_closed both drop
// the action and stop the recording.
struct BuiltIn {
  Chord chord;
  HotkeyAction action;
};
// Read here only to draw rows and to notice when a configured hotkey uses the same chord; this
// table binds nothing by itself.
const BuiltIn kBuiltIn[] = {
    {{false, true, true, false, sk::Key::F12}, HotkeyAction::simple(HotkeyAction::Kind::next_driver)},
    {{false, true, true, false, sk::Key::End}, HotkeyAction::simple(HotkeyAction::Kind::send_ctrl_alt_del)},
};

// A computer that is not in the map goes by its short id, so a hotkey that points at it still has
// a readable label.
std::string name_of(const std::map<std::string, DeviceInfo>& known, const std::string& id) {
  auto it = known.find(id);
  return it != known.end() ? it->second.name : std::string(identity::short_id(id));
}

// The computers a menu offers, by name and then id.
std::vector<std::pair<std::string, std::string>> by_name(const std::map<std::string, DeviceInfo>& peers,
                                                         bool (*offered)(const DeviceInfo&)) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, info] : peers)
    if (offered(info)) out.emplace_back(info.name, id);
  // Pairs compare by name and then by id, which gives computers with the same name a fixed order.
  // Case counts here, so "Zed" comes before "anna".
  std::sort(out.begin(), out.end());
  return out;
}

// A computer the pointer can go to: it has a screen, or it takes input without one.
bool can_go_to(const DeviceInfo& info) { return !info.monitors.empty() || info.accepts_input; }
bool can_be_screen_for(const DeviceInfo& info) { return info.extending; }

void chord_label(Ui& row, const std::string& text, bool struck) {
  if (!struck) {
    row.label(text, {.size = 13, .family = Family::Semibold, .color = e(7)});
    return;
  }
  Response r = row.label(text, {.size = 13, .color = e(8)});
  // Drawn after the label because its place and width are known only from the label's response.
  row.painter().line({r.rect.min.x, r.rect.center().y}, {r.rect.max.x, r.rect.center().y}, e(8), 1);
}

// Items left to right, on as many rows as the width needs.
void flow(Ui& ui, const std::vector<std::function<void(Ui&)>>& items) {
  float width = ui.available_width(), spacing = ui.style().item_spacing.x;
  std::vector<float> sizes;
  // Each item runs once here to be measured and again below to be drawn, so an item must not have
  // effects of its own while measuring.
  for (const auto& it : items) sizes.push_back(ui.measure(it).x);
  std::size_t i = 0;
  while (i < items.size()) {
    std::size_t j = i;
    float used = 0;
    // The first item of a row is taken whatever its width; without that, one wider than the window
    // would leave j at i and the outer loop would never end. With a width of 300, a spacing of 8
    // and items of 120, 100 and 90, two fit at 228 and the third would make 326, so it starts a
    // new row.
    while (j < items.size() && (j == i || used + spacing + sizes[j] <= width)) {
      used += (j == i ? 0 : spacing) + sizes[j];
      ++j;
    }
    ui.horizontal([&](Ui& row) {
      for (std::size_t k = i; k < j; ++k) items[k](row);
    });
    i = j;
  }
}

void save_chord(SettingsFrame& f, const Chord& chord, const HotkeyAction& action) {
  settings::send_settings_edit(f.core, [&](Config& c) {
    // Earlier hotkeys on the chord go first, so a chord keeps a single action and the latest
    // choice wins.
    std::erase_if(c.hotkeys, [&](const Hotkey& h) { return h.chord == chord; });
    c.hotkeys.push_back({chord, action});
  });
}

}  // namespace

std::string hotkey_action_label(const HotkeyAction& a, const std::map<std::string, DeviceInfo>& known) {
  using K = HotkeyAction::Kind;
  switch (a.kind) {
    case K::home: return "Bring the pointer home";
    case K::go_to: return fmt::format("Go to {}", name_of(known, a.computer.value_or("")));
    case K::direction: {
      static const char* kNames[] = {"Left", "Right", "Up", "Down"};
      // The names must stand in the order of Direction's values, as the value is the index. The
      // mask keeps that index within the four names.
      return fmt::format("Go {}", kNames[std::size_t(a.direction) & 3]);
    }
    case K::next: return "Go to the next computer";
    case K::lock: return "Lock the pointer where it is";
    case K::pause: return "Pause sharing";
    case K::driver:
      // A driver action without a computer means being a screen for nobody, which is what the
      // picker's "Nobody" entry creates.
      return a.computer ? fmt::format("Be a screen for {}", name_of(known, *a.computer)) : "Stop being a screen";
    case K::next_driver: return "Be a screen for the next computer";
    case K::send_ctrl_alt_del: return "Send Ctrl+Alt+Del";
  }
  // Reached only by a kind without a case above, which then gets an empty label.
  return {};
}

// A wrapping row of buttons rather than one menu: each action is a single click, the
// four directions included, and only the actions that need a computer open a menu of
// their own. "Go to…" is left out while no computer could be gone to, as a menu with
// nothing in it offers nothing to pick.
void hotkey_action_picker(Ui& ui, std::optional<HotkeyAction>& chosen, const std::map<std::string, DeviceInfo>& peers,
                          std::string_view caption) {
  using K = HotkeyAction::Kind;
  std::vector<std::function<void(Ui&)>> items;
  if (!caption.empty())
    items.push_back([caption](Ui& u) { u.label(caption, {.size = 11.5f, .color = e(9)}); });
  auto simple = [&](const char* text, HotkeyAction a) {
    // The action and text are captured by value because they are gone by the time flow runs the
    // item; chosen is captured by reference so that the click reaches the caller.
    items.push_back([&chosen, text, a](Ui& u) {
      if (widgets::button(u, text, false, false).clicked) chosen = a;
    });
  };
  simple("Home", HotkeyAction::simple(K::home));
  simple("Next computer", HotkeyAction::simple(K::next));
  simple("Lock", HotkeyAction::simple(K::lock));
  simple("Pause sharing", HotkeyAction::simple(K::pause));
  simple("Ctrl+Alt+Del", HotkeyAction::simple(K::send_ctrl_alt_del));
  simple("Go Left", HotkeyAction::towards(Direction::left));
  simple("Go Right", HotkeyAction::towards(Direction::right));
  simple("Go Up", HotkeyAction::towards(Direction::up));
  simple("Go Down", HotkeyAction::towards(Direction::down));
  auto go_to = by_name(peers, can_go_to);
  auto screen_for = by_name(peers, can_be_screen_for);
  if (!go_to.empty())
    items.push_back([&](Ui& u) {
      u.menu_button("Go to\u2026", [&](Ui& m) {
        for (const auto& [name, id] : go_to)
          if (m.menu_item(name).clicked) chosen = HotkeyAction::go_to(id);
      });
    });
  // Offered even when no computer qualifies, since its last two entries need none. The separator
  // appears only when there are computers above it.
  items.push_back([&](Ui& u) {
    Response b = u.menu_button("Be a screen for\u2026", [&](Ui& m) {
      for (const auto& [name, id] : screen_for)
        if (m.menu_item(name).clicked) chosen = HotkeyAction::driver(id);
      if (!screen_for.empty()) m.separator();
      if (m.menu_item("The next computer along").clicked) chosen = HotkeyAction::simple(K::next_driver);
      if (m.menu_item("Nobody").clicked) chosen = HotkeyAction::driver(std::nullopt);
    });
    u.hover_text(b, "Make this computer a screen for another: it asks that machine for a screen of its own and shows "
                    "it full screen, the way an external monitor does.");
  });
  flow(ui, items);
}

// Reports the position instead of erasing, because the caller is still walking the list.
void hotkey_remove_button(Ui& ui, std::size_t position, std::optional<std::size_t>& removed) {
  if (widgets::button(ui, "Remove", true, false).clicked) removed = position;
}

namespace sections {

void hotkeys(Ui& ui, SettingsFrame& f) {
  const View& v = *f.view;
  const Config& c = f.config;
  Os os = v.facts.os;
  widgets::hint_text(ui, "Ctrl+Alt+Esc always brings the pointer home. Anything else is yours to choose: a chord here "
                         "works wherever the pointer is, and never reaches the computer it is on.");
  ui.add_space(6);
  for (const BuiltIn& b : kBuiltIn) {
    // Only the chord is compared, so a hotkey that gives it the same action also counts as
    // replacing the built-in one.
    bool replaced = std::any_of(c.hotkeys.begin(), c.hotkeys.end(), [&](const Hotkey& h) { return h.chord == b.chord; });
    ui.horizontal([&](Ui& row) {
      chord_label(row, hotkey::chord_text(b.chord, os), replaced);
      widgets::small_secondary_text(row, hotkey_action_label(b.action, v.engine.known));
      at_right_end(row, [&](Ui& r) {
        Response t = r.label(replaced ? "Replaced below" : "Built in", {.size = 11.5f, .color = e(8)});
        r.hover_text(t, "Bound out of the box, so it works without setting anything up first. Give the same chord an "
                        "action below to take the key back.");
      });
    });
    // A chord the system also keeps is worth the same word whoever bound it; once replaced, its row below says it.
    if (!replaced)
      if (auto why = hotkeys::hotkey_explanations(b.chord, os)) amber_line(ui, *why, true);
  }
  ui.add_space(6);
  std::optional<std::size_t> removed;
  for (std::size_t i = 0; i < c.hotkeys.size(); ++i) {
    const Hotkey& h = c.hotkeys[i];
    ui.horizontal([&](Ui& row) {
      chord_label(row, hotkey::chord_text(h.chord, os), false);
      widgets::small_secondary_text(row, hotkey_action_label(h.action, v.engine.known));
      at_right_end(row, [&](Ui& r) { hotkey_remove_button(r, i, removed); });
    });
    if (auto why = hotkeys::hotkey_explanations(h.chord, os)) amber_line(ui, *why, true);
  }
  if (!c.hotkeys.empty()) ui.add_space(6);
  if (removed) {
    std::size_t at = *removed;
    settings::send_settings_edit(f.core, [&](Config& n) {
      if (at < n.hotkeys.size()) n.hotkeys.erase(n.hotkeys.begin() + std::ptrdiff_t(at));
    });
  }

  // The pending action decides which half runs: without one the picker is drawn and the function
  // ends, and with one the code below waits for the chord.
  if (!f.st.pending_hotkey_action) {
    // The way home pressed for an action: said in the words its row would carry.
    if (f.st.refused_hotkey_chord)
      if (auto why = hotkeys::hotkey_explanations(*f.st.refused_hotkey_chord, os)) amber_line(ui, *why, true);
    std::optional<HotkeyAction> chosen;
    // Only current peers are offered for a new hotkey, while labels look in the wider known map to
    // name computers.
    std::map<std::string, DeviceInfo> peers = v.engine.peers;
    hotkey_action_picker(ui, chosen, peers, "Add a hotkey for\u2026");
    if (chosen && !ui.measuring()) {
      // The notice about a refused chord stays up until another action is picked.
      f.st.refused_hotkey_chord.reset();
      f.st.pending_hotkey_action = *chosen;
      {
        std::lock_guard lock(f.core.recorded_mu);
        // Must come before the request to record: a chord left from an earlier recording would
        // otherwise be taken as the answer and bound to the new action at once.
        f.core.recorded.reset();
      }
      core::send_request(f.core, ipc::req::StartRecording{});
    }
    return;
  }

  std::optional<Chord> recorded;
  if (!ui.measuring()) {
    std::lock_guard lock(f.core.recorded_mu);
    // Taken out under the lock, so one recorded chord is used once. A measuring pass skips this,
    // or it would swallow the chord before the drawing pass could save it.
    recorded = std::exchange(f.core.recorded, std::nullopt);
  }
  if (recorded) {
    core::send_request(f.core, ipc::req::ClearRecorded{});
    f.core.refresh_wanted = true;
    // The early return above guarantees that an action is set here. Emptying it brings the picker
    // back on the next pass.
    HotkeyAction action = *std::exchange(f.st.pending_hotkey_action, std::nullopt);
    // The engine tries the way home before any hotkey, so one on its chord would never act.
    if (hotkeys::is_way_home(*recorded)) f.st.refused_hotkey_chord = *recorded;
    else save_chord(f, *recorded, action);
    return;
  }
  std::string label = hotkey_action_label(*f.st.pending_hotkey_action, v.engine.known);
  ui.horizontal([&](Ui& row) {
    row.label(fmt::format("Press the keys for \"{}\" now\u2026", label), {.size = 11.5f, .color = e(14)});
    if (widgets::button(row, "Cancel", true, false).clicked) {
      f.st.pending_hotkey_action.reset();
      core::cancel_recording(f.core);
    }
  });
}

// Does what Cancel does when the section closes in the middle of recording; otherwise the stored
// action would still be waiting for a chord. With nothing pending it sends nothing.
void hotkeys_closed(SettingsFrame& f) {
  if (!f.st.pending_hotkey_action) return;
  f.st.pending_hotkey_action.reset();
  core::cancel_recording(f.core);
}

}  // namespace sections
}  // namespace sk::ui
