#pragma once
// Crash capture: a panic (an exception leaving a thread, a task or a guarded
// handler, or reaching std::terminate) or a fatal signal leaves a crash record
// in cache/"crashes" before the handler that was there before runs.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace sk::report {

// "Linux (x86_64)": the system and the processor.
std::string os_text();

// Puts the recording hook in front of the panic chain and handles SIGSEGV,
// SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack; once per process.
void install_panic_hook(const std::filesystem::path& cache, std::string_view version, std::string_view os);

// The records waiting in cache/"crashes", counted again once some were sent or let go: a
// fault handler cannot list a folder, so it decides by the count the hook keeps for its
// cache. Gives the count.
std::size_t recount_crashes(const std::filesystem::path& cache);

}  // namespace sk::report
