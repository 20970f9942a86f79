// Worker threads that answer a person or a phone: the report archive saved into the
// folder for received files, and this computer's windows listed for watching phones.

#include <algorithm>

#include <fmt/format.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/thread.h"
#include "core/config/folders/folders.h"
#include "app/runtime/reports/diagnostics.h"
#include "app/runtime/reports/file_manager.h"
#include "core/report/archive.h"
#include "core/report/build.h"
#include "core/account/report_upload.h"
#include "core/base/version.h"
#include "core/json/codec.h"
#include "core/kit/select.h"
#include "core/kit/time.h"
#include "core/report/capture.h"
#include "core/report/crash.h"
#include "core/base/kept.h"

namespace sk::runtime {

namespace {

constexpr const char* kDiagnosticsTarget = "skerrivale::runtime::diagnostics";
constexpr const char* kWindowListTarget = "skerrivale::runtime::window_list";
using M = protocol::Message;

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

// The one report send task each runtime tracks. `generation` counts the SendReports
// started, so an earlier send that ends late cannot take a later one's handle or outcome.
struct ReportJob {
  std::weak_ptr<Runtime> owner;
  kit::Task task;
  std::uint64_t generation = 0;
};
std::mutex report_jobs_mu;
Kept<std::vector<ReportJob>> report_jobs;  // guarded by report_jobs_mu

// Under report_jobs_mu: this runtime's slot, made on first use.
ReportJob& report_job_of(Runtime& rt) {
  std::erase_if(*report_jobs, [](const ReportJob& j) { return j.owner.expired(); });
  for (auto& j : *report_jobs) {
    if (j.owner.lock().get() == &rt) return j;
  }
  return report_jobs->emplace_back(ReportJob{rt.weak_from_this(), {}, 0});
}

// Empties the slot and shows the outcome, unless a later SendReport started since.
void take_report_job(Runtime& rt, std::uint64_t generation, ui::ReportOutcome outcome) {
  {
    std::lock_guard jobs(report_jobs_mu);
    ReportJob& job = report_job_of(rt);
    if (job.generation != generation) return;
    job.task = {};
    // Inside the slot's lock, so a SendReport starting now cannot be overwritten.
    std::lock_guard lock(rt.view_mu);
    rt.status.report = std::move(outcome);
  }
  note_change(rt);
}

bool is_abort(const std::system_error& e) { return e.code() == asio::error::operation_aborted; }

account::AccountHandle account_of(Runtime& rt) {
  return rt.features.account ? rt.features.account : account::open_account(std::nullopt);
}

account::reports::ReportInfo report_info(std::string words) {
  return {kAppVersion, report::os_text(), std::move(words), false};
}

// The upload on a task of its own, so its progress can be shown meanwhile; aborting
// the caller aborts it too.
asio::awaitable<account::reports::SendResult> upload_archive(Runtime& rt, std::string archive,
                                                             account::reports::ReportInfo info, bool show_progress) {
  namespace reports = account::reports;
  auto progress = std::make_shared<reports::SendProgress>();
  auto result = std::make_shared<std::optional<reports::SendResult>>();
  auto body = [](account::AccountHandle a, std::string zip, reports::ReportInfo i,
                 std::shared_ptr<reports::SendProgress> p,
                 std::shared_ptr<std::optional<reports::SendResult>> out) -> asio::awaitable<void> {
    auto sending = reports::send_archive(*a, std::move(zip), std::move(i), std::move(p));
    out->emplace(co_await std::move(sending));
  };
  // Awaitables are named: GCC 12 mishandles temporaries with destructors inside co_await.
  const kit::Executor ex = co_await asio::this_coro::executor;
  auto work = body(account_of(rt), std::move(archive), std::move(info), progress, result);
  kit::Task upload = kit::spawn(ex, std::move(work));
  struct AbortOnExit {
    kit::Task& t;
    ~AbortOnExit() { t.abort(); }
  } guard{upload};
  kit::Interval ticks(*rt.clock, std::chrono::milliseconds(250), kit::MissedTicks::Delay);
  for (;;) {
    auto selecting = kit::select(upload, ticks);
    auto ev = co_await std::move(selecting);
    if (ev.index() == 0) break;
    if (!show_progress) continue;
    const ui::report::Sending now{progress->sent.load(), progress->total.load()};
    bool changed = false;
    {
      std::lock_guard lock(rt.view_mu);
      auto* shown = rt.status.report ? std::get_if<ui::report::Sending>(&*rt.status.report) : nullptr;
      if (!shown || *shown != now) {
        rt.status.report = now;
        changed = true;
      }
    }
    if (changed) note_change(rt);
  }
  // The upload ended without an answer only by failing inside.
  if (!*result) co_return reports::SendError{reports::SendError::Kind::Network, "the connection broke"};
  co_return std::move(**result);
}

asio::awaitable<void> send_report_task(RuntimePtr rt, std::uint64_t generation, ipc::req::SendReport r) {
  const std::uint64_t now = rt->clock->system_ms();
  auto not_written = [&](const std::string& why) {
    take_report_job(*rt, generation, ui::report::NotSent{"It could not be written: " + why + "."});
  };
  std::optional<Result<std::string>> built;
  try {
    auto job = [rt, r, now] { return diagnostics::build_diagnostics(*rt, r.words, r.about, r.reply_to, now); };
    auto building = kit::run_blocking(std::move(job));
    built.emplace(co_await std::move(building));
  } catch (const std::system_error& e) {
    if (is_abort(e)) throw;
    not_written(e.what());
  } catch (const std::exception& e) {
    not_written(e.what());
  }
  if (!built) co_return;
  if (!*built) {
    log::warn(kDiagnosticsTarget, "could not write a report to send: {}", built->error());
    not_written(built->error().to_string());
    co_return;
  }
  auto uploading = upload_archive(*rt, std::move(**built), report_info(r.words), true);
  auto sent = co_await std::move(uploading);
  if (auto* e = std::get_if<account::reports::SendError>(&sent)) {
    log::warn(kDiagnosticsTarget, "could not send a report: {}", e->debug_text());
    take_report_job(*rt, generation, ui::report::NotSent{account::report_quota_text(*e)});
    co_return;
  }
  const auto& ok = std::get<account::reports::Sent>(sent);
  log::info(kDiagnosticsTarget, "a report was sent, as {}", ok.short_id);
  take_report_job(*rt, generation, ui::report::Sent{ok.short_id});
}

// report.txt with one line a record, then each record as its own file.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> blocking_or_default(F f) {
  try {
    auto running = kit::run_blocking(std::move(f));
    co_return co_await std::move(running);
  } catch (const std::system_error& e) {
    if (is_abort(e)) throw;
  } catch (const std::exception&) {
  }
  co_return std::invoke_result_t<F&>{};
}

asio::awaitable<void> send_crashes_task(RuntimePtr rt, std::filesystem::path cache) {
  auto reading = blocking_or_default([cache] { return report::read_crashes(cache); });
  const auto records = co_await std::move(reading);
  std::optional<std::string> short_id;
  if (!records.empty()) {
    std::vector<report::Crash> crashes;
    for (const auto& s : records) crashes.push_back(s.crash);
    auto zip = report::crash_report_zip(crashes, rt->clock->system_ms());
    if (!zip) {
      log::warn(kDiagnosticsTarget, "could not put the crashes in a zip: {}", zip.error());
    } else {
      auto uploading = upload_archive(*rt, std::move(*zip), report_info(report::crash_report_words(crashes)), false);
      auto sent = co_await std::move(uploading);
      if (auto* e = std::get_if<account::reports::SendError>(&sent)) {
        log::warn(kDiagnosticsTarget, "could not send the crashes, kept for the next start: {}", e->debug_text());
      } else {
        short_id = std::get<account::reports::Sent>(sent).short_id;
        log::info(kDiagnosticsTarget, "{} crash(es) were sent, as {}", records.size(), *short_id);
        // Only what was listed: a crash written meanwhile waits for the next send.
        auto removing = blocking_or_default([records] {
          for (const auto& s : records) {
            std::error_code ec;
            std::filesystem::remove(s.file, ec);
          }
          return true;
        });
        co_await std::move(removing);
      }
    }
  }
  // Counted where the fault handler looks too: sent records make room for the next crash.
  auto counting = blocking_or_default([cache] { return report::recount_crashes(cache); });
  const std::size_t waiting = co_await std::move(counting);
  {
    std::lock_guard lock(rt->view_mu);
    rt->status.crashes_sending = false;
    rt->status.crashes_waiting = waiting;
    if (short_id) rt->status.crashes_sent = short_id;
  }
  note_change(*rt);
}

void answer_windows(net::NetState& net, const std::vector<std::string>& to, const M::Windows& answer) {
  for (const auto& id : to) (void)net::send_to_computer(net, id, M{answer});
}

void window_list_thread(const PlatformPtr& platform, const net::SharedNet& net,
                        const std::shared_ptr<WindowListWaiters>& waiters) {
  M::Windows answer;
  if (platform) {
    WindowListing listing = platform->window_list();
    answer.windows = std::move(listing.windows);
    answer.icons = std::move(listing.icons);
  }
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
  const report::ReportInput input = report_input(rt, words, about, reply_to, now_ms);
  return report::build_report_zip(input, config::config_dir(*rt.folders), config::cache_dir(*rt.folders), now_ms);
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

void send_report(Runtime& rt, ipc::req::SendReport request) {
  std::uint64_t generation;
  {
    std::lock_guard jobs(report_jobs_mu);
    generation = ++report_job_of(rt).generation;
    std::lock_guard lock(rt.view_mu);
    rt.status.report = ui::report::Sending{0, 0};
    rt.status.report_seq += 1;
  }
  note_change(rt);
  const auto ex = executor_of(rt);
  if (!ex) {
    take_report_job(rt, generation, ui::report::NotSent{"Skerrivale is still starting. Try again in a moment."});
    return;
  }
  kit::Task earlier;
  {
    std::lock_guard jobs(report_jobs_mu);
    earlier = std::exchange(report_job_of(rt).task, kit::Task{});
  }
  if (earlier.valid()) earlier.abort();
  kit::Task task = kit::spawn(*ex, send_report_task(rt.shared_from_this(), generation, std::move(request)));
  std::lock_guard jobs(report_jobs_mu);
  // A task that already ended, or a later SendReport, leaves nothing to keep.
  ReportJob& job = report_job_of(rt);
  if (job.generation == generation && !task.finished()) job.task = std::move(task);
}

void stop_report(Runtime& rt) {
  kit::Task task;
  {
    std::lock_guard jobs(report_jobs_mu);
    task = std::exchange(report_job_of(rt).task, kit::Task{});
  }
  if (!task.valid()) return;
  task.abort();
  {
    std::lock_guard lock(rt.view_mu);
    if (rt.status.report && std::holds_alternative<ui::report::Sending>(*rt.status.report))
      rt.status.report = ui::report::Stopped{};
  }
  log::info(kDiagnosticsTarget, "sending a report was stopped");
  note_change(rt);
}

void send_crashes(Runtime& rt) {
  const auto cache = config::cache_dir(*rt.folders);
  if (!cache) return;
  const auto ex = executor_of(rt);
  if (!ex) return;
  {
    std::lock_guard lock(rt.view_mu);
    if (rt.status.crashes_sending) return;
    rt.status.crashes_sending = true;
  }
  note_change(rt);
  kit::spawn(*ex, send_crashes_task(rt.shared_from_this(), *cache));
}

}  // namespace diagnostics

namespace window_list {

void add_name_once(std::optional<std::vector<std::string>>& list, std::string_view name) {
  if (!list || std::find(list->begin(), list->end(), name) != list->end()) return;
  list->emplace_back(name);
}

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
      add_name_once(waiters->ids, from);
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
