#include "platform/sysproxy/system_proxy.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/sys/wide.h"

namespace sk::system_proxy {

namespace {

constexpr std::string_view kTarget = "skerrivale_platform::system_proxy";
constexpr std::string_view kImpTarget = "skerrivale_platform::system_proxy::imp";
constexpr std::uint32_t kErrorUnsupportedType = 1630;
constexpr std::uint32_t kProxyTypeDirect = 1;
constexpr std::uint32_t kProxyTypeProxy = 2;
constexpr std::size_t kFirstUnits = 2048;
constexpr int kReads = 3;

Error reg_error(std::string_view verb, std::string_view key, std::string_view name, std::uint32_t code) {
  return Error::format("{} HKCU\\{}\\{} failed (error {})", verb, key, name, code);
}

// The text a read gave: bytes / 2 units less the NUL, no more than the buffer holds.
std::string text_of(const std::u16string& buf, std::uint32_t bytes) {
  std::size_t units = bytes < 2 ? 0 : bytes / 2 - 1;
  units = std::min(units, buf.size());
  return windows::from_wide(std::u16string_view(buf.data(), units));
}

// True when the value is a proxy text this program wrote, for whichever port.
bool is_ours(const std::optional<std::string>& server) {
  constexpr std::string_view kHead = "http=127.0.0.1:";
  if (!server || server->size() < kHead.size() || !server->starts_with(kHead)) return false;
  std::string_view rest = std::string_view(*server).substr(kHead.size());
  std::string_view digits = rest.substr(0, rest.find(';'));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::uint16_t port = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || p != digits.data() + digits.size()) return false;
  return local_server_text(port) == *server;
}

}  // namespace

std::string local_server_text(std::uint16_t port) {
  return fmt::format("http=127.0.0.1:{0};https=127.0.0.1:{0};socks=127.0.0.1:{0}", port);
}

std::u16string to_wide(std::string_view text) {
  std::u16string w = windows::to_wide(text);
  w.push_back(u'\0');
  return w;
}

Result<std::optional<std::string>> read_string_value(Registry& reg, std::string_view key, std::string_view name) {
  std::u16string buf(kFirstUnits, u'\0');
  for (int i = 0; i < kReads; ++i) {
    const Registry::Read r = reg.read_string(key, name, buf);
    if (r.code == kErrorSuccess) return std::optional(text_of(buf, r.bytes));
    if (r.code == kErrorFileNotFound) return std::optional<std::string>();
    if (r.code != kErrorMoreData) return reg_error("reading", key, name, r.code);
    buf.assign((static_cast<std::size_t>(r.bytes) + 1) / 2 + 1, u'\0');
  }
  return Error::format("reading HKCU\\{}\\{} failed: it kept growing", key, name);
}

Result<std::optional<std::uint32_t>> read_dword_value(Registry& reg, std::string_view key, std::string_view name) {
  std::uint32_t v = 0;
  const Registry::Read r = reg.read_dword(key, name, v);
  if (r.code == kErrorSuccess) return std::optional(v);
  if (r.code == kErrorFileNotFound) return std::optional<std::uint32_t>();
  return reg_error("reading", key, name, r.code);
}

Result<void> write_string_value(Registry& reg, std::string_view key, std::string_view name, std::string_view text) {
  if (auto code = reg.write_string(key, name, to_wide(text)); code != kErrorSuccess) {
    return reg_error("writing", key, name, code);
  }
  return {};
}

Result<void> write_dword_value(Registry& reg, std::string_view key, std::string_view name, std::uint32_t value) {
  if (auto code = reg.write_dword(key, name, value); code != kErrorSuccess) return reg_error("writing", key, name, code);
  return {};
}

Result<void> delete_value(Registry& reg, std::string_view key, std::string_view name) {
  const auto code = reg.delete_value(key, name);
  if (code != kErrorSuccess && code != kErrorFileNotFound) return reg_error("removing", key, name, code);
  return {};
}

Result<ProxyValues> read_proxy_values(Registry& reg, std::string_view key) {
  ProxyValues v;
  auto enable = read_dword_value(reg, key, "ProxyEnable");
  if (!enable) return enable.error();
  auto server = read_string_value(reg, key, "ProxyServer");
  if (!server) return server.error();
  auto bypass = read_string_value(reg, key, "ProxyOverride");
  if (!bypass) return bypass.error();
  return ProxyValues{*enable, std::move(*server), std::move(*bypass)};
}

Result<void> write_proxy_values(Registry& reg, std::string_view key, const ProxyValues& v) {
  auto text = [&](std::string_view name, const std::optional<std::string>& t) {
    return t ? write_string_value(reg, key, name, *t) : delete_value(reg, key, name);
  };
  if (auto r = text("ProxyServer", v.server); !r) return r;
  if (auto r = text("ProxyOverride", v.bypass); !r) return r;
  return v.enable ? write_dword_value(reg, key, "ProxyEnable", *v.enable) : delete_value(reg, key, "ProxyEnable");
}

Result<bool> points_at_port(Registry& reg, std::uint16_t port) {
  auto enable = read_dword_value(reg, kInternetSettings, "ProxyEnable");
  if (!enable) return enable.error();
  auto server = read_string_value(reg, kInternetSettings, "ProxyServer");
  if (!server) return server.error();
  return *enable == 1u && *server == local_server_text(port);
}

Result<void> forget_saved_proxy(Registry& reg) {
  for (std::string_view name : {"Saved", "ProxyServer", "ProxyOverride", "ProxyEnable"}) {
    if (auto r = delete_value(reg, kSavedKey, name); !r) return r;
  }
  return {};
}

void apply_wininet_proxy(WinInet& inet, const ProxyValues& v) {
  // The older option is asked only when the newer one is not answered.
  std::optional<std::uint32_t> asked = inet.query_flags(true);
  if (!asked) asked = inet.query_flags(false);
  std::uint32_t flags = asked.value_or(kProxyTypeDirect);
  flags &= ~kProxyTypeProxy;
  if (v.enable == 1u) flags |= kProxyTypeProxy;
  auto wide = [](const std::optional<std::string>& t) { return t ? std::optional(to_wide(*t)) : std::nullopt; };
  std::uint32_t last_error = 0;
  if (!inet.set_options(flags, wide(v.server), wide(v.bypass), last_error)) {
    log::warn(kImpTarget, "WinINet would not take the proxy setting (error {}); it is in the registry alone", last_error);
  }
}

bool read_proxy_setting(Store& store, std::uint16_t port) {
  if (!store.available()) return false;
  auto r = points_at_port(store.registry(), port);
  if (!r) {
    log::warn(kTarget, "could not read the proxy setting: {}", r.error().to_string());
    return false;
  }
  return *r;
}

Result<void> point_to_local_forward(Store& store, std::uint16_t port) {
  if (!store.available()) return Error("the system proxy cannot be set on this system");
  Registry& reg = store.registry();
  auto script = read_string_value(reg, kInternetSettings, "AutoConfigURL");
  if (!script) return script.error();
  if (*script && !text::trim_white_space(**script).empty()) {
    return Error::format(
        "this computer's proxy setting uses a setup script ({}), which Windows follows ahead of any proxy set beside "
        "it, so its traffic would not be routed. Turn off \"Use setup script\" under Settings > Network & internet > "
        "Proxy to route it",
        **script);
  }
  auto current = read_proxy_values(reg, kInternetSettings);
  if (!current) return current.error();
  // A setting of this program's own (a run that ended without putting it back)
  // is not saved over the person's.
  if (!is_ours(current->server)) {
    if (auto r = delete_value(reg, kSavedKey, "Saved"); !r) return r;
    if (auto r = write_proxy_values(reg, kSavedKey, *current); !r) return r;
    if (auto r = write_dword_value(reg, kSavedKey, "Saved", 1); !r) return r;
  }
  const ProxyValues ours{1u, local_server_text(port), current->bypass ? current->bypass : std::string("<local>")};
  apply_wininet_proxy(store.wininet(), ours);
  if (auto r = write_proxy_values(reg, kInternetSettings, ours); !r) {
    // Browsers must not stay on a proxy the registry does not name: undo as far as we can.
    (void)write_proxy_values(reg, kInternetSettings, *current);
    apply_wininet_proxy(store.wininet(), *current);
    return r;
  }
  store.wininet().notify_changed();
  return {};
}

Result<void> restore_system_proxy(Store& store, std::uint16_t port) {
  if (!store.available()) return {};
  Registry& reg = store.registry();
  auto pointed = points_at_port(reg, port);
  if (!pointed) return pointed.error();
  if (!*pointed) return {};
  auto saved_mark = read_dword_value(reg, kSavedKey, "Saved");
  if (!saved_mark) return saved_mark.error();
  std::optional<ProxyValues> saved;
  if (*saved_mark == 1u) {
    auto s = read_proxy_values(reg, kSavedKey);
    if (!s) return s.error();
    saved = std::move(*s);
  }
  auto current = read_proxy_values(reg, kInternetSettings);
  if (!current) return current.error();
  ProxyValues back;
  if (saved) {
    back.server = saved->server;
    back.enable = saved->enable;
    back.bypass = current->bypass;
    if (!saved->bypass && current->bypass == "<local>") back.bypass.reset();
  } else {
    back.enable = 0u;
    back.bypass = current->bypass;
  }
  apply_wininet_proxy(store.wininet(), back);
  if (auto r = write_proxy_values(reg, kInternetSettings, back); !r) return r;
  if (saved) {
    if (auto r = forget_saved_proxy(reg); !r) {
      // Internet Settings was rewritten already; running programs must hear of it.
      store.wininet().notify_changed();
      return r;
    }
  }
  store.wininet().notify_changed();
  return {};
}

// ---- the fakes

std::optional<std::uint32_t> MemoryRegistry::failure(const Name& n, Op op) {
  if (auto it = failures_.find({n, op}); it != failures_.end()) return it->second;
  return std::nullopt;
}

// A read of a value stored as T, or the code that answers instead.
template <typename T, typename Take>
Registry::Read MemoryRegistry::read_as(std::string_view key, std::string_view name, Take take) {
  std::lock_guard lock(mu_);
  const Name n{std::string(key), std::string(name)};
  if (auto f = failure(n, Op::Read)) return {*f, 0};
  auto it = values_.find(n);
  if (it == values_.end()) return {kErrorFileNotFound, 0};
  auto* v = std::get_if<T>(&it->second);
  if (!v) return {kErrorUnsupportedType, 0};
  return take(n, *v);
}

Registry::Read MemoryRegistry::read_string(std::string_view key, std::string_view name, std::span<char16_t> buf) {
  return read_as<std::u16string>(key, name, [&](const Name& n, std::u16string& s) -> Read {
    if (auto g = growth_.find(n); g != growth_.end()) s.append(g->second, u'x');
    const auto bytes = static_cast<std::uint32_t>(2 * (s.size() + 1));
    if (buf.size() * 2 < bytes) return {kErrorMoreData, bytes};
    std::copy(s.begin(), s.end(), buf.begin());
    buf[s.size()] = u'\0';
    return {kErrorSuccess, bytes};
  });
}

Registry::Read MemoryRegistry::read_dword(std::string_view key, std::string_view name, std::uint32_t& out) {
  return read_as<std::uint32_t>(key, name, [&](const Name&, std::uint32_t d) -> Read {
    out = d;
    return {kErrorSuccess, 4};
  });
}

Registry::Read MemoryRegistry::read_binary(std::string_view key, std::string_view name, std::span<std::uint8_t> buf) {
  return read_as<std::vector<std::uint8_t>>(key, name, [&](const Name&, const std::vector<std::uint8_t>& b) -> Read {
    const auto bytes = static_cast<std::uint32_t>(b.size());
    if (buf.size() < b.size()) return {kErrorMoreData, bytes};
    std::copy(b.begin(), b.end(), buf.begin());
    return {kErrorSuccess, bytes};
  });
}

std::uint32_t MemoryRegistry::write_string(std::string_view key, std::string_view name, std::u16string_view text) {
  std::lock_guard lock(mu_);
  const Name n{std::string(key), std::string(name)};
  if (auto f = failure(n, Op::Write)) return *f;
  ++writes_;
  // Stored without the NUL the caller ends it with.
  values_[n] = std::u16string(text.substr(0, text.empty() ? 0 : text.size() - 1));
  return kErrorSuccess;
}

std::uint32_t MemoryRegistry::write_dword(std::string_view key, std::string_view name, std::uint32_t value) {
  std::lock_guard lock(mu_);
  const Name n{std::string(key), std::string(name)};
  if (auto f = failure(n, Op::Write)) return *f;
  ++writes_;
  values_[n] = value;
  return kErrorSuccess;
}

std::uint32_t MemoryRegistry::delete_value(std::string_view key, std::string_view name) {
  std::lock_guard lock(mu_);
  const Name n{std::string(key), std::string(name)};
  if (auto f = failure(n, Op::Delete)) return *f;
  return values_.erase(n) ? kErrorSuccess : kErrorFileNotFound;
}

void MemoryRegistry::set(std::string_view key, std::string_view name, Value v) {
  std::lock_guard lock(mu_);
  values_[{std::string(key), std::string(name)}] = std::move(v);
}

std::optional<MemoryRegistry::Value> MemoryRegistry::get(std::string_view key, std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = values_.find({std::string(key), std::string(name)});
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryRegistry::fail(std::string_view key, std::string_view name, Op op, std::uint32_t code) {
  std::lock_guard lock(mu_);
  failures_[{{std::string(key), std::string(name)}, op}] = code;
}

void MemoryRegistry::grow_on_read(std::string_view key, std::string_view name, std::size_t units) {
  std::lock_guard lock(mu_);
  growth_[{std::string(key), std::string(name)}] = units;
}

int MemoryRegistry::writes() {
  std::lock_guard lock(mu_);
  return writes_;
}

std::optional<std::uint32_t> MemoryWinInet::query_flags(bool ui) {
  std::lock_guard lock(mu_);
  if (ui ? refuse_ui_ : refuse_plain_) return std::nullopt;
  return options_.flags;
}

bool MemoryWinInet::set_options(std::uint32_t flags, const std::optional<std::u16string>& server,
                                const std::optional<std::u16string>& bypass, std::uint32_t& last_error) {
  std::lock_guard lock(mu_);
  if (refuse_set_) {
    last_error = *refuse_set_;
    return false;
  }
  auto narrow = [](const std::optional<std::u16string>& w) -> std::optional<std::string> {
    if (!w) return std::nullopt;
    std::u16string_view v(*w);
    if (!v.empty() && v.back() == u'\0') v.remove_suffix(1);
    return windows::from_wide(v);
  };
  options_ = {flags, narrow(server), narrow(bypass)};
  return true;
}

void MemoryWinInet::notify_changed() {
  std::lock_guard lock(mu_);
  ++notified_;
}

MemoryWinInet::Options MemoryWinInet::options() {
  std::lock_guard lock(mu_);
  return options_;
}

int MemoryWinInet::notified() {
  std::lock_guard lock(mu_);
  return notified_;
}

void MemoryWinInet::refuse_queries(bool ui, bool plain) {
  std::lock_guard lock(mu_);
  refuse_ui_ = ui;
  refuse_plain_ = plain;
}

void MemoryWinInet::refuse_set(std::optional<std::uint32_t> code) {
  std::lock_guard lock(mu_);
  refuse_set_ = code;
}

MemoryStore::MemoryStore(const ProxyValues& start) {
  if (!write_proxy_values(reg, kInternetSettings, start)) throw std::logic_error("the memory registry refused a write");
}

ProxyValues MemoryStore::values() {
  auto v = read_proxy_values(reg, kInternetSettings);
  return v ? *v : ProxyValues{};
}

}  // namespace sk::system_proxy
