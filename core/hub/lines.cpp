#include "core/hub/lines.h"

#include "core/input/input_json.h"
#include "core/json/codec.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace sk::hub {

namespace {

// {"inject":EVENT}: the event in the form the service's desk helper reads.
struct InjectNewtype {
  std::string_view name;
  template <typename V>
  json::VariantEntry<V> bind(std::string_view) const {
    using A = ToService::Inject;
    json::VariantEntry<V> e{name, json::VariantKind::Newtype, json::alternative_index<V, A>(), {}, {}};
    e.read = [](json::Reader& r, V& v, const json::VariantEntry<V>&) {
      return read_inject_event(r, v.template emplace<A>().event);
    };
    e.write = [](json::Writer& w, const V& v) {
      std::string event;
      write_inject_event(event, std::get<A>(v).event);
      w.raw(event);
    };
    return e;
  }
};

// An InjectEvent as a record member.
struct InjectEventCodec {
  static bool read(json::Reader& r, InjectEvent& v) { return read_inject_event(r, v); }
  static void write(json::Writer& w, const InjectEvent& v) {
    std::string event;
    write_inject_event(event, v);
    w.raw(event);
  }
};

using ToVariant = decltype(ToService::request);
using DeskVariant = decltype(ToDesk::order);
using FromVariant = decltype(FromService::answer);

const json::Variants<ToVariant>& to_variants() {
  static const json::Variants<ToVariant> v("ToService", InjectNewtype{"inject"},
                                           json::unit<ToService::SendSas>("send_sas"));
  return v;
}

const json::Variants<DeskVariant>& desk_variants() {
  static const json::Variants<DeskVariant> v("ToDesk", json::fields<ToDesk::Inject>("inject"),
                                             json::unit<ToDesk::ReleaseAll>("release_all"));
  return v;
}

const json::Variants<FromVariant>& from_variants() {
  static const json::Variants<FromVariant> v("FromService", json::fields<FromService::Desk>("desk"),
                                             json::newtype<&FromService::Refused::reason>("refused"));
  return v;
}

// An enumeration is a name or a one-member object; any other value is the wrong
// type (an empty line is the reader's own end-of-text error).
bool wrong_kind_for_variant(json::Reader& r) {
  const int c = r.peek();
  return c >= 0 && c != '"' && c != '{';
}

template <typename V>
std::string write_line(const json::Variants<V>& variants, const V& v) {
  std::string line;
  line.reserve(128);
  json::Writer w(line);
  variants.write(w, v);
  return line;
}

template <typename V>
Status read_line(const json::Variants<V>& variants, std::string_view line, V& out) {
  json::Reader r(line);
  if (wrong_kind_for_variant(r)) {
    r.invalid_type("variant identifier");
    return r.error();
  }
  if (!variants.read(r, out) || !r.finish()) return r.error();
  return {};
}

}  // namespace

namespace to_desk {
const json::Record<Inject>& json_record(const Inject*) {
  static const json::Record<Inject> r("struct variant ToDesk::Inject",
                                      {json::field<&Inject::at>("at"),
                                       json::field<&Inject::ev, InjectEventCodec>("ev")});
  return r;
}
}  // namespace to_desk

namespace from_service {
const json::Record<Desk>& json_record(const Desk*) {
  static const json::Record<Desk> r("struct variant FromService::Desk",
                                    {json::field<&Desk::showing>("showing"),
                                     json::field<&Desk::admitted>("admitted")});
  return r;
}
}  // namespace from_service

const json::Record<Hello>& json_record(const Hello*) {
  static const json::Record<Hello> r("struct Hello", {json::field<&Hello::service>("service"),
                                                       json::field<&Hello::app_version>("app_version")});
  return r;
}

const json::Enum<DeskKind>& json_enum(const DeskKind*) {
  static const json::Enum<DeskKind> e({"desktop", "lock_screen", "prompt"});
  return e;
}

const json::Enum<RefusalReason>& json_enum(const RefusalReason*) {
  static const json::Enum<RefusalReason> e({"own_desktop", "stranger", "not_elevated"});
  return e;
}

std::string_view desk_log_name(DeskKind kind) {
  constexpr std::string_view names[] = {"Desktop", "LockScreen", "Prompt"};
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(names) ? names[i] : "Unknown";
}

std::string_view refusal_log_name(RefusalReason reason) {
  constexpr std::string_view names[] = {"OwnDesktop", "Stranger", "NotElevated"};
  const auto i = static_cast<std::size_t>(reason);
  return i < std::size(names) ? names[i] : "Unknown";
}

std::string hello_line(const Hello& hello) { return json::to_string(hello); }

std::string to_service_line(const ToService& request) { return write_line(to_variants(), request.request); }

std::string from_service_line(const FromService& answer) { return write_line(from_variants(), answer.answer); }

std::string to_desk_line(const ToDesk& order) { return write_line(desk_variants(), order.order); }

std::string desk_kind_line(DeskKind kind) { return json::to_string(kind); }

Result<Hello> read_hello(std::string_view line) { return json::parse<Hello>(line); }

Result<ToDesk> read_to_desk(std::string_view line) {
  Result<ToDesk> out{ToDesk{}};
  SK_CHECK(read_line(desk_variants(), line, out->order));
  return out;
}

Result<DeskKind> read_desk_kind(std::string_view line) { return json::parse<DeskKind>(line); }

Result<ToService> read_to_service(std::string_view line) {
  // Nearly every line is a compact inject: its event is read in place, and only a
  // line that does not read that way takes the general path, which words the error.
  constexpr std::string_view kInject = "{\"inject\":";
  if (line.starts_with(kInject)) {
    json::Reader r(line.substr(kInject.size()));
    ToService request{ToService::Inject{}};
    if (read_inject_event(r, std::get<ToService::Inject>(request.request).event) && r.peek() == '}') {
      r.bump();
      if (r.finish()) return request;
    }
  }
  Result<ToService> out{ToService{}};
  SK_CHECK(read_line(to_variants(), line, out->request));
  return out;
}

Result<FromService> read_from_service(std::string_view line) {
  Result<FromService> out{FromService{}};
  SK_CHECK(read_line(from_variants(), line, out->answer));
  return out;
}

}  // namespace sk::hub
