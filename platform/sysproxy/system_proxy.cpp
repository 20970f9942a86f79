#include "platform/sysproxy/system_proxy.h"

#include <fmt/format.h>

#include "core/base/log.h"

namespace sk::system_proxy {

namespace {
constexpr std::string_view kTarget = "skerrivale_platform::system_proxy";

// True when the values are a setting this program wrote, on whichever port.
bool is_ours(const ProxyValues& v) {
  if (!v.enabled || !v.server) return false;
  const std::string& s = *v.server;
  constexpr std::string_view kHead = "http=127.0.0.1:";
  if (s.rfind(kHead, 0) != 0) return false;
  const auto semi = s.find(';');
  if (semi == std::string::npos) return false;
  const std::string port = s.substr(kHead.size(), semi - kHead.size());
  return s.substr(semi) == ";https=127.0.0.1:" + port;
}
}  // namespace

Result<ProxyValues> MemoryStore::read() {
  std::lock_guard lock(mu_);
  if (failure_) return Error(*failure_);
  return values_;
}

Result<void> MemoryStore::write(const ProxyValues& values) {
  std::lock_guard lock(mu_);
  if (failure_) return Error(*failure_);
  values_ = values;
  return {};
}

Result<std::optional<ProxyValues>> MemoryStore::read_saved() {
  std::lock_guard lock(mu_);
  if (failure_) return Error(*failure_);
  return saved_;
}

Result<void> MemoryStore::write_saved(const std::optional<ProxyValues>& values) {
  std::lock_guard lock(mu_);
  if (failure_) return Error(*failure_);
  saved_ = values;
  return {};
}

void MemoryStore::announce() {
  std::lock_guard lock(mu_);
  ++announced_;
}

void MemoryStore::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

ProxyValues MemoryStore::values() {
  std::lock_guard lock(mu_);
  return values_;
}

std::optional<ProxyValues> MemoryStore::saved() {
  std::lock_guard lock(mu_);
  return saved_;
}

int MemoryStore::announced() {
  std::lock_guard lock(mu_);
  return announced_;
}

SharedStore system_store() {
  static const SharedStore store = std::make_shared<MemoryStore>();
  return store;
}

std::string local_server_text(std::uint16_t port) { return fmt::format("http=127.0.0.1:{};https=127.0.0.1:{}", port, port); }

bool read_proxy_setting(Store& store, std::uint16_t port) {
  auto v = store.read();
  if (!v.ok()) {
    log::warn(kTarget, "could not read the proxy setting: {}", v.error().to_string());
    return false;
  }
  return v.value().enabled && v.value().server == local_server_text(port);
}

Result<void> point_to_local_forward(Store& store, std::uint16_t port) {
  auto now = store.read();
  if (!now.ok()) return Error("could not read the proxy setting", now.error());
  auto saved = store.read_saved();
  if (!saved.ok()) return Error("could not read the kept proxy setting", saved.error());
  // A setting of this program's own (left by a run that ended without putting it back) is not
  // kept over the person's: putting back must lead to theirs.
  if (!(saved.value() && is_ours(now.value()))) {
    if (auto w = store.write_saved(now.value()); !w.ok()) return Error("could not keep the proxy setting", w.error());
  }
  ProxyValues ours{true, local_server_text(port), std::string("<local>")};
  if (auto w = store.write(ours); !w.ok()) return Error("could not set the proxy", w.error());
  store.announce();
  return {};
}

Result<void> put_back_system_proxy(Store& store, std::uint16_t port) {
  if (!read_proxy_setting(store, port)) return {};
  auto saved = store.read_saved();
  if (!saved.ok()) return Error("could not read the kept proxy setting", saved.error());
  ProxyValues back;
  if (saved.value()) {
    back = *saved.value();
  } else {
    back.enabled = false;
    back.server.reset();
    auto now = store.read();
    if (now.ok()) back.bypass = now.value().bypass;
  }
  if (auto w = store.write(back); !w.ok()) return Error("could not write the proxy setting", w.error());
  if (auto w = store.write_saved(std::nullopt); !w.ok()) return Error("could not drop the kept proxy setting", w.error());
  store.announce();
  return {};
}

}  // namespace sk::system_proxy
