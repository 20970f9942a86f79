/*
 * Checks an address before it is opened and builds xdg-open's argument list, turning "-rf" into
 * "./-rf".
 */
#include "core/sys/opening.h"

#include "core/util/text.h"

namespace sk::sys {

Status refuse_non_web(std::string_view url) {
  if (!util::is_http_url(url)) return Error("only http and https addresses are opened");
  return {};
}

std::vector<std::string> xdg_open_args(std::string_view target) {
  std::string t(target);
  if (!t.empty() && t.front() == '-') t = "./" + t;
  return {"xdg-open", t};
}

}  // namespace sk::sys
