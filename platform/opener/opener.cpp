#include "platform/opener/opener.h"

namespace sk::ui {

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
