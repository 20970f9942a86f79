#pragma once
// The main window's frame, drawn anew from each View: the top bar (status
// pills and navigation), the side panel (banners and computers) and the central
// page. What the person asks for comes back as wishes; the window object turns
// them into requests.

#include <cstdint>
#include <map>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/computers/card_actions.h"
#include "app/pages/computers/computers.h"
#include "app/pages/maps/layout_map.h"
#include "app/pages/maps/network_map.h"
#include "app/pages/frame/notice_strip.h"
#include "app/pages/frame/notices.h"
#include "app/pages/setup/setup_pages.h"
#include "app/ui/ui.h"
#include "app/pages/setup/welcome.h"
#include "core/view/view.h"

namespace sk::ui {

enum class Page : std::uint8_t { LayoutMap = 0, Settings = 1, WatchedScreen = 2, NetworkMap = 3, Connections = 4 };
// SKERRIVALE_TAB: "input"/"settings", "map", "connections"; anything else the layout.
Page page_from_env(const char* value);
// SKERRIVALE_SCROLL: how far down the Settings page is held, when it is a finite
// number; else none, and the person scrolls it.
std::optional<float> scroll_from_env(const char* value);

// Why the window cannot show its core.
struct LinkProblem {
  enum class Kind : std::uint8_t { None, Stopped, OtherVersion, OtherBuild, Older } kind = Kind::None;
  std::string theirs;  // the core's version, for OtherVersion
};
std::string version_mismatch_text(const LinkProblem& p);

// What the frame keeps between frames.
struct MainState {
  Page page = Page::LayoutMap;
  std::optional<Welcome> welcome;
  std::optional<std::string> watched;
  std::int32_t watched_monitor = 0;  // -1: a new screen asked for
  bool watch_window = false;
  bool fullscreen = false;  // the watched-screen page fills the screen: no side panel
  bool bare = false;        // ... and stands in as a monitor: no top bar either
  bool scroll_to_clipboard = false;
  std::optional<float> settings_scroll;  // the Settings page held this far down, in points
  LinkProblem link;
  std::optional<std::string> forget_target;  // the card whose forget confirmation is open
  std::optional<std::string> chosen;         // the chosen card on the computers list
  std::vector<computers::CardRect> card_rects;  // this frame's, for files dropped on a card
  std::map<std::string, std::string> send_files_errors;  // by computer: why no files could be chosen
  std::optional<Rect> side_visible;             // the side panel's scrolled part
  float side_width = 300;                       // points; its right edge drags it within 228 ... 400
  std::optional<std::pair<float, float>> side_drag;  // pointer x and width when the drag began
  // The Settings page, drawn by the owner of the core link; none: a placeholder.
  std::function<void(Ui&)> settings_page;
  computers::NotesState notes;
  computers::NoteIcons::Fetch note_icon_bytes;  // none: icons are not drawn
  editor::LayoutMapState layout_map;
  map::NetworkMapState network_map;
  std::set<std::string> declined_cables;  // plugged phones whose cable offer got "Not now"
  std::optional<Point> pointer;  // this computer's pointer, read by the window each frame
  std::function<void(Ui&)> connections_page;
  // The watched-screen page, drawn by the owner of the core link; none: its notice.
  std::function<void(Ui&)> watched_page;
};

// What the person asked for in one frame.
struct Wishes {
  std::optional<bool> enabled;       // the sharing switch moved
  bool welcome_done = false;         // the first-start pages finished
  std::optional<std::string> show_unsaved;  // the folder of unsaved files, then DismissUnsaved
  bool clear_history = false;
  notices::AnswerSlot answer;        // at most one pairing answer a frame
  notices::NudgeSlots nudge;         // sent after the computers page
  CardEffects cards;                 // what the computer cards asked for, applied once
  std::vector<ipc::Request> notes;   // replies and dismissals of phone notes
  editor::LayoutMapActions map;      // its requests go out as soon as the frame is drawn
  notices::StripSlots strip;         // the notices' buttons
  SetupSlots setup;                  // the first-start pages' buttons
  bool watch_again = false;          // "Try again" on the watched-screen page
};

std::vector<std::pair<std::string, Color>> status_pills(const View& v, std::uint64_t now_ms);
void status_strip(Ui& ui, MainState& st, const View& v, Wishes& out, std::uint64_t now_ms);
void draw_navigation(Ui& ui, MainState& st, const View& v, Wishes& out);
void side_panel(Ui& ui, MainState& st, const View& v, Wishes& out);
void first_start_pages(Ui& ui, Welcome& w, const View& v, const WelcomeFacts& facts, SetupSlots& slots,
                       bool& done);
void central_panel(Ui& ui, MainState& st, const View& v, Wishes& out);
// A fresh first-start state, as SKERRIVALE_WELCOME asks, on the layout page.
void show_setup_again(MainState& st, const View& v);

// The whole window: panels with their margins and fills.
void draw_main(Ui& ui, MainState& st, const View& v, Wishes& out, std::uint64_t now_ms);

}  // namespace sk::ui
