/*
 * Turns D-Bus messages into the maps and variants of this module and back. The readers nest as the
 * data does: read_objects() calls read_interfaces(), which calls read_properties(), which calls
 * read_value(); the append functions nest the same way. Each enters or opens a container, handles
 * its entries in order and leaves it again, so the message's cursor stands just past the value on
 * success. The first negative sd-bus code is passed up, and the message is then left partway
 * through and should not be read or sent further.
 */
#include "platform/bluez/message.h"

#include <algorithm>
#include <cctype>

namespace sk::bluez {

namespace {

// The lambda takes unsigned char because tolower() is undefined for negative values, which a plain
// char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// sd-bus allocates both the list and each string in it, so both are freed here once copied. On
// failure there is nothing to free.
int read_strings(sd_bus_message* m, std::vector<std::string>& out) {
  char** list = nullptr;
  const int r = sd_bus_message_read_strv(m, &list);
  if (r < 0) return r;
  // An empty array may come back as a null list, hence the test of the list itself.
  for (char** p = list; p && *p; ++p) {
    out.emplace_back(*p);
    free(*p);
  }
  free(list);
  return r;
}

// Reads one variant into `out`; false in `known` when its kind is not one of ours (then skipped).
int read_value(sd_bus_message* m, std::optional<Value>& out) {
  // Peeking shows the variant's inner signature without moving the cursor, so the right branch can
  // be chosen before anything is entered.
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r < 0) return r;
  if (type != SD_BUS_TYPE_VARIANT || !contents) return -EINVAL;
  const std::string sig = contents;
  // Enters the variant, reads one basic value and leaves. The type of v must fit what sd-bus
  // writes for t, as it is passed on as a bare pointer.
  auto simple = [&](char t, auto& v) {
    int rr = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, sig.c_str());
    if (rr < 0) return rr;
    rr = sd_bus_message_read_basic(m, t, &v);
    if (rr < 0) return rr;
    return sd_bus_message_exit_container(m);
  };
  if (sig == "s" || sig == "o") {
    const char* s = nullptr;
    r = simple(sig[0], s);
    // The text belongs to the message, so it is copied here. The signature is what tells a plain
    // string from an object path.
    if (r >= 0) out = sig == "s" ? Value(std::string(s)) : Value(ObjectPath{s});
    return r;
  }
  if (sig == "b") {
    // sd-bus writes a D-Bus boolean as a whole int; a C++ bool would be too small for it.
    int b = 0;
    r = simple('b', b);
    if (r >= 0) out = Value(b != 0);
    return r;
  }
  if (sig == "q") {
    std::uint16_t q = 0;
    r = simple('q', q);
    if (r >= 0) out = Value(q);
    return r;
  }
  if (sig == "n") {
    std::int16_t n = 0;
    r = simple('n', n);
    if (r >= 0) out = Value(n);
    return r;
  }
  if (sig == "as") {
    r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as");
    std::vector<std::string> list;
    if (r >= 0) r = read_strings(m, list);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) out = Value(std::move(list));
    return r;
  }
  if (sig == "ay") {
    r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "ay");
    const void* data = nullptr;
    std::size_t size = 0;
    if (r >= 0) r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) {
      const auto* p = static_cast<const std::uint8_t*>(data);
      // The bytes lie inside the message and are copied out before it goes. A size of 0 gives an
      // empty list, which is still a value.
      out = Value(std::vector<std::uint8_t>(p, p + size));
    }
    return r;
  }
  // Steps over the whole variant, leaving `out` empty, so the next entry can still be read.
  return sd_bus_message_skip(m, "v");
}

}  // namespace

// Adds to what `out` already holds, and a name that comes twice keeps its last value. On failure
// the entries read so far stay in it.
int read_properties(sd_bus_message* m, Properties& out) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return r;
  // Entering gives 1 for an entry, 0 at the end of the array and a negative code on failure, so
  // the test after the loop tells the last two apart.
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &name)) < 0) return r;
    std::optional<Value> v;
    if ((r = read_value(m, v)) < 0) return r;
    // A skipped kind leaves no key, so callers see it as if the property were absent.
    if (v) out.insert_or_assign(name, std::move(*v));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// An interface whose properties are all skipped or missing still gets an entry, so its presence on
// an object can be tested by name alone.
int read_interfaces(sd_bus_message* m, Interfaces& out) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &name)) < 0) return r;
    Properties props;
    if ((r = read_properties(m, props)) < 0) return r;
    out.insert_or_assign(name, std::move(props));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// The result is a sorted map, so callers that take the first match get the lowest path in text
// order, not the first one sent.
int read_objects(sd_bus_message* m, Objects& out) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    if ((r = sd_bus_message_read_basic(m, 'o', &path)) < 0) return r;
    Interfaces ifaces;
    if ((r = read_interfaces(m, ifaces)) < 0) return r;
    out.insert_or_assign(path, std::move(ifaces));
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int append_value(sd_bus_message* m, const Value& v) {
  return std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return sd_bus_message_append(m, "v", "s", x.c_str());
        } else if constexpr (std::is_same_v<T, ObjectPath>) {
          return sd_bus_message_append(m, "v", "o", x.path.c_str());
        } else if constexpr (std::is_same_v<T, bool>) {
          // Passed as int because sd-bus takes a "b" from its variable arguments as one.
          return sd_bus_message_append(m, "v", "b", int(x));
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
          return sd_bus_message_append(m, "v", "q", x);
        } else if constexpr (std::is_same_v<T, std::int16_t>) {
          return sd_bus_message_append(m, "v", "n", x);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // A list is written from the outside in, variant, then array, then strings, and closed
          // in reverse. An empty list still writes both containers.
          int r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "as");
          if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s");
          for (const auto& s : x)
            if (r >= 0) r = sd_bus_message_append_basic(m, 's', s.c_str());
          if (r >= 0) r = sd_bus_message_close_container(m);
          if (r >= 0) r = sd_bus_message_close_container(m);
          return r;
        } else {
          // The only kind left is the byte list. A kind added to Value needs a branch of its own
          // before this one.
          int r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "ay");
          if (r >= 0) r = sd_bus_message_append_array(m, 'y', x.data(), x.size());
          if (r >= 0) r = sd_bus_message_close_container(m);
          return r;
        }
      },
      v);
}

// After a failure the loop goes on but each step is passed over, so the first error is what
// returns. An empty map writes an empty array, which calls with an options argument still need.
int append_properties(sd_bus_message* m, const Properties& props) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  for (const auto& [name, v] : props) {
    if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', name.c_str());
    if (r >= 0) r = append_value(m, v);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int append_interfaces(sd_bus_message* m, const Interfaces& ifaces) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
  for (const auto& [name, props] : ifaces) {
    if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', name.c_str());
    if (r >= 0) r = append_properties(m, props);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// False as well when the property is missing or is not a list of strings, since get() gives null
// for both.
bool lists_uuid(const Properties& props, const std::string& uuid) {
  const auto* list = get<std::vector<std::string>>(props, "UUIDs");
  if (!list) return false;
  const std::string want = lower(uuid);
  return std::any_of(list->begin(), list->end(), [&](const std::string& u) { return lower(u) == want; });
}

}  // namespace sk::bluez
