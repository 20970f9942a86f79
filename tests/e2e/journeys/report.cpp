// A report. In Alder's Settings the person clicks "Send a report…" under Help; the
// report window opens; they type what went wrong, choose Birch under "Which computer
// was it about?" and click "Send". The report service stand-in, in A's namespace and
// named in A's SKERRIVALE_REPORT_URL, holds the whole archive, whose report.txt has the
// words and names Birch; the window shows the id the service gave it, and its "Copy"
// puts that id on A's clipboard.

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <sstream>

#include "core/config/files/test_dir.h"
#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/x_clipboard.h"

namespace sk::e2e {
namespace {

const char* const kWindow = "report";
const char* const kAbout = "Which computer was it about?";

// What the service holds: the number of reports, whether the last came whole, then
// that one's report.txt.
const char* const kReadService = R"(import base64, io, json, sys, urllib.request, zipfile
got = json.load(urllib.request.urlopen(sys.argv[1] + "/_test/reports?bodies=1"))
print(len(got))
print("whole" if got and got[-1]["complete"] else "cut")
if got:
    body = base64.b64decode(got[-1]["body"])
    print(zipfile.ZipFile(io.BytesIO(body)).read("report.txt").decode())
)";

// The id on the line that begins "Sent. Report".
std::optional<std::string> sent_id(const Drawn& d) {
  auto sent = item("Sent. Report", "label", Part::Any)(d);
  if (!sent) return std::nullopt;
  std::optional<DrawnItem> next;
  for (const DrawnItem& it : d.items)
    if (it.kind == "label" && it.rect.x0 >= sent->rect.x1 &&
        std::abs(it.rect.cy() - sent->rect.cy()) < 8 * d.pixels_per_point && (!next || it.rect.x0 < next->rect.x0))
      next = it;
  if (!next) return std::nullopt;
  return next->text;
}

// The entry picked in the report window's menu under "Which computer was it about?", until
// the menu has closed on it. Why not, or empty.
std::string choose_about(Person& a, const std::string& entry) {
  const Find menu = in_row(kAbout, "button", Part::Any);
  const Find pick = item(entry, "menu item", Part::Any);
  if (auto why = press(
          a, "the menu under \"" + std::string(kAbout) + "\"", menu, [&](const Drawn& d) { return shows(d, pick); },
          kWindow);
      !why.empty())
    return why;
  return press(
      a, entry + " in the menu \"" + std::string(kAbout) + "\"", pick,
      [&](const Drawn& d) {
        auto face = menu(d);
        return face && face->text == entry && !shows(d, pick);
      },
      kWindow);
}

std::string report(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  Program& service = j.spawn("report-service", j.args().in_a + " " + j.args().tools + "/sk-report-service");
  auto url = wait_line(service, "http://127.0.0.1:", kWait);
  if (!url) return "the report service stand-in never said where it listens";
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings SKERRIVALE_REPORT_URL=" + *url + "/sendReport"); !why.empty())
    return why;

  const Find open = item("Send a report\u2026", "button", Part::Page);
  if (auto why = scroll_to(a, "\"Send a report…\" under Help", open); !why.empty()) return why;
  const Find words_field = in_row("What went wrong?", "field", Part::Any);
  if (auto why = press(a, "\"Send a report…\"", open,
                       [&](const Drawn&) {
                         auto d = a.drawn(kWindow);
                         return d && shows(*d, words_field);
                       });
      !why.empty())
    return why;
  j.say("\"Send a report…\" opened the report window");

  // Nothing typed yet: Send waits for the words, and says so to a pointer resting on it.
  const Find send = any_item("Send", "button", Part::Any);
  const Find waits = [&](const Drawn& d) {
    auto it = send(d);
    return it && !it->enabled ? it : std::nullopt;
  };
  if (!wait_for(a, waits, kWait, kWindow)) return "before anything is typed, the report window's Send is not disabled";
  if (auto why = rest_on(a, "the disabled \"Send\"", waits, "Say what went wrong first", false, kWindow); !why.empty())
    return why;
  j.say("with nothing typed, Send is disabled, and resting the pointer on it shows \"Say what went wrong first\"");

  const std::string words = "The pointer stuck at the edge towards Birch " + std::to_string(::getpid());
  if (auto why = type_into(a, "the field under \"What went wrong?\"", words_field, words, kWindow); !why.empty())
    return why;
  auto holds_words = [&](const Drawn& d) {
    auto f = words_field(d);
    return f && f->text == words;
  };
  if (!wait_drawn(a, holds_words, kWait, kWindow))
    return "the words typed never showed in the report window's field";

  if (auto why = choose_about(a, b.name); !why.empty()) return why;
  // The list opens over the email field: the click on Birch was the list's alone.
  const Find email_field = in_row("Your email, if you would like an answer", "field", Part::Any);
  auto after = a.drawn(kWindow);
  auto email = after ? email_field(*after) : std::nullopt;
  if (!email) return "the report window shows no field for an email address";
  if (email->selected) return "choosing Birch in the list put the keyboard in the email field under it";
  j.say("Birch chosen under \"Which computer was it about?\", and the email field under the list kept out of it");
  // An address to be answered at, with the spaces a paste brings: the report keeps it trimmed.
  const std::string reply = "alder.owner@example.org";
  if (auto why = type_into(a, "the field \"Your email, if you would like an answer\"", email_field, "  " + reply + " ",
                           kWindow);
      !why.empty())
    return why;

  // A click takes; the report then goes Writing, Sending and Sent.
  const Find can_send = item("Send", "button", Part::Any);
  if (auto why = press(
          a, "\"Send\"", can_send, [&](const Drawn& d) { return !shows(d, can_send) || sent_id(d); }, kWindow);
      !why.empty())
    return why;
  if (!wait_drawn(a, [](const Drawn& d) { return sent_id(d).has_value(); }, kWait, kWindow)) {
    auto d = a.drawn(kWindow);
    if (d && shows_text(*d, "Couldn't send the report.", true))
      return "the report window says it couldn't send the report";
    return "the report window never said the report was sent";
  }
  const std::string id = *sent_id(*a.drawn(kWindow));

  const std::string script = j.args().run + "/read-reports.py";
  sk::testing::write_text(script, kReadService);
  std::string why;
  auto held = run_to_end(j, "read-reports", j.args().in_a + " python3 " + quoted(script) + " " + *url, 30s, why);
  if (!held) return "the report service's list could not be read: " + why;
  std::istringstream lines(*held);
  std::string count, whole;
  std::getline(lines, count);
  std::getline(lines, whole);
  const std::string text(std::istreambuf_iterator<char>(lines), {});
  if (count != "1") return "the report service holds " + count + " reports rather than the one sent";
  if (whole != "whole") return "the report service holds only part of the archive";
  if (text.find(words) == std::string::npos) return "the report's report.txt lacks the words typed";
  if (text.find("About: " + b.name + "\n") == std::string::npos)
    return "the report's report.txt does not say it is about Birch";
  if (text.find("Reply to: " + reply + "\n") == std::string::npos)
    return "the report's report.txt does not give \"Reply to: " + reply + "\", the address typed, trimmed";
  if (id != "R" + count) return "the report window shows the id " + id + " rather than R" + count + ", the service's";
  j.say("the report service holds the whole archive, its report.txt says it is about Birch and \"Reply to: " + reply +
        "\" (typed with spaces around it), and the window shows " + id);

  // "Copy" beside the id puts it on the clipboard, for a person to quote it.
  const Find copy = item("Copy", "button", Part::Any);
  auto shown = a.drawn(kWindow);
  if (!shown || !copy(*shown)) return "the report window shows no \"Copy\" beside the report's id";
  if (auto why = rest_on(a, "\"Copy\" beside the report's id", copy, "Copy the report's id", false, kWindow);
      !why.empty())
    return why;
  std::optional<Pasted> pasted;
  auto on_clipboard = [&](const Drawn&) {
    pasted = paste(j.args().display_a, "UTF8_STRING");
    return pasted && pasted->bytes == id;
  };
  if (auto why = press(a, "\"Copy\" beside the report's id", copy, on_clipboard, kWindow); !why.empty())
    return "after \"Copy\", Alder's clipboard holds " +
           (pasted ? "\"" + pasted->bytes + "\"" : std::string("nothing")) + " rather than " + id;
  j.say("\"Copy\" put " + id + " on Alder's clipboard");
  return {};
}

const bool registered = add_journey("report", report);

// Whether a window of the display's root is mapped under this title.
bool window_shown(const std::string& display, const std::string& title) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  ::Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned n = 0;
  bool found = false;
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes at{};
      if (!XGetWindowAttributes(d, kids[i], &at) || at.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* text = nullptr;
      if (XGetWindowProperty(d, kids[i], name, 0, 64, False, utf8, &type, &format, &count, &after, &text) == Success &&
          text)
        found = std::string(reinterpret_cast<char*>(text)) == title;
      if (text) XFree(text);
    }
    if (kids) XFree(kids);
  }
  XCloseDisplay(d);
  return found;
}

const char* const kTitle = "Send a report";
const char* const kWhatIn = "What you wrote, and which computer it was about.";
const char* const kNeverIn = "Never in it: keys, passwords and sign-in tokens";

// Help's "Send a report…" clicked until the report window shows its field.
std::string open_report(Person& a, const std::string& display) {
  const Find open = item("Send a report\u2026", "button", Part::Page);
  if (auto why = scroll_to(a, "\"Send a report…\" under Help", open); !why.empty()) return why;
  const Find words_field = in_row("What went wrong?", "field", Part::Any);
  return press(a, "\"Send a report…\"", open, [&](const Drawn&) {
    auto d = a.drawn(kWindow);
    return window_shown(display, kTitle) && d && shows(*d, words_field);
  });
}

// The service stand-in's count of reports, or why it could not be read.
std::string reports_held(Journey& j, const std::string& url, std::string& count) {
  const std::string script = j.args().run + "/read-reports.py";
  sk::testing::write_text(script, kReadService);
  std::string why;
  auto held = run_to_end(j, "read-reports", j.args().in_a + " python3 " + quoted(script) + " " + url, 30s, why);
  if (!held) return "the report service's list could not be read: " + why;
  count = held->substr(0, held->find('\n'));
  return {};
}

// The report window's other buttons. "What is in it ▸" opens and closes what the archive
// holds; "Cancel" closes the window with nothing sent or saved, and what was typed goes
// with it; "Save to Downloads" writes the whole archive into the folder for received
// files (the settings folder's received/ here, as SKERRIVALE_CONFIG_DIR places it), says
// so, and sends nothing; "Show in folder" hands that folder to xdg-open; "Close" ends it.
std::string report_saved(Journey& j) {
  Person& a = j.a;
  const std::string opened = j.args().run + "/xdg-open.args";
  if (auto why = stand_in_xdg_open(j.args().run + "/bin-a", opened); !why.empty()) return why;
  Program& service = j.spawn("report-service", j.args().in_a + " " + j.args().tools + "/sk-report-service");
  auto url = wait_line(service, "http://127.0.0.1:", kWait);
  if (!url) return "the report service stand-in never said where it listens";
  if (auto why = j.start_one(a, path_first(j.args().run + "/bin-a") + " SKERRIVALE_TAB=settings SKERRIVALE_REPORT_URL=" +
                                    *url + "/sendReport");
      !why.empty())
    return why;
  const std::string received = a.dir() + "/received";

  if (auto why = open_report(a, j.args().display_a); !why.empty()) return why;
  const Find closed_what = item("What is in it \u25B8", "button", Part::Any);
  const Find open_what = item("What is in it \u25BE", "button", Part::Any);
  auto what_shown = [](const Drawn& d) { return shows_text(d, kWhatIn, true) && shows_text(d, kNeverIn, true); };
  if (!wait_for(a, closed_what, kWait, kWindow)) return "the report window shows no \"What is in it ▸\"";
  if (auto d = a.drawn(kWindow); d && (shows_text(*d, kWhatIn, true) || shows_text(*d, kNeverIn, true)))
    return "before \"What is in it ▸\" is clicked, the report window already says what is in the report";
  if (auto why = press(
          a, "\"What is in it ▸\"", closed_what,
          [&](const Drawn& d) { return shows(d, open_what) && what_shown(d); }, kWindow);
      !why.empty())
    return why;
  j.say("\"What is in it ▸\" opened to \"What you wrote, and which computer it was about. …\" and \"Never in it: "
        "keys, passwords and sign-in tokens…\", its face now \"What is in it ▾\"");
  if (auto why = press(
          a, "\"What is in it ▾\"", open_what,
          [&](const Drawn& d) {
            return shows(d, closed_what) && !shows_text(d, kWhatIn, true) && !shows_text(d, kNeverIn, true);
          },
          kWindow);
      !why.empty())
    return why;
  j.say("clicked again, it closed: both paragraphs gone and the face \"What is in it ▸\" again");

  const Find words_field = in_row("What went wrong?", "field", Part::Any);
  const std::string words = "Cancelled words " + std::to_string(::getpid());
  if (auto why = type_into(a, "the field under \"What went wrong?\"", words_field, words, kWindow); !why.empty())
    return why;
  if (!wait_drawn(a, [&](const Drawn& d) { auto f = words_field(d); return f && f->text == words; }, kWait, kWindow))
    return "the words typed never showed in the report window's field";
  const Find cancel = item("Cancel", "button", Part::Any);
  if (auto why = press(a, "\"Cancel\"", cancel, [&](const Drawn&) { return !window_shown(j.args().display_a, kTitle); },
                       kWindow);
      !why.empty())
    return "the report window stayed open: " + why;
  std::string count, why;
  if (auto w = reports_held(j, *url, count); !w.empty()) return w;
  if (count != "0") return "after \"Cancel\", the report service holds " + count + " reports";
  auto saved = saved_reports(j, received, why);
  if (!saved) return why;
  if (saved->count != 0) return "after \"Cancel\", " + received + " holds a report archive";
  j.say("\"Cancel\" closed the report window; the report service holds nothing and no archive was saved");

  if (auto w = open_report(a, j.args().display_a); !w.empty()) return w;
  // The items file still holds the last frame of the window that closed: wait for a new one.
  if (!wait_drawn(a, [&](const Drawn& d) { auto f = words_field(d); return f && f->text.empty(); }, kWait, kWindow))
    return "opened again after \"Cancel\", the report window still holds the words";
  const std::string kept = "Saved words " + std::to_string(::getpid());
  if (auto w = type_into(a, "the field under \"What went wrong?\"", words_field, kept, kWindow); !w.empty()) return w;
  if (!wait_drawn(a, [&](const Drawn& d) { auto f = words_field(d); return f && f->text == kept; }, kWait, kWindow))
    return "the words typed never showed in the report window's field";
  // Chosen and taken back: the archive is about no computer.
  const std::string none = "None in particular";
  if (auto w = choose_about(a, j.b.name); !w.empty()) return w;
  if (auto w = choose_about(a, none); !w.empty()) return w;
  j.say("Birch chosen under \"" + std::string(kAbout) + "\", then \"" + none + "\" again");
  const Find save = item("Save to Downloads", "button", Part::Any);
  std::string line;
  auto says_saved = [&](const Drawn& d) {
    for (const DrawnItem& it : d.items)
      if (it.kind == "label" && it.text.rfind("Saved as ", 0) == 0) {
        line = it.text;
        return true;
      }
    return false;
  };
  if (auto w = press(a, "\"Save to Downloads\"", save, [&](const Drawn& d) { return !shows(d, save) || says_saved(d); },
                     kWindow);
      !w.empty())
    return w;
  if (!wait_drawn(a, says_saved, kWait, kWindow)) {
    auto d = a.drawn(kWindow);
    if (d && shows_text(*d, "Could not save it: ", true)) return "the report window says it could not save the report";
    return "the report window never said the report was saved";
  }
  saved = saved_reports(j, received, why);
  if (!saved) return why;
  if (saved->count != 1) return received + " holds " + std::to_string(saved->count) + " archives rather than one";
  if (line != "Saved as " + saved->name + " in Downloads.")
    return "the report window says \"" + line + "\" for the archive " + saved->name;
  if (!saved->whole) return "the saved archive " + saved->name + " does not read back whole";
  if (saved->text.find(kept) == std::string::npos) return "the saved archive's report.txt lacks the words typed";
  if (saved->text.find("About: no computer in particular\n") == std::string::npos)
    return "with \"" + none + "\" chosen, the saved archive's report.txt does not say it is about no computer";
  if (auto w = reports_held(j, *url, count); !w.empty()) return w;
  if (count != "0") return "\"Save to Downloads\" sent the report too: the service holds " + count;
  if (std::filesystem::exists(opened)) return "\"Save to Downloads\" opened the folder as well";
  j.say("\"Save to Downloads\" wrote " + saved->name + " whole, with the words and about no computer, into " + received +
        " and sent nothing; the window says \"" + line + "\"");

  const Find show = item("Show in folder", "button", Part::Any);
  if (auto w = press(a, "\"Show in folder\"", show, [&](const Drawn&) { return std::filesystem::exists(opened); },
                     kWindow);
      !w.empty())
    return "xdg-open was never started: " + w;
  if (auto w = opened_alone(opened, received); !w.empty()) return "on \"Show in folder\", " + w;
  j.say("\"Show in folder\" handed xdg-open " + received + " alone");

  const Find close = item("Close", "button", Part::Any);
  if (auto d = a.drawn(kWindow); !d || shows(*d, cancel)) return "once saved, the report window still offers \"Cancel\"";
  if (auto w = press(a, "\"Close\"", close, [&](const Drawn&) { return !window_shown(j.args().display_a, kTitle); },
                     kWindow);
      !w.empty())
    return "the report window stayed open: " + w;
  j.say("\"Close\", in Cancel's place once saved, closed the report window");
  return {};
}

const bool registered_saved = add_journey("report_saved", report_saved);

}  // namespace
}  // namespace sk::e2e
