#pragma once
// A fresh folder under the system's temporary folder for one test, removed after.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace sk::testing {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("sk-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "sk-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
#ifdef _WIN32
    remove_tree(path_);
#else
    std::filesystem::remove_all(path_, ec);
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
#ifdef _WIN32
  // libstdc++ 12's remove_all under Windows tries again for good when an entry goes between
  // the listing and its removal, as a part file that a writer thread of the test deletes
  // while the test ends; here an entry already gone counts as removed.
  static void remove_tree(const std::filesystem::path& p) {
    std::error_code ec;
    if (std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::directory) {
      for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        remove_tree(it->path());
    }
    std::filesystem::remove(p, ec);
  }
#endif

  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace sk::testing
