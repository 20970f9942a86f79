// Worker threads that answer a person or a phone: the report archive saved into the
// folder for received files, and this computer's windows listed for watching phones.


#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/thread.h"
#include "core/config/folders.h"
#include "core/report/archive.h"

extern char** environ;

namespace sk::runtime {

namespace {

constexpr const char* kDiagnosticsTarget = "skerrivale::runtime::diagnostics";
constexpr const char* kWindowListTarget = "skerrivale::runtime::window_list";
using M = protocol::Message;

// Shows the folder holding the file in the desktop's file manager.
Status show_in_file_manager(const std::filesystem::path& file) {
  std::string folder = file.parent_path().string();
  char arg0[] = "xdg-open";
  char* argv[] = {arg0, folder.data(), nullptr};
  pid_t pid = 0;
  // The folder is one argument, never a command line.
  if (int e = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); e != 0)
    return Error::format("xdg-open would not start: {}", std::strerror(e));
  // xdg-open hands the folder on and ends; nobody waits for the file manager.
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error("xdg-open failed");
  return {};
}

void set_report(Runtime& rt, ui::ReportOutcome outcome) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.report = std::move(outcome);
  }
  note_change(rt);
}

void save_report_thread(const RuntimePtr& rt, ipc::req::Report r) {
  const std::uint64_t now = rt->clock->system_ms();
  auto saved = [&]() -> Result<std::filesystem::path> {
    auto bytes = diagnostics::build_diagnostics(*rt, r.words, r.about, r.reply_to, now);
    if (!bytes) return std::move(bytes).error();
    auto folder = config::received_dir(*rt->folders);
    if (!folder) return Error("there is no Downloads folder to save it in");
    return report::write_report_zip(*folder, *bytes, now);
  }();
  if (!saved) {
    const std::string text = saved.error().to_string();
    log::warn(kDiagnosticsTarget, "could not save a report: {}", text);
    set_report(*rt, ui::report::Failed{text});
    return;
  }
  log::info(kDiagnosticsTarget, "a report was saved");
  if (r.reveal) {
    auto shown = rt->features.show_file ? rt->features.show_file(*saved) : show_in_file_manager(*saved);
    if (!shown) log::warn(kDiagnosticsTarget, "could not show the report: {}", shown.error());
  }
  set_report(*rt, ui::report::Saved{saved->string()});
}

void answer_windows(net::NetState& net, const std::vector<std::string>& to, const M::Windows& answer) {
  for (const auto& id : to) (void)net::send_to_computer(net, id, M{answer});
}

void window_list_thread(const PlatformPtr& platform, const net::SharedNet& net,
                        const std::shared_ptr<WindowListWaiters>& waiters) {
  M::Windows answer;
  if (platform) answer.windows = platform->window_list();
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(waiters->mu);
    waiting = waiters->ids.value_or(std::vector<std::string>{});
    waiters->ids.reset();
  }
  if (log::enabled(log::Level::Info, kWindowListTarget)) {
    std::size_t bytes = 0;
    for (const auto& icon : answer.icons) bytes += icon.png.size();
    log::info(kWindowListTarget, "listing {} windows, with {} icons in {} bytes, for {} watcher(s)",
              answer.windows.size(), answer.icons.size(), bytes, waiting.size());
  }
  answer_windows(*net, waiting, answer);
}

}  // namespace

namespace diagnostics {

Result<std::string> build_diagnostics(Runtime& rt, const std::string& words, const std::optional<std::string>& about,
                                      const std::optional<std::string>& reply_to, std::uint64_t now_ms) {
  const std::string written = clock::format_unix_ms(now_ms, "%Y-%m-%d %H:%M:%S UTC", clock::Zone::Utc);
  std::string text = fmt::format("Skerrivale report, written {}\n\nWhat went wrong\n{}\n\nAbout: {}\n", written,
                                 words.empty() ? std::string("(nothing was written)") : words,
                                 about ? peer_display_name(rt, *about) : std::string("no computer in particular"));
  if (reply_to) {
    const std::string reply(text::trim_white_space(*reply_to));
    if (!reply.empty()) text += fmt::format("\nReply to: {}\n", reply);
  }
  return report::zip_files({{"report.txt", std::move(text)}});
}

void spawn_report_sender(Runtime& rt, ipc::req::Report request) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.report = ui::report::Writing{};
    rt.status.report_seq += 1;
  }
  note_change(rt);
  auto t = Thread::spawn("skerrivale-report", [self = rt.shared_from_this(), r = std::move(request)]() mutable {
    save_report_thread(self, std::move(r));
  });
  if (!t) {
    set_report(rt, ui::report::Failed{t.error().to_string()});
    return;
  }
  t->detach();
}

}  // namespace diagnostics

namespace window_list {

void spawn_window_lister(Runtime& rt, const std::string& from) {
  bool watching;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    watching = video::is_watching(rt.screens.outgoing, from);
  }
  if (!watching) {
    log::info(kWindowListTarget, "not listing the windows for {}: not watching", peer_display_name(rt, from));
    M::Windows no;
    no.reason = "Only a phone watching this computer's screen can see its windows.";
    answer_windows(*rt.net, {from}, no);
    return;
  }
  const auto waiters = rt.screens.window_list_waiters;
  {
    std::lock_guard lock(waiters->mu);
    if (waiters->ids) {
      // The listing under way answers it too.
      if (std::find(waiters->ids->begin(), waiters->ids->end(), from) == waiters->ids->end())
        waiters->ids->push_back(from);
      return;
    }
    waiters->ids = std::vector<std::string>{from};
  }
  auto t = Thread::spawn("skerrivale-windows", [platform = rt.platform, net = rt.net, waiters] {
    window_list_thread(platform, net, waiters);
  });
  if (t) {
    t->detach();
    return;
  }
  log::warn(kWindowListTarget, "could not list the windows: {}", t.error());
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(waiters->mu);
    waiting = waiters->ids.value_or(std::vector<std::string>{});
    waiters->ids.reset();
  }
  M::Windows failed;
  failed.reason = "This computer could not list its windows.";
  answer_windows(*rt.net, waiting, failed);
}

}  // namespace window_list

}  // namespace sk::runtime
