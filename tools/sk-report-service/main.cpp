// sk-report-service: a loopback stand-in for the report service, for tests and trying
// report sending out on one machine. Takes no arguments; prints its URL once it listens
// on 127.0.0.1 (a port the system picks) and stops on SIGINT or SIGTERM.

#include <iostream>
#include <string>

#include "tools/sk-report-service/service.h"
#include "tools/stand_in.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string a = argv[1];
    std::cerr << "usage: sk-report-service\n";
    return a == "--help" || a == "-h" ? 0 : 2;
  }
  return sk::tools::serve_until_signalled("sk-report-service", [] { return sk::report_service::Service::start(); });
}
