#include "platform/opener/opener.h"

#include "core/util/text.h"

namespace sk::ui {

Result<void> refuse_non_web(const std::string& url) {
  if (!util::is_http_url(url)) return Error("only http and https addresses are opened");
  return {};
}

std::vector<std::string> xdg_open_args(std::string_view target) {
  std::string t(target);
  if (!t.empty() && t.front() == '-') t = "./" + t;
  return {"xdg-open", t};
}

Result<void> FakeOpener::open_folder(const std::string& path) {
  if (fail) return Error("the opener failed");
  opened.push_back("folder:" + path);
  return {};
}
Result<void> FakeOpener::open_web(const std::string& url) {
  if (auto r = refuse_non_web(url); !r) return r;
  if (fail) return Error("the opener failed");
  opened.push_back("web:" + url);
  return {};
}
Result<void> FakeOpener::show_file(const std::string& path) {
  if (fail) return Error("the opener failed");
  opened.push_back("file:" + path);
  return {};
}
Result<std::vector<std::string>> FakePicker::pick_files(const std::string& title) {
  titles.push_back(title);
  if (fail) return Error("the picker failed");
  return answer;
}

}  // namespace sk::ui
