// The tray menu, on a tray of the journey's own, with Alder paired to Birch. "Send pointer
// to Birch" takes the pointer over: Birch's pointer follows Alder's mouse, the entry reads
// "Birch · pointer here", disabled, and "Bring pointer home" brings it back. Birch's "Send
// the clipboard" puts what was copied on Alder on Birch's clipboard with the pointer at
// home. Each "Pause the clipboard" pauses it until a time the menu gives, and "Resume the
// clipboard now" ends that. Birch's "Test connection" opens the network map and the
// menu gives the test's result. "Save a report to Downloads" writes the whole archive
// into the folder for received files and hands that folder to xdg-open, and "Quit
// Skerrivale" ends the program.

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <utility>

#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"
#include "tests/e2e/journeys/pointer.h"
#include "tests/e2e/journeys/tray_stand_in.h"
#include "tests/e2e/journeys/x_clipboard.h"

namespace sk::e2e {
namespace {

// The menu's entry with this text (or beginning so, when `prefix`) once the menu shows
// it in this enabled state.
std::optional<TrayStandIn::Entry> shown(TrayStandIn& tray, const std::string& label, bool enabled = true,
                                        bool prefix = false) {
  std::optional<TrayStandIn::Entry> found;
  wait_until(
      [&] {
        for (const auto& e : tray.menu())
          if ((prefix ? e.label.rfind(label, 0) == 0 : e.label == label) && e.enabled == enabled) found = e;
        return found.has_value();
      },
      kWait);
  return found;
}

bool offers(TrayStandIn& tray, const std::string& label) {
  for (const auto& e : tray.menu())
    if (e.label == label) return true;
  return false;
}

std::string pick(TrayStandIn& tray, const std::string& label) {
  auto entry = shown(tray, label);
  if (!entry) return "Alder's tray menu does not offer \"" + label + "\"";
  return tray.pick(*entry);
}

std::string pointer_entries(Journey& j, TrayStandIn& tray) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string go = "Send pointer to " + b.name, here = b.name + " \u00B7 pointer here";
  if (auto why = pick(tray, go); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, pointer_on(b)); }, kWait))
    return "after \"" + go + "\", Alder's window does not say \"" + pointer_on(b) + "\"";
  if (auto why = follows_on_b(*a.screen, *b.screen); !why.empty()) return "after \"" + go + "\", " + why;
  if (!shown(tray, here, false)) return "with the pointer on Birch, the tray menu shows no disabled \"" + here + "\"";
  if (offers(tray, go)) return "with the pointer on Birch, the tray menu still offers \"" + go + "\"";
  j.say("\"" + go + "\" took the pointer to Birch; the menu reads \"" + here + "\", disabled");

  if (auto why = pick(tray, "Bring pointer home"); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows_text(d, pointer_on(b)); }, kWait))
    return "after \"Bring pointer home\", Alder's window still says \"" + pointer_on(b) + "\"";
  if (auto why = stays_on_a(*a.screen, *b.screen); !why.empty()) return "after \"Bring pointer home\", " + why;
  if (!shown(tray, go)) return "with the pointer home, the tray menu does not offer \"" + go + "\" again";
  if (offers(tray, "Bring pointer home")) return "with the pointer home, the tray menu still offers \"Bring pointer home\"";
  j.say("\"Bring pointer home\" brought it back to Alder, and the menu offers \"" + go + "\" again");
  return {};
}

// With the pointer at home nothing copied goes by itself: Birch's "Send the clipboard" sends it.
std::string send_clipboard(Journey& j, TrayStandIn& tray) {
  auto copier = Copier::open(j.args().display_a);
  if (!copier) return "cannot open Alder's display to copy on it";
  const std::string text = "sent from the tray " + std::to_string(::getpid());
  if (auto why = copier->copy({{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}}); !why.empty()) return why;
  if (auto early = paste(j.args().display_b, "UTF8_STRING"); early && early->bytes == text)
    return "the text copied on Alder pasted on Birch before anything sent it";
  if (auto why = pick(tray, "Send the clipboard"); !why.empty()) return why;
  std::optional<Pasted> got;
  if (!wait_until([&] { return (got = paste(j.args().display_b, "UTF8_STRING")) && got->bytes == text; }, kWait))
    return "after \"Send the clipboard\" in Alder's tray menu, pasting on Birch gives " +
           (got ? "\"" + got->bytes + "\"" : std::string("no text")) + " rather than \"" + text + "\"";
  j.say("Birch's \"Send the clipboard\", with the pointer at home, put \"" + text + "\" copied on Alder on Birch's "
        "clipboard");
  return {};
}

std::string clipboard_pauses(Journey& j, TrayStandIn& tray) {
  const std::string resume = "Resume the clipboard now";
  for (const auto& [pause, minutes] : {std::pair{"Pause the clipboard for 15 minutes", 15},
                                       std::pair{"Pause the clipboard for an hour", 60}}) {
    const std::string p = pause;
    const std::time_t picked = std::time(nullptr);
    if (auto why = pick(tray, p); !why.empty()) return why;
    auto until = shown(tray, "Clipboard paused until ", false, true);
    if (!until) return "after \"" + p + "\", the tray menu does not say until when the clipboard is paused";
    // The end as the clock here reads it, the pick's minute or the next.
    bool ends_then = false;
    for (std::time_t t : {picked + minutes * 60, picked + minutes * 60 + 60}) {
      std::tm at{};
      localtime_r(&t, &at);
      char hm[8];
      std::strftime(hm, sizeof hm, "%H:%M", &at);
      ends_then = ends_then || until->label.ends_with(hm);
    }
    if (!ends_then)
      return "after \"" + p + "\" the tray menu reads \"" + until->label + "\", not " + std::to_string(minutes) +
             " minutes on";
    if (!shown(tray, resume)) return "after \"" + p + "\", the tray menu does not offer \"" + resume + "\"";
    if (offers(tray, p)) return "while paused, the tray menu still offers \"" + p + "\"";
    if (auto why = pick(tray, resume); !why.empty()) return why;
    if (!shown(tray, "Pause the clipboard for 15 minutes") || !shown(tray, "Pause the clipboard for an hour"))
      return "after \"" + resume + "\", the tray menu does not offer the pauses again";
    j.say("\"" + p + "\" paused it: the menu read \"" + until->label + "\"; \"" + resume +
          "\" then offered both pauses again");
  }
  return {};
}

std::string test_entry(Journey& j, TrayStandIn& tray) {
  Person& a = j.a;
  if (auto why = pick(tray, "Test connection"); !why.empty()) return why;
  // The map's own way back to the layout shows the page is the network map.
  if (!wait_for(a, item("Layout", "button", Part::Any), kWait))
    return "after \"Test connection\", Alder's window does not show the network map";
  auto result = shown(tray, "Last test", false, true);
  if (!result) return "after \"Test connection\", the tray menu never gave the test's result";
  if (result->label.rfind("Last test failed", 0) == 0) return "the tray menu says \"" + result->label + "\"";
  j.say("Birch's \"Test connection\" opened the network map, and the menu then read \"" + result->label + "\"");
  return {};
}

std::string report_entry(Journey& j, TrayStandIn& tray, const std::string& opened) {
  const std::string received = j.a.dir() + "/received";
  if (auto why = pick(tray, "Save a report to Downloads"); !why.empty()) return why;
  if (!wait_until([&] { return std::filesystem::exists(opened); }, kWait))
    return "after \"Save a report to Downloads\", xdg-open was never started";
  if (auto why = opened_alone(opened, received); !why.empty()) return "on \"Save a report to Downloads\", " + why;
  std::string why;
  auto saved = saved_reports(j, received, why);
  if (!saved) return why;
  if (saved->count != 1) return received + " holds " + std::to_string(saved->count) + " archives rather than one";
  if (!saved->whole) return "the archive " + saved->name + " does not read back whole";
  if (saved->text.find("Saved from the tray menu.") == std::string::npos)
    return "the archive's report.txt lacks \"Saved from the tray menu.\"";
  j.say("\"Save a report to Downloads\" wrote " + saved->name + " whole into " + received +
        ", its report.txt saying \"Saved from the tray menu.\", and handed xdg-open that folder");
  return {};
}

std::string quit_entry(Journey& j, TrayStandIn& tray) {
  if (auto why = pick(tray, "Quit Skerrivale"); !why.empty()) return why;
  if (auto why = quit_by(j, "\"Quit Skerrivale\" in the tray menu"); !why.empty()) return why;
  j.say("\"Quit Skerrivale\" ended Alder's program with 0, and Birch no longer lists Alder under Connected");
  return {};
}

std::string tray_menu(Journey& j) {
  const std::string opened = j.args().run + "/xdg-open.args";
  if (auto why = stand_in_xdg_open(j.args().run + "/bin-a", opened); !why.empty()) return why;
  TrayStandIn tray;
  if (auto why = tray.start(j); !why.empty()) return why;
  if (auto why = j.start_paired(tray.env() + " " + path_first(j.args().run + "/bin-a")); !why.empty()) return why;
  if (!wait_until([&] { return !tray.registered().empty(); }, kWait)) return "Alder's tray icon never came to the tray";
  if (!wait_edge_towards(j.a, j.b)) return "the settings do not place Birch beside Alder";
  std::string labels;
  for (const auto& e : tray.menu()) labels += (labels.empty() ? "\"" : ", \"") + e.label + "\"";
  j.say("Alder's tray menu shows " + labels);
  if (auto why = send_clipboard(j, tray); !why.empty()) return why;
  if (auto why = pointer_entries(j, tray); !why.empty()) return why;
  if (auto why = clipboard_pauses(j, tray); !why.empty()) return why;
  if (auto why = test_entry(j, tray); !why.empty()) return why;
  if (auto why = report_entry(j, tray, opened); !why.empty()) return why;
  return quit_entry(j, tray);
}

const bool registered = add_journey("tray_menu", tray_menu);

}  // namespace
}  // namespace sk::e2e
