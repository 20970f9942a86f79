#include "core/account/sync/firestore.h"

#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/account/http.h"
#include "core/json/writer.h"
#include "core/util/text.h"

namespace sk::account {
namespace {

using json::Value;

FirestoreError http_error(std::string text) { return {FirestoreError::Kind::Http, std::move(text)}; }

std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

FirestoreError refused(int status, std::string_view body) {
  return http_error(fmt::format("Firestore refused the request ({}): {}", status_text(status),
                                service_error_text(body, status)));
}

std::string_view trim_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string document_url(const DocumentStore& store, std::string_view path) {
  return store.documents_url + "/" + std::string(trim_slashes(path));
}

// A header value may not hold control characters; a token with one cannot be sent.
bool header_text(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

asio::awaitable<FirestoreResult<HttpResponse>> firestore_send(const DocumentStore& store, HttpRequest rq,
                                                              const std::string& id_token) {
  if (!header_text(id_token)) co_return http_error("could not reach Firestore: the ID token cannot go in a header");
  rq.headers.push_back({"Authorization", "Bearer " + id_token});
  rq.carries_secret = true;
  Result<HttpResponse> r = co_await store.client->async_send(std::move(rq));
  if (!r) co_return http_error("could not reach Firestore: " + r.error().to_string());
  co_return std::move(*r);
}

FirestoreResult<Value> firestore_reply(const HttpResponse& r) {
  if (r.status < 200 || r.status > 299) {
    std::string text = service_error_text(r.body, r.status);
    if (r.status == 401) return FirestoreError{FirestoreError::Kind::Unauthenticated, text};
    if (r.status == 403) return FirestoreError{FirestoreError::Kind::Denied, text};
    return refused(r.status, r.body);
  }
  auto v = json::parse<Value>(r.body);
  if (!v) return http_error("Firestore sent an unreadable reply: " + v.error().to_string());
  return std::move(*v);
}

HttpRequest request(std::string method, std::string url) {
  HttpRequest rq;
  rq.method = std::move(method);
  rq.url = std::move(url);
  return rq;
}

HttpRequest json_request(std::string method, std::string url, std::string body) {
  HttpRequest rq = request(std::move(method), std::move(url));
  rq.headers.push_back({"Content-Type", "application/json"});
  rq.body = std::move(body);
  return rq;
}

const Value* field(const Value& document, std::string_view name) {
  const Value* fields = document.find("fields");
  return fields ? fields->find(name) : nullptr;
}

// Decimal digits with one optional leading "+", within 64 bits.
std::optional<std::uint64_t> unsigned_text(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> json_number(const Value& v) {
  if (const double* d = v.if_float()) return *d;
  if (const std::uint64_t* u = v.if_unsigned()) return static_cast<double>(*u);
  if (const std::int64_t* i = v.if_signed()) return static_cast<double>(*i);
  return std::nullopt;
}

Value& put(Value& fields, std::string_view name, std::string_view kind, Value value) {
  if (!fields.if_object()) fields = Value::Object{};
  (*fields.if_object())[std::string(name)] = Value::Object{{std::string(kind), std::move(value)}};
  return fields;
}

}  // namespace

std::string FirestoreError::display() const {
  return kind == Kind::Unauthenticated ? "the sign-in was not accepted: " + text : text;
}

std::string firestore_list_url(const DocumentStore& store, std::string_view collection,
                               std::optional<std::string_view> page_token) {
  std::string url = document_url(store, collection) + "?pageSize=100";
  if (page_token) url += "&pageToken=" + util::percent_encode(*page_token);
  return url;
}

asio::awaitable<FirestoreResult<std::vector<Value>>> firestore_list(DocumentStore store, std::string collection,
                                                                   std::string id_token) {
  std::vector<Value> out;
  std::optional<std::string> token;
  std::set<std::string> seen;  // a service handing back an earlier token would loop forever
  for (;;) {
    auto page = request("GET", firestore_list_url(store, collection, token));
    auto sent = co_await firestore_send(store, std::move(page), id_token);
    if (!sent) co_return sent.error();
    // Only a missing first page means an empty collection: a later one going missing
    // would silently drop every document after it.
    if (sent->status == 404) {
      if (!token) co_return out;
      co_return refused(404, sent->body);
    }
    auto reply = firestore_reply(*sent);
    if (!reply) co_return reply.error();
    if (!reply->if_object()) co_return out;
    if (const Value* docs = reply->find("documents"); docs && docs->if_array()) {
      for (const Value& d : *docs->if_array()) out.push_back(d);
    }
    const Value* next = reply->find("nextPageToken");
    if (!next || !next->if_string() || next->if_string()->empty()) co_return out;
    if (!seen.insert(*next->if_string()).second) {
      co_return http_error("Firestore sent a page token it had sent before; the listing would never end");
    }
    token = *next->if_string();
  }
}

asio::awaitable<FirestoreResult<std::optional<Value>>> firestore_get(DocumentStore store, std::string path,
                                                                    std::string id_token) {
  auto get = request("GET", document_url(store, path));
  auto sent = co_await firestore_send(store, std::move(get), id_token);
  if (!sent) co_return sent.error();
  if (sent->status == 404) co_return std::optional<Value>();
  auto reply = firestore_reply(*sent);
  if (!reply) co_return reply.error();
  co_return std::optional<Value>(std::move(*reply));
}

asio::awaitable<FirestoreStatus> firestore_patch(DocumentStore store, std::string path, Value fields,
                                                 std::string id_token) {
  auto patch = json_request("PATCH", document_url(store, path), firestore::document_body(fields));
  auto sent = co_await firestore_send(store, std::move(patch), id_token);
  if (!sent) co_return sent.error();
  auto reply = firestore_reply(*sent);
  if (!reply) co_return reply.error();
  co_return std::monostate{};
}

asio::awaitable<FirestoreStatus> firestore_delete(DocumentStore store, std::string path, std::string id_token) {
  auto removal = request("DELETE", document_url(store, path));
  auto sent = co_await firestore_send(store, std::move(removal), id_token);
  if (!sent) co_return sent.error();
  if (sent->status == 404) co_return std::monostate{};
  auto reply = firestore_reply(*sent);
  if (!reply) co_return reply.error();
  co_return std::monostate{};
}

asio::awaitable<FirestoreResult<bool>> firestore_commit(DocumentStore store, std::string path, std::string field_path,
                                                        std::string id_token) {
  Value::Object update{{"name", store.documents_name + "/" + std::string(trim_slashes(path))},
                       {"fields", Value::Object{}}};
  Value::Object write{
      {"update", std::move(update)},
      {"updateTransforms",
       Value::Array{Value::Object{{"fieldPath", std::move(field_path)}, {"setToServerValue", "REQUEST_TIME"}}}},
      {"currentDocument", Value::Object{{"exists", false}}}};
  std::string body = json::to_string(Value(Value::Object{{"writes", Value::Array{std::move(write)}}}));
  auto commit = json_request("POST", store.documents_url + ":commit", std::move(body));
  auto sent = co_await firestore_send(store, std::move(commit), id_token);
  if (!sent) co_return sent.error();
  if (sent->status == 409) co_return false;
  if (sent->status == 400) {
    if (sent->body.find("FAILED_PRECONDITION") != std::string::npos) co_return false;
    co_return refused(400, sent->body);
  }
  auto reply = firestore_reply(*sent);
  if (!reply) co_return reply.error();
  co_return true;
}

namespace firestore {

Result<std::string> document_path(std::initializer_list<std::string_view> segments) {
  std::string out;
  for (std::string_view s : segments) {
    if (s.empty() || s == "." || s == "..") {
      return Error("an empty, \".\" or \"..\" name cannot be part of a document path");
    }
    if (!out.empty()) out += '/';
    out += util::percent_encode(s);
  }
  return out;
}

Value& string_value(Value& fields, std::string_view name, std::string value) {
  return put(fields, name, "stringValue", std::move(value));
}

Value& integer_value(Value& fields, std::string_view name, std::int64_t value) {
  return put(fields, name, "integerValue", std::to_string(value));
}

Value& double_value(Value& fields, std::string_view name, double value) {
  return put(fields, name, "doubleValue", std::isfinite(value) ? Value(value) : Value(nullptr));
}

Value& boolean_value(Value& fields, std::string_view name, bool value) {
  return put(fields, name, "booleanValue", value);
}

std::string document_body(const Value& fields) {
  return json::to_string(Value(Value::Object{{"fields", fields}}));
}

std::string doc_name_field(const Value& document) {
  const Value* name = document.find("name");
  if (!name || !name->if_string()) return "";
  const std::string& n = *name->if_string();
  std::size_t slash = n.rfind('/');
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

std::optional<std::string> string_field(const Value& document, std::string_view name) {
  const Value* f = field(document, name);
  const Value* s = f ? f->find("stringValue") : nullptr;
  if (!s || !s->if_string()) return std::nullopt;
  return *s->if_string();
}

std::optional<std::uint64_t> integer_field(const Value& document, std::string_view name) {
  const Value* f = field(document, name);
  const Value* v = f ? f->find("integerValue") : nullptr;
  if (!v) return std::nullopt;
  if (const std::string* s = v->if_string()) return unsigned_text(*s);
  if (const std::uint64_t* u = v->if_unsigned()) return *u;
  if (const double* d = v->if_float(); d && *d >= 0 && *d < 18446744073709551616.0 && std::trunc(*d) == *d) {
    return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

std::optional<double> number_field(const Value& document, std::string_view name) {
  const Value* f = field(document, name);
  if (!f) return std::nullopt;
  if (const Value* d = f->find("doubleValue")) {
    if (auto n = json_number(*d)) return n;
  }
  const Value* i = f->find("integerValue");
  if (!i) return std::nullopt;
  if (auto n = json_number(*i)) return n;
  const std::string* s = i->if_string();
  if (!s || s->empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || end != s->data() + s->size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<bool> boolean_field(const Value& document, std::string_view name) {
  const Value* f = field(document, name);
  const Value* b = f ? f->find("booleanValue") : nullptr;
  if (!b || !b->if_bool()) return std::nullopt;
  return *b->if_bool();
}

namespace {

// Decimal digits only (a leading "+" where allowed), within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view s, bool plus = false) {
  if (plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  return unsigned_text(s);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<std::uint64_t> parse_timestamp(std::string_view text) {
  if (!text.ends_with('Z')) return std::nullopt;
  text.remove_suffix(1);
  std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = split(text.substr(0, t), '-');
  std::string_view time = text.substr(t + 1);
  if (date.size() != 3) return std::nullopt;
  auto year = decimal(date[0], true), month = decimal(date[1]), day = decimal(date[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  if (*year > 200000000) return std::nullopt;  // far past any stamp; keeps the sums in 64 bits
  std::size_t dot = time.find('.');
  std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : time.substr(dot + 1);
  auto clock = split(time.substr(0, dot), ':');
  if (clock.size() != 3) return std::nullopt;
  auto h = decimal(clock[0]), mi = decimal(clock[1]), s = decimal(clock[2]);
  if (!h || !mi || !s || *h >= 24 || *mi >= 60 || *s >= 61) return std::nullopt;
  std::string ms(fraction.substr(0, 3));
  ms.resize(3, '0');
  auto millis = decimal(ms);
  if (!millis) return std::nullopt;
  const std::int64_t days = days_from_civil(static_cast<std::int64_t>(*year), static_cast<unsigned>(*month),
                                            static_cast<unsigned>(*day));
  const std::int64_t total = ((days * 24 + static_cast<std::int64_t>(*h)) * 60 + static_cast<std::int64_t>(*mi)) *
                                 60000 +
                             static_cast<std::int64_t>(*s) * 1000 + static_cast<std::int64_t>(*millis);
  if (total < 0) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

}  // namespace firestore
}  // namespace sk::account
