// The tray menu, on a tray of the journey's own, with Alder paired to Birch. "Send pointer
// to Birch" takes the pointer over: Birch's pointer follows Alder's mouse, the entry reads
// "Birch · pointer here", disabled, and "Bring pointer home" brings it back. Birch's "Send
// the clipboard" puts what was copied on Alder on Birch's clipboard with the pointer at
// home, and its "Send files…" sends the file a file chooser of the journey's own gives.
// Each "Pause the clipboard" pauses it until a time the menu gives, and "Resume the
// clipboard now" ends that. Birch's "Test connection" opens the network map and the
// menu gives the test's result. "Save a report to Downloads" writes the whole archive
// into the folder for received files and hands that folder to xdg-open, and "Quit
// Skerrivale" ends the program.

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <systemd/sd-bus.h>

#include "core/config/files/test_dir.h"
#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"
#include "tests/e2e/journeys/pointer.h"
#include "tests/e2e/journeys/session_bus.h"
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
  // The network map, as the top bar offers the way back and not the map, with Birch's link chosen.
  auto on_map = [&](const Drawn& d) {
    return shows(d, item("Back to the layout", "button", Part::Any)) &&
           !shows(d, item("Network map", "button", Part::Any)) &&
           shows(d, item("Link to " + j.b.name, "label", Part::Page));
  };
  if (!wait_drawn(a, on_map, kWait))
    return "after \"Test connection\", Alder's window does not show the network map with Birch's link chosen";
  auto result = shown(tray, "Last test", false, true);
  if (!result) return "after \"Test connection\", the tray menu never gave the test's result";
  if (result->label.rfind("Last test failed", 0) == 0) return "the tray menu says \"" + result->label + "\"";
  j.say("Birch's \"Test connection\" opened the network map at \"Link to Birch\", and the menu then read \"" + result->label + "\"");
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

// A desktop portal's file chooser on the tray's bus: OpenFile is answered at once, as a
// person choosing one file would, with that file.
class ChooserStandIn {
 public:
  ~ChooserStandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  // `env` is the tray's start variable, which names its bus. Why not, or empty.
  std::string start(const std::string& env, const std::string& file) {
    // As a portal writes it: a space in the path escaped.
    uri_ = "file://";
    for (char ch : file) uri_ += ch == ' ' ? std::string("%20") : std::string(1, ch);
    bus_ = connect_to(env.substr(env.find('=') + 1));
    static const sd_bus_vtable chooser[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", ChooserStandIn::on_open, 0),
        SD_BUS_VTABLE_END,
    };
    if (!bus_ ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
                                 chooser, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0)
      return "the file chooser could not take its name on the journey's bus";
    thread_ = std::thread([this] {
      while (!stop_) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        sd_bus_wait(bus_, 50'000);
      }
    });
    return {};
  }
  // The titles the chooser was opened with.
  std::vector<std::string> titles() {
    std::lock_guard lock(mu_);
    return titles_;
  }

 private:
  // The request's handle is answered first, then its Response names the file.
  static int on_open(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* c = static_cast<ChooserStandIn*>(self);
    const char* parent = nullptr;
    const char* title = nullptr;
    sd_bus_message_read(m, "ss", &parent, &title);
    std::string handle;
    {
      std::lock_guard lock(c->mu_);
      c->titles_.emplace_back(title ? title : "");
      handle = "/org/freedesktop/portal/desktop/request/chooser/" + std::to_string(c->titles_.size());
    }
    int r = sd_bus_reply_method_return(m, "o", handle.c_str());
    if (r < 0) return r;
    const char* uris[] = {c->uri_.c_str(), nullptr};
    sd_bus_message* signal = nullptr;
    r = sd_bus_message_new_signal(c->bus_, &signal, handle.c_str(), "org.freedesktop.portal.Request", "Response");
    if (r >= 0) r = sd_bus_message_append(signal, "u", 0u);
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(signal, "s", "uris");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'v', "as");
    if (r >= 0) r = sd_bus_message_append_strv(signal, const_cast<char**>(uris));
    if (r >= 0) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_send(c->bus_, signal, nullptr);
    sd_bus_message_unref(signal);
    return r < 0 ? r : 1;
  }
  sd_bus* bus_ = nullptr;
  std::string uri_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> titles_;  // guarded by mu_
};

// Birch's "Send files…" opens the desktop's file chooser; the file chosen lands in Birch's
// received folder byte for byte.
std::string send_files(Journey& j, TrayStandIn& tray, ChooserStandIn& chooser, const std::string& file,
                       const std::string& bytes) {
  if (auto why = pick(tray, "Send files\u2026"); !why.empty()) return why;
  const std::string wanted = "Send files to " + j.b.name;
  if (!wait_until([&] { return !chooser.titles().empty(); }, kWait))
    return "after \"Send files…\" in Alder's tray menu, no file chooser was opened";
  if (chooser.titles().front() != wanted)
    return "the file chooser opened as \"" + chooser.titles().front() + "\" rather than \"" + wanted + "\"";
  const std::string landed = j.b.dir() + "/received/" + std::filesystem::path(file).filename().string();
  std::string got;
  if (!wait_until([&] { return (got = sk::testing::read_text(landed)) == bytes; }, kWait))
    return "the file chosen never landed whole at " + landed + " (" + std::to_string(got.size()) + " of " +
           std::to_string(bytes.size()) + " bytes there)";
  j.say("Birch's \"Send files…\" opened the file chooser as \"" + wanted + "\", and the file chosen landed whole in " +
        j.b.dir() + "/received");
  return {};
}

std::string tray_menu(Journey& j) {
  const std::string opened = j.args().run + "/xdg-open.args";
  if (auto why = stand_in_xdg_open(j.args().run + "/bin-a", opened); !why.empty()) return why;
  TrayStandIn tray;
  if (auto why = tray.start(j); !why.empty()) return why;
  const std::string file = j.args().run + "/from the tray.bin";
  std::string bytes;
  for (std::uint32_t i = 0; i < 300000; ++i) bytes.push_back(char((i * 7919u) >> 3));
  sk::testing::write_text(file, bytes);
  ChooserStandIn chooser;
  if (auto why = chooser.start(tray.env(), file); !why.empty()) return why;
  if (auto why = j.start_paired(tray.env() + " " + path_first(j.args().run + "/bin-a")); !why.empty()) return why;
  if (!wait_until([&] { return !tray.registered().empty(); }, kWait)) return "Alder's tray icon never came to the tray";
  if (!wait_edge_towards(j.a, j.b)) return "the settings do not place Birch beside Alder";
  std::string labels;
  for (const auto& e : tray.menu()) labels += (labels.empty() ? "\"" : ", \"") + e.label + "\"";
  j.say("Alder's tray menu shows " + labels);
  if (auto why = send_clipboard(j, tray); !why.empty()) return why;
  if (auto why = send_files(j, tray, chooser, file, bytes); !why.empty()) return why;
  if (auto why = pointer_entries(j, tray); !why.empty()) return why;
  if (auto why = clipboard_pauses(j, tray); !why.empty()) return why;
  if (auto why = test_entry(j, tray); !why.empty()) return why;
  if (auto why = report_entry(j, tray, opened); !why.empty()) return why;
  return quit_entry(j, tray);
}

const bool registered = add_journey("tray_menu", tray_menu);

}  // namespace
}  // namespace sk::e2e
