#include "platform/tray/sni_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/thread.h"

namespace sk::tray {

namespace {
constexpr std::string_view kTarget = "skerrivale::tray::real";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";

struct Flat {
  int id;  // 0 is the root
  int parent;
  const MenuEntry* entry;
};

class SniHost : public TrayHost {
 public:
  explicit SniHost(std::string address) : address_(std::move(address)) {}
  ~SniHost() override;

  Result<void> create(const std::vector<std::uint8_t>& rgba, int size, std::string_view tooltip,
                      Callbacks callbacks) override;
  Result<void> set_tooltip(std::string_view text) override;
  Result<void> set_menu(const std::vector<MenuEntry>& menu) override;
  Result<void> update_entry(std::size_t index, std::string_view text, bool enabled) override;

  // Bus callbacks (bus thread, under mu_).
  static int prop_get(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* data,
                      sd_bus_error*);
  static int activate(sd_bus_message* m, void* data, sd_bus_error*);
  static int ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
  static int get_layout(sd_bus_message* m, void* data, sd_bus_error*);
  static int get_group_properties(sd_bus_message* m, void* data, sd_bus_error*);
  static int event(sd_bus_message* m, void* data, sd_bus_error*);
  static int about_to_show(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }
  static int menu_prop(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                       sd_bus_error*);

 private:
  void flatten();
  int write_entry_props(sd_bus_message* m, const Flat& f);
  int write_layout(sd_bus_message* m, int id, int depth);
  void run();
  void poke() {
    std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

  std::string address_;
  std::mutex mu_;  // guards the bus and everything below
  sd_bus* bus_ = nullptr;
  sd_bus_slot* item_slot_ = nullptr;
  sd_bus_slot* menu_slot_ = nullptr;
  std::string name_;
  std::vector<std::uint8_t> argb_;
  int size_ = 0;
  std::string tooltip_;
  std::vector<MenuEntry> menu_;
  std::vector<Flat> flat_;
  std::uint32_t revision_ = 1;
  Callbacks callbacks_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", SniHost::prop_get, 0, 0),
    SD_BUS_PROPERTY("Id", "s", SniHost::prop_get, 0, 0),
    SD_BUS_PROPERTY("Title", "s", SniHost::prop_get, 0, 0),
    SD_BUS_PROPERTY("Status", "s", SniHost::prop_get, 0, 0),
    SD_BUS_PROPERTY("IconName", "s", SniHost::prop_get, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", SniHost::prop_get, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", SniHost::prop_get, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ItemIsMenu", "b", SniHost::prop_get, 0, 0),
    SD_BUS_PROPERTY("Menu", "o", SniHost::prop_get, 0, 0),
    SD_BUS_METHOD("Activate", "ii", "", SniHost::activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", SniHost::ignore, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", SniHost::ignore, 0),
    SD_BUS_METHOD("Scroll", "is", "", SniHost::ignore, 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", SniHost::menu_prop, 0, 0),
    SD_BUS_PROPERTY("TextDirection", "s", SniHost::menu_prop, 0, 0),
    SD_BUS_PROPERTY("Status", "s", SniHost::menu_prop, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "as", SniHost::menu_prop, 0, 0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", SniHost::get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", SniHost::get_group_properties, 0),
    SD_BUS_METHOD("Event", "isvu", "", SniHost::event, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", SniHost::about_to_show, 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_VTABLE_END,
};

std::string bus_error(int r, const sd_bus_error* e) {
  if (e && e->message) return e->message;
  return std::strerror(-r);
}

// dbusmenu takes mnemonics: a lone underscore would start one.
std::string label_of(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '_') out += "__";
    else out.push_back(c);
  }
  return out;
}
}  // namespace

SniHost::~SniHost() {
  stop_ = true;
  if (wake_fd_ >= 0) poke();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  sd_bus_slot_unref(item_slot_);
  sd_bus_slot_unref(menu_slot_);
  if (bus_) sd_bus_flush_close_unref(bus_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

Result<void> SniHost::create(const std::vector<std::uint8_t>& rgba, int size, std::string_view tooltip,
                             Callbacks callbacks) {
  std::lock_guard lock(mu_);
  int r = 0;
  if (address_.empty()) {
    r = sd_bus_open_user(&bus_);
  } else {
    r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address_.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
  }
  if (r < 0) return Error(fmt::format("no session bus: {}", std::strerror(-r)));
  callbacks_ = std::move(callbacks);
  size_ = size;
  // The pixmap is ARGB32 in network byte order.
  argb_.resize(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb_[i] = rgba[i + 3];
    argb_[i + 1] = rgba[i];
    argb_[i + 2] = rgba[i + 1];
    argb_[i + 3] = rgba[i + 2];
  }
  tooltip_ = std::string(tooltip);
  name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  r = sd_bus_add_object_vtable(bus_, &item_slot_, kItemPath, kItemIface, kItemVtable, this);
  if (r >= 0) r = sd_bus_add_object_vtable(bus_, &menu_slot_, kMenuPath, kMenuIface, kMenuVtable, this);
  if (r >= 0) r = sd_bus_request_name(bus_, name_.c_str(), 0);
  if (r < 0) return Error(fmt::format("cannot offer the tray icon on the session bus: {}", std::strerror(-r)));
  sd_bus_error err = SD_BUS_ERROR_NULL;
  r = sd_bus_call_method(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", &err, nullptr, "s",
                         name_.c_str());
  bool refused = r < 0;
  std::string why = refused ? bus_error(r, &err) : "";
  sd_bus_error_free(&err);
  if (refused) {
    log::debug(kTarget, "the status notifier watcher did not answer: {}", why);
    return Error("no status notifier host on the session bus");
  }
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) return Error("cannot wake the tray thread");
  thread_ = std::thread([this] {
    set_thread_name("skerrivale-tray");
    set_up_signal_stack();  // a fault from a used-up stack still leaves a crash record
    run();
  });
  return {};
}

void SniHost::run() {
  while (!stop_) {
    int fd;
    short events;
    std::uint64_t timeout_us;
    {
      std::lock_guard lock(mu_);
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      sd_bus_flush(bus_);
      fd = sd_bus_get_fd(bus_);
      events = short(sd_bus_get_events(bus_));
      if (sd_bus_get_timeout(bus_, &timeout_us) < 0) timeout_us = UINT64_MAX;
    }
    if (fd < 0) return;
    pollfd p[2] = {{fd, events, 0}, {wake_fd_, POLLIN, 0}};
    int wait_ms = 1000;
    if (timeout_us != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::uint64_t now_us = std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
      wait_ms = timeout_us <= now_us ? 0 : int(std::min<std::uint64_t>((timeout_us - now_us) / 1000 + 1, 1000));
    }
    poll(p, 2, wait_ms);
    if (p[1].revents & POLLIN) {
      std::uint64_t n;
      (void)!read(wake_fd_, &n, sizeof n);
    }
  }
}

Result<void> SniHost::set_tooltip(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!bus_) return Error("the tray icon is gone");
  tooltip_ = std::string(text);
  int r = sd_bus_emit_signal(bus_, kItemPath, kItemIface, "NewToolTip", "");
  poke();
  if (r < 0) return Error(fmt::format("tooltip not taken: {}", std::strerror(-r)));
  return {};
}

void SniHost::flatten() {
  flat_.clear();
  flat_.push_back({0, -1, nullptr});
  std::function<void(const std::vector<MenuEntry>&, int)> walk = [&](const std::vector<MenuEntry>& list, int parent) {
    for (const auto& e : list) {
      int id = int(flat_.size());
      flat_.push_back({id, parent, &e});
      walk(e.children, id);
    }
  };
  walk(menu_, 0);
}

Result<void> SniHost::set_menu(const std::vector<MenuEntry>& menu) {
  std::lock_guard lock(mu_);
  if (!bus_) return Error("the tray icon is gone");
  menu_ = menu;
  flatten();
  ++revision_;
  int r = sd_bus_emit_signal(bus_, kMenuPath, kMenuIface, "LayoutUpdated", "ui", revision_, 0);
  poke();
  if (r < 0) return Error(fmt::format("menu not taken: {}", std::strerror(-r)));
  return {};
}

Result<void> SniHost::update_entry(std::size_t index, std::string_view text, bool enabled) {
  std::lock_guard lock(mu_);
  if (!bus_) return Error("the tray icon is gone");
  std::size_t id = index + 1;
  if (id >= flat_.size()) return Error("no such menu entry");
  MenuEntry* e = const_cast<MenuEntry*>(flat_[id].entry);
  e->text = std::string(text);
  e->enabled = enabled;
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_signal(bus_, &m, kMenuPath, kMenuIface, "ItemsPropertiesUpdated");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "ia{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "i", int(id));
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "label", "s", label_of(e->text).c_str());
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "enabled", "b", int(e->enabled));
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "a(ias)", 0);
  if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
  sd_bus_message_unref(m);
  poke();
  if (r < 0) return Error(fmt::format("menu entry not taken: {}", std::strerror(-r)));
  return {};
}

int SniHost::prop_get(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* data,
                      sd_bus_error*) {
  auto* self = static_cast<SniHost*>(data);
  std::string_view p(property);
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(reply, "s", "skerrivale");
  if (p == "Title") return sd_bus_message_append(reply, "s", "Skerrivale");
  if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (p == "IconName") return sd_bus_message_append(reply, "s", "");
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  auto pixmap = [&](sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(m, "ii", self->size_, self->size_);
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', self->argb_.data(), self->argb_.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  };
  if (p == "IconPixmap") return pixmap(reply);
  if (p == "ToolTip") {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = pixmap(reply);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", self->tooltip_.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  return -ENOENT;
}

int SniHost::activate(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* self = static_cast<SniHost*>(data);
  if (self->callbacks_.clicked) self->callbacks_.clicked();
  return sd_bus_reply_method_return(m, "");
}

int SniHost::menu_prop(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                       sd_bus_error*) {
  std::string_view p(property);
  if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
  if (p == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
  return -ENOENT;
}

int SniHost::write_entry_props(sd_bus_message* m, const Flat& f) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (f.entry) {
    const MenuEntry& e = *f.entry;
    if (e.kind == MenuEntry::Kind::Separator) {
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "type", "s", "separator");
    } else {
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "label", "s", label_of(e.text).c_str());
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "enabled", "b", int(e.enabled));
      if (e.kind == MenuEntry::Kind::Submenu && r >= 0)
        r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
    }
  } else if (r >= 0) {
    r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int SniHost::write_layout(sd_bus_message* m, int id, int depth) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = write_entry_props(m, flat_[std::size_t(id)]);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (depth != 0) {
    for (const Flat& f : flat_) {
      if (f.parent != id || r < 0) continue;
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = write_layout(m, f.id, depth < 0 ? -1 : depth - 1);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int SniHost::get_layout(sd_bus_message* m, void* data, sd_bus_error* err) {
  auto* self = static_cast<SniHost*>(data);
  std::int32_t parent = 0, depth = -1;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  if (self->flat_.empty()) self->flatten();
  if (parent < 0 || std::size_t(parent) >= self->flat_.size())
    return sd_bus_error_set(err, "com.canonical.dbusmenu.Error", "no such menu entry");
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", self->revision_);
  if (r >= 0) r = self->write_layout(reply, parent, depth);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int SniHost::get_group_properties(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* self = static_cast<SniHost*>(data);
  if (self->flat_.empty()) self->flatten();
  std::vector<std::int32_t> ids;
  const void* p = nullptr;
  std::size_t n = 0;
  int r = sd_bus_message_read_array(m, 'i', &p, &n);
  if (r < 0) return r;
  ids.assign(static_cast<const std::int32_t*>(p), static_cast<const std::int32_t*>(p) + n / sizeof(std::int32_t));
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (std::int32_t id : ids) {
    if (id < 0 || std::size_t(id) >= self->flat_.size() || r < 0) continue;
    r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = self->write_entry_props(reply, self->flat_[std::size_t(id)]);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int SniHost::event(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* self = static_cast<SniHost*>(data);
  std::int32_t id = 0;
  const char* kind = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &kind);
  if (r < 0) return r;
  if (kind && std::string_view(kind) == "clicked" && id > 0 && std::size_t(id) < self->flat_.size()) {
    const MenuEntry* e = self->flat_[std::size_t(id)].entry;
    if (e && e->enabled && !e->id.empty() && self->callbacks_.picked) self->callbacks_.picked(e->id);
  }
  return sd_bus_reply_method_return(m, "");
}

std::unique_ptr<TrayHost> make_sni_host(std::string bus_address) {
  return std::make_unique<SniHost>(std::move(bus_address));
}

std::unique_ptr<TrayHost> make_system_tray() { return make_sni_host(); }

}  // namespace sk::tray
