// A report over what a busy run leaves (two 10 MiB logs, a 200-session history,
// five crash records), beside zipping the same files unscrubbed with libzip; and
// the line scrubbing beside a plain copy of the lines. The peak memory of one
// build is measured in a child process, over a child that only starts.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/json/side_by_side.h"
#include "core/history/history.h"
#include "core/json/codec.h"
#include "core/report/archive.h"
#include "core/report/build.h"
#include "core/report/crash.h"
#include "core/report/scrub.h"
#include "core/status/sample.h"

namespace sk::bench {
namespace {

namespace fs = std::filesystem;

// Times building a report from files on disk against zipping the same kind of content already in
// memory, and scrubbing log lines against copying them. One lazily made Fixture serves all
// benchmarks that need files: it holds a temporary folder for the builder and the matching entries
// for the bare zip. The same fixed time goes into both, so runs do not differ by the clock.
// PeakMemory builds in forked children, which share the parent's Fixture and must not destroy it.
constexpr std::uint64_t kNow = 1'741'102'259'000ULL;

// Whole lines are added until the size is reached, so the text can run past it by part of a line;
// the extra 200 bytes reserved cover that. Each line has an address, a URL and a home path in it,
// and every tenth is DEBUG.
std::string log_text(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 200);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const char* level = i % 10 == 0 ? "DEBUG" : "INFO ";
    out += fmt::format(
        "[2025-03-04T15:00:01Z {} skerrivale::net] peer {:08d} at 203.0.113.7:443 via https://relay.example.org/x?y "
        "from /home/someone/.cache\n",
        level, i);
  }
  return out;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete when write()
  // returns.
  std::ofstream(p, std::ios::binary) << text;
}

struct Fixture {
  fs::path dir;
  report::Entries raw;  // the files as they are on disk

  Fixture() {
    // mkdtemp fills in the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/report-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const std::string log = log_text(10 * 1024 * 1024);
    write(dir / "cache/skerrivale.log", log);
    write(dir / "cache/skerrivale.previous.log", log);
    const auto status = ui::testing::full_status({2, 5, 200});
    const std::string history = history::write_history(*status.connection_history);
    write(dir / "cache/history.json", history);
    write(dir / "config/config.json", R"({"device_name":"Desk","relay_url":"https://relay.example.org"})");
    for (int i = 0; i < 5; ++i) {
      // Times step back a second per record, which gives each file its own name on disk. In raw
      // the same records are numbered 1 to 5 instead.
      report::Crash c{kNow - 1000 * i, "0.1.13", "Linux (x86_64)", "skerrivale-runtime", std::nullopt,
                      "called unwrap on an empty value", std::string(8000, 'b')};
      const std::string text = json::to_pretty_string(c);
      write(dir / fmt::format("cache/crashes/{}-1.json", c.at_ms), text);
      raw.emplace_back(fmt::format("crashes/{}.json", i + 1), text);
    }
    // Only the end of the log goes into the bare zip, cut at the report's own limit. The log must
    // be at least that long, or the unsigned subtraction wraps and substr throws.
    const std::string tail = log.substr(log.size() - report::kMaxLogTail);
    raw.insert(raw.begin(), {{"history.json", history}, {"skerrivale.log", tail}, {"skerrivale.previous.log", tail}});
  }
  ~Fixture() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Is given the folders and not their contents, unlike zip_entries(), which starts from strings
  // in memory.
  Result<std::string> build() const {
    report::ReportInput in;
    in.secrets = {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"};  // a key seed, as --report has
    return report::build_report_zip(in, dir / "config", dir / "cache", kNow);
  }
};

// Made on the first call and kept until the process exits. The benchmarks call it before their
// loop, so writing the files is not timed.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BuildReportZip(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto bytes = f.build();
    if (!bytes) state.SkipWithError("the report did not build");
    benchmark::DoNotOptimize(bytes);
  }
}

void ZipUnscrubbed(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto bytes = report::zip_entries(f.raw, kNow);
    benchmark::DoNotOptimize(bytes);
  }
}

// Both in one loop, alternating; the ratio is what the aim speaks of.
void BuildBesideBareZip(benchmark::State& state) {
  const Fixture& f = fixture();
  SideBySide s;
  for (auto _ : state) {
    s = side_by_side([&] { benchmark::DoNotOptimize(f.build()); },
                     [&] { benchmark::DoNotOptimize(report::zip_entries(f.raw, kNow)); }, 5, 1);
  }
  state.counters["build_ms"] = s.ours_ns / 1e6;
  state.counters["bare_zip_ms"] = s.theirs_ns / 1e6;
  state.counters["ratio"] = s.ratio();
}

// Splits without the newlines: "a\nb\n" gives "a" and "b". Text after the last newline would be
// dropped, but log_text() ends each line with one.
std::vector<std::string> lines() {
  std::vector<std::string> out;
  const std::string text = log_text(4 * 1024 * 1024);
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

void ScrubBesideCopy(benchmark::State& state) {
  // Static, so the text is made once and outside the timed loop.
  static const std::vector<std::string> ls = lines();
  SideBySide s;
  for (auto _ : state) {
    s = side_by_side(
        [&] {
          for (const auto& l : ls) benchmark::DoNotOptimize(report::scrub_line(l));
        },
        [&] {
          for (const auto& l : ls) benchmark::DoNotOptimize(std::string(l));
        },
        5, 1);
  }
  state.counters["scrub_ms"] = s.ours_ns / 1e6;
  state.counters["copy_ms"] = s.theirs_ns / 1e6;
  state.counters["ratio"] = s.ratio();
}

// The largest resident size a child reaches, in KiB, running f once.
template <typename F>
long child_peak_kib(F f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit, which runs no static destructors; a normal exit would run
    // ~Fixture and delete the folder the parent still uses.
    f();
    ::_exit(0);
  }
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child, where getrusage would give the largest of all
  // children waited for. A failed fork or wait gives -1.
  if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid) return -1;
  return ru.ru_maxrss;
}

void PeakMemory(benchmark::State& state) {
  // Must come before the forks, so that both children start with the same inherited memory.
  const Fixture& f = fixture();
  long base = 0, peak = 0;
  for (auto _ : state) {
    base = child_peak_kib([] {});
    peak = child_peak_kib([&] { benchmark::DoNotOptimize(f.build()); });
  }
  // The idle child's peak stands for what any fork of this process starts with. A base of 40,960
  // KiB and a peak of 61,440 KiB leave 20 MiB for the build.
  state.counters["added_peak_mib"] = static_cast<double>(peak - base) / 1024.0;
  state.counters["child_peak_mib"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BuildReportZip)->Unit(benchmark::kMillisecond);
BENCHMARK(ZipUnscrubbed)->Unit(benchmark::kMillisecond);
// One iteration, since the counters keep just the last pass and earlier ones would be thrown away;
// the same holds for the two below.
BENCHMARK(BuildBesideBareZip)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ScrubBesideCopy)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace sk::bench

BENCHMARK_MAIN();
