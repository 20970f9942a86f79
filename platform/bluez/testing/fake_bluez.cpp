/*
 * Plays the part of the BlueZ daemon on a test's bus: it owns the name org.bluez, answers method
 * calls and sends the signals a client waits for. Calls enter through one fallback handler and go
 * to dispatch, which works on the maps of clients and devices in State. A client that registers an
 * advertisement becomes a device that the other clients can discover, connect to and read, while
 * scripted devices are put in directly by the test. Reads of an advertiser are passed on to its
 * own process piece by piece. State has no lock: the public methods run their work on the bus
 * thread, where the handlers run too.
 */
#include "platform/bluez/testing/fake_bluez.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <map>
#include <set>

#include <fmt/format.h>

#include "platform/bluez/bus.h"
#include "platform/bluez/message.h"
#include "platform/bluez/names.h"
#include "platform/nearby/beacon.h"

namespace sk::bluez::testing {

namespace {

constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kOtherService = "0000180f-0000-1000-8000-00805f9b34fb";  // a battery service
// One byte of an ATT read response is its opcode, so an MTU of 23 leaves 22 bytes of value in each
// piece.
constexpr std::uint16_t kMtu = 23;

struct Client {
  // Empty means that no usable application is registered; register_application decides its answer
  // by this.
  std::string char_path;  // the beacon characteristic in its own application
  std::string service_uuid, char_uuid;
  std::string advert_path;
  bool discovering = false;
};

struct Device {
  std::uint64_t address = 0;
  std::string owner;  // the advertiser's connection; empty for a scripted device
  // Keeps its defaults for an advertiser, whose value is fetched from the owner and not from here.
  ScriptedDevice script;
  std::vector<std::string> uuids;
  std::string service_uuid, char_uuid;
  // Each computer has its own link to the device.
  std::set<std::string> connected, resolved;
  // Counts the ReadValue calls that were let through, whether or not they then succeed.
  int reads = 0;
  // Filled only for advertisers, and pieces of all reads go into the same list, so it joins up to
  // one value only while there has been a single read.
  std::vector<std::vector<std::uint8_t>> pieces;
};

std::string device_path(std::uint64_t address) {
  std::string text = windows_nearby::address_text(address);
  // D-Bus object paths allow only letters, digits and underscores between the slashes, so the
  // colons of the address cannot stay.
  std::replace(text.begin(), text.end(), ':', '_');
  return std::string(kAdapterPath) + "/dev_" + text;
}
std::string service_path(const std::string& device) { return device + "/service000a"; }
std::string char_path(const std::string& device) { return service_path(device) + "/char000b"; }

// The ATT code BlueZ sends a remote reader for an application's error name.
std::uint8_t att_code(const std::string& name) {
  if (name == "org.bluez.Error.Failed") return 0x80;
  if (name == "org.bluez.Error.NotSupported") return 0x06;
  if (name == "org.bluez.Error.NotAuthorized") return 0x08;
  if (name == "org.bluez.Error.InvalidValueLength") return 0x0D;
  if (name == "org.bluez.Error.InvalidOffset") return 0x07;
  if (name == "org.bluez.Error.NotPermitted") return 0x02;
  return 0x0E;
}

// What BlueZ answers its own client when the remote side answered with that ATT code.
int reply_att_error(sd_bus_message* call, std::uint8_t code) {
  // This does not simply undo att_code. An application's InvalidOffset becomes 0x07 and reaches
  // the reader as InvalidArguments with the text "Invalid offset", since the name is lost on the
  // way over the air.
  switch (code) {
    case 0x02: return sd_bus_reply_method_errorf(call, "org.bluez.Error.NotPermitted", "Read not permitted");
    case 0x07: return sd_bus_reply_method_errorf(call, "org.bluez.Error.InvalidArguments", "Invalid offset");
    case 0x0D: return sd_bus_reply_method_errorf(call, "org.bluez.Error.InvalidArguments", "Invalid Length");
    case 0x08: return sd_bus_reply_method_errorf(call, "org.bluez.Error.NotAuthorized", "Not Authorized");
    case 0x06: return sd_bus_reply_method_errorf(call, "org.bluez.Error.NotSupported", "Not Supported");
    default:
      // Takes in both 0x80, from an application's Failed, and 0x0E, from a name att_code does not
      // know; the code stays readable in the text.
      return sd_bus_reply_method_errorf(call, "org.bluez.Error.Failed", "Operation failed with ATT error: 0x%02x",
                                        unsigned(code));
  }
}

}  // namespace

struct FakeBluez::State {
  std::shared_ptr<Bus> bus;
  // The registration of the fallback handler, which has this State as its userdata and so must be
  // let go before State is freed.
  sd_bus_slot* slot = nullptr;
  Refusals refusals;
  std::map<std::string, Client> clients;  // by unique name
  std::map<std::string, Device> devices;  // by path
  // A record in order of registration. Addresses stay in it after the device itself is gone from
  // the map.
  std::vector<std::uint64_t> advertisers;
  std::uint64_t next_address = 0xC00000000001;

  // All below run on the bus thread.
  Properties device_props(const Device& d, const std::string& viewer) const {
    // Two clients can get different answers for the same device: Connected and ServicesResolved
    // tell of the viewer's own link.
    return {{"Address", windows_nearby::address_text(d.address)},
            {"AddressType", std::string("random")},
            {"UUIDs", d.uuids},
            {"Connected", d.connected.count(viewer) > 0},
            {"ServicesResolved", d.resolved.count(viewer) > 0},
            {"RSSI", std::int16_t(-50)},
            {"Adapter", ObjectPath{kAdapterPath}}};
  }

  Objects visible_to(const std::string& who) const {
    Objects out;
    out[kAdapterPath] = {{kAdapter, {{"Address", std::string("00:1A:7D:DA:71:13")}, {"Powered", true}}},
                         {kGattManager, {}},
                         {kAdvertisingManager, {}}};
    for (const auto& [path, d] : devices) {
      // A computer does not discover its own advertisement, so the owner is not shown its device.
      if (d.owner == who) continue;
      out[path] = {{kDevice, device_props(d, who)}};
      const bool resolved = d.resolved.count(who) > 0;
      // Before the viewer's link is resolved only the device object shows. After that a device
      // without the beacon shows a battery service instead, so a client gets a finished lookup
      // that holds no match.
      if (!resolved || !d.script.serves_beacon) {
        if (resolved) out[service_path(path)] = {{kGattService, {{"UUID", std::string(kOtherService)}, {"Device", ObjectPath{path}}}}};
        continue;
      }
      out[service_path(path)] = {
          {kGattService, {{"UUID", d.service_uuid}, {"Device", ObjectPath{path}}, {"Primary", true}}}};
      out[char_path(path)] = {{kGattCharacteristic,
                               {{"UUID", d.char_uuid},
                                {"Service", ObjectPath{service_path(path)}},
                                {"Flags", std::vector<std::string>{"read"}}}}};
    }
    return out;
  }

  // Takes over the caller's reference to the message, which must not be used afterwards.
  void send(sd_bus* bus, sd_bus_message* m) {
    sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
  }

  void device_added(sd_bus* bus, const std::string& path, const std::string& to) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus, &m, "/", kObjectManager, "InterfacesAdded") < 0) return;
    // Sent to one client and not broadcast, because the properties in it are made for that viewer.
    sd_bus_message_set_destination(m, to.c_str());
    sd_bus_message_append(m, "o", path.c_str());
    append_interfaces(m, {{kDevice, device_props(devices.at(path), to)}});
    send(bus, m);
  }

  void show_to_watchers(sd_bus* bus, const std::string& path) {
    // The device must already be in the map, since at() throws for a path that is not there.
    for (const auto& [name, c] : clients)
      if (c.discovering && devices.at(path).owner != name) device_added(bus, path, name);
  }

  void changed(sd_bus* bus, const std::string& path, const Properties& props, const std::string& to) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus, &m, path.c_str(), kPropertiesIface, "PropertiesChanged") < 0) return;
    sd_bus_message_set_destination(m, to.c_str());
    sd_bus_message_append(m, "s", kDevice);
    append_properties(m, props);
    // The signal's last argument lists properties that changed without a value being sent; here
    // that list is empty.
    sd_bus_message_append(m, "as", 0);
    send(bus, m);
  }

  Device* device_at(const std::string& path) {
    // Paths below a device, such as its service and characteristic, lead to that device too. The
    // added slash keeps a path that merely starts with the same characters from matching. The
    // pointer is good only until the entry is erased.
    for (auto& [p, d] : devices)
      if (path == p || path.rfind(p + "/", 0) == 0) return &d;
    return nullptr;
  }

  int dispatch(sd_bus* bus, sd_bus_message* m);
  int register_application(sd_bus* bus, sd_bus_message* m);
  int register_advertisement(sd_bus* bus, sd_bus_message* m);
  int read_value(sd_bus* bus, sd_bus_message* m, Device& d, const std::string& path);
};

namespace {

// A read of an advertiser's beacon in MTU-sized pieces, answered once a piece comes short.
struct LongRead {
  FakeBluez::State* st;
  // Holds its own reference, since the handler that received the call returns long before the
  // answer is ready.
  sd_bus_message* call;
  // Kept as a path and not a pointer, because the device may be erased between two pieces.
  std::string device;
  std::string owner, owner_char;
  std::vector<std::uint8_t> value;
};

// Declared ahead because the two functions call each other: a full piece asks for the next one,
// and the reply comes back to on_piece.
int next_piece(sd_bus* bus, LongRead* job);

int on_piece(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* job = static_cast<LongRead*>(userdata);
  sd_bus* bus = sd_bus_message_get_bus(reply);
  // Ends the job on each way out except when a further piece is under way. The job is freed here,
  // so nothing may touch it afterwards.
  auto finish = [&](int r) {
    sd_bus_message_unref(job->call);
    delete job;
    return r;
  };
  // An error on any piece fails the whole read; the pieces gathered so far are dropped. The name
  // goes through an ATT code and back, as it would between two computers.
  if (const sd_bus_error* e = sd_bus_message_get_error(reply)) return finish(reply_att_error(job->call, att_code(e->name)));
  const void* data = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_read_array(reply, 'y', &data, &size) < 0) return finish(reply_att_error(job->call, 0x0E));
  const auto* p = static_cast<const std::uint8_t*>(data);
  // An application may answer with more than fits, and the rest is cut off here. The next offset
  // counts only the bytes kept, so the cut part is asked for again.
  const std::size_t piece = std::min<std::size_t>(size, kMtu - 1);
  job->value.insert(job->value.end(), p, p + piece);
  if (auto it = job->st->devices.find(job->device); it != job->st->devices.end())
    it->second.pieces.emplace_back(p, p + piece);
  // A full piece may have more behind it. A 50-byte value is read at offsets 0, 22 and 44 and ends
  // with 6 bytes; a 44-byte value needs a third, empty piece to show its end. The job lives on
  // into the next callback.
  if (piece == kMtu - 1u) return next_piece(bus, job) < 0 ? finish(reply_att_error(job->call, 0x0E)) : 1;
  sd_bus_message* out = nullptr;
  int r = sd_bus_message_new_method_return(job->call, &out);
  if (r >= 0) r = sd_bus_message_append_array(out, 'y', job->value.data(), job->value.size());
  if (r >= 0) r = sd_bus_send(bus, out, nullptr);
  if (out) sd_bus_message_unref(out);
  return finish(r);
}

int next_piece(sd_bus* bus, LongRead* job) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, job->owner.c_str(), job->owner_char.c_str(), kGattCharacteristic,
                                         "ReadValue");
  if (r >= 0)
    r = append_properties(m, {{"offset", std::uint16_t(job->value.size())},
                              {"mtu", kMtu},
                              {"device", ObjectPath{job->device}}});
  // On failure the callback will not run, so the job stays with the caller, who must free it. A
  // timeout of 0 means sd-bus's default.
  if (r >= 0) r = sd_bus_call_async(bus, nullptr, m, on_piece, job, 0);
  if (m) sd_bus_message_unref(m);
  return r;
}

int dispatch_cb(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* st = static_cast<FakeBluez::State*>(userdata);
  return st->dispatch(sd_bus_message_get_bus(m), m);
}

}  // namespace

int FakeBluez::State::read_value(sd_bus* bus, sd_bus_message* m, Device& d, const std::string& path) {
  // The characteristic exists only for a client whose own link is resolved, so a read without a
  // Connect first gets UnknownObject.
  if (!d.resolved.count(sd_bus_message_get_sender(m)) || path != char_path(device_path(d.address)))
    return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownObject", "no such characteristic");
  ++d.reads;
  if (d.owner.empty()) {
    // A reply with a string in place of the byte array lets a test see how the reader takes a
    // wrong type.
    if (d.script.value_as_text) return sd_bus_reply_method_return(m, "s", "not bytes");
    sd_bus_message* out = nullptr;
    int r = sd_bus_message_new_method_return(m, &out);
    if (r >= 0) r = sd_bus_message_append_array(out, 'y', d.script.value.data(), d.script.value.size());
    if (r >= 0) r = sd_bus_send(bus, out, nullptr);
    if (out) sd_bus_message_unref(out);
    return r;
  }
  // The call is kept open with an extra reference and answered from on_piece once the owner has
  // sent its last piece.
  auto* job = new LongRead{this, sd_bus_message_ref(m), device_path(d.address), d.owner,
                           clients[d.owner].char_path, {}};
  if (int r = next_piece(bus, job); r < 0) {
    sd_bus_message_unref(job->call);
    delete job;
    return r;
  }
  // A positive result tells sd-bus that the call is taken care of, though no reply has gone out
  // yet; with 0 it would go on and answer with an error of its own.
  return 1;
}

namespace {

// Sends the call and runs `then` with its reply, on the bus thread; the caller's own call waits
// for that answer.
using Then = std::function<int(sd_bus_message* reply)>;
int ask(sd_bus* bus, sd_bus_message* q, Then then) {
  // Lives on the heap until the reply arrives, when the callback's unique_ptr frees it. If the
  // call cannot be sent, that callback never runs and the job is deleted below.
  auto* job = new Then(std::move(then));
  auto on_reply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
    std::unique_ptr<Then> job(static_cast<Then*>(userdata));
    return (*job)(reply);
  };
  const int r = sd_bus_call_async(bus, nullptr, q, on_reply, job, 0);
  // ask takes over the caller's reference to q whether or not the sending works.
  sd_bus_message_unref(q);
  if (r < 0) delete job;
  return r < 0 ? r : 1;
}

// The caller's call, held until it is answered.
std::shared_ptr<sd_bus_message> hold(sd_bus_message* m) {
  // A shared_ptr, since std::function needs captures that can be copied; the reference is dropped
  // with the last copy.
  return {sd_bus_message_ref(m), [](sd_bus_message* x) { sd_bus_message_unref(x); }};
}

}  // namespace

int FakeBluez::State::register_application(sd_bus* bus, sd_bus_message* m) {
  if (refusals.register_application)
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed", "No object received");
  const char* app = nullptr;
  if (sd_bus_message_read(m, "o", &app) < 0)
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
  // Copied out because the reply is handled after this method has returned.
  const std::string owner = sd_bus_message_get_sender(m);
  sd_bus_message* q = nullptr;
  if (int r = sd_bus_message_new_method_call(bus, &q, owner.c_str(), app, kObjectManager, "GetManagedObjects"); r < 0)
    return r;
  // The client is asked for its objects while its own RegisterApplication call is still waiting.
  // Asking without blocking leaves the bus thread free to handle other calls meanwhile.
  return ask(bus, q, [this, call = hold(m), owner](sd_bus_message* reply) {
    Objects tree;
    Client& c = clients[owner];
    if (!sd_bus_message_is_method_error(reply, nullptr) && read_objects(reply, tree) >= 0) {
      for (const auto& [path, ifaces] : tree) {
        auto ch = ifaces.find(kGattCharacteristic);
        if (ch == ifaces.end()) continue;
        const auto* flags = get<std::vector<std::string>>(ch->second, "Flags");
        const auto* svc = get<ObjectPath>(ch->second, "Service");
        // A characteristic counts only if it can be read and names its service; the service must
        // then be in the same tree. Others are passed over without an error.
        if (!flags || std::find(flags->begin(), flags->end(), "read") == flags->end() || !svc) continue;
        auto s = tree.find(svc->path);
        if (s == tree.end() || !s->second.count(kGattService)) continue;
        c.char_path = path;
        c.char_uuid = *get<std::string>(ch->second, "UUID");
        c.service_uuid = *get<std::string>(s->second.at(kGattService), "UUID");
      }
    }
    return c.char_path.empty() ? sd_bus_reply_method_errorf(call.get(), "org.bluez.Error.Failed", "No object received")
                               : sd_bus_reply_method_return(call.get(), "");
  });
}

int FakeBluez::State::register_advertisement(sd_bus* bus, sd_bus_message* m) {
  if (refusals.register_advertisement)
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed", "Failed to register advertisement");
  const char* at = nullptr;
  if (sd_bus_message_read(m, "o", &at) < 0)
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
  const std::string owner = sd_bus_message_get_sender(m), path = at;
  sd_bus_message* q = nullptr;
  int r = sd_bus_message_new_method_call(bus, &q, owner.c_str(), at, kPropertiesIface, "GetAll");
  if (r >= 0) r = sd_bus_message_append(q, "s", kAdvertisement);
  if (r < 0) {
    // ask has not been reached yet, so the message is still this method's to release.
    if (q) sd_bus_message_unref(q);
    return r;
  }
  return ask(bus, q, [this, bus, call = hold(m), owner, path](sd_bus_message* reply) {
    Properties props;
    const bool read = !sd_bus_message_is_method_error(reply, nullptr) && read_properties(reply, props) >= 0;
    const auto* type = get<std::string>(props, "Type");
    const auto* uuids = get<std::vector<std::string>>(props, "ServiceUUIDs");
    const auto* discoverable = get<bool>(props, "Discoverable");
    // Only a discoverable peripheral advertisement that lists service UUIDs is taken. A failed
    // read leaves nothing to look at and gets the same answer.
    if (!read || !type || *type != "peripheral" || !uuids || !discoverable || !*discoverable)
      return sd_bus_reply_method_errorf(call.get(), "org.bluez.Error.InvalidArguments", "Invalid arguments");
    Client& c = clients[owner];
    c.advert_path = path;
    Device d;
    // Each registration gets a new address, even from the same client: 0xC00000000001 first, then
    // 0xC00000000002.
    d.address = next_address++;
    d.owner = owner;
    d.uuids = *uuids;
    // The UUIDs are copied from the client now, so the application has to be registered before the
    // advertisement for the device to show them.
    d.service_uuid = c.service_uuid;
    d.char_uuid = c.char_uuid;
    const std::string dpath = device_path(d.address);
    advertisers.push_back(d.address);
    devices[dpath] = std::move(d);
    // Comes after the device is in the map, where show_to_watchers looks it up. Clients already
    // discovering hear of it now; later ones are told when they start.
    show_to_watchers(bus, dpath);
    return sd_bus_reply_method_return(call.get(), "");
  });
}

int FakeBluez::State::dispatch(sd_bus* bus, sd_bus_message* m) {
  // A result of 0 means not handled, and sd-bus then sends its own error for an unknown object or
  // method if the message was a call.
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  const std::string path = sd_bus_message_get_path(m);
  const std::string iface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
  const std::string member = sd_bus_message_get_member(m);
  const std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
  auto ok = [&] { return sd_bus_reply_method_return(m, ""); };

  if (path == "/" && iface == kObjectManager && member == "GetManagedObjects") {
    sd_bus_message* out = nullptr;
    int r = sd_bus_message_new_method_return(m, &out);
    if (r >= 0) {
      // The reply nests objects, interfaces and properties: one dictionary entry for each path,
      // each holding its interfaces. Once r is negative the remaining steps are skipped and
      // nothing is sent.
      r = sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
      for (const auto& [p, ifaces] : visible_to(sender)) {
        if (r >= 0) r = sd_bus_message_open_container(out, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}");
        if (r >= 0) r = sd_bus_message_append(out, "o", p.c_str());
        if (r >= 0) r = append_interfaces(out, ifaces);
        if (r >= 0) r = sd_bus_message_close_container(out);
      }
      if (r >= 0) r = sd_bus_message_close_container(out);
    }
    if (r >= 0) r = sd_bus_send(bus, out, nullptr);
    if (out) sd_bus_message_unref(out);
    return r;
  }
  if (path == kAdapterPath && iface == kAdapter) {
    if (member == "SetDiscoveryFilter") return ok();
    if (member == "StartDiscovery") {
      if (refusals.start_discovery) return sd_bus_reply_method_errorf(m, "org.bluez.Error.NotReady", "Resource Not Ready");
      clients[sender].discovering = true;
      // The reply goes out before the signals, so the client learns that discovery has started
      // before devices come in. Those already present are announced too, as it may not have seen
      // them.
      const int r = ok();
      for (const auto& [p, d] : devices)
        if (d.owner != sender) device_added(bus, p, sender);
      return r;
    }
    if (member == "StopDiscovery") {
      clients[sender].discovering = false;
      return ok();
    }
  }
  if (path == kAdapterPath && iface == kGattManager) {
    if (member == "RegisterApplication") return register_application(bus, m);
    if (member == "UnregisterApplication") {
      clients[sender].char_path.clear();
      return ok();
    }
  }
  if (path == kAdapterPath && iface == kAdvertisingManager) {
    if (member == "RegisterAdvertisement") return register_advertisement(bus, m);
    if (member == "UnregisterAdvertisement") {
      // The device goes without a signal to the others; they find it missing at their next
      // GetManagedObjects call.
      std::erase_if(devices, [&](const auto& e) { return e.second.owner == sender; });
      return ok();
    }
  }
  Device* d = device_at(path);
  // An owner's calls on its own device are left unhandled, in line with its not being shown the
  // device.
  if (!d || d->owner == sender) return 0;
  const std::string dpath = device_path(d->address);
  if (iface == kDevice && member == "Connect") {
    if (d->script.refuses_connect) return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed", "le-connection-abort-by-local");
    d->connected.insert(sender);
    if (!d->script.never_resolves) d->resolved.insert(sender);
    // The link is recorded first and the signal leaves before the reply, so a client that looks at
    // the properties after Connect returns finds them up to date. With never_resolves it sees
    // Connected true and ServicesResolved false, and no later signal follows.
    changed(bus, dpath, {{"Connected", true}, {"ServicesResolved", !d->script.never_resolves}}, sender);
    return ok();
  }
  if (iface == kDevice && member == "Disconnect") {
    // Only the sender's link ends; other clients stay connected and resolved.
    d->connected.erase(sender);
    d->resolved.erase(sender);
    changed(bus, dpath, {{"Connected", false}, {"ServicesResolved", false}}, sender);
    return ok();
  }
  if (iface == kGattCharacteristic && member == "ReadValue") return read_value(bus, m, *d, path);
  if (iface == kPropertiesIface && member == "Get" && path == dpath) {
    const char* want_iface = nullptr;
    const char* name = nullptr;
    if (sd_bus_message_read(m, "ss", &want_iface, &name) < 0) return -EINVAL;
    // Built for the sender, so that Get agrees with what GetManagedObjects and the signals tell
    // the same client.
    const Properties props = device_props(*d, sender);
    auto it = props.find(name);
    if (std::string(want_iface) != kDevice || it == props.end())
      return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
    sd_bus_message* out = nullptr;
    int r = sd_bus_message_new_method_return(m, &out);
    if (r >= 0) r = append_value(out, it->second);
    if (r >= 0) r = sd_bus_send(bus, out, nullptr);
    if (out) sd_bus_message_unref(out);
    return r;
  }
  return 0;
}

Result<std::unique_ptr<FakeBluez>> FakeBluez::start(const std::string& bus_address) {
  auto bus = Bus::open_address(bus_address, "fake-bluez");
  if (!bus) return bus.error();
  std::unique_ptr<FakeBluez> fake(new FakeBluez());
  fake->state_ = std::make_shared<State>();
  fake->state_->bus = std::move(*bus);
  int r = 0;
  State* st = fake->state_.get();
  st->bus->run([&](sd_bus* b) {
    // The handler is in place before the name is taken, so a client that finds org.bluez on the
    // bus already gets answers.
    r = sd_bus_add_fallback(b, &st->slot, "/", dispatch_cb, st);
    if (r >= 0) r = sd_bus_request_name(b, "org.bluez", 0);
  });
  // Returning here destroys the fake, whose destructor lets go of the slot and stops the bus.
  if (r < 0) return Error(bus_failure(r, nullptr)).wrap("owning org.bluez");
  return fake;
}

FakeBluez::~FakeBluez() {
  if (!state_) return;
  State* st = state_.get();
  // Once the bus thread has ended (its daemon gone), the slot is ours to let go.
  if (!st->bus->run([st](sd_bus*) { st->slot = sd_bus_slot_unref(st->slot); })) st->slot = sd_bus_slot_unref(st->slot);
  // The slot is gone by now, so no handler can be called with a State that is about to be freed.
  st->bus->stop();
}

void FakeBluez::refuse(Refusals refusals) {
  State* st = state_.get();
  // Affects calls that arrive from now on; what is already registered or discovering stays so.
  st->bus->run([&](sd_bus*) { st->refusals = refusals; });
}

void FakeBluez::add_device(ScriptedDevice device) {
  State* st = state_.get();
  st->bus->run([&](sd_bus* bus) {
    Device d;
    d.address = device.address;
    d.script = device;
    // Without the UUID the device is still announced to watchers, just with an empty list of
    // services.
    if (device.lists_service) d.uuids = {std::string(windows_nearby::kServiceUuid)};
    d.service_uuid = windows_nearby::kServiceUuid;
    d.char_uuid = windows_nearby::kCharacteristicUuid;
    const std::string path = device_path(d.address);
    // Adding an address again replaces the old entry, along with its links, read count and script.
    st->devices[path] = std::move(d);
    st->show_to_watchers(bus, path);
  });
}

std::vector<std::uint64_t> FakeBluez::advertisers() const {
  std::vector<std::uint64_t> out;
  State* st = state_.get();
  // If the bus thread has ended, the function is not run and the list comes back empty; the other
  // getters behave alike.
  st->bus->run([&](sd_bus*) { out = st->advertisers; });
  return out;
}

int FakeBluez::reads_of(std::uint64_t address) const {
  int n = 0;
  State* st = state_.get();
  st->bus->run([&](sd_bus*) {
    // An address that is not known, or whose advertisement has been withdrawn, gives 0.
    if (auto it = st->devices.find(device_path(address)); it != st->devices.end()) n = it->second.reads;
  });
  return n;
}

std::vector<std::vector<std::uint8_t>> FakeBluez::pieces_of(std::uint64_t address) const {
  std::vector<std::vector<std::uint8_t>> out;
  State* st = state_.get();
  st->bus->run([&](sd_bus*) {
    if (auto it = st->devices.find(device_path(address)); it != st->devices.end()) out = it->second.pieces;
  });
  return out;
}

void FakeBluez::advertise_again(std::uint64_t address) {
  State* st = state_.get();
  st->bus->run([&](sd_bus* bus) {
    auto it = st->devices.find(device_path(address));
    if (it == st->devices.end()) return;
    // Discovering clients see a changed signal strength, -49 after the -50 in device_props, as the
    // sign of a repeated advertisement. Nothing is stored, so a Get still answers -50.
    for (const auto& [name, c] : st->clients)
      if (c.discovering && name != it->second.owner) st->changed(bus, it->first, {{"RSSI", std::int16_t(-49)}}, name);
  });
}

void FakeBluez::release_advertisement(std::uint64_t address) {
  State* st = state_.get();
  st->bus->run([&](sd_bus* bus) {
    auto it = st->devices.find(device_path(address));
    // A scripted device has no owner that could be told, so it stays as it is.
    if (it == st->devices.end() || it->second.owner.empty()) return;
    // Copied because the entry that holds it is erased below.
    const std::string owner = it->second.owner;
    sd_bus_call_method_async(bus, nullptr, owner.c_str(), st->clients[owner].advert_path.c_str(),
                             kAdvertisement, "Release", nullptr, nullptr, "");
    st->devices.erase(it);
  });
}

}  // namespace sk::bluez::testing
