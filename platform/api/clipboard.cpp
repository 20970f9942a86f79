#include "platform/api/clipboard.h"

#include <fmt/format.h>

namespace sk::platform {

namespace {

constexpr std::string_view kHead =
    "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"
    "</head><body>";
constexpr std::string_view kTail = "</body></html>";
static_assert(kHead.size() == 92 && kTail.size() == 14);

constexpr std::string_view kDocStart = "\r\n<html>\r\n<body>\r\n<!--StartFragment-->\r\n";
constexpr std::string_view kDocEnd = "\r\n<!--EndFragment-->\r\n</body>\r\n</html>";

}  // namespace

std::string html_clipboard_format(std::string_view html) {
  // Offsets are fixed-width, so the header's own length never depends on them.
  constexpr std::size_t header = 103;
  const std::size_t start_html = header + 2;  // past the document's first CR LF
  const std::size_t start_fragment = header + kDocStart.size();
  const std::size_t end_fragment = start_fragment + html.size();
  const std::size_t end_html = end_fragment + kDocEnd.size();
  std::string out = fmt::format(
      "Version:0.9\r\nStartHTML:{:010}\r\nEndHTML:{:010}\r\nStartFragment:{:010}\r\n"
      "EndFragment:{:010}",
      start_html, end_html, start_fragment, end_fragment);
  out.reserve(end_html);
  out += kDocStart;
  out += html;
  out += kDocEnd;
  return out;
}

std::string wrap_html(std::string_view fragment) {
  std::string out;
  out.reserve(kHead.size() + fragment.size() + kTail.size());
  out += kHead;
  out += fragment;
  out += kTail;
  return out;
}

std::string_view unwrap_html(std::string_view html) {
  if (html.size() >= kHead.size() + kTail.size() && html.starts_with(kHead) &&
      html.ends_with(kTail)) {
    return html.substr(kHead.size(), html.size() - kHead.size() - kTail.size());
  }
  return html;
}

}  // namespace sk::platform
