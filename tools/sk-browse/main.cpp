// sk-browse: opens a URL as a browser would, for tests of the sign-in; it follows redirects
// (loopback addresses only) and prints the title and text of the page it ends on (a page
// without a title whole).
//
//   sk-browse [--ca-file FILE] URL
//
// Exits 0 when the last page answered 2xx, 1 otherwise. SK_BROWSE_CA_FILE stands in for
// --ca-file, since a program that opens links gets the URL alone.

#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/sk-browse/browse.h"

int main(int argc, char** argv) {
  sk::browse::Options options;
  if (const char* ca = std::getenv("SK_BROWSE_CA_FILE")) options.ca_file = ca;
  std::string url;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ca-file" && i + 1 < argc) {
      options.ca_file = argv[++i];
    } else if (url.empty() && !a.starts_with("-")) {
      url = a;
    } else {
      std::cerr << "usage: sk-browse [--ca-file FILE] URL\n";
      return 2;
    }
  }
  if (url.empty()) {
    std::cerr << "usage: sk-browse [--ca-file FILE] URL\n";
    return 2;
  }
  auto page = sk::browse::browse(url, options);
  if (!page) {
    std::cerr << "sk-browse: " << page.error().to_string() << "\n";
    return 1;
  }
  if (page->title.empty()) {
    std::cout << page->body << std::endl;
  } else {
    std::cout << page->title << "\n" << page->text << std::endl;
  }
  return page->status >= 200 && page->status < 300 ? 0 : 1;
}
