#pragma once
// Opening the sign-in page in the person's browser: xdg-open with the address as its one
// argument, started directly (never through a shell), or on Windows the system's handler
// for the address; SKERRIVALE_BROWSER names a program to run in its place.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::account {

// The program and its arguments for an address; the program is `browser` when it is not empty.
std::vector<std::string> browser_args(std::string_view url, std::string_view browser);

// Starts the browser and returns without waiting for it. Only http and https addresses.
Status open_in_browser(const std::string& url);

// open_in_browser, with a failure logged as the sign-in's error line.
void open_sign_in_page(const std::string& url);

}  // namespace sk::account
