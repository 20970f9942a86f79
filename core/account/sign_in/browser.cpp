/*
 * Builds the command that shows an address, with a named program replacing xdg-open, and turns a
 * failed start into a log line.
 */
#include "core/account/sign_in/browser.h"

#include "core/base/log.h"
#include "core/sys/opening.h"

namespace sk::account {

std::vector<std::string> browser_args(std::string_view url, std::string_view browser) {
  if (browser.empty()) return sys::xdg_open_args(url);
  return {std::string(browser), std::string(url)};
}

void open_sign_in_page(const std::string& url) {
  // The failure ends here: callers get no result to check.
  if (Status opened = open_in_browser(url); !opened) {
    log::error("skerrivale::runtime::account_sync", "could not open the browser for sign-in: {}",
               opened.error().to_string());
  }
}

}  // namespace sk::account
