#include "platform/windows/shell/user_command.h"

#include <gtest/gtest.h>

#include "core/sys/wide.h"

namespace sk::windows {
namespace {

TEST(UserCommandLine, CommandGoesInsideOnePairOfQuotesUntouched) {
  struct Case {
    std::string cmd, command, want;
  } cases[] = {
      {R"(C:\Windows\system32\cmd.exe)", "echo hi", R"(C:\Windows\system32\cmd.exe /S /C "echo hi")"},
      // Quotes, ampersands and percent signs are the person's: /S strips only the outer pair.
      {R"(C:\Windows\system32\cmd.exe)", R"("C:\Tools\a b.exe" x & echo %X%)",
       R"(C:\Windows\system32\cmd.exe /S /C ""C:\Tools\a b.exe" x & echo %X%")"},
      {R"(C:\Win dows\cmd.exe)", "", R"("C:\Win dows\cmd.exe" /S /C "")"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_wide(command_line_for(c.cmd, c.command)), c.want);
}

std::vector<std::string> entries_of(const std::u16string& block) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < block.size() && block[at] != u'\0') {
    const std::size_t end = block.find(u'\0', at);
    out.push_back(from_wide(block.substr(at, end - at)));
    at = end + 1;
  }
  EXPECT_EQ(at + 1, block.size()) << "one NUL closes the block";
  return out;
}

TEST(UserCommandEnvironment, VariablesReplaceTheirNamesWithoutRegardToCase) {
  const std::vector<std::string> current{"Path=C:\\bin", "=C:=C:\\work", "skerrivale_peer=old", "TEMP=C:\\t",
                                         "SKERRIVALE_ROLE=stale"};
  const std::vector<std::pair<std::string, std::string>> vars{{"SKERRIVALE_PEER", "caf\xC3\xA9 box"},
                                                              {"SKERRIVALE_ROLE", "driven"}};
  const auto block = environment_block(current, vars);
  EXPECT_EQ(entries_of(block), (std::vector<std::string>{"=C:=C:\\work", "Path=C:\\bin", "SKERRIVALE_PEER=caf\xC3\xA9 box",
                                                         "SKERRIVALE_ROLE=driven", "TEMP=C:\\t"}));
  // A name that only begins like another stays.
  EXPECT_EQ(entries_of(environment_block({"SKERRIVALE_PEER_ID=1"}, {{"SKERRIVALE_PEER", "x"}})),
            (std::vector<std::string>{"SKERRIVALE_PEER=x", "SKERRIVALE_PEER_ID=1"}));
  EXPECT_EQ(environment_block({}, {}), std::u16string(2, u'\0'));
}

TEST(UserCommandExit, CodesReadDecimalOrAsStatusInHex) {
  EXPECT_EQ(exit_code_text(1), "exit code: 1");
  EXPECT_EQ(exit_code_text(0x7FFFFFFF), "exit code: 2147483647");
  EXPECT_EQ(exit_code_text(0xC0000005), "exit code: 0xc0000005");
}

}  // namespace
}  // namespace sk::windows
