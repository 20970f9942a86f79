// Notifications of files that landed. Alder runs on a desktop whose notification
// service is a stand-in on a bus of the journey's own. The person clicks "Tell me when
// computers come and go" on in Alder's Settings, and another program's window comes in
// front of Alder's. Once Alder's window has been behind for as long as the program
// keeps quiet after it was in front, a file dropped on Alder's card in Birch's window
// lands on Alder, and Alder's desktop gets "1 file from Birch saved to received" under
// "Skerrivale". Clicked off, the same again gives no notice at all. The phone's switch
// beside it is shown as it comes; no phone sends notes here.

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/notification_stand_in.h"
#include "tests/e2e/journeys/text_window.h"
#include "tests/e2e/journeys/xdnd_source.h"

namespace sk::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kSwitch = "Tell me when computers come and go";
const char* const kExplained =
    "A notification when another computer comes online or goes off, and when files sent here have landed, while "
    "this window is not in front. A computer that drops and is back within a minute and a half is not mentioned, "
    "nor is anything that connects as Skerrivale starts.";
const char* const kPhone = "Show your phone's notifications on this computer too";
const char* const kPhoneExplained =
    "As well as the cards in this window, which is where they are either way. What a phone sends at all is decided "
    "on the phone.";
// How long the program keeps quiet after its window was last in front, as it keeps it.
constexpr auto kFrontQuiet = 40s;

std::string listed(const std::vector<NotificationStandIn::Notice>& got, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < got.size(); ++i)
    out += (out.empty() ? "\"" : ", \"") + got[i].summary + ": " + got[i].body + "\"";
  return out.empty() ? "none" : out;
}

// Another program's window over Alder's, with the keyboard focus; then the wait until
// Alder's window has been behind longer than the program's quiet after it was in front.
std::string behind(Journey& j, std::unique_ptr<TextWindow>& over) {
  std::string why;
  over = TextWindow::open(j.args().display_a, "an editor in front", why);
  if (!over) return why;
  std::this_thread::sleep_until(Clock::now() + kFrontQuiet + 3s);
  if (!over->focused()) return "Alder's window came in front again while it was to stay behind";
  return {};
}

// A file dragged from a file manager on Birch's screen onto Alder's card in Birch's
// window, until Alder's window says where it was saved. Why not, or empty.
std::string drop_on_alder(Journey& j, const std::string& name) {
  Person& a = j.a;
  Person& b = j.b;
  const fs::path file = fs::path(j.args().run) / "birch files" / name;
  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    out << "a few words from Birch in " << name << "\n";
    if (!out.flush()) return "cannot write " + file.string();
  }
  auto d = b.drawn();
  auto card = d ? item(a.name, "label", Part::Side)(*d) : std::nullopt;
  if (!card) return "Birch's window shows no card of Alder to drop a file on";
  const auto [sx, sy] = spare_place(*d, b.screen->width(), b.screen->height());
  auto source = DragSource::open(j.args().display_b, sx, sy, 120);
  if (!source) return "the file manager's window did not open on Birch's screen";
  if (auto why = source->drag_files(*b.screen, {file.string()}, int(card->screen.cx()), int(card->screen.cy()));
      !why.empty())
    return "dropping " + name + " on Alder's card in Birch's window: " + why;
  const fs::path received = fs::path(a.dir()) / "received";
  if (!wait_until([&] { return fs::exists(received / name); }, kWait))
    return name + " dropped on Alder's card never landed in " + received.string();
  const std::string saved = "1 file from Birch saved to " + received.string();
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, saved); }, kWait))
    return "Alder's window never said \"" + saved + "\"";
  return {};
}

std::string notifications(Journey& j) {
  Person& a = j.a;
  NotificationStandIn notices;
  if (auto why = notices.start(j); !why.empty()) return why;
  if (auto why = j.start_paired(notices.env() + " SKERRIVALE_TAB=settings"); !why.empty()) return why;

  for (const char* text : {kPhoneExplained, kExplained})
    if (auto why = scroll_to(a, "the words \"" + std::string(text).substr(0, 40) + "...\"",
                             any_item(text, "label", Part::Page));
        !why.empty())
      return why;
  if (switch_shown(a, kPhone) != true) return std::string("\"") + kPhone + "\" is not shown on as the program comes";
  j.say(std::string("Alder's Application section shows \"") + kPhone + "\" on as it comes, with its words, and \"" +
        kSwitch + "\" with its own");

  if (auto why = switch_to(a, kSwitch, "announce_computers", true); !why.empty()) return why;
  std::unique_ptr<TextWindow> over;
  if (auto why = behind(j, over); !why.empty()) return why;
  const std::string body = "1 file from Birch saved to received";
  if (auto why = drop_on_alder(j, "first notes.txt"); !why.empty()) return why;
  std::optional<NotificationStandIn::Notice> got;
  wait_until(
      [&] {
        for (const auto& n : notices.notices())
          if (n.body == body) got = n;
        return got.has_value();
      },
      kWait);
  if (!got) return "a file landed on Alder and its desktop got no \"" + body + "\" (it got " + listed(notices.notices(), 0) + ")";
  if (got->summary != "Skerrivale")
    return "\"" + body + "\" came under the title \"" + got->summary + "\" rather than \"Skerrivale\"";
  j.say(std::string("\"") + kSwitch + "\" clicked on, Alder's window behind another: a file dropped on Alder's card "
        "in Birch's window lands, and Alder's desktop gets \"Skerrivale: " + body + "\"");

  over.reset();
  if (auto why = switch_to(a, kSwitch, "announce_computers", false); !why.empty()) return why;
  if (auto why = behind(j, over); !why.empty()) return why;
  const std::size_t seen = notices.notices().size();
  if (auto why = drop_on_alder(j, "second notes.txt"); !why.empty()) return why;
  // The notice would go out right after the note Alder's window just showed.
  std::this_thread::sleep_for(3s);
  if (auto now = notices.notices(); now.size() != seen)
    return "switched off, a file that landed on Alder gave its desktop " + listed(now, seen);
  j.say(std::string("\"") + kSwitch + "\" clicked off: the next file lands, and Alder's desktop gets no notice");
  return {};
}

const bool registered = add_journey("notifications", notifications);

}  // namespace
}  // namespace sk::e2e
