/*
 * Drives the report service in process and over real HTTP on the loopback port: each test gets a
 * fresh service from SetUp, sends reports through post() and compares the answers with what
 * reports() or the /_test/ routes say was kept. The last test calls stop() while a body is still
 * arriving, so it needs a second thread for the client.
 */
#include "tools/sk-report-service/service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json/codec.h"
#include "core/json/value.h"

namespace sk::report_service {
namespace {

class ReportServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Service::start();
    ASSERT_TRUE(s) << s.error().to_string();
    service_ = std::move(*s);
  }
  httplib::Result post(const std::string& path, const std::string& body, const std::string& type = "application/zip") {
    httplib::Client c(service_->url());
    return c.Post(path, body, type);
  }
  std::unique_ptr<Service> service_;
};

TEST_F(ReportServiceTest, AnswersReportsByScriptThenByDefault) {
  // The script covers two reports and three are sent, so the last shows the fallback. Its id is
  // report-3, not report-1, because scripted answers count in the numbering too.
  ASSERT_EQ(post("/_test/answer", R"({"status":429,"body":"{\"message\":\"Slow down.\"}","count":2})",
                 "application/json")->status, 200);
  struct Case {
    int status;
    std::string body;
  } cases[] = {{429, R"({"message":"Slow down."})"},
               {429, R"({"message":"Slow down."})"},
               {200, R"({"id":"report-3","short":"R3"})"}};
  for (const auto& c : cases) {
    auto r = post("/sendReport", "PK-zip-bytes");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
  auto kept = service_->reports();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].path, "/sendReport");
  EXPECT_EQ(kept[0].body, "PK-zip-bytes");
  EXPECT_TRUE(kept[0].complete);
  EXPECT_EQ(kept[0].headers.at("content-type"), "application/zip");
}

TEST_F(ReportServiceTest, ListsWhatItGotOverItsTestRoute) {
  ASSERT_EQ(post("/sendReport", "abc")->status, 200);
  httplib::Client c(service_->url());
  auto r = c.Get("/_test/reports?bodies=1");
  ASSERT_TRUE(r && r->status == 200);
  auto v = json::parse<json::Value>(r->body);
  ASSERT_TRUE(v && v->if_array() && v->if_array()->size() == 1);
  const json::Value& one = v->if_array()->front();
  EXPECT_EQ(*one.find("bytes")->if_unsigned(), 3u);
  // Three bytes fill one base64 group exactly, so "abc" has no padding.
  EXPECT_EQ(*one.find("body")->if_string(), "YWJj");
  EXPECT_EQ(*one.find("headers")->find("content-type")->if_string(), "application/zip");
}

TEST_F(ReportServiceTest, RefusesMalformedScripts) {
  // 99 and 600 lie just outside the HTTP status range, and {} has no status at all.
  for (const char* body : {"not json", "{}", R"({"status":99})", R"({"status":600})"})
    EXPECT_EQ(post("/_test/answer", body, "application/json")->status, 400) << body;
  EXPECT_EQ(post("/_test/slow", "{}", "application/json")->status, 400);
  EXPECT_EQ(post("/_test/nothing", "{}", "application/json")->status, 404);
}

// A slow read is cut short by stop(), so a test never waits on a client that gave up.
TEST_F(ReportServiceTest, StopEndsASlowRead) {
  // An hour's pause: the test can end in time only if stop() interrupts it.
  service_->pause_per_piece(3'600'000);
  std::thread client([url = service_->url()] {
    httplib::Client c(url);
    (void)c.Post("/sendReport", std::string(200'000, 'x'), "application/zip");
  });
  // Without this wait stop() could come before the report does, and nothing would be kept.
  ASSERT_TRUE(service_->wait_for_report(1, 10'000));
  service_->stop();
  client.join();
  auto kept = service_->reports();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(kept[0].complete);
}

}  // namespace
}  // namespace sk::report_service
