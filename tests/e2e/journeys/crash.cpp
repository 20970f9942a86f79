// A crash left behind. Birch is ended by SIGABRT, and its own fault handler leaves a
// crash record in its cache's crashes folder; started again, its window's notice
// "Skerrivale stopped with an error" asks about it with "Don't send", "Always send" and
// "Send". Refused by the report service stand-in (in B's namespace, named in B's
// SKERRIVALE_REPORT_URL), the record is kept and the notice asks again; "Send" again puts
// the record in the service and the notice goes. Started again with another record,
// "Don't send" lets it go: nothing reaches the service, the notice goes and does not come
// back at the next start (the later records are written by the program's own writer).
// Started a third time with one, "Always send" sends it, and
// "Send crash reports" is on in Settings and in the settings file; a fourth start's
// record then goes by itself, with no notice asked.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/base/version.h"
#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "core/report/capture.h"
#include "core/report/crash.h"
#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

const char* const kTitle = "Skerrivale stopped with an error";
const char* const kAsks = "Something went wrong in an earlier run. Sending what happened helps it get fixed.";
const char* const kAsksTwo = "Something went wrong in 2 earlier runs. Sending what happened helps it get fixed.";
const char* const kWhatGoes =
    "What goes is where in Skerrivale it failed and its error message, with names, addresses and keys cut out. "
    "Not your log, settings or anything you copied.";
const char* const kAlwaysHover = "Send this, and any later crash by itself. Settings \u2192 Help turns it off.";

// Every report the service holds: whether it came whole, its words (from their header),
// its report.txt and its first crash record.
const char* const kReadService = R"(import base64, io, json, sys, urllib.request, zipfile
got = json.load(urllib.request.urlopen(sys.argv[1] + "/_test/reports?bodies=1"))
out = []
for r in got:
    words = r["headers"].get("x-skerrivale-words", "")
    words = base64.urlsafe_b64decode(words + "=" * (-len(words) % 4)).decode()
    z = zipfile.ZipFile(io.BytesIO(base64.b64decode(r["body"])))
    names = z.namelist()
    out.append({"complete": r["complete"], "words": words, "names": names,
                "report": z.read("report.txt").decode() if "report.txt" in names else "",
                "record": z.read("crashes/1.json").decode() if "crashes/1.json" in names else ""})
print(json.dumps(out))
)";

struct Held {
  bool complete = false;
  std::string words, report, record;
  std::size_t entries = 0;
};

std::string text_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m && m->if_string() ? *m->if_string() : std::string();
}

std::optional<std::vector<Held>> service_holds(Journey& j, const std::string& url, std::string& why) {
  const std::string script = j.args().run + "/read-crashes.py";
  sk::testing::write_text(script, kReadService);
  auto out = run_to_end(j, "read-crashes", j.args().in_b + " python3 " + quoted(script) + " " + url, 30s, why);
  if (!out) return std::nullopt;
  auto tree = json::parse<json::Value>(*out);
  if (!tree || !tree->if_array()) {
    why = "the list does not read as JSON: " + *out;
    return std::nullopt;
  }
  std::vector<Held> held;
  for (const json::Value& r : *tree->if_array()) {
    Held h;
    const json::Value* complete = r.find("complete");
    h.complete = complete && complete->if_bool() && *complete->if_bool();
    h.words = text_of(r, "words");
    h.report = text_of(r, "report");
    h.record = text_of(r, "record");
    const json::Value* names = r.find("names");
    h.entries = names && names->if_array() ? names->if_array()->size() : 0;
    held.push_back(std::move(h));
  }
  return held;
}

std::string cache_of(const Person& p) { return p.dir() + "/cache"; }

// A record as the panic hook keeps one, from a run `ago` ms back on Birch's runtime thread.
Result<report::Crash> leave_crash(const Person& p, int run, std::uint64_t ago = 60000) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string message =
      "a frame was promised but the queue was empty (run " + std::to_string(run) + ")\nwhile drawing screen 1";
  report::Crash crash = report::crash_from_parts(
      std::uint64_t(now) - ago, kAppVersion, report::os_text(), "skerrivale-runtime", "app/runtime/loop.cpp:212:9",
      message, "   0: sk::runtime::run_loop\n   1: sk::shell::run_window\n   2: main");
  SK_CHECK(report::store_crash(cache_of(p), crash));
  return crash;
}

std::size_t records_left(const Person& p) { return report::read_crashes(cache_of(p)).size(); }

// The notice with its three answers, "Always send" saying what it does to a resting pointer.
std::string asks(Person& b, const char* sentence = kAsks) {
  auto full = [&](const Drawn& d) {
    auto always = under(kTitle, "Always send", Part::Any)(d);
    return shows_text(d, sentence) && shows_text(d, kWhatGoes) && under(kTitle, "Don't send", Part::Any)(d) && always &&
           under(kTitle, "Send", Part::Any)(d) && always->hover == kAlwaysHover;
  };
  if (!wait_drawn(b, full, kWait))
    return std::string("Birch's window does not show the notice \"") + kTitle + "\" saying \"" + sentence +
           "\" and what goes, with \"Don't send\", \"Always send\" (hover text \"" + kAlwaysHover + "\") and \"Send\"";
  return {};
}

bool no_notice(const Drawn& d) { return !shows_text(d, kTitle); }

// What the service holds once it holds `n`, or why not.
std::string holds(Journey& j, const std::string& url, std::size_t n, std::vector<Held>& held) {
  std::string why;
  bool got = wait_until(
      [&] {
        auto h = service_holds(j, url, why);
        if (!h) return false;
        held = std::move(*h);
        return held.size() >= n;
      },
      kWait);
  if (!why.empty() && held.empty()) return "the report service's list could not be read: " + why;
  if (!got || held.size() != n)
    return "the report service holds " + std::to_string(held.size()) + " reports rather than " + std::to_string(n);
  return {};
}

// The last report is the record and nothing else, as the program writes it.
std::string is_the_record(const Held& h, const report::Crash& crash) {
  if (!h.complete) return "the report service holds only part of the crash archive";
  if (h.entries != 2) return "the crash archive holds " + std::to_string(h.entries) + " entries rather than 2";
  if (h.record != report::write_crash_record(crash)) return "the crash archive's crashes/1.json is not the record left";
  const std::string line = std::to_string(crash.at_ms) + " " + crash.version + " on " + crash.os + ": " +
                           report::crash_summary(crash) + "\n";
  if (h.report.find(line) == std::string::npos) return "the crash archive's report.txt lacks the line \"" + line + "\"";
  if (h.words != report::crash_report_words({crash}))
    return "the crash report's words are \"" + h.words + "\" rather than \"" + report::crash_report_words({crash}) +
           "\"";
  return {};
}

// Starts Birch with a record left, from the kept settings or, with `as_left`, from those
// its last run left; the record, or why not.
std::string start_with_crash(Journey& j, Person& b, int run, const std::string& env, report::Crash& crash,
                             bool as_left = false) {
  auto left = leave_crash(b, run);
  if (!left.ok()) return "the crash record could not be written: " + left.error().to_string();
  crash = *left;
  if (!as_left) return j.start_one(b, env);
  b.start_with(env);
  if (!wait_drawn(b, [](const Drawn&) { return true; }, kWait)) return "Birch's window wrote nothing to " + b.items();
  return {};
}

// The crash-report switch in Birch's Settings, in view; why not, or empty.
const Find kSwitch = any_item("Send crash reports", "switch", Part::Page);
std::string switch_in_view(Person& b) { return scroll_to(b, "the switch \"Send crash reports\"", kSwitch); }

bool switch_on(const Drawn& d) {
  auto s = kSwitch(d);
  return s && s->selected;
}

bool on_in_file(const Person& p) {
  return bool_setting(p, "crash_reports") == true;
}

// Under Help the id the service gave, with no notice in the same frame: the count and the
// id change together once the send is over.
std::string sent_and_gone(Person& b, const std::string& id) {
  const std::string line = "Crashes from an earlier run were sent, as " + id;
  auto sent = [&](const Drawn& d) { return shows_text(d, line); };
  if (!wait_drawn(b, sent, kWait)) return "Birch's Settings never said \"" + line + "\"";
  if (!wait_drawn(b, [&](const Drawn& d) { return sent(d) && no_notice(d); }, kWait))
    return "with \"" + line + "\" shown, the crash notice still asks";
  if (!wait_until([&] { return records_left(b) == 0; }, kWait)) return "the sent crash record is still kept";
  return {};
}

// Birch ends on a fatal signal, and its own fault handler leaves the record; the record, or why not.
std::string crash_for_real(Journey& j, Person& b, const std::string& env, report::Crash& crash) {
  if (auto why = j.start_one(b, env); !why.empty()) return why;
  const pid_t pid = b.program->pid();
  ::kill(pid, SIGABRT);
  auto ended = b.program->wait_exit(kWait);
  if (!ended) return "Birch did not end on SIGABRT";
  auto left = report::read_crashes(cache_of(b));
  if (left.size() != 1)
    return "Birch, ended by SIGABRT (status " + std::to_string(*ended) + "), left " + std::to_string(left.size()) +
           " readable crash records rather than 1";
  crash = left.front().crash;
  const std::string name = std::to_string(crash.at_ms) + "-" + std::to_string(pid) + ".json";
  if (left.front().file.filename() != name)
    return "Birch's crash record is kept as " + left.front().file.filename().string() + " rather than " + name;
  if (crash.version != kAppVersion || crash.os != report::os_text())
    return "Birch's crash record names " + crash.version + " on " + crash.os + " rather than this build";
  return j.start_one(b, env);
}

std::string crash(Journey& j) {
  Person& b = j.b;
  Program& service = j.spawn("report-service", j.args().in_b + " " + j.args().tools + "/sk-report-service");
  auto url = wait_line(service, "http://127.0.0.1:", kWait);
  if (!url) return "the report service stand-in never said where it listens";
  const std::string env = "SKERRIVALE_TAB=settings SKERRIVALE_REPORT_URL=" + *url + "/sendReport";
  std::vector<Held> held;

  // "Send": the record goes, and so does the notice; the switch stays off.
  report::Crash crash;
  if (auto why = crash_for_real(j, b, env, crash); !why.empty()) return why;
  if (auto why = asks(b); !why.empty()) return why;
  j.say("Birch, ended by SIGABRT, left \"" + report::crash_summary(crash) + "\"; started again: \"" + kTitle +
        "\", \"" + kAsks + "\", with \"Don't send\", \"Always send\" and \"Send\"");
  if (auto why = switch_in_view(b); !why.empty()) return why;
  const Find send = under(kTitle, "Send", Part::Any);
  const std::string send_what = "\"Send\" under \"" + std::string(kTitle) + "\"";

  // The service refuses the first: the record is kept and the notice asks again.
  std::string why_not;
  const std::string refuse = "import urllib.request, sys; urllib.request.urlopen(urllib.request.Request(sys.argv[1] + "
                             "'/_test/answer', data=b'{\"status\":503}', method='POST')).read()";
  if (!run_to_end(j, "refuse", j.args().in_b + " python3 -c " + quoted(refuse) + " " + *url, 30s, why_not))
    return "the report service stand-in could not be told to refuse: " + why_not;
  // A refusal comes back at once, the notice with it: the click took once the log says so.
  const std::string kept = "could not send the crashes, kept for the next start";
  if (auto why = press(b, send_what, send, [&](const Drawn&) { return log_has(b, kept); }); !why.empty())
    return "with the service refusing it, Birch's log never said the crashes were kept: " + why;
  if (auto why = asks(b); !why.empty()) return "after the service refused the crash, " + why;
  if (records_left(b) != 1) return "after the service refused the crash, the record is not kept";
  if (auto d = b.drawn(); d && shows_text(*d, "Crashes from an earlier run were sent", true))
    return "after the service refused the crash, Birch's Settings says it was sent";
  j.say("the service refused the first \"Send\": the record was kept and the notice asks again");

  if (auto why = press(b, send_what, send, no_notice); !why.empty()) return why;
  if (auto why = holds(j, *url, 2, held); !why.empty()) return why;
  if (auto why = is_the_record(held.back(), crash); !why.empty()) return why;
  if (auto why = sent_and_gone(b, "R2"); !why.empty()) return "after \"Send\", " + why;
  if (auto d = b.drawn(); !d || switch_on(*d)) return "\"Send\" turned \"Send crash reports\" on in Settings";
  if (on_in_file(b)) return "\"Send\" turned crash_reports on in the settings file";
  j.say("\"Send\": the report service holds the record as written and the window says \"Crashes from an earlier "
        "run were sent, as R2\"; the notice went, no record is kept and \"Send crash reports\" stays off");

  // "Don't send", with two runs' records left: both let go, and not asked again at the next start.
  b.stop();
  if (auto older = leave_crash(b, 2, 120000); !older.ok())
    return "the crash record could not be written: " + older.error().to_string();
  if (auto why = start_with_crash(j, b, 2, env, crash); !why.empty()) return why;
  if (auto why = asks(b, kAsksTwo); !why.empty()) return why;
  if (auto why = press(b, "\"Don't send\" under \"" + std::string(kTitle) + "\"",
                       under(kTitle, "Don't send", Part::Any), no_notice);
      !why.empty())
    return why;
  if (!wait_until([&] { return records_left(b) == 0; }, kWait))
    return "after \"Don't send\" crash records are still kept";
  if (!wait_until([&] { return log_has(b, "the waiting crashes were let go unsent"); }, kWait))
    return "Birch's log never said the waiting crashes were let go";
  if (auto why = holds(j, *url, 2, held); !why.empty()) return "after \"Don't send\", " + why;
  b.stop();
  const std::string before = sk::testing::read_text(b.log());
  if (auto why = j.start_one(b, env); !why.empty()) return why;
  // The count is taken right after this line; a frame drawn after it shows what it gave.
  const std::string counted = "received files are kept under";
  auto this_run = [&] { return sk::testing::read_text(b.log()).substr(before.size()); };
  if (!wait_until([&] { return this_run().find(counted) != std::string::npos; }, kWait))
    return "Birch's log never said where received files are kept";
  std::filesystem::remove(b.items());
  if (!wait_drawn(b, [](const Drawn&) { return true; }, kWait)) return "Birch's window stopped drawing";
  if (auto d = b.drawn(); !d || !no_notice(*d)) return "the crash let go came back in a notice at the next start";
  if (this_run().find("from an earlier run are waiting") != std::string::npos)
    return "at the next start Birch counted a crash that was let go as waiting";
  if (auto why = holds(j, *url, 2, held); !why.empty()) return "at the start after \"Don't send\", " + why;
  j.say(std::string("\"Don't send\" under \"") + kAsksTwo +
        "\": nothing reached the service, both records went with the notice, and the next start asks nothing");

  // "Always send": sent, and from then on sent by itself.
  b.stop();
  if (auto why = start_with_crash(j, b, 3, env, crash); !why.empty()) return why;
  if (auto why = asks(b); !why.empty()) return why;
  if (auto why = switch_in_view(b); !why.empty()) return why;
  if (auto d = b.drawn(); !d || switch_on(*d)) return "\"Send crash reports\" is on before \"Always send\"";
  if (auto why = press(b, "\"Always send\" under \"" + std::string(kTitle) + "\"",
                       under(kTitle, "Always send", Part::Any), no_notice);
      !why.empty())
    return why;
  if (auto why = holds(j, *url, 3, held); !why.empty()) return "after \"Always send\", " + why;
  if (auto why = is_the_record(held.back(), crash); !why.empty()) return why;
  if (auto why = sent_and_gone(b, "R3"); !why.empty()) return "after \"Always send\", " + why;
  if (!wait_drawn(b, switch_on, kWait))
    return "after \"Always send\" the switch \"Send crash reports\" in Birch's Settings is off";
  if (!wait_until([&] { return on_in_file(b); }, kWait))
    return "after \"Always send\" the settings file's crash_reports is not on";
  j.say("\"Always send\": the record reached the service, and \"Send crash reports\" is on in Settings and the "
        "settings file");

  b.stop();
  if (auto why = start_with_crash(j, b, 4, env, crash, true); !why.empty()) return why;
  if (auto why = holds(j, *url, 4, held); !why.empty()) return "at the start after \"Always send\", " + why;
  if (auto why = is_the_record(held.back(), crash); !why.empty()) return why;
  if (auto why = switch_in_view(b); !why.empty()) return why;
  if (auto why = sent_and_gone(b, "R4"); !why.empty()) return "at the start after \"Always send\", " + why;
  j.say("the next start's record went by itself, with no notice asking");

  // Switched off by a click: the start after asks again, and sends nothing by itself.
  if (auto why = press(b, "the switch \"Send crash reports\"", kSwitch, [](const Drawn& d) { return !switch_on(d); });
      !why.empty())
    return why;
  if (!wait_until([&] { return !on_in_file(b); }, kWait))
    return "after \"Send crash reports\" was clicked off, the settings file's crash_reports is still on";
  b.stop();
  if (auto why = start_with_crash(j, b, 5, env, crash); !why.empty()) return why;
  if (auto why = asks(b); !why.empty()) return "with \"Send crash reports\" clicked off, " + why;
  if (auto why = holds(j, *url, 4, held); !why.empty()) return "with \"Send crash reports\" clicked off, " + why;
  j.say("\"Send crash reports\" clicked off: config.json's crash_reports is false, and the next start's record "
        "waits under the notice, nothing sent");
  return {};
}

const bool registered = add_journey("crash", crash);

}  // namespace
}  // namespace sk::e2e
