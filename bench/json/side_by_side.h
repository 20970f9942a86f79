#pragma once
// Two ways of reading the same bytes, timed in alternating batches in one process,
// so that whatever else the machine does falls on both alike; the figure is the
// ratio of the two median batch times.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

namespace sk::bench {

struct SideBySide {
  double ours_ns = 0;    // one call, median over the batches
  double theirs_ns = 0;
  double ratio() const { return ours_ns / theirs_ns; }
};

template <typename F>
double batch_ns(F& f, int calls) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / calls;
}

// calls per batch: enough that one batch takes well above the clock's resolution.
template <typename Ours, typename Theirs>
SideBySide side_by_side(Ours ours, Theirs theirs, int batches, int calls) {
  std::vector<double> a, b;
  batch_ns(ours, calls);  // warm up both
  batch_ns(theirs, calls);
  for (int i = 0; i < batches; ++i) {
    // Who goes first changes every batch.
    if (i % 2 == 0) {
      a.push_back(batch_ns(ours, calls));
      b.push_back(batch_ns(theirs, calls));
    } else {
      b.push_back(batch_ns(theirs, calls));
      a.push_back(batch_ns(ours, calls));
    }
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  return {median(a), median(b)};
}

inline void print_side_by_side(const char* what, const SideBySide& s) {
  std::printf("%s: %.0f ns, RapidJSON DOM %.0f ns, ratio %.3f\n", what, s.ours_ns, s.theirs_ns, s.ratio());
}

// The display reporter the flags ask for, noting whether anything ran.
class RanReporter : public benchmark::BenchmarkReporter {
 public:
  bool ran = false;
  bool ReportContext(const Context& context) override {
    ran = true;
    return shown_->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override { shown_->ReportRuns(runs); }
  void Finalize() override { shown_->Finalize(); }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> shown_{benchmark::CreateDefaultDisplayReporter()};
};

// A bench's main: the benchmarks asked for, then the side-by-side figure. A listing of them
// (--benchmark_list_tests: benchmarks matched, none ran) is their names alone.
template <typename F>
int run_then(int argc, char** argv, F figure) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RanReporter shown;
  const std::size_t matched = benchmark::RunSpecifiedBenchmarks(&shown);
  benchmark::Shutdown();
  if (shown.ran || matched == 0) figure();
  return 0;
}

}  // namespace sk::bench
