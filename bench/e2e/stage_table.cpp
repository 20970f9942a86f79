/*
 * Turns stage marks and step times into a printed latency table. The mark files are read into
 * sorted times per stage; each step then walks the rows from the top, and a row's search begins at
 * the time found for the row it names, or at the step's start. The results gather in one list per
 * row, plus a last one for the bench's own sight, which quantile reduces to the printed figures.
 */
#include "bench/e2e/stage_table.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace sk::e2e {
namespace {

using MarkTimes = std::map<std::uint32_t, std::vector<std::int64_t>>;  // sorted per stage

MarkTimes by_stage(const std::string& path) {
  MarkTimes t;
  for (const auto& m : kit::stages::read_file(path)) t[m.stage].push_back(m.ns);
  for (auto& [_, v] : t) std::sort(v.begin(), v.end());
  return t;
}

}  // namespace

double quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())))];
}

void print_stages(const StageTable& table, const std::vector<std::pair<double, double>>& steps) {
  std::vector<MarkTimes> files;
  for (const std::string& f : table.files) files.push_back(by_stage(f));
  const std::size_t rows = table.rows.size();
  std::vector<std::vector<double>> since(rows + 1), gap(rows + 1);
  std::size_t whole = 0;
  std::vector<std::int64_t> at(rows);
  for (const auto& [start_us, seen_us] : steps) {
    const auto start = static_cast<std::int64_t>(start_us * 1000), seen = static_cast<std::int64_t>(seen_us * 1000);
    bool all = true;
    for (std::size_t r = 0; r < rows; ++r) {
      const StageRow& row = table.rows[r];
      at[r] = -1;
      // A row may name only a row above it: at is filled from the top, so a later row's slot would
      // not yet belong to this step.
      const std::int64_t from = row.after < 0 ? start : at[std::size_t(row.after)];
      const MarkTimes& marks = files[std::size_t(row.file)];
      const auto found = marks.find(static_cast<std::uint32_t>(row.stage));
      // A row without a mark keeps -1 in at, so rows that start from it are skipped for this step
      // too.
      if (from < 0 || found == marks.end()) {
        all = false;
        continue;
      }
      const auto it = std::lower_bound(found->second.begin(), found->second.end(), from);
      if (it == found->second.end() || *it > seen) {
        all = false;
        continue;
      }
      at[r] = *it;
      since[r].push_back(double(*it - start) / 1000);
      gap[r].push_back(double(*it - from) / 1000);
    }
    since[rows].push_back(seen_us - start_us);
    if (at[std::size_t(table.last)] >= 0) gap[rows].push_back(double(seen - at[std::size_t(table.last)]) / 1000);
    whole += all;
  }
  std::printf("where the time of %s goes, steps %s (%zu steps, %zu with every stage); microseconds\n",
              table.whose.c_str(), table.spacing.c_str(), steps.size(), whole);
  std::printf("  %-26s %8s %8s %8s %8s %7s  %s\n", "stage", "p50", "p99", "gap p50", "gap p99", "found", "gap since");
  for (std::size_t r = 0; r <= rows; ++r) {
    const char* name = r < rows ? table.rows[r].name : "bench saw it";
    const int after = r < rows ? table.rows[r].after : table.last;
    const char* since_name = after < 0 ? "the step" : table.rows[std::size_t(after)].name;
    const std::size_t found = since[r].size();
    std::printf("  %-26s %8.1f %8.1f %8.1f %8.1f %7zu  %s\n", name, quantile(since[r], 0.5), quantile(since[r], 0.99),
                quantile(gap[r], 0.5), quantile(gap[r], 0.99), found, since_name);
  }
}

}  // namespace sk::e2e
