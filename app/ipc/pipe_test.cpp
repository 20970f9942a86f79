// The core's side and a window's side of the pipe, together on one socket.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/runtime/build_view.h"
#include "app/runtime/testing.h"
#include "app/ipc/client.h"
#include "app/ipc/frame.h"
#include "app/ipc/server.h"
#include "app/ipc/testing.h"
#include "core/base/log.h"
#include "core/config/files/test_dir.h"
#include "core/kit/task.h"

namespace sk::ipc {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Core {
  sk::testing::TempDir dir;
#ifdef _WIN32
  std::string name = testing::unique_pipe_name();
#else
  std::string name = (dir / "sk-a").string();
#endif
  runtime::testing::FoldersIn folders{dir.path()};
  runtime::RuntimePtr rt;
  std::unique_ptr<kit::Runtime> serve = std::move(*kit::Runtime::start("sk-test-serve", 1));
  kit::Task loop;

  explicit Core(ViewSource source = core::build_view) {
    Config c;
    c.device_id = "d1";
    c.device_name = "Here";
    runtime::Setup setup;
    setup.folders = &folders;
    setup.start_thread = false;
    setup.start_endpoint = false;
    rt = runtime::new_runtime(std::move(c), nullptr, false, setup);
    auto service = start_pipe_service(rt, std::move(source));
    auto l = transport::core_pipe_security(serve->executor(), name);
    EXPECT_TRUE(l.ok());
    loop = kit::spawn(serve->executor(), serve_windows(std::move(*l), std::move(*service)));
  }
  ~Core() {
    loop.abort_and_join();
    serve->shutdown();
  }
};

std::string device_name(core::CoreHandle& h) { return core::latest_view(h)->config.device_name; }

auto connect_window(const std::string& name) {
  testing::wait_for_instance(name);
  return connect_core_client(name, nullptr);
}

TEST(Pipe, AWindowGetsViewsAndItsRequestsReachTheCore) {
  log::Capture logs("info");
  Core core;
  auto w = connect_window(core.name);
  ASSERT_TRUE(w.ok()) << w.error().to_string();
  ASSERT_TRUE(eventually([&] { return (*w)->has_view.load(); })) << "the first view comes unasked";
  EXPECT_EQ(device_name(**w), "Here");
  EXPECT_EQ(core.rt->pipe_windows.load(), 1u);

  Config base;
  base.device_id = "d1";
  Config edited = base;
  edited.device_name = "Otter";
  core::send_request(**w, req::SetConfig{base, edited});
  EXPECT_TRUE(eventually([&] { return device_name(**w) == "Otter"; }));

  // A second window is served too, and gets the change.
  auto w2 = connect_window(core.name);
  ASSERT_TRUE(w2.ok());
  EXPECT_TRUE(eventually([&] { return (*w2)->has_view.load() && device_name(**w2) == "Otter"; }));

  // The live pointer is on while any window wants it.
  core::send_request(**w, req::LivePointer{true});
  core::send_request(**w2, req::LivePointer{false});
  EXPECT_TRUE(eventually([&] { return core.rt->live_pointer.load(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(core.rt->live_pointer.load());
  w->reset();
  EXPECT_TRUE(eventually([&] { return !core.rt->live_pointer.load(); }));
  EXPECT_TRUE(eventually([&] { return logs.contains("that window disconnected"); }));
  EXPECT_TRUE(eventually([&] { return core.rt->pipe_windows.load() == 1; }));
}

// The pipe server's threads may run past main, so a window's request can be read, and the
// view it changes written, after the statics made since the start are gone.
namespace late_request {
core::CoreHandlePtr* window = nullptr;
// Registered before the first request is written, so it runs after what that made is destroyed.
void ask_and_see() {
  Config base;
  base.device_id = "d1";
  base.device_name = "Otter";
  Config edited = base;
  edited.device_name = "Heron";
  core::send_request(**window, req::SetConfig{base, edited});
  std::_Exit(eventually([] { return device_name(**window) == "Heron"; }) ? 0 : 3);
}
}  // namespace late_request

TEST(Pipe, ARequestReadAfterMainReturnedIsStillRead) {
  // Earlier tests leave threads behind (their pipe service's apply thread ends on its own
  // time); a plain fork could copy one holding a lock, so the child starts afresh instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto rename_after_main = [] {
    std::atexit(late_request::ask_and_see);
    auto* core = new Core;  // with its threads, left to the process's end
    auto w = connect_window(core->name);
    if (!w.ok() || !eventually([&] { return (*w)->has_view.load(); })) std::_Exit(1);
    Config base;
    base.device_id = "d1";
    Config edited = base;
    edited.device_name = "Otter";
    core::send_request(**w, req::SetConfig{base, edited});
    if (!eventually([&] { return device_name(**w) == "Otter"; })) std::_Exit(2);
    late_request::window = new core::CoreHandlePtr(*w);  // kept, as the core is
    std::exit(0);
  };
  EXPECT_EXIT(rename_after_main(), ::testing::ExitedWithCode(0), "");
}

void write_frame_blocking(transport::Socket& s, std::string_view payload) {
  auto head = frame_header(static_cast<std::uint32_t>(payload.size()));
  asio::write(s, asio::buffer(head));
  asio::write(s, asio::buffer(payload.data(), payload.size()));
}

// A raw window: connects, writes what it is given and reads what comes back.
struct Raw {
  asio::io_context io;
  transport::Socket s{io};
  explicit Raw(const std::string& name) {
    testing::wait_for_instance(name);
    s = std::move(*transport::connect_core_socket(io.get_executor(), name));
    // The core's hello first, so that the core is done writing it.
    std::string hello(4 + own_hello_text().size(), '\0');
    asio::read(s, asio::buffer(hello));
  }
  void frame(std::string_view payload) { write_frame_blocking(s, payload); }
};

TEST(Pipe, GarbageFromAWindowStopsNeitherTheCoreNorItsOtherWindows) {
  log::Capture logs("info");
  Core core;
  auto good = connect_window(core.name);
  ASSERT_TRUE(good.ok());
  {
    Raw bad(core.name);
    bad.frame(own_hello_text());
    bad.frame("");
    bad.frame("\x01xyz");
    bad.frame(std::string("\0{\"Nope\":1}", 11));
    bad.frame(std::string("\0", 1) + std::string(200, '['));
    auto head = frame_header(0xFFFFFFFFu);
    asio::write(bad.s, asio::buffer(head));
    EXPECT_TRUE(eventually([&] {
      return logs.contains("that window's connection ended: a message of 4294967295 bytes is over the limit");
    }));
  }
  EXPECT_TRUE(logs.contains("a window sent a message of a kind this build does not know"));
  EXPECT_TRUE(logs.contains("a window sent something unreadable: "));
  {
    Raw other(core.name);
    other.frame(R"({"ipc":2,"app_version":"0.1.13"})");
    EXPECT_TRUE(eventually([&] {
      return logs.contains("that window's connection ended: a window of another build (Build); not serving it");
    }));
    EXPECT_FALSE(logs.contains("ERROR skerrivale::ipc]")) << "the closing line alone says it, at info level";
  }
  { Raw mute(core.name); }  // goes before its hello
  EXPECT_TRUE(eventually([&] { return logs.contains("that window disconnected"); }));

  Config base;
  Config edited;
  edited.device_name = "Still";
  core::send_request(**good, req::SetConfig{base, edited});
  EXPECT_TRUE(eventually([&] { return device_name(**good) == "Still"; }));
}

#ifndef _WIN32
// A raw core: takes one window, answers its hello, then says what it is given.
struct RawCore {
  sk::testing::TempDir dir;
  std::string name = (dir / "sk-raw").string();
  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor{io, asio::local::stream_protocol::endpoint(name)};
  transport::Socket s{io};
  // Takes the window and reads its hello; answers with `hello`.
  void take_window(std::string_view hello = own_hello_text()) {
    acceptor.accept(s);
    EXPECT_EQ(next_frame(), own_hello_text());
    frame(hello);
  }
  void frame(std::string_view payload) { write_frame_blocking(s, payload); }
  // The window's next frame; none when it closed the socket.
  std::optional<std::string> next_frame() {
    unsigned char head[4];
    std::error_code ec;
    asio::read(s, asio::buffer(head), ec);
    if (ec) return std::nullopt;
    std::string payload(frame_length(head), '\0');
    asio::read(s, asio::buffer(payload));
    return payload;
  }
};

TEST(Pipe, RequestsWaitForTheCoresHelloAndOneOfAnotherBuildGetsNone) {
  log::Capture logs("info");
  {
    RawCore core;
    auto w = connect_core_client(core.name, nullptr);
    ASSERT_TRUE(w.ok()) << w.error().to_string();
    core::send_request(**w, req::SetViewSize{640, 480});
    core::send_request(**w, req::DismissNudge{});
    core.take_window();
    EXPECT_EQ(core.next_frame(), std::string(1, '\0') + R"({"SetViewSize":{"width":640,"height":480}})");
    EXPECT_EQ(core.next_frame(), std::string(1, '\0') + R"("DismissNudge")");
  }
  RawCore core;
  auto w = connect_core_client(core.name, nullptr);
  ASSERT_TRUE(w.ok()) << w.error().to_string();
  core::send_request(**w, req::DismissNudge{});
  core.take_window(R"({"ipc":3,"app_version":"0.0.1"})");
  // Both of the window's tasks end, so the socket closes with nothing more sent.
  EXPECT_EQ(core.next_frame(), std::nullopt);
  const auto end = core::read_link_end(**w);
  ASSERT_TRUE(std::holds_alternative<HelloMismatch>(end));
  EXPECT_EQ(std::get<HelloMismatch>(end).kind, HelloMismatch::Kind::Version);
  core::send_request(**w, req::DismissNudge{});
  EXPECT_TRUE(logs.contains("the core is not listening any more"));
}

TEST(Pipe, AWindowStoresOnlyIconsWithATextName) {
  log::Capture logs("info");
  RawCore core;
  auto w = connect_core_client(core.name, nullptr);
  ASSERT_TRUE(w.ok()) << w.error().to_string();
  core.take_window();
  const std::string_view frames[] = {
      "\x02ok\nA\nB",           // line feeds in the data stay
      "\x02\n",                  // empty name, no data
      "\x02no line feed",         // refused
      "\x02\xff\xfe\nbytes",     // a name that is not UTF-8: refused
      "\x02ok\nC",               // replaces the first
  };
  for (auto f : frames) core.frame(f);
  core.frame("\x07");  // something after the icons that shows in the log
  ASSERT_TRUE(eventually([&] { return logs.contains("the core sent a message of a kind this build does not know"); }));
  EXPECT_EQ(logs.count("the core sent an icon with no name"), 2u);
  std::lock_guard lock((*w)->icons_mu);
  ASSERT_EQ((*w)->icons.size(), 2u);
  EXPECT_EQ(*(*w)->icons.at("ok"), "C");
  EXPECT_EQ(*(*w)->icons.at(""), "");
}
#endif

TEST(Pipe, PicturesGoToEveryWindowWithinItsQueue) {
  Core core;
  Raw w(core.name);
  w.frame(own_hello_text());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(core.rt->window_channels_mu);
    return core.rt->window_channels.size() == 1;
  }));
  for (std::uint64_t i = 1; i <= 10; ++i) {
    auto f = std::make_shared<runtime::VideoFrame>();
    f->stream = 7;
    f->frame = i;
    f->value = 0x01020304;
    f->flag = 1;
    f->picture = {'p', 'i', 'c', 't', 'u', 'r', 'e'};
    runtime::offer_video_frame(*core.rt, f);
  }
  // The view first, then at most the queue's worth and the one on its way.
  int pictures = 0;
#ifndef _WIN32
  w.s.non_blocking(false);
#endif
  for (int i = 0; i < 8; ++i) {
    unsigned char head[4];
    asio::read(w.s, asio::buffer(head));
    std::string payload(frame_length(head), '\0');
    asio::read(w.s, asio::buffer(payload));
    if (payload[0] != KindVideo) continue;
    ++pictures;
    ASSERT_EQ(payload.size(), 22u + 7u);
    EXPECT_EQ(payload.substr(1, 8), std::string("\0\0\0\0\0\0\0\x07", 8));
    EXPECT_EQ(payload.substr(17, 5), "\x01\x02\x03\x04\x01");
    EXPECT_EQ(payload.substr(22), "picture");
    if (pictures == 3) break;
  }
  EXPECT_EQ(pictures, 3);
}

TEST(Pipe, OnlyTheRecordingWindowGetsTheChordAndIconsComeBeforeTheirView) {
  std::string icon(64, 'a');
  Core core([icon](runtime::Runtime& rt) {
    ui::View v = core::build_view(rt);
    ui::Note note;
    note.icon = icon;
    v.status.notes.push_back(note);
    return v;
  });
  {
    std::lock_guard lock(core.rt->icons_mu);
    core.rt->note_icons[icon] = std::make_shared<const std::string>("\x89PNG");
  }
  auto w1 = connect_window(core.name);
  auto w2 = connect_window(core.name);
  ASSERT_TRUE(w1.ok() && w2.ok());
  ASSERT_TRUE(eventually([&] { return (*w1)->has_view.load() && (*w2)->has_view.load(); }));
  {
    std::lock_guard lock((*w1)->icons_mu);
    ASSERT_EQ((*w1)->icons.count(icon), 1u);
    EXPECT_EQ(*(*w1)->icons[icon], "\x89PNG");
  }
  core::send_request(**w2, req::StartRecording{});
  ASSERT_TRUE(eventually([&] { return runtime::is_recording(*core.rt); }));
  // The person presses Ctrl+K: the engine records it, and the recording window is handed it.
  for (Key k : {Key::ControlLeft, Key::KeyK})
    runtime::on_local_input(*core.rt, CapturedInput{CapturedInput::Key{k, true, ""}});
  EXPECT_TRUE(eventually([&] {
    return core::latest_view(**w2)->engine.recorded == Chord{false, true, false, false, Key::KeyK};
  }));
  EXPECT_FALSE(runtime::is_recording(*core.rt));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(core::latest_view(**w1)->engine.recorded.has_value());

  // Recording again, the window that recorded goes before any key: its recording is cancelled.
  core::send_request(**w2, req::StartRecording{});
  ASSERT_TRUE(eventually([&] { return runtime::is_recording(*core.rt); }));
  w2->reset();
  EXPECT_TRUE(eventually([&] { return !runtime::is_recording(*core.rt); }));
  std::lock_guard lock(core.rt->engine_mu);
  EXPECT_FALSE(core.rt->engine.recording);
}

TEST(Pipe, AWindowThatCannotBeWrittenToIsLetGo) {
  log::Capture logs("info");
  Core core([](runtime::Runtime& rt) {
    ui::View v = core::build_view(rt);
    v.config.device_name.assign(kMaxFrame, 'n');
    return v;
  });
  auto w = connect_window(core.name);
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(eventually([&] {
    return logs.contains("that window's connection ended: a message of ") && logs.contains("bytes is over the limit");
  }));
  EXPECT_TRUE(eventually([&] { return std::holds_alternative<core::Gone>(core::read_link_end(**w)); }));
  EXPECT_TRUE(logs.contains("the core has gone; this window is showing what it last said"));
}

}  // namespace
}  // namespace sk::ipc
