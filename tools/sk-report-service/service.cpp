#include "tools/sk-report-service/service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

#include "core/base/encoding.h"
#include "core/json/codec.h"
#include "core/json/value.h"

namespace sk::report_service {
namespace {

using json::Value;
using Object = Value::Object;

struct Script {
  int status = 200;
  std::string body;
  std::uint64_t count = 1;  // 0: until cleared
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string text_of(const Value* v) { return v && v->if_string() ? *v->if_string() : std::string(); }

class ServiceImpl final : public Service {
 public:
  ~ServiceImpl() override { stop(); }

  Status listen() {
    server_ = std::make_unique<httplib::Server>();
    server_->set_payload_max_length(64u << 20);
    server_->Post(R"(/_test/(\w+))", [this](const httplib::Request& rq, httplib::Response& res) { test_post(rq, res); });
    server_->Get("/_test/reports", [this](const httplib::Request& rq, httplib::Response& res) {
      res.set_content(reports_json(rq.has_param("bodies")), "application/json");
    });
    // Handlers with a content reader are matched before the others, so this one leaves /_test/ out.
    server_->Post(R"(/(?!_test/).*)", [this](const httplib::Request& rq, httplib::Response& res, const httplib::ContentReader& read) {
      take_report(rq, res, read);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return Error("could not listen on 127.0.0.1");
    url_ = fmt::format("http://127.0.0.1:{}", port_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
    return {};
  }

  const std::string& url() const override { return url_; }

  void stop() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<Received> reports() const override {
    std::lock_guard lock(mu_);
    return received_;
  }

  void answer(int status, std::string body, std::uint64_t count) override {
    std::lock_guard lock(mu_);
    scripts_.push_back(Script{status, std::move(body), count});
  }

  void pause_per_piece(std::uint64_t ms) override {
    std::lock_guard lock(mu_);
    pause_ms_ = ms;
  }

  bool wait_for_report(std::size_t n, std::uint64_t timeout_ms) const override {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return received_.size() >= n; });
  }

 private:
  void take_report(const httplib::Request& rq, httplib::Response& res, const httplib::ContentReader& read) {
    std::size_t index;
    {
      std::lock_guard lock(mu_);
      Received r;
      r.path = rq.path;
      for (const auto& [k, v] : rq.headers) r.headers[lower(k)] = v;
      received_.push_back(std::move(r));
      index = received_.size() - 1;
    }
    cv_.notify_all();
    bool whole = read([&](const char* data, std::size_t len) {
      std::unique_lock lock(mu_);
      received_[index].body.append(data, len);
      if (pause_ms_ > 0) cv_.wait_for(lock, std::chrono::milliseconds(pause_ms_), [&] { return stopping_; });
      return !stopping_;
    });
    std::lock_guard lock(mu_);
    received_[index].complete = whole;
    int status = 200;
    std::string body = fmt::format(R"({{"id":"report-{}","short":"R{}"}})", index + 1, index + 1);
    if (!scripts_.empty()) {
      Script& s = scripts_.front();
      status = s.status;
      body = s.body;
      if (s.count > 0 && --s.count == 0) scripts_.pop_front();
    }
    res.status = status;
    res.set_content(body, "application/json");
  }

  void test_post(const httplib::Request& rq, httplib::Response& res) {
    auto parsed = json::parse<Value>(rq.body);
    auto bad = [&](std::string_view why) {
      res.status = 400;
      res.set_content(fmt::format(R"({{"error":"{}"}})", why), "application/json");
    };
    if (!parsed || !parsed->if_object()) return bad("a JSON object is needed");
    const Value& b = *parsed;
    const std::string route = rq.matches[1];
    if (route == "answer") {
      if (const Value* c = b.find("clear"); c && c->if_bool() && *c->if_bool()) {
        std::lock_guard lock(mu_);
        scripts_.clear();
      } else {
        const Value* st = b.find("status");
        if (!st || !st->if_unsigned() || *st->if_unsigned() < 100 || *st->if_unsigned() > 599)
          return bad("a status is needed");
        const Value* n = b.find("count");
        answer(static_cast<int>(*st->if_unsigned()), text_of(b.find("body")), n && n->if_unsigned() ? *n->if_unsigned() : 1);
      }
    } else if (route == "slow") {
      const Value* p = b.find("pause_ms");
      if (!p || !p->if_unsigned()) return bad("pause_ms is needed");
      pause_per_piece(*p->if_unsigned());
    } else {
      res.status = 404;
      return;
    }
    res.set_content("{}", "application/json");
  }

  std::string reports_json(bool bodies) const {
    Value::Array out;
    std::lock_guard lock(mu_);
    for (const auto& r : received_) {
      Object headers;
      for (const auto& [k, v] : r.headers) headers.emplace(k, v);
      Object o{{"path", r.path}, {"headers", std::move(headers)}, {"bytes", std::uint64_t{r.body.size()}},
               {"complete", r.complete}};
      if (bodies) {
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size());
        o.emplace("body", encoding::base64_encode(bytes));
      }
      out.emplace_back(std::move(o));
    }
    return json::to_string(Value(std::move(out)));
  }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string url_;

  mutable std::mutex mu_;  // everything below
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::uint64_t pause_ms_ = 0;
  std::deque<Script> scripts_;
  std::vector<Received> received_;
};

}  // namespace

Result<std::unique_ptr<Service>> Service::start() {
  auto s = std::make_unique<ServiceImpl>();
  SK_CHECK(s->listen());
  return std::unique_ptr<Service>(std::move(s));
}

}  // namespace sk::report_service
