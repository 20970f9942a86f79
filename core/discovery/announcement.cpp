// The announcement datagram, written as a compact object and read leniently: an
// object in any key order or the same values as an array.

#include "core/device/names.h"
#include "core/discovery/discovery.h"
#include "core/json/codec.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/net/sessions/transport.h"
#include "core/util/text.h"

namespace sk::discovery {

std::string write_announcement(std::string_view id, std::string_view name, std::uint16_t port,
                               std::string_view app_version) {
  std::string out;
  out.reserve(64 + id.size() + name.size() + app_version.size());
  json::Writer w(out);
  w.begin_object();
  w.key("skerrivale");
  w.u64(net::spoken_generation());
  w.key("id");
  w.string(id);
  w.key("name");
  w.string(name);
  w.key("port");
  w.u64(port);
  if (!app_version.empty()) {
    w.key("app");
    w.string(app_version);
  }
  w.end_object();
  return out;
}

namespace {

struct Fields {
  std::optional<std::uint16_t> generation;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::uint16_t> port;
  std::optional<std::string> app;
};

bool read_u16(json::Reader& r, std::optional<std::uint16_t>& out) {
  std::uint16_t v = 0;
  if (!json::Codec<std::uint16_t>::read(r, v)) return false;
  out = v;
  return true;
}

bool read_text(json::Reader& r, std::optional<std::string>& out) {
  std::string v;
  if (!r.read_string(v)) return false;  // null included
  out = std::move(v);
  return true;
}

bool read_object(json::Reader& r, Fields& f) {
  if (!r.begin_object("an announcement")) return false;
  bool first = true;
  bool more = true;
  for (;;) {
    std::string_view key;
    if (!r.next_key(first, more, key)) return false;
    if (!more) return true;
    std::string name(key);  // the key view is reused by the value's read
    if (!r.colon()) return false;
    auto once = [&](auto& slot, auto reader) {
      if (slot) return r.duplicate_field(name);
      return reader(r, slot);
    };
    bool ok;
    if (name == "skerrivale") ok = once(f.generation, read_u16);
    else if (name == "id") ok = once(f.id, read_text);
    else if (name == "name") ok = once(f.name, read_text);
    else if (name == "port") ok = once(f.port, read_u16);
    else if (name == "app") ok = once(f.app, read_text);
    else ok = r.skip_value();
    if (!ok) return false;
  }
}

bool read_array(json::Reader& r, Fields& f) {
  if (!r.begin_array("an announcement")) return false;
  bool first = true;
  bool more = true;
  for (int i = 0;; ++i) {
    if (!r.next_element(first, more)) return false;
    if (!more) return i >= 4;
    bool ok;
    switch (i) {
      case 0: ok = read_u16(r, f.generation); break;
      case 1: ok = read_text(r, f.id); break;
      case 2: ok = read_text(r, f.name); break;
      case 3: ok = read_u16(r, f.port); break;
      case 4: ok = read_text(r, f.app); break;
      default: return false;  // more than five
    }
    if (!ok) return false;
  }
}

}  // namespace

std::optional<net::Discovered> read_announcement(std::span<const std::uint8_t> bytes,
                                                 const asio::ip::udp::endpoint& source,
                                                 std::string_view own_id) {
  json::Reader r(bytes);
  Fields f;
  const int c = r.peek();
  bool ok = false;
  if (c == '{') ok = read_object(r, f);
  else if (c == '[') ok = read_array(r, f);
  if (!ok || !r.finish()) return std::nullopt;
  if (!f.generation || !f.id || !f.name || !f.port) return std::nullopt;
  if (*f.id == own_id) return std::nullopt;  // our own broadcast, heard back
  net::Discovered d;
  d.id = std::move(*f.id);
  d.name = device::clean_name(*f.name);
  d.addr = asio::ip::udp::endpoint(source.address(), *f.port);
  if (d.addr.address().is_v6()) {
    auto v6 = d.addr.address().to_v6();
    v6.scope_id(0);
    d.addr.address(v6);
  }
  d.protocol = *f.generation;
  if (f.app) d.app_version = util::clean_version_text(*f.app);
  return d;
}

}  // namespace sk::discovery
