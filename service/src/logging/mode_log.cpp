#include "service/src/logging/mode_log.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/base/log.h"
#include "core/base/log_file.h"
#include "core/base/version.h"
#include "platform/folders/folders.h"
#include "service/src/logging/log_style.h"
#include "service/src/logging/logging.h"

namespace sk::logging {

Result<std::filesystem::path> open_mode_log(const std::filesystem::path& program_data, std::string_view mode) {
  SK_CHECK(platform::secure_updates_folder(program_data));
  const std::filesystem::path logs = program_data / "logs";
  SK_CHECK(platform::secure_updates_folder(logs));
  const std::filesystem::path current = logs / (std::string(mode) + ".log");
  const std::filesystem::path old = logs / (std::string(mode) + ".old.log");
  std::error_code ec;
  std::filesystem::remove(old, ec);
  std::filesystem::rename(current, old, ec);
  return current;
}

void init_mode_logging(std::string_view mode, const CreateLog& create, bool console) {
  const char* filter = std::getenv("SKERRIVALE_LOG");
  log::set_filter(filter ? filter : "info");
  log::set_layout(log::Layout::Seconds);

  auto made = [&]() -> Result<RunLog::WriteAll> {
    SK_TRY(auto data, platform::program_data_folder());
    SK_TRY(auto path, open_mode_log(data, mode));
    return create(path);
  }();
  if (!made) {
    const std::string text = "skerrivale-service: no log file: " + made.error().to_string() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    log::set_writer(standard_error_writer(colours_wanted(std::getenv("SKERRIVALE_LOG_STYLE"), console)));
  } else {
    auto file = std::make_shared<RunLog>(kLogLimit, kLimitLine, std::move(*made));
    log::set_writer([file](std::string_view line) { file->write(line); });
  }
  log::info("skerrivale_service::logging", "skerrivale-service {} ({})", kAppVersion, mode);
}

}  // namespace sk::logging
