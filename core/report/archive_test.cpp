#include <gtest/gtest.h>

#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/report/archive.h"
#include "core/report/archive_testing.h"

namespace sk::report {
namespace {

using testing::unzip;

TEST(ReportArchive, TheFilesComeBackInOrder) {
  const std::vector<std::pair<std::string, std::string>> files{{"report.txt", "what went wrong\n"},
                                                               {"empty.json", ""},
                                                               {"big.bin", std::string(100'000, 'x')}};
  auto bytes = zip_entries(files, 1'700'000'000'000ULL);
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  EXPECT_EQ(unzip(*bytes), files);
}

TEST(ReportArchive, ANameThatIsTakenIsNeverWrittenOver) {
  sk::testing::TempDir dir;
  const auto folder = dir.path() / "Downloads" / "new";
  auto first = write_report_zip(folder, "one", 1'700'000'000'000ULL);
  auto second = write_report_zip(folder, "two", 1'700'000'000'000ULL);
  ASSERT_TRUE(first.ok() && second.ok());
  const std::string a = fsutil::path_text(first->filename()), b = fsutil::path_text(second->filename());
  EXPECT_TRUE(a.starts_with("Skerrivale report ")) << a;
  EXPECT_EQ(b, a.substr(0, a.size() - 4) + " (2).zip");
  EXPECT_EQ(sk::testing::read_text(*first), "one");
  EXPECT_EQ(sk::testing::read_text(*second), "two");
}

}  // namespace
}  // namespace sk::report
