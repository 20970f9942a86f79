#pragma once
// What a browser does with a sign-in link, for tests: follow the redirects to the page at
// the end and read what it says. Only loopback addresses are visited.

#include <string>

#include "core/base/error.h"

namespace sk::browse {

struct Page {
  std::string url;  // where the last request went
  int status = 0;
  std::string title;  // of <title>, empty when the page has none
  std::string text;   // of the first <p>, tags inside left as they are
  std::string body;
};

struct Options {
  std::string ca_file;  // for https with a test certificate
  int max_redirects = 5;
};

Result<Page> browse(const std::string& url, const Options& options = {});

}  // namespace sk::browse
