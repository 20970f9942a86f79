#pragma once
// The Settings page: two titled cards and the collapsible sections under them,
// drawn anew each frame from the latest View. A changed setting leaves as one
// SetConfig holding the settings before and after; other actions as their own
// requests. What lasts between frames lives in `SettingsState`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/handle.h"
#include "app/ui/ui.h"
#include "app/pages/view_texts.h"  // labs_visible, shared with the computer cards
#include "core/history/rows.h"
#include "core/view/view.h"

namespace sk {
class Platform;
}

namespace sk::ui {
class SystemOpener;
}

namespace sk::autostart {

// The login list: whether this program starts when the person signs in.
class LoginList {
 public:
  virtual ~LoginList() = default;
  virtual Result<void> set_autostart(bool on) = 0;
};

// Records what it was asked; answers with `fail` when set.
struct FakeLoginList : LoginList {
  std::vector<bool> calls;
  std::optional<std::string> fail;
  Result<void> set_autostart(bool on) override;
};

}  // namespace sk::autostart

namespace sk::ui {

// The computer's name while the person types it.
struct NameEdit {
  std::string text;
  std::string base;
  std::optional<double> last_edit;  // seconds, the frame clock
  bool focused = false;
  bool started = false;  // taken from the View once
};

// The port-forward editor's fields.
struct ForwardEditor {
  std::string listen_text;
  std::string host_text = "localhost";
  std::string port_text;
  std::optional<std::string> chosen_peer;
  std::optional<std::string> problem;
  std::string open_port_text;
  std::optional<std::string> open_port_problem;
};

// What a collapsible section remembers for the life of the window.
struct SectionMemory {
  bool open = true;
  std::optional<float> body_height;  // when last fully open
  std::optional<float> card_content;  // the card body's height in the last frame drawn
};

// What the page keeps between frames.
struct SettingsState {
  NameEdit name;
  bool scroll_to_update = false;
  bool scroll_to_clipboard_history = false;
  ForwardEditor forward;
  struct FieldEdit {
    std::string text;
    std::string taken;  // the value last taken from the settings
  };
  std::map<std::string, FieldEdit> commands;  // the command fields, by label
  std::map<std::string, bool> command_focus;
  std::optional<HotkeyAction> pending_hotkey_action;
  std::optional<Chord> refused_hotkey_chord;  // the way home, pressed for an action: not added
  bool show_all_clips = false;
  std::optional<std::string> login_setting_error;
  std::optional<std::string> config_folder_error;  // the last "Open config folder" that could not
  std::optional<std::string> elevation_note;
  std::optional<std::string> update_asker;
  // The last update ask of another computer, held up to a minute for an offer.
  struct UpdateAsk {
    bool seen = false;  // the count of the first View taken
    std::uint64_t count = 0;
    std::optional<std::string> name;
    double at = 0;
  } update_ask;
  std::map<std::string, SectionMemory> sections;  // by title
  bool open_report = false;       // "Send a report…" asked for the report window
  bool show_setup_again = false;  // "Show the setup again" asked
  bool open_connections = false;  // "Show connection history" asked
  bool quit_requested = false;
  bool back_to_settings = false;  // the connections page asked to go back
  struct HistoryCache {
    std::shared_ptr<const history::Log> log;
    std::uint64_t minute = 0;
    std::shared_ptr<const std::vector<history::HistoryLine>> rows;
  } history;
};

// What the page reaches outside the View; each may be absent.
struct SettingsServices {
  SystemOpener* opener = nullptr;
  Platform* platform = nullptr;  // present only with the core in this process
  autostart::LoginList* login = nullptr;
  std::string log_folder;
  std::string config_folder;
  bool detailed_log_this_run = false;
  std::vector<std::string> relaunch_arguments;  // this program started again, replacing this run
};

// One frame's inputs for the sections.
struct SettingsFrame {
  core::CoreHandle& core;
  std::shared_ptr<const View> view;  // the snapshot the frame began with
  const Config& config;              // the working copy
  SettingsState& st;
  SettingsServices& services;
  std::uint64_t now_ms = 0;
  double now_s = 0;
};

// The page inside the scroll area: a column at most 660 points wide, centred.
void settings_page(Ui& ui, core::CoreHandle& core, SettingsState& st, SettingsServices& services,
                   std::uint64_t now_ms);
void settings_window(Ui& ui, SettingsFrame& f);
// The connections page: every connection kept, newest first, and Clear.
void connections_page(Ui& ui, core::CoreHandle& core, SettingsState& st, std::uint64_t now_ms);

// The titled-card frame every section body is drawn in.
// `remembered` keeps the body's height between frames, so that it is laid out once.
void settings_card(Ui& ui, const std::function<void(Ui&)>& body, std::optional<float>* remembered = nullptr);

// A section header row's items, in the row given: 2 points, the title as a
// caption in capitals, 2 points, and a 10 x 10 square that senses hovering only,
// whose rectangle goes to `arrow` for the caller to draw the arrow in.
void settings_section_header(Ui& ui, std::string_view title, Rect& arrow);
// 4 points, then the section card around the body (`remembered` as for settings_card).
void settings_section_card(Ui& ui, const std::function<void(Ui&)>& body, std::optional<float>* remembered = nullptr);

// A collapsible section; the body runs only while it shows. Returns whether it
// is open after this frame.
bool collapsible_section(Ui& ui, SettingsState& st, std::string_view title, const std::function<void(Ui&)>& body);

// The name's commit: sends the trimmed name when it is a new, non-empty one.
void commit_name_edit(NameEdit& edit, core::CoreHandle& core);
// Each frame of the window, whatever page shows: commits a name typed half a
// second ago.
void settings_tick(SettingsState& st, core::CoreHandle& core, double now_s);
// Every text edit left pending, the name among them, goes out now.
void commit_settings_edits(SettingsState& st, core::CoreHandle& core);
// A frame in which the Settings page does not show: a chord recording stops and
// pending edits go out.
void settings_hidden(SettingsState& st, core::CoreHandle& core);
// Follows the other computers' update asks; true when the window is to show the
// Update section now (the asker and the scroll request are set).
bool follow_update_asks(SettingsState& st, const View& v, double now_s);

namespace settings {

// The change mechanism: base is the handle's current settings, config the same
// with the edit; the window shows config at once and SetConfig goes to the core.
void send_settings_edit(core::CoreHandle& core, const std::function<void(Config&)>& edit);

// The numeric settings edited with sliders.
enum class SliderSetting : std::uint8_t {
  ScrollScaleY,
  ScrollScaleX,
  PointerSpeed,
  EdgeResistance,
  SwitchDelay,
  DoubleTap,
  CornerSize,
  DimInactive,
  MaxClipboard,
};
struct SliderSpec {
  double lo = 0, hi = 1;
  double step = 0;  // 0: none
  bool log = false;
  const char* unit = "";
};
const SliderSpec& slider_spec(SliderSetting s);
// The number a setting shows as, and the setting a number stands for.
double slider_number(SliderSetting s, const Config& c);
void slider_store(SliderSetting s, double number, Config& c);
// Clamped into the range and onto the nearest step (halves away from zero).
double slider_correct(SliderSetting s, double number);
// One press of Left (-1) or Right (+1): a step, or on a slider without one a
// hundredth of the track, settled on the shortest decimal there.
double slider_key_step(SliderSetting s, double number, int direction);
// "1.5×", "300 px", "25 %".
std::string slider_value_text(SliderSetting s, double number);

void slider_label(Ui& ui, std::string_view text);
// One slider row; sends an edit at the end of a drag of the track or of the
// value field, or when the number changed without one (keys, typed, or
// corrected from a stored value).
void slider_row(Ui& ui, std::string_view label, SliderSetting s, const Config& config, core::CoreHandle& core);

}  // namespace settings

}  // namespace sk::ui
