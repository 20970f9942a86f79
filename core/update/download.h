#pragma once
// Fetching what an update check and an install need over HTTP: where the manifest
// lives, its bytes and its signature's, the date kept against rollback, and the
// installer download that resumes from a part file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/account/http.h"
#include "core/base/error.h"
#include "core/update/update.h"

namespace sk::update {

struct ManifestAddresses {
  std::string manifest;
  std::string signature;  // the manifest's address and ".sig"
};

// The built-in manifest address, a build setting.
std::string_view built_in_manifest_url();

// The override (SKERRIVALE_UPDATE_MANIFEST's value) when it holds more than white space.
ManifestAddresses manifest_url(const std::optional<std::string>& override_text);

// The body at the address, whatever the status: the signature check decides. At most
// 65,536 bytes; a longer reply fails.
asio::awaitable<Result<std::string>> fetch_manifest_bytes(account::HttpClientHandle client, std::string url);

// manifest-seen.txt in the settings folder, for the built-in address only.
std::optional<std::filesystem::path> seen_file(std::string_view manifest_address);

// Refuses a manifest published before the one already read here; moves the kept
// date forward.
Result<void> remember_manifest_date(std::string_view published, const std::optional<std::filesystem::path>& seen);

// Downloads the artifact into the folder, resuming from its part file, and answers
// the installer's path once the bytes passed check_download. A null client means a
// new account_http_client.
asio::awaitable<Result<std::filesystem::path>> download_installer(std::filesystem::path folder, Artifact artifact,
                                                                  account::HttpClientHandle client = nullptr);

}  // namespace sk::update
