// Starting the browser on POSIX: posix_spawnp, never a shell, with nothing on its input.

#include <cstdlib>

#include "core/account/sign_in/browser.h"
#include "core/sys/opening.h"

namespace sk::account {

Status open_in_browser(const std::string& url) {
  SK_CHECK(sys::refuse_non_web(url));
  const char* chosen = std::getenv("SKERRIVALE_BROWSER");
  // The browser may run for long: its end is collected aside.
  return sys::start_detached(browser_args(url, chosen ? chosen : ""), {.input_from_null = true});
}

}  // namespace sk::account
