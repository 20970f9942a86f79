#pragma once
// A stand-in for the report service on one loopback port. Any POST outside /_test/ is a
// report: its headers and body are kept and it is answered by the next script, else with
// 200 {"id":"report-<n>","short":"R<n>"}.
//
// The routes a test drives it by:
//
//   POST /_test/answer  {"status","body","count"}: the next `count` reports (1 when not
//                       given, 0: until cleared) get this status and body; {"clear":true}
//                       clears every script
//   POST /_test/slow    {"pause_ms"}: after each piece of a report's body read, wait this
//                       long (0: read at full speed again)
//   GET  /_test/reports [{"path","headers":{...},"bytes","complete"}] of every report, in
//                       order; with ?bodies=1 each also has "body", base64

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace sk::report_service {

struct Received {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case; the last of a name
  std::string body;
  bool complete = false;  // the whole body arrived
};

class Service {
 public:
  // Listens on 127.0.0.1 with a port the system picks, serving on threads of its own.
  static Result<std::unique_ptr<Service>> start();
  virtual ~Service() = default;

  // "http://127.0.0.1:<port>"
  virtual const std::string& url() const = 0;
  // Ends the listener, cuts short any slow read and waits for the serving thread.
  virtual void stop() = 0;

  // The same facts the /_test/ routes give, for tests in process.
  virtual std::vector<Received> reports() const = 0;
  virtual void answer(int status, std::string body, std::uint64_t count = 1) = 0;
  virtual void pause_per_piece(std::uint64_t ms) = 0;
  // Blocks until a report's body has begun to arrive (n reports counted from the start).
  virtual bool wait_for_report(std::size_t n, std::uint64_t timeout_ms) const = 0;
};

}  // namespace sk::report_service
