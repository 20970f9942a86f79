// Writing and reading a large status (32 computers in every per-computer map, 64
// clipboard entries, 200 history sessions) beside RapidJSON's DOM on the same bytes.

#include <malloc.h>

#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/json/side_by_side.h"
#include "core/status/sample.h"
#include "core/status/status.h"

namespace sk::bench {
namespace {

const ui::Status& large_status() {
  static const ui::Status s = ui::testing::full_status({32, 64, 200});
  return s;
}

const std::string& large_text() {
  static const std::string text = ui::status_to_json(large_status());
  return text;
}

void WriteStatus(benchmark::State& state) {
  const ui::Status& s = large_status();
  for (auto _ : state) {
    std::string out = ui::status_to_json(s);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large_text().size()));
  state.counters["bytes"] = static_cast<double>(large_text().size());
}

void WriteStatusRapidJsonDom(benchmark::State& state) {
  rapidjson::Document d;
  d.Parse(large_text().data(), large_text().size());
  for (auto _ : state) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large_text().size()));
}

void ReadStatus(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    auto v = ui::parse_status(text);
    if (!v) state.SkipWithError("the status did not read");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ReadStatusRapidJsonDom(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(d.HasParseError());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(WriteStatus);
BENCHMARK(WriteStatusRapidJsonDom);
BENCHMARK(ReadStatus);
BENCHMARK(ReadStatusRapidJsonDom);

// The aim's figure: the status read against RapidJSON's DOM parse of the same bytes.
void print_read_ratio() {
  const std::string& text = large_text();
  auto s = side_by_side([&] { benchmark::DoNotOptimize(ui::parse_status(text)); },
                        [&] {
                          rapidjson::Document d;
                          d.Parse(text.data(), text.size());
                          benchmark::DoNotOptimize(d.HasParseError());
                        },
                        101, 2);
  print_side_by_side("Status read", s);
}

}  // namespace
}  // namespace sk::bench

int main(int argc, char** argv) {
  // Both readers are timed with freed memory kept by the process. Left to itself,
  // glibc hands the memory of each large read back and faults it in again on the
  // next, unless an earlier large block (the writers' output) raised its thresholds,
  // so the figure would depend on which benchmarks ran first. Kept memory is also
  // RapidJSON's faster case.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return sk::bench::run_then(argc, argv, sk::bench::print_read_ratio);
}
