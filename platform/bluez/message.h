#pragma once
// Reading and writing the few D-Bus shapes BlueZ speaks: property maps (a{sv}) and the object
// manager's tree (a{oa{sa{sv}}}).

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sk::bluez {

// One property value of the kinds used here.
struct ObjectPath {
  std::string path;
  friend bool operator==(const ObjectPath&, const ObjectPath&) = default;
};
using Value = std::variant<std::string, ObjectPath, bool, std::uint16_t, std::int16_t, std::vector<std::string>,
                           std::vector<std::uint8_t>>;
using Properties = std::map<std::string, Value>;
using Interfaces = std::map<std::string, Properties>;
using Objects = std::map<std::string, Interfaces>;

// Reads a{sv}; values of other kinds are skipped. Negative errno on a malformed message.
int read_properties(sd_bus_message* m, Properties& out);
// Reads a{sa{sv}}.
int read_interfaces(sd_bus_message* m, Interfaces& out);
// Reads a{oa{sa{sv}}}.
int read_objects(sd_bus_message* m, Objects& out);

int append_value(sd_bus_message* m, const Value& v);
int append_properties(sd_bus_message* m, const Properties& props);
int append_interfaces(sd_bus_message* m, const Interfaces& ifaces);

template <typename T>
const T* get(const Properties& props, const std::string& name) {
  auto it = props.find(name);
  return it == props.end() ? nullptr : std::get_if<T>(&it->second);
}

// A UUID list holds this one, in either case.
bool lists_uuid(const Properties& props, const std::string& uuid);

}  // namespace sk::bluez
