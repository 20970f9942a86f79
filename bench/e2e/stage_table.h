#pragma once
// Where a measured step's time goes, from the stage marks its programs kept
// (SKERRIVALE_STAGES): for each row, its stage's first mark after the row it names
// and before the bench saw the step, timed from the step's start, with its gap since
// that row. The pointer's bench and the watched screen's bench print the same table.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/kit/stages.h"

namespace sk::e2e {

struct StageRow {
  const char* name;
  kit::stages::Stage stage;
  int file;   // which of the table's mark files holds it
  int after;  // the row whose time the search starts from; -1: the step's start
};

struct StageTable {
  std::string whose;              // "skerrivale", ...
  std::string spacing;            // how the steps were spaced, for the heading
  std::vector<StageRow> rows;
  int last;                       // the row before the bench saw the step
  std::vector<std::string> files; // one ring file per program
};

// steps: each measured step's start and sight, microseconds on the monotonic clock.
void print_stages(const StageTable& table, const std::vector<std::pair<double, double>>& steps);

// The value at quantile q of v (sorted here); 0 when empty.
double quantile(std::vector<double>& v, double q);

}  // namespace sk::e2e
