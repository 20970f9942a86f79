#include <windows.h>

#include <gtest/gtest.h>

#include "core/config/files/files.h"
#include "core/config/folders/folders.h"
#include "core/config/files/test_access.h"

namespace sk::config {
namespace {

std::string text_of(const std::optional<Path>& p) { return p ? fsutil::path_text(*p) : "(none)"; }

std::string known(const char* variable) {
  const char* v = std::getenv(variable);
  return v ? v : "";
}

TEST(FoldersWin32, KnownFoldersWithoutTheVariable) {
  SetEnvironmentVariableW(L"SKERRIVALE_CONFIG_DIR", nullptr);
  const std::string roaming = known("APPDATA"), local = known("LOCALAPPDATA");
  ASSERT_FALSE(roaming.empty());
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(text_of(config_dir()), roaming + "\\Skerrivale\\Skerrivale\\config");
  EXPECT_EQ(text_of(cache_dir()), local + "\\Skerrivale\\Skerrivale\\cache");
  EXPECT_EQ(text_of(config_file_path()), roaming + "\\Skerrivale\\Skerrivale\\config\\config.json");
  const std::string received = text_of(received_dir());
  EXPECT_TRUE(received.ends_with("\\Downloads")) << received;
}

TEST(FoldersWin32, TheVariableAndItsText) {
  struct Case {
    const wchar_t* value;
    std::string config, cache, received;
  };
  const Case cases[] = {
      {L"C:\\p", "C:\\p", "C:\\p\\cache", "C:\\p\\received"},
      {L"C:\\p\\", "C:\\p\\", "C:\\p\\cache", "C:\\p\\received"},
      {L"C:/p/", "C:/p/", "C:/p/cache", "C:/p/received"},
      {L"", "", "cache", "received"},
      {L"C:\\r\u00e9glages", "C:\\r\xC3\xA9glages", "C:\\r\xC3\xA9glages\\cache", "C:\\r\xC3\xA9glages\\received"},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableW(L"SKERRIVALE_CONFIG_DIR", c.value);
    EXPECT_EQ(text_of(config_dir()), c.config);
    EXPECT_EQ(text_of(cache_dir()), c.cache);
    EXPECT_EQ(text_of(received_dir()), c.received);
  }
  // An unpaired surrogate: as if the variable were not set.
  const wchar_t lone[] = {L'C', L':', L'\\', 0xD800, 0};
  SetEnvironmentVariableW(L"SKERRIVALE_CONFIG_DIR", lone);
  EXPECT_TRUE(text_of(config_dir()).ends_with("\\Skerrivale\\Skerrivale\\config")) << text_of(config_dir());
  SetEnvironmentVariableW(L"SKERRIVALE_CONFIG_DIR", nullptr);
}

}  // namespace
}  // namespace sk::config
