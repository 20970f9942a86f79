/*
 * Pins the JSON text of the history byte for byte, and the reader's errors with their positions.
 * Logs built in memory are written and compared with literal text, one is read back and compared
 * as a log, and a table of inputs is read and written again in one step. Changing a member's name,
 * place or leaving-out rule makes these tests fail.
 */
#include "core/history/history.h"

#include <gtest/gtest.h>

namespace sk::history {
namespace {

// Gives one string for either outcome, so a table row can expect a rewritten log or an error text.
std::string rewrite(std::string_view text) {
  auto log = read_connection_log(text);
  return log.ok() ? write_history(*log) : "error: " + log.error().message();
}

TEST(History, WrittenForm) {
  EXPECT_EQ(write_history(Log{}), R"({"version":1,"runs":[],"sessions":[]})");
  Log log;
  Session s;
  s.peer = "p1";
  s.name = "Desk";
  s.os = "Windows";
  s.app = "0.1.13";
  s.started = 1000;
  s.ended = 61000;
  s.path.first = Route::direct;
  s.path.last = Route::direct;
  s.path.lan = true;
  s.path.rtt_ms = U32Pair{3, 5};
  // The second use sets only its kind and, below, two counters, so its zero secs must be missing
  // from the text.
  s.used = {{UseKind::pointer_out, 42}, Use{UseKind::files}};
  s.used[1].out = 2;
  s.used[1].bytes_out = 2048;
  s.ended_as = EndReason::WeClosed;
  Session open;
  // A quote, a backslash, a tab and a two-byte UTF-8 letter: the first three must come out
  // escaped, the last unchanged.
  open.name = "\"q\\\t\xc3\xa9";
  log.sessions = {s, open};
  log.runs = {{5, "0.1.13", std::nullopt, RunEnd::crashed}};
  EXPECT_EQ(write_history(log),
            R"({"version":1,"runs":[{"started":5,"app":"0.1.13","how":"crashed"}],"sessions":[)"
            R"({"peer":"p1","name":"Desk","os":"Windows","app":"0.1.13","started":1000,"ended":61000,"path":{"first":"direct","last":"direct","lan":true,"rtt_ms":[3,5]},"used":[{"kind":"pointer_out","secs":42},{"kind":"files","out":2,"bytes_out":2048}],"ended_as":"WeClosed"},)"
            R"({"peer":"","name":"\"q\\\t)" "\xc3\xa9" R"(","os":"","app":"","started":0,"path":{}}]})");
  auto back = read_connection_log(write_history(log));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, log);
}

TEST(History, SessionMembersLeftOutOnlyWhenAbsent) {
  Session s;
  s.path.lan = false;
  s.path.changes = 1;
  // Set but zero: an optional holding false, a pair of zeros or an empty string is still written,
  // while a plain counter at zero is not.
  s.path.rtt_ms = U32Pair{0, 0};
  s.used = {Use{UseKind::clipboard}, Use{UseKind::forward}};
  // The largest 64-bit value must keep all its digits, which a double could not hold.
  s.used[1].bytes_out = UINT64_MAX;
  s.reason = "";
  Log log;
  log.sessions = {s};
  EXPECT_EQ(write_history(log),
            R"({"version":1,"runs":[],"sessions":[{"peer":"","name":"","os":"","app":"","started":0,)"
            R"("path":{"lan":false,"changes":1,"rtt_ms":[0,0]},"used":[{"kind":"clipboard"},)"
            R"({"kind":"forward","bytes_out":18446744073709551615}],"reason":""}]})");
}

TEST(History, ReadingRules) {
  struct Case {
    std::string_view text, want;
  };
  // An array fills members by place and may stop early when the rest have defaults. An object may
  // hold unknown members, but none twice. 4294967296 is one more than a u32 holds. A byte order
  // mark is refused, while white space around the object is accepted.
  const Case cases[] = {
      {R"({"version":7})", R"({"version":7,"runs":[],"sessions":[]})"},
      {"[1]", R"({"version":1,"runs":[],"sessions":[]})"},
      {"[]", "error: invalid length 0, expected struct Log with 3 elements at line 1 column 2"},
      {"[1,[],[],0]", "error: trailing characters at line 1 column 10"},
      {R"({"version":1,"runs":[[1,"a",null,{"quit":null}]]})", R"({"version":1,"runs":[{"started":1,"app":"a","how":"quit"}],"sessions":[]})"},
      {R"({"version":1,"sessions":[["p","n","o","a",1,null,{},[["files",0,null,null,0,0,1]],"crashed"]]})",
       "error: unknown variant `crashed`, expected one of `TheyClosed`, `WeClosed`, `Update`, `TimedOut`, `Lost`, `Forgotten`, `Protocol`, `Crashed`, `Refused`, `Mismatch` at line 1 column 91"},
      {R"({"version":1,"sessions":[["p","n","o","a",1,null,null]]})", "error: invalid type: null, expected struct PathRecord at line 1 column 53"},
      {R"({"version":1,"sessions":[{"peer":"p","peer":"q"}]})", "error: duplicate field `peer` at line 1 column 43"},
      {R"({"version":1,"sessions":[["p","n","o","a",1,null,{"changes":4294967296}]]})", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 70"},
      {R"({"version":1,"sessions":[["p","n","o","a",1,null,{"rtt_ms":[1]}]]})", "error: invalid length 1, expected a tuple of size 2 at line 1 column 62"},
      {R"({"version":1,"sessions":[["p","n","o","a",1,null,{},[{"kind":"files","secs":18446744073709551615,"x":1}]]]})",
       R"({"version":1,"runs":[],"sessions":[{"peer":"p","name":"n","os":"o","app":"a","started":1,"path":{},"used":[{"kind":"files","secs":18446744073709551615}]}]})"},
      {"\xef\xbb\xbf{\"version\":1}", "error: expected value at line 1 column 1"},
      {" {\"version\":1}\n ", R"({"version":1,"runs":[],"sessions":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace sk::history
