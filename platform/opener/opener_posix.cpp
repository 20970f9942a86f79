#include "platform/opener/opener.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace sk::ui {

namespace {

// The opener returns at once; its exit is collected aside so no zombie stays.
Result<void> spawn(const std::vector<std::string>& args) { return sys::start_detached(args); }

std::string file_uri(const std::string& path) {
  std::string abs = std::filesystem::absolute(path).string();
  std::string out = "file://";
  for (unsigned char c : abs) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) out.push_back(char(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

class XdgOpener : public SystemOpener {
 public:
  Result<void> open_folder(const std::string& path) override { return spawn(xdg_open_args(path)); }
  Result<void> open_web(const std::string& url) override {
    if (auto r = refuse_non_web(url); !r) return r;
    return spawn(xdg_open_args(url));
  }
  Result<void> show_file(const std::string& path) override {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) >= 0) {
      sd_bus_error err = SD_BUS_ERROR_NULL;
      std::string uri = file_uri(path);
      int r = sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1", "ShowItems", &err, nullptr, "ass", 1,
                                 uri.c_str(), "");
      sd_bus_error_free(&err);
      sd_bus_flush_close_unref(bus);
      if (r >= 0) return {};
    }
    // No file manager answers: open the folder that holds the file.
    return open_folder(std::filesystem::path(path).parent_path().string());
  }
};

class PortalPicker : public FilePicker {
 public:
  Result<std::vector<std::string>> pick_files(const std::string& title) override;
};

Result<std::vector<std::string>> PortalPicker::pick_files(const std::string& title) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) return Error(fmt::format("no session bus: {}", std::strerror(-r)));
  struct Closer {
    sd_bus* b;
    ~Closer() { sd_bus_flush_close_unref(b); }
  } closer{bus};
  struct Answer {
    bool done = false;
    std::uint32_t code = 2;
    std::vector<std::string> uris;
  } answer;
  // The answer comes as a Response signal on a request object.
  auto on_response = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    auto* a = static_cast<Answer*>(data);
    a->done = true;
    if (sd_bus_message_read(m, "u", &a->code) < 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      if (key && std::string_view(key) == "uris") {
        sd_bus_message_enter_container(m, 'v', "as");
        sd_bus_message_enter_container(m, 'a', "s");
        const char* uri = nullptr;
        while (sd_bus_message_read(m, "s", &uri) > 0) a->uris.emplace_back(uri);
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    return 0;
  };
  sd_bus_slot* slot = nullptr;
  r = sd_bus_match_signal(bus, &slot, "org.freedesktop.portal.Desktop", nullptr, "org.freedesktop.portal.Request",
                          "Response", on_response, &answer);
  if (r < 0) return Error(fmt::format("cannot wait for the file picker: {}", std::strerror(-r)));
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.FileChooser", "OpenFile", &err, &reply, "ssa{sv}", "",
                         title.c_str(), 1, "multiple", "b", 1);
  std::string why = err.message ? err.message : std::strerror(-r);
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  if (r < 0) {
    sd_bus_slot_unref(slot);
    return Error(fmt::format("no file picker: {}", why));
  }
  while (!answer.done) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  sd_bus_slot_unref(slot);
  std::vector<std::string> paths;
  if (answer.code != 0) return paths;
  for (const auto& u : answer.uris) {
    if (u.rfind("file://", 0) != 0) continue;
    std::string p;
    for (std::size_t i = 7; i < u.size(); ++i) {
      if (u[i] == '%' && i + 2 < u.size()) {
        p.push_back(char(std::stoi(u.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        p.push_back(u[i]);
      }
    }
    paths.push_back(std::move(p));
  }
  return paths;
}
}  // namespace

std::unique_ptr<SystemOpener> make_system_opener() { return std::make_unique<XdgOpener>(); }
std::unique_ptr<FilePicker> make_file_picker() { return std::make_unique<PortalPicker>(); }

}  // namespace sk::ui
