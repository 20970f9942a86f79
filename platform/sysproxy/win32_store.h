#pragma once
// The real setting on Windows: HKEY_CURRENT_USER through the registry calls and
// WinINet's options of the default connection.

#include "platform/sysproxy/system_proxy.h"

namespace sk::system_proxy {

class CurrentUserRegistry final : public Registry {
 public:
  Read read_string(std::string_view key, std::string_view name, std::span<char16_t> buf) override;
  Read read_dword(std::string_view key, std::string_view name, std::uint32_t& out) override;
  Read read_binary(std::string_view key, std::string_view name, std::span<std::uint8_t> buf) override;
  std::uint32_t write_string(std::string_view key, std::string_view name, std::u16string_view text) override;
  std::uint32_t write_dword(std::string_view key, std::string_view name, std::uint32_t value) override;
  std::uint32_t delete_value(std::string_view key, std::string_view name) override;
};

class SystemWinInet final : public WinInet {
 public:
  std::optional<std::uint32_t> query_flags(bool ui) override;
  bool set_options(std::uint32_t flags, const std::optional<std::u16string>& server,
                   const std::optional<std::u16string>& bypass, std::uint32_t& last_error) override;
  void notify_changed() override;
};

}  // namespace sk::system_proxy
