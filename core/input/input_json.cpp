#include "core/input/input_json.h"

#include "core/config/keys/keys_json.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace sk {

namespace {

// An enumeration is a name or a one-member object; anything else is the wrong type.
bool names_a_variant(json::Reader& r) {
  const int c = r.peek();
  return c == '"' || c == '{';
}

// Keys and buttons by name, as everywhere; a value of another kind is the wrong type.
template <typename E>
struct PipeName {
  static bool read(json::Reader& r, E& out) {
    if (!names_a_variant(r)) return r.invalid_type("variant identifier");
    return json::Codec<E>::read(r, out);
  }
  static void write(json::Writer& w, E v) { json::Codec<E>::write(w, v); }
};
using KeyCodec = PipeName<Key>;
using ButtonCodec = PipeName<MouseButton>;

// MouseMove is a newtype variant whose payload is a Point: the alternative itself.
struct PointNewtype {
  std::string_view name;
  template <typename V>
  json::VariantEntry<V> bind(std::string_view) const {
    using A = InjectEvent::MouseMove;
    json::VariantEntry<V> e{name, json::VariantKind::Newtype, json::alternative_index<V, A>(), {}, {}};
    e.read = [](json::Reader& r, V& v, const json::VariantEntry<V>&) {
      return point().read(r, v.template emplace<A>());
    };
    e.write = [](json::Writer& w, const V& v) { point().write(w, std::get<A>(v)); };
    return e;
  }
  static const json::Record<InjectEvent::MouseMove>& point() {
    static const json::Record<InjectEvent::MouseMove> r(
        "struct Point", {json::field<&InjectEvent::MouseMove::x>("x"),
                         json::field<&InjectEvent::MouseMove::y>("y")});
    return r;
  }
};

}  // namespace

// Records found by the toolkit for the variant payloads.
namespace input_events {

const json::Record<InjectEvent::MouseRelMove>& json_record(const InjectEvent::MouseRelMove*) {
  static const json::Record<InjectEvent::MouseRelMove> r(
      "struct variant InjectEvent::MouseRelMove",
      {json::field<&InjectEvent::MouseRelMove::dx>("dx"),
       json::field<&InjectEvent::MouseRelMove::dy>("dy")});
  return r;
}

const json::Record<InjectEvent::MouseButton>& json_record(const InjectEvent::MouseButton*) {
  static const json::Record<InjectEvent::MouseButton> r(
      "struct variant InjectEvent::MouseButton",
      {json::field<&InjectEvent::MouseButton::button, ButtonCodec>("button"),
       json::field<&InjectEvent::MouseButton::down>("down")});
  return r;
}

const json::Record<InjectEvent::MouseWheel>& json_record(const InjectEvent::MouseWheel*) {
  static const json::Record<InjectEvent::MouseWheel> r(
      "struct variant InjectEvent::MouseWheel",
      {json::field<&InjectEvent::MouseWheel::dx>("dx"),
       json::field<&InjectEvent::MouseWheel::dy>("dy")});
  return r;
}

const json::Record<InjectEvent::Key>& json_record(const InjectEvent::Key*) {
  static const json::Record<InjectEvent::Key> r(
      "struct variant InjectEvent::Key",
      {json::field<&InjectEvent::Key::code, KeyCodec>("code"),
       json::field<&InjectEvent::Key::down>("down"), json::field<&InjectEvent::Key::text>("text")});
  return r;
}

const json::Record<CapturedInput::Motion>& json_record(const CapturedInput::Motion*) {
  static const json::Record<CapturedInput::Motion> r(
      "struct variant CapturedInput::Motion",
      {json::field<&CapturedInput::Motion::x>("x"), json::field<&CapturedInput::Motion::y>("y"),
       json::field<&CapturedInput::Motion::dx>("dx"),
       json::field<&CapturedInput::Motion::dy>("dy")});
  return r;
}

const json::Record<CapturedInput::Button>& json_record(const CapturedInput::Button*) {
  static const json::Record<CapturedInput::Button> r(
      "struct variant CapturedInput::Button",
      {json::field<&CapturedInput::Button::button, ButtonCodec>("button"),
       json::field<&CapturedInput::Button::down>("down")});
  return r;
}

const json::Record<CapturedInput::Wheel>& json_record(const CapturedInput::Wheel*) {
  static const json::Record<CapturedInput::Wheel> r(
      "struct variant CapturedInput::Wheel",
      {json::field<&CapturedInput::Wheel::dx>("dx"), json::field<&CapturedInput::Wheel::dy>("dy")});
  return r;
}

const json::Record<CapturedInput::Key>& json_record(const CapturedInput::Key*) {
  static const json::Record<CapturedInput::Key> r(
      "struct variant CapturedInput::Key",
      {json::field<&CapturedInput::Key::code, KeyCodec>("code"),
       json::field<&CapturedInput::Key::down>("down"),
       json::field<&CapturedInput::Key::text>("text")});
  return r;
}

}  // namespace input_events

namespace {

using InjectVariant = decltype(InjectEvent::event);
using CapturedVariant = decltype(CapturedInput::event);

const json::Variants<InjectVariant>& inject_variants() {
  static const json::Variants<InjectVariant> v(
      "InjectEvent",
      PointNewtype{"MouseMove"},
      json::fields<InjectEvent::MouseRelMove>("MouseRelMove"),
      json::fields<InjectEvent::MouseButton>("MouseButton"),
      json::fields<InjectEvent::MouseWheel>("MouseWheel"), json::fields<InjectEvent::Key>("Key"),
      json::unit<InjectEvent::ShowApps>("ShowApps"),
      json::newtype<&InjectEvent::RaiseWindow::id>("RaiseWindow"),
      json::newtype<&InjectEvent::SyncLocks::locks>("SyncLocks"),
      json::unit<InjectEvent::ReleaseAll>("ReleaseAll"));
  return v;
}

const json::Variants<CapturedVariant>& captured_variants() {
  static const json::Variants<CapturedVariant> v(
      "CapturedInput", json::fields<CapturedInput::Motion>("Motion"),
      json::fields<CapturedInput::Button>("Button"), json::fields<CapturedInput::Wheel>("Wheel"),
      json::fields<CapturedInput::Key>("Key"));
  return v;
}

}  // namespace

bool read_inject_event(json::Reader& r, InjectEvent& out) {
  if (!names_a_variant(r)) return r.invalid_type("variant identifier");
  return inject_variants().read(r, out.event);
}

void write_inject_event(std::string& line, const InjectEvent& event) {
  json::Writer w(line);
  inject_variants().write(w, event.event);
}

bool read_captured_input(json::Reader& r, CapturedInput& out) {
  if (!names_a_variant(r)) return r.invalid_type("variant identifier");
  return captured_variants().read(r, out.event);
}

void write_captured_input(std::string& line, const CapturedInput& input) {
  json::Writer w(line);
  captured_variants().write(w, input.event);
}

}  // namespace sk
