#include "service/src/logging/run_log.h"

namespace sk::logging {

void RunLog::write(std::string_view line) {
  std::lock_guard lock(mu_);
  if (full_) return;
  if (written_ + line.size() > limit_) {
    full_ = true;
    write_all_(limit_line_);
    return;
  }
  written_ += line.size();
  write_all_(line);
}

}  // namespace sk::logging
