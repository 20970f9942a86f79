#include "platform/sysproxy/win32_store.h"

#include <windows.h>
#include <wininet.h>

#include "core/sys/wide.h"

namespace sk::system_proxy {

namespace {

// Key and value names as the registry takes them.
std::wstring wide_nul(std::string_view text) {
  const std::u16string w = windows::to_wide(text);
  return std::wstring(w.begin(), w.end());
}

template <typename T>
Registry::Read get_value(std::string_view key, std::string_view name, DWORD restrict_to, T* data, std::size_t bytes) {
  DWORD size = static_cast<DWORD>(bytes);
  const LSTATUS code =
      ::RegGetValueW(HKEY_CURRENT_USER, wide_nul(key).c_str(), wide_nul(name).c_str(), restrict_to, nullptr, data, &size);
  return {static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(size)};
}

std::uint32_t set_value(std::string_view key, std::string_view name, DWORD type, const void* data, std::size_t bytes) {
  return static_cast<std::uint32_t>(::RegSetKeyValueW(HKEY_CURRENT_USER, wide_nul(key).c_str(), wide_nul(name).c_str(),
                                                      type, data, static_cast<DWORD>(bytes)));
}

}  // namespace

Registry::Read CurrentUserRegistry::read_string(std::string_view key, std::string_view name, std::span<char16_t> buf) {
  return get_value(key, name, RRF_RT_REG_SZ, buf.data(), buf.size_bytes());
}

Registry::Read CurrentUserRegistry::read_dword(std::string_view key, std::string_view name, std::uint32_t& out) {
  DWORD v = 0;
  const Read r = get_value(key, name, RRF_RT_REG_DWORD, &v, sizeof v);
  if (r.code == kErrorSuccess) out = v;
  return r;
}

Registry::Read CurrentUserRegistry::read_binary(std::string_view key, std::string_view name,
                                                std::span<std::uint8_t> buf) {
  return get_value(key, name, RRF_RT_REG_BINARY, buf.data(), buf.size_bytes());
}

std::uint32_t CurrentUserRegistry::write_string(std::string_view key, std::string_view name, std::u16string_view text) {
  return set_value(key, name, REG_SZ, text.data(), text.size() * sizeof(char16_t));
}

std::uint32_t CurrentUserRegistry::write_dword(std::string_view key, std::string_view name, std::uint32_t value) {
  const DWORD v = value;
  return set_value(key, name, REG_DWORD, &v, sizeof v);
}

std::uint32_t CurrentUserRegistry::delete_value(std::string_view key, std::string_view name) {
  return static_cast<std::uint32_t>(
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, wide_nul(key).c_str(), wide_nul(name).c_str()));
}

std::optional<std::uint32_t> SystemWinInet::query_flags(bool ui) {
  INTERNET_PER_CONN_OPTIONW option{};
  option.dwOption = ui ? INTERNET_PER_CONN_FLAGS_UI : INTERNET_PER_CONN_FLAGS;
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof list;
  list.pszConnection = nullptr;  // the default connection
  list.dwOptionCount = 1;
  list.pOptions = &option;
  DWORD size = sizeof list;
  if (!::InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) return std::nullopt;
  return static_cast<std::uint32_t>(option.Value.dwValue);
}

bool SystemWinInet::set_options(std::uint32_t flags, const std::optional<std::u16string>& server,
                                const std::optional<std::u16string>& bypass, std::uint32_t& last_error) {
  // WinINet takes the texts as writable pointers; copies keep the callers' own.
  auto text = [](const std::optional<std::u16string>& t) {
    return t ? std::optional<std::wstring>(std::wstring(t->begin(), t->end())) : std::nullopt;
  };
  std::optional<std::wstring> server_text = text(server), bypass_text = text(bypass);
  INTERNET_PER_CONN_OPTIONW options[3]{};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = flags;
  options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  options[1].Value.pszValue = server_text ? server_text->data() : nullptr;
  options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  options[2].Value.pszValue = bypass_text ? bypass_text->data() : nullptr;
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof list;
  list.pszConnection = nullptr;
  list.dwOptionCount = 3;
  list.pOptions = options;
  if (::InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list)) return true;
  last_error = ::GetLastError();
  return false;
}

void SystemWinInet::notify_changed() {
  ::InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  ::InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

namespace {

class WindowsStore final : public Store {
 public:
  Registry& registry() override { return reg_; }
  WinInet& wininet() override { return inet_; }

 private:
  CurrentUserRegistry reg_;
  SystemWinInet inet_;
};

}  // namespace

SharedStore system_store() {
  static const SharedStore store = std::make_shared<WindowsStore>();
  return store;
}

}  // namespace sk::system_proxy
