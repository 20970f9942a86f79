#pragma once
// Web addresses the window shows; set by the build (SK_DOWNLOAD_URL ...), never by
// anything a peer or a file says.

#include <string_view>

namespace sk::ui::links {

#ifndef SK_DOWNLOAD_URL
#define SK_DOWNLOAD_URL "https://skerrivale.example/download"
#endif

inline constexpr std::string_view kDownload = SK_DOWNLOAD_URL;

// "https://host/path" -> "host"; empty when the address is not http(s)
// (util::is_http_url decides that).
std::string_view host_of(std::string_view url);

}  // namespace sk::ui::links
