#pragma once
// What a diagnostics report says about the running program: its facts, its link
// tests and clipboard activity, and the secrets to keep out of it.

#include <string>
#include <vector>

#include "app/runtime/runtime.h"
#include "core/account/account.h"
#include "core/json/value.h"
#include "core/report/build.h"

namespace sk::runtime {

// The operating system's facts, for a report's environment.
json::Value read_platform_facts();

namespace diagnostics {

// The machine and the run, from copies of the status and the settings.
json::Value collect_facts(Runtime& rt, const ui::Status& status, const Config& config);
json::Value link_tests_tree(const ui::Status& status);
json::Value clipboard_tree(const ui::Status& status);
// The problems the status shows now, in a fixed order.
std::vector<std::string> wrong_now(const ui::Status& status);
// "serve", "headless" or "window", from the process's arguments.
std::string started_as(const std::vector<std::string>& args);

// Every secret this computer holds that a report must not carry: the key's seed, the
// account's refresh token from its file, the client secret, and, with the running
// account at hand, the tokens it holds in memory.
std::vector<std::string> report_secrets(const std::optional<std::filesystem::path>& config_dir,
                                        account::AccountState* account = nullptr);

// The report's input from the runtime at this moment; its folders are the caller's.
report::ReportInput report_input(Runtime& rt, const std::string& words, const std::optional<std::string>& about,
                                 const std::optional<std::string>& reply_to, std::uint64_t now_ms);

}  // namespace diagnostics
}  // namespace sk::runtime
