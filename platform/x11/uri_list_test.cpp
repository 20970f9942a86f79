#include "platform/x11/uri_list.h"

#include <gtest/gtest.h>

namespace sk::x11 {
namespace {

TEST(UriList, EscapesAndRoundTrips) {
  const std::vector<std::string> paths = {"/home/a b/Grüße.txt", "/tmp/100%#?.png", "/x"};
  EXPECT_EQ(file_uri("/a b/ü"), "file:///a%20b/%C3%BC");
  EXPECT_EQ(uri_list({"/a", "/b"}), "file:///a\r\nfile:///b\r\n");
  EXPECT_EQ(gnome_copied_files({"/a", "/b"}), "copy\nfile:///a\nfile:///b");
  EXPECT_EQ(paths_from_uri_list(uri_list(paths)), paths);
  // The "copy" line has no scheme and is skipped like any other.
  EXPECT_EQ(paths_from_uri_list(gnome_copied_files(paths)), paths);
}

TEST(UriList, SkipsWhatIsNotALocalFile) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"file://localhost/etc/x", {"/etc/x"}},
      {"FILE:///up", {"/up"}},
      {"# comment", {}},
      {"file://otherhost/etc/x", {}},
      {"http://example.com/a", {}},
      {"file:relative/path", {}},
      {"file://", {}},
      {"file:///bad%zzescape", {}},
      {"file:///cut%4", {}},
      {"file:///nul%00byte", {}},
      {"relative/path", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.line), c.want) << c.line;
  EXPECT_EQ(paths_from_uri_list(std::string("file:///a\0b\nfile:///c", 21)),
            std::vector<std::string>{"/c"});
}

}  // namespace
}  // namespace sk::x11
