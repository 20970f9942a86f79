#pragma once
// Commands a journey runs to their end beside the programs: a request through a proxy,
// a look at what a stand-in service holds. Helpers that keep running are Journey::spawn's.

#include <optional>
#include <string>

#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {

// Runs the shell line to its end, within `limit`; what it wrote on its standard output,
// or none when it failed or took too long, with why in `why`. Its errors go to the run's
// NAME.log.
std::optional<std::string> run_to_end(Journey& j, const std::string& name, const std::string& line,
                                      std::chrono::milliseconds limit, std::string& why);

// A helper's line of output that begins so, once it wrote one (a server saying where it
// listens), or none when the time ran out.
std::optional<std::string> wait_line(const Program& helper, const std::string& begins, std::chrono::milliseconds limit);

// The report archives saved in `folder`: how many there are, and of the one there is,
// whether each entry reads back whole and what its report.txt says. None when the folder
// cannot be read, with why in `why`.
struct SavedReports {
  int count = 0;
  std::string name;  // the archive's file name, when there is one
  bool whole = false;
  std::string text;  // its report.txt
};
std::optional<SavedReports> saved_reports(Journey& j, const std::string& folder, std::string& why);

// A shell word holding `s` as it is.
std::string quoted(const std::string& s);

// A web server answering GET /page.txt with `body` on address:port, started by `in` in
// a namespace as the helper NAME; done once it says it listens. Why not, or empty.
std::string serve_page(Journey& j, const std::string& name, const std::string& in, const std::string& address, int port,
                       const std::string& body);

// Clicks the drop-down of the row until its list shows `entry`, then the entry until the
// drop-down's face reads it. Why not, or empty.
std::string choose_in_row(Person& p, const std::string& row, const std::string& entry);

// In the Port forwards editor: `listen` here, through the computer named `through`, to
// its localhost:`port`; done once the new forward says it is listening. Why not, or empty.
std::string add_forward(Person& p, int listen, const std::string& through, int port);

}  // namespace sk::e2e
