#include "core/status/sample.h"

#include <string>

namespace sk::ui::testing {

namespace {

ClipState clip_state_at(std::size_t i) {
  switch (i % 5) {
    case 0: return clip_state::offered{};
    case 1: return clip_state::moving{};
    case 2: return clip_state::done{};
    case 3: return clip_state::failed{"it did not arrive"};
    default: return clip_state::skipped{"too large: \"x\"\n"};
  }
}

ForwardState forward_at(std::size_t i) {
  switch (i % 4) {
    case 0: return forward_state::Off{};
    case 1: return forward_state::Waiting{};
    case 2: return forward_state::Listening{{1, 3, 120, 64, "refused"}};
    default: return forward_state::Failed{"Port 80 could not be listened on: in use"};
  }
}

history::Session session_at(std::size_t i) {
  history::Session s;
  s.peer = "peer-" + std::to_string(i % 32);
  s.name = "Desk \"" + std::to_string(i) + "\"\t\xc3\xa9";
  s.os = "Windows";
  s.app = "0.1.13";
  s.started = 1'700'000'000'000 + i * 60'000;
  if (i % 3 != 0) s.ended = s.started + 59'000;
  s.path.first = history::Route::direct;
  s.path.last = i % 2 ? history::Route::relay : history::Route::direct;
  s.path.lan = i % 2 == 0;
  if (i % 2) s.path.relay = "https://relay.example.net";
  s.path.changes = static_cast<std::uint32_t>(i % 3);
  s.path.rtt_ms = history::U32Pair{3, 5};
  s.used.push_back({history::UseKind::pointer_out, 42});
  history::Use watch{history::UseKind::watch_out, 10, "h264", history::U32Pair{1920, 1080}};
  s.used.push_back(watch);
  history::Use files{history::UseKind::files};
  files.out = 2;
  files.failed = i % 2;
  files.bytes_out = 2048;
  s.used.push_back(files);
  if (i % 3 == 1) s.ended_as = history::EndReason::WeClosed;
  if (i % 3 == 2) s.ended_as = history::EndReason::Crashed, s.reason = "stopped";
  return s;
}

}  // namespace

Status full_status(SampleSize size) {
  Status s;
  s.endpoint = {{"192.168.1.20", 24800}};
  s.net_error = "no route";
  s.relay = {{std::nullopt, true}};
  for (std::size_t i = 0; i < size.computers; ++i) {
    std::string id = (i % 2 ? "b" : "A") + std::to_string(i) + "-computer-id-0123456789abcdef";
    s.discovered[id] = {Discovered{id, "Desk " + std::to_string(i), i % 2 ? "[fe80::1%3]:24800" : "10.0.0.5:24800",
                                   4, i % 2 ? "0.1.13" : ""},
                        1'700'000'000'000 + i};
    s.connected[id] = Link{static_cast<std::uint32_t>(i), i % 2 == 0, i % 3 == 0 ? std::optional<bool>(false)
                                                                                  : std::nullopt,
                           i % 4 == 1};
    s.auth_failures[id] = {"Desk", Refusal{"this computer was not let in", i % 2 == 0}, 7};
    s.pair_requests[id] = {Asker{"Laptop", "macOS", i % 2 ? std::optional<std::string>("Desk") : std::nullopt}, 9};
    s.account_versions[id] = "0.1." + std::to_string(i);
    s.secure_input_peers[id] = "Terminal";
    s.desk_peers[id] = static_cast<protocol::DeskKind>(i % 3);
    s.input_asks[id] = InputAsk{11, i % 2 ? std::optional<std::string>("no") : std::nullopt};
    s.extended[id] = i % 2 ? std::optional<std::uint32_t>(1) : std::nullopt;
    s.extend_invites[id] = 12;
    s.ringing[id] = 13;
    s.waking[id] = 14;
    s.asked_to_update[id] = 15;
    s.routing_for[id] = 16;
    s.visits[static_cast<std::uint16_t>(80 + i)][id] = 17;
    s.forwards[static_cast<std::uint16_t>(3389 - i)] = forward_at(i);
    protocol::Paths p;
    p.relay = "https://relay.example.net";
    p.links = {{id, true, 3}, {"other", false, std::nullopt}, {"third", std::nullopt, std::nullopt}};
    p.internet_via = "other";
    p.watched_by = {"x", "y"};
    s.paths[id] = p;
    LinkTest t;
    t.stage = static_cast<LinkTestStage>(i % 5);
    t.started_ms = 18;
    t.direct = true;
    t.via = "relay.example.net";
    t.latency = Latency{1.5, 2.25, 9.0, 0.125, 40};
    t.download = Rate{8.5e6, 1'000'000, 1000};
    t.upload = Rate{0.0, 0, 0};
    t.loss = 0.01;
    s.link_tests[id] = t;
    s.mirroring.emplace_back(id, static_cast<std::uint32_t>(i), video::MirrorPlan{1280, 720, 30, 100});
    s.mirroring_relayed.insert({id, static_cast<std::uint32_t>(i)});
    s.curtain.push_back(id);
    s.removing.insert(id);
    s.notes.push_back(Note{id, "Phone", "k" + std::to_string(i), "Mail", "Title", "Body \\ text", 19, i % 2 == 0,
                           i % 2 ? std::optional<std::string>(std::string(64, 'a')) : std::nullopt});
    s.plugged_phones.push_back({"serial" + std::to_string(i), "Phone"});
  }
  s.capture_running = true;
  s.permissions_ok = true;
  s.capture_error = "denied";
  s.relay_setting = "https://my.relay";
  s.clipboard = "sharing";
  s.clipboard_paused_until = 0;
  for (std::size_t i = 0; i < size.clips; ++i) {
    s.clip_history.push_back(ClipEntry{i, 20 + i, i % 2 ? ClipDirection::in : ClipDirection::out, "peer", "Desk",
                                       "Text", "first line of the text", clip_state_at(i), i % 2 == 0});
  }
  s.sends_in_flight = 2;
  s.unsaved = Unsaved{"C:\\Users\\a\\Downloads", "a file from Desk could not be saved", 21};
  s.routes_dropped = "";
  s.action_error = action_error::distrusted{"the settings were changed by another program"};
  s.screen_capture = capture::PermissionMissing{"Screen Recording", "Allow it in the settings."};
  s.screen_decode = capture::Ready{};
  s.driver_update = DriverOffer{std::nullopt, "1.2.0", true};
  s.driver_install_error = "The display driver could not be installed: its installation ended with code 5.";
  s.lock_screen = lock_screen::on{true};
  s.cable_failed = CableFailure{"Phone", "the cable link failed"};
  s.cables_running = true;
  Watching w;
  w.peer = "peer";
  w.monitor = 1;
  w.plan = video::MirrorPlan{1920, 1080, 60, 80};
  w.dropped = 3;
  w.pointer = Point{10.5, -2.0};
  w.source = SourceTiming{5, std::nullopt, 2500, 30};
  w.decode = Incoming{7, 1920, 1080, "h264"};
  w.extended = true;
  w.blackout_note = "kept the screens on";
  s.watching = w;
  s.driver = "peer";
  s.watch_error = "could not decode";
  s.mirror_asked = "peer";
  s.driver_asked = "peer";
  s.driver_asks = 4;
  s.bluetooth = bluetooth::Unavailable{"no radio"};
  s.secure_input_here = "Password Manager";
  s.desk_note = "a prompt is in front";
  s.last_front_app = "Terminal";
  s.rung_by = "peer";
  s.update_asks = 5;
  s.update_asked_by = "peer";
  s.update = update::state::Found{{"0.2.0", "notes", {"https://example.net/setup.exe", std::string(64, 'f'), 1234}},
                                  "a portable copy",
                                  std::nullopt};
  s.quitting_for_update = false;
  s.routing = Routing{"peer", 1080, "The proxy could not listen on port 1080: in use", {1, 2, 3, 4, std::nullopt},
                      proxy_state::Failed{"denied"}};
  auto log = std::make_shared<history::Log>();
  log->runs = {{1'700'000'000'000, "0.1.12", 1'700'000'100'000, history::RunEnd::quit},
               {1'700'000'200'000, "0.1.13", std::nullopt, std::nullopt}};
  for (std::size_t i = 0; i < size.sessions; ++i) log->sessions.push_back(session_at(i));
  s.connection_history = std::move(log);
  s.report = report::Sending{0, 0};
  s.report_seq = 6;
  s.crashes_waiting = 1;
  s.crashes_sent = "abc";
  s.crashes_sending = true;
  return s;
}

}  // namespace sk::ui::testing
