#pragma once
// Folders of one test's own: config, cache and received files all under one folder,
// as SKERRIVALE_CONFIG_DIR would put them, without touching the process's environment.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/config/folders.h"

namespace sk::runtime::testing {

class FoldersIn final : public config::FolderSource {
 public:
  explicit FoldersIn(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::optional<std::string> env(const char* name) const override {
    if (std::string(name) == "SKERRIVALE_CONFIG_DIR") return dir_.string();
    return std::nullopt;
  }
  std::optional<config::Path> user_config_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_cache_dir() const override { return std::nullopt; }
  std::optional<config::Path> user_download_dir() const override { return std::nullopt; }

 private:
  std::filesystem::path dir_;
};

// Polls for what another thread brings about, up to the limit.
template <typename F>
bool eventually(F&& f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

}  // namespace sk::runtime::testing
