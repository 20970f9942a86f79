#include "platform/api/clipboard.h"

#include <gtest/gtest.h>

namespace sk::platform {
namespace {

TEST(HtmlClipboardFormat, EmptyFragmentByteForByte) {
  const std::string expected =
      "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000181\r\n"
      "StartFragment:0000000143\r\nEndFragment:0000000143\r\n<html>\r\n<body>\r\n"
      "<!--StartFragment-->\r\n\r\n<!--EndFragment-->\r\n</body>\r\n</html>";
  EXPECT_EQ(html_clipboard_format(""), expected);
  EXPECT_EQ(expected.size(), 181u);
}

TEST(HtmlClipboardFormat, OffsetsPointAtTheFragmentAndDocument) {
  for (std::string html : {std::string("<b>Grüße</b>"), std::string(5000, 'x')}) {
    const std::string data = html_clipboard_format(html);
    const std::size_t n = html.size();
    EXPECT_EQ(data.substr(0, 103).find("EndFragment:" + fmt::format("{:010}", 143 + n)), 81u);
    EXPECT_NE(data.find(fmt::format("EndHTML:{:010}\r\n", 181 + n)), std::string::npos);
    EXPECT_EQ(data.size(), 181 + n);
    EXPECT_EQ(data.substr(105, 6), "<html>");
    EXPECT_EQ(data.substr(143, n), html);
    EXPECT_EQ(data.substr(143 + n, 2), "\r\n");
    EXPECT_TRUE(data.ends_with("</html>"));
  }
}

TEST(HtmlWrap, RoundTripsAndLeavesOthersWhole) {
  EXPECT_EQ(wrap_html("").size(), 106u);
  EXPECT_EQ(unwrap_html(wrap_html("")), "");
  EXPECT_EQ(unwrap_html(wrap_html("<p>a</p>")), "<p>a</p>");
  const std::string head_only = wrap_html("<p>a</p>").substr(0, 100);
  EXPECT_EQ(unwrap_html(head_only), head_only);
  EXPECT_EQ(unwrap_html("<p>plain</p>"), "<p>plain</p>");
  const std::string tail_cut = wrap_html("x").substr(0, 106);  // 92 + "x" + 13 of the tail
  EXPECT_EQ(unwrap_html(tail_cut), tail_cut);
}

}  // namespace
}  // namespace sk::platform
