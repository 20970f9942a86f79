#include "core/config/folders/folders.h"

#include <gtest/gtest.h>

#include <map>

namespace sk::config {
namespace {

class FakeFolders final : public FolderSource {
 public:
  std::map<std::string, std::string> vars;
  std::optional<Path> config = Path("/home/u/.config/skerrivale");
  std::optional<Path> cache = Path("/home/u/.cache/skerrivale");
  std::optional<Path> downloads = Path("/home/u/Downloads");

  std::optional<std::string> env(const char* name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Path> user_config_dir() const override { return config; }
  std::optional<Path> user_cache_dir() const override { return cache; }
  std::optional<Path> user_download_dir() const override { return downloads; }
};

TEST(Folders, VariablePutsAllThreeInsideIt) {
  struct Case {
    std::string value;
    std::string config, cache, received, file;
  };
  const Case cases[] = {
      {"/p", "/p", "/p/cache", "/p/received", "/p/config.json"},
      {"/p/", "/p/", "/p/cache", "/p/received", "/p/config.json"},
      {"", "", "cache", "received", "config.json"},  // set but empty: relative to the working folder
      {"rel", "rel", "rel/cache", "rel/received", "rel/config.json"},
  };
  for (const auto& c : cases) {
    FakeFolders f;
    f.vars["SKERRIVALE_CONFIG_DIR"] = c.value;
    EXPECT_EQ(config_dir(f)->string(), c.config);
    EXPECT_EQ(cache_dir(f)->string(), c.cache);
    EXPECT_EQ(received_dir(f)->string(), c.received);
    EXPECT_EQ(config_file_path(f)->string(), c.file);
  }
}

TEST(Folders, InvalidTextInVariableIsIgnored) {
  FakeFolders f;
  f.vars["SKERRIVALE_CONFIG_DIR"] = "/p\xED\xA0\x80";  // an encoded lone surrogate
  EXPECT_EQ(*config_dir(f), "/home/u/.config/skerrivale");
}

TEST(Folders, KnownFoldersAndTheirFallbacks) {
  FakeFolders f;
  EXPECT_EQ(*config_dir(f), "/home/u/.config/skerrivale");
  EXPECT_EQ(*cache_dir(f), "/home/u/.cache/skerrivale");
  EXPECT_EQ(*received_dir(f), "/home/u/Downloads");
  EXPECT_EQ(*config_file_path(f), "/home/u/.config/skerrivale/config.json");

  f.downloads.reset();
  EXPECT_EQ(*received_dir(f), "/home/u/.cache/skerrivale");

  f.config.reset();
  f.cache.reset();
  EXPECT_FALSE(config_dir(f));
  EXPECT_FALSE(cache_dir(f));
  EXPECT_FALSE(config_file_path(f));
  EXPECT_FALSE(received_dir(f));
  EXPECT_EQ(err_no_config_dir().message(), "no config directory available");
}

TEST(Folders, XdgRules) {
  EXPECT_EQ(*xdg_dir("/x/conf", "/home/u", ".config"), "/x/conf/skerrivale");
  EXPECT_EQ(*xdg_dir("relative", "/home/u", ".config"), "/home/u/.config/skerrivale");
  EXPECT_EQ(*xdg_dir("", "/home/u", ".cache"), "/home/u/.cache/skerrivale");
  EXPECT_FALSE(xdg_dir(std::nullopt, std::nullopt, ".cache"));
}

TEST(Folders, UserDirsDownloadEntry) {
  const char* text =
      "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Hämtade filer\"\n";
  EXPECT_EQ(*download_dir_from_user_dirs(text, "/home/u"), "/home/u/Hämtade filer");
  EXPECT_EQ(*download_dir_from_user_dirs("XDG_DOWNLOAD_DIR=\"/data/dl\"", "/home/u"), "/data/dl");
  EXPECT_FALSE(download_dir_from_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u"));
  EXPECT_FALSE(download_dir_from_user_dirs("XDG_MUSIC_DIR=\"$HOME/Music\"", "/home/u"));
}

TEST(Folders, WindowsJoin) {
  EXPECT_EQ(windows_join("C:\\Users\\u\\AppData\\Roaming", "Skerrivale"), "C:\\Users\\u\\AppData\\Roaming\\Skerrivale");
  EXPECT_EQ(windows_join("C:\\p\\", "cache"), "C:\\p\\cache");
  EXPECT_EQ(windows_join("C:/p/", "cache"), "C:/p/cache");
  EXPECT_EQ(windows_join("", "config.json"), "config.json");
}

TEST(Folders, SystemLookupCreatesNothing) {
  // The real lookup only computes a path.
  auto dir = config_dir();
  if (dir && !getenv("SKERRIVALE_CONFIG_DIR")) {
    EXPECT_EQ(dir->filename(), "skerrivale");
  }
}

}  // namespace
}  // namespace sk::config
