#pragma once
// The engine's operations. Each takes the state by exclusive reference under
// the runtime's state lock, changes it and returns (or appends to) an ordered
// list of events. None of them performs input or output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/layout.h"
#include "core/engine/state.h"

namespace sk::engine {

// The answer to the hooks: 0 pass, 1 swallow, 2 swallow after the menu-mask key.
using SwallowAnswer = InputAnswer;

struct EngineStep {
  SwallowAnswer answer = SwallowAnswer::Pass;
  Events events;
};

// One local event in the engine's own terms.
struct LocalInput {
  enum class Kind : std::uint8_t { Motion = 0, Button = 1, Wheel = 2, Key = 3 };
  Kind kind = Kind::Motion;
  std::uint8_t code = 0;
  bool down = false;
  double x = 0, y = 0, dx = 0, dy = 0;
  float wheel_x = 0, wheel_y = 0;
  std::optional<std::string> text;
};

LocalInput local_input_of(const CapturedInput& input);

// Construction and the moves of the pointer between computers.
EngineState new_engine(EngineSettings settings, DeviceInfo local, Layout layout,
                       std::map<std::string, DeviceInfo> known, const Clock& wall = system_clock());
Events go_to_computer(EngineState& s, const std::string& id, std::optional<Point> at);
void bring_pointer_home(EngineState& s, Events& ev);
void arrive_home(EngineState& s, double x, double y, std::uint8_t how, Events& ev);
void leave_peer(EngineState& s, const std::string& id, Events& ev);
void announce_pointer_holder(EngineState& s, const std::string& id, Events& ev);
void record_transition(EngineState& s, InputTransition record);
void reset_push(EngineState& s, Events& ev);
RawOffset own_offset(const EngineState& s);
void end_approach(EngineState& s);

// The local input step and the dispatcher. on_input never throws.
EngineStep on_input(EngineState& s, const CapturedInput& input);
EngineStep input_step(EngineState& s, const LocalInput& input, std::uint64_t now_ms);
EngineStep engine_step(EngineState& s, const LocalInput& input, std::uint64_t now_ms);
CodeSet modifier_kinds(const EngineState& s);
Chord chord_of(const CodeSet& kinds, std::uint8_t code);
std::optional<Hotkey> find_hotkey(const std::vector<Hotkey>& hotkeys, const CodeSet& kinds, std::uint8_t code);
const Monitor* box_at(const std::vector<Monitor>& monitors, double x, double y);

// Settings and letting go.
Events apply_settings(EngineState& s, EngineSettings settings);
Events let_go_of_everything(EngineState& s);

// Edges.
bool local_edge_step(EngineState& s, Point p, Point a, Point c, std::uint64_t now, Events& ev);
void remote_edge_step(EngineState& s, Point o, Point n, std::uint64_t now, Events& ev);
void end_approach_if_left(EngineState& s, const RawRect& screen, Point p, std::uint64_t now);
std::uint8_t overshoot_side(const RawRect& r, Point p);
double overshoot_distance(const RawRect& r, Point p);
Point clamp_to_edge(const RawRect& r, Point p, std::uint8_t side);
std::uint8_t side_across(const RawRect& r, Point p, std::uint8_t side);
EdgeApproach& approach_at(EngineState& s, std::uint8_t side, std::uint64_t now);

// Placed screens and lookups.
struct ShownMonitor {
  std::string owner;
  std::string shows;
  RawRect placed;
  std::uint32_t screen = 0;
};
struct PointLookup {
  enum class Kind : std::uint8_t { Nothing, ThisComputer, Computer };
  Kind kind = Kind::Nothing;
  std::string id;
  Point at;
};
layout::PlacedComputer placed_screens_of(const EngineState& s, const DeviceInfo& d, RawOffset offset);
std::vector<ShownMonitor> shown_monitors(const EngineState& s);
std::vector<layout::PlacedComputer> placed_peers(const EngineState& s);
PointLookup what_lies_at(const EngineState& s, Point p, const std::string* left_out, std::uint8_t side);
std::optional<std::pair<std::string, Point>> peer_at(const EngineState& s, Point p, std::uint8_t side);
std::optional<std::string> sleeping_computer_at(const EngineState& s, Point p, std::uint8_t side);
// A layout point in that computer's own coordinates, kept on its monitors.
Point map_into(const layout::PlacedComputer& c, Point p);

// The screen map.
std::optional<layout::PlacedComputer> placed_boxes(const EngineState& s, const std::string& id);
std::vector<layout::PlacedComputer> placed_computers(const EngineState& s);
// The same computers with their offsets only, without working out their screens.
std::vector<std::pair<const DeviceInfo*, RawOffset>> placed_devices(const EngineState& s);
Events apply_positions(EngineState& s, std::map<std::string, RawOffset> positions);
Events move_computer(EngineState& s, const std::string& id, std::int32_t x, std::int32_t y);
Events merge_positions(EngineState& s, const Layout& incoming);
void place_screens(EngineState& s, const DeviceInfo& d);
bool in_dead_corner(const EngineState& s, Point p);
// Whether any monitor of this computer or of a connected one shows another screen.
bool any_shown_screen(const EngineState& s);

// Peers.
Events set_peer_device(EngineState& s, DeviceInfo d);
Events peer_gone(EngineState& s, const std::string& id);
Events forget_peer(EngineState& s, const std::string& id);
Events replace_peer_id(EngineState& s, const std::string& old_id, const std::string& new_id);
Events set_local_screens(EngineState& s, std::vector<Monitor> monitors);
std::optional<Point> shifted_pointer(const EngineState& s, const std::string& id, std::int32_t dx, std::int32_t dy);
void reclamp_pointer(EngineState& s, const std::string& id, Events& ev);
keys::KeyContext key_context(const EngineState& s, const std::string& id);
std::pair<float, float> peer_wheel(const EngineState& s, const std::string& id, float dx, float dy);

// Messages from peers. Never throws.
Events on_peer_message(EngineState& s, const std::string& from, protocol::Message message);

// Entering another computer.
void enter_peer(EngineState& s, const std::string& id, Point p, bool from_home, std::uint8_t how, Events& ev);
void set_pointer_in_picture(EngineState& s, std::optional<std::string> id, bool live);

// Key translation toward the driven computer.
SwallowAnswer send_key_to_driven(EngineState& s, const std::string& id, std::uint8_t code, bool down,
                                 const std::optional<std::string>& text, Events& ev);

// Hotkey actions.
void run_hotkey_action(EngineState& s, const HotkeyAction& action, Events& ev);
Events set_locked(EngineState& s, bool locked);
void recentre_after_unlock(EngineState& s, Events& ev);

// Offers at a free edge and the wake push.
void offer_at_edge(EngineState& s, Point start, Point target, std::uint64_t now, Events& ev);
void push_to_wake(EngineState& s, const std::string& id, Point start, Point target, std::uint64_t now, Events& ev);

// This computer's record.
Events set_local_name(EngineState& s, std::string name);
Events set_local_wake(EngineState& s, std::vector<Wake> wake);
Events set_local_battery(EngineState& s, std::optional<std::uint8_t> level, bool charging);
Events set_local_keyboard_languages(EngineState& s, std::vector<std::string> languages);
Events set_local_mirroring(EngineState& s, bool on);
Events set_local_mirrors_relayed(EngineState& s, bool on);
Events set_local_extending(EngineState& s, bool on);
Events set_local_privacy(EngineState& s, bool on);
Events set_local_shares_internet(EngineState& s, bool on);
Events set_local_clipboard_off(EngineState& s, bool on);
Events set_local_takes_screen(EngineState& s, bool on);
Events set_pending_asks(EngineState& s, std::vector<PendingAsk> asks);
void take_nudge(EngineState& s, Events& ev);
Events confirm_nudge(EngineState& s, const std::string& id);
Events send_ctrl_alt_del(EngineState& s, const std::string& id);

// The input-state report.
std::vector<std::string> describe_input_state(const EngineState& s, std::uint64_t now_ms);
std::string computer_label(const EngineState& s, const std::string& id);
std::string held_keys_text(const CodeSet& keys);

}  // namespace sk::engine
