/*
 * Carries out the Radio interface over BlueZ: it serves and advertises a beacon, watches for
 * devices that list a service, and reads a beacon from a remote device. Public calls block in
 * Bus::wait_for(), so they belong on threads other than the bus thread, while property getters,
 * method calls from BlueZ and signals arrive on the bus thread. The two sides share state under
 * mu_. Handlers are copied out under that lock and called after it is released, and the lock is
 * not held across a blocking bus call, because callbacks take it too.
 */
#include "platform/bluez/radio.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/bluez/bus.h"
#include "platform/bluez/message.h"
#include "platform/bluez/names.h"

namespace sk::bluez {

namespace {

using windows_nearby::AdvertiseHandlers;
using windows_nearby::AdvertisementStatus;
using windows_nearby::BeaconService;
using windows_nearby::ReadAnswer;
using windows_nearby::ReceivedHandler;
using windows_nearby::Uuid;

constexpr const char* kInvalidOffsetError = "org.bluez.Error.InvalidOffset";
// BlueZ answers a remote reader with Unlikely Error for any error name it has no code for.
constexpr const char* kUnlikelyErrorName = "org.skerrivale.Error.Unlikely";
// The standard Characteristic User Description descriptor, 2901 written out as a full UUID.
constexpr const char* kUserDescriptionUuid = "00002901-0000-1000-8000-00805f9b34fb";

// The service, characteristic and descriptor lie below this path, so the object manager placed on
// it reports them all to BlueZ. The advertisement lies outside, as it is registered separately by
// its own path.
constexpr const char* kAppPath = "/org/skerrivale/beacon";
constexpr const char* kServicePath = "/org/skerrivale/beacon/service0";
constexpr const char* kCharPath = "/org/skerrivale/beacon/service0/char0";
constexpr const char* kDescPath = "/org/skerrivale/beacon/service0/char0/desc0";
constexpr const char* kAdvertPath = "/org/skerrivale/advertisement0";

// What has been heard of one device, built up from its first listing and later changes.
struct Device {
  // Empty until an Address property has been seen; such a device matches no address and is not
  // reported.
  std::optional<std::uint64_t> address;
  Properties props;
  // The last ServicesResolved value heard; wait_resolved() waits for it.
  bool resolved = false;
};

class BluezRadio;

// The offset a ReadValue's options ask for; 0 when they name none, none when they are malformed.
std::optional<std::uint32_t> read_offset(sd_bus_message* m) {
  // The map owns its values, so the offset can be looked up after the message has been read to the
  // end.
  Properties options;
  if (read_properties(m, options) < 0) return std::nullopt;
  if (auto it = options.find("offset"); it != options.end()) {
    if (const auto* q = std::get_if<std::uint16_t>(&it->second)) return *q;
    return std::nullopt;
  }
  return 0;
}

int reply_bytes(sd_bus_message* call, const std::vector<std::uint8_t>& bytes) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
  // With a null bus, sd-bus sends the reply on the connection the message was made for.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  if (reply) sd_bus_message_unref(reply);
  return r;
}

int reply_answer(sd_bus_message* call, const ReadAnswer& a) {
  // Tested before the general case, since this code is nonzero as well and would otherwise lose
  // its own error name.
  if (a.att_error == windows_nearby::kInvalidOffset)
    return sd_bus_reply_method_errorf(call, kInvalidOffsetError, "the offset lies past the value");
  if (a.att_error != 0) return sd_bus_reply_method_errorf(call, kUnlikelyErrorName, "the value cannot be read");
  return reply_bytes(call, a.value);
}

// Only for a result that has failed, as it takes the error out of it without asking.
Error failure(std::string what, const Result<void>& r) { return r.error().wrap(std::move(what)); }

class BluezRadio final : public windows_nearby::Radio {
 public:
  // A failed connection does not throw: exactly one of bus_ and bus_error_ is set, and the error
  // is returned by the first call that needs the bus.
  explicit BluezRadio(RadioOptions options) : options_(std::move(options)) {
    auto bus = options_.bus_address ? Bus::open_address(*options_.bus_address, std::string(kBusThread))
                                    : Bus::open_system(std::string(kBusThread));
    if (bus)
      bus_ = std::move(*bus);
    else
      bus_error_ = bus.error();
  }

  ~BluezRadio() override {
    if (!bus_) return;
    // release() and a joining stop() are for other threads; here the thread would be waiting for
    // itself.
    if (bus_->on_bus_thread()) {
      // The last share went in a handler: the slots end with the connection.
      for (auto* list : {&adv_slots_, &watch_slots_})
        for (auto* s : *list) {
          // A floating slot belongs to the connection, so dropping our reference does not tear it
          // down in the middle of the handler that is running.
          sd_bus_slot_set_floating(s, 1);
          sd_bus_slot_unref(s);
        }
      bus_->stop();
      return;
    }
    // Must come before stop(), because the goodbyes to BlueZ are sent by jobs on the bus thread.
    // Closing the connection then flushes them.
    release();
    bus_->stop();
  }

  // Goes in steps that each rest on the one before: find the adapter, store the beacon, export the
  // objects, register the application, register the advertisement. A failure undoes just what was
  // reached.
  Result<void> advertise(const BeaconService& beacon, AdvertiseHandlers handlers) override {
    auto adapter = find_adapter();
    if (!adapter) return adapter.error();
    {
      // Stored before anything is exported, because BlueZ reads the properties back while
      // registering and get_property() answers -ENOENT without a beacon.
      std::lock_guard lock(mu_);
      beacon_ = beacon;
      adv_ = std::move(handlers);
    }
    // Stays 0 if the bus thread has ended and the job never ran; the registration below then fails
    // with the ended error.
    int added = 0;
    bus_->run([&](sd_bus* bus) {
      sd_bus_slot* manager = nullptr;
      // Lets BlueZ list the whole tree below kAppPath with one GetManagedObjects call, which is
      // how it learns of the service.
      added = sd_bus_add_object_manager(bus, &manager, kAppPath);
      if (added >= 0) adv_slots_.push_back(manager);
      if (added >= 0) added = add_object(bus, kServicePath, kGattService, service_vtable);
      if (added >= 0) added = add_object(bus, kCharPath, kGattCharacteristic, characteristic_vtable);
      if (added >= 0) added = add_object(bus, kDescPath, kGattDescriptor, descriptor_vtable);
      if (added >= 0) added = add_object(bus, kAdvertPath, kAdvertisement, advertisement_vtable);
    });
    if (added < 0) {
      // Nothing is registered with BlueZ yet, so only the local slots and handlers are dropped.
      drop_advertising(false, false);
      return Error(bus_failure(added, nullptr)).wrap("serving the beacon");
    }
    auto app = call(*adapter, kGattManager, "RegisterApplication", kAppPath);
    if (!app) {
      drop_advertising(false, false);
      return failure("registering the beacon service", app);
    }
    auto adv = bus_->wait_for(
        [&](sd_bus* bus, sd_bus_message** m) { return new_call(bus, m, *adapter, kAdvertisingManager,
                                                                "RegisterAdvertisement", kAdvertPath); },
        [this](sd_bus_message*) {
          // Raised while the reply is read on the bus thread, so it comes before the Aborted of a
          // Release that BlueZ sends later.
          status(AdvertisementStatus::Started);
          return Result<void>();
        });
    if (!adv) {
      // The application was accepted by now and has to be unregistered; the advertisement was not.
      drop_advertising(true, false);
      return failure("advertising the beacon service", adv);
    }
    std::lock_guard lock(mu_);
    // Tells release() what there is to take back at BlueZ.
    registered_app_ = registered_adv_ = true;
    return {};
  }

  // Listens first, then reports the devices BlueZ already knows, then starts discovery. In this
  // order a device that appears between the steps is not missed, though it may be reported more
  // than once.
  Result<void> watch(const Uuid& service, ReceivedHandler on_received) override {
    auto adapter = find_adapter();
    if (!adapter) return adapter.error();
    {
      std::lock_guard lock(mu_);
      watched_ = service.text();
      received_ = std::move(on_received);
    }
    int added = 0;
    bus_->run([&](sd_bus* bus) {
      sd_bus_slot* a = nullptr;
      sd_bus_slot* b = nullptr;
      // The null path matches signals from any object, as devices come and go under paths not
      // known beforehand.
      added = sd_bus_match_signal_async(bus, &a, kBluez, nullptr, kObjectManager, "InterfacesAdded",
                                        on_interfaces_added, nullptr, this);
      if (added >= 0) watch_slots_.push_back(a);
      if (added >= 0)
        added = sd_bus_match_signal_async(bus, &b, kBluez, nullptr, kPropertiesIface, "PropertiesChanged",
                                          on_properties_changed, nullptr, this);
      if (added >= 0) watch_slots_.push_back(b);
    });
    Result<void> up = added < 0 ? Result<void>(Error(bus_failure(added, nullptr))) : Result<void>();
    // Devices BlueZ remembers are not announced again by InterfacesAdded, so they are asked for
    // here. The handler can therefore be called before watch() returns.
    if (up) up = known_devices();
    if (up) {
      up = bus_->wait_for(
          [&](sd_bus* bus, sd_bus_message** m) {
            int r = sd_bus_message_new_method_call(bus, m, kBluez, adapter->c_str(), kAdapter, "SetDiscoveryFilter");
            if (r >= 0)
              r = append_properties(*m, {{"UUIDs", std::vector<std::string>{service.text()}},
                                         {"Transport", std::string("le")}});
            return r;
          },
          {});
      if (!up) up = failure("setting the discovery filter", up);
    }
    if (up) {
      up = call(*adapter, kAdapter, "StartDiscovery", nullptr);
      if (!up) up = failure("starting discovery", up);
    }
    if (!up) {
      // Passes false because discovery has not been started on any path that leads here.
      drop_watching(false);
      return up;
    }
    std::lock_guard lock(mu_);
    discovering_ = true;
    return {};
  }

  // Connects, reads and disconnects again in one blocking call. A failed Connect returns at once,
  // as there is no connection to close.
  Result<std::vector<std::uint8_t>> read(std::uint64_t address, const Uuid& service,
                                         const Uuid& characteristic) override {
    auto adapter = find_adapter();
    if (!adapter) return adapter.error();
    const std::string device = device_path(*adapter, address);
    if (auto c = call(device, kDevice, "Connect", nullptr); !c) return failure("connecting", c);
    // Kept until after the Disconnect, which is sent whether the read worked or not. Its own
    // result is dropped so that it cannot hide the answer or the error of the read.
    auto bytes = read_connected(device, service, characteristic);
    (void)call(device, kDevice, "Disconnect", nullptr);
    return bytes;
  }

  // Can be called again without harm to the count of goodbyes: each flag is taken and cleared in
  // one step, so BlueZ is told once. The destructor comes through here too.
  void release() override {
    if (!bus_) return;
    bool app = false, adv = false, disc = false;
    {
      std::lock_guard lock(mu_);
      app = std::exchange(registered_app_, false);
      adv = std::exchange(registered_adv_, false);
      disc = std::exchange(discovering_, false);
    }
    // Called with the lock free, because both wait for the bus thread, and a callback running
    // there may be waiting for mu_.
    drop_watching(disc);
    drop_advertising(app, adv);
  }

 private:
  // vtable callbacks
  static int get_property(sd_bus*, const char* path, const char* iface, const char* name, sd_bus_message* reply,
                          void* userdata, sd_bus_error*);
  // These are static because sd-bus calls plain functions; userdata is the radio, given when the
  // slot was made.
  static int on_read_value(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int on_read_description(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int on_release(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int on_interfaces_added(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int on_properties_changed(sd_bus_message* m, void* userdata, sd_bus_error*);
  static const sd_bus_vtable service_vtable[];
  static const sd_bus_vtable characteristic_vtable[];
  static const sd_bus_vtable descriptor_vtable[];
  static const sd_bus_vtable advertisement_vtable[];

  // Runs on the bus thread. The slot is kept because the object stays exported for as long as the
  // slot is held.
  int add_object(sd_bus* bus, const char* path, const char* iface, const sd_bus_vtable* vtable) {
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_add_object_vtable(bus, &slot, path, iface, vtable, this);
    if (r >= 0) adv_slots_.push_back(slot);
    return r;
  }

  // With an object the body is its path and an empty options map, the "oa{sv}" both Register
  // methods take. With null the call has no arguments, as for Connect or StartDiscovery.
  static int new_call(sd_bus* bus, sd_bus_message** m, const std::string& path, const char* iface,
                      const char* method, const char* object) {
    int r = sd_bus_message_new_method_call(bus, m, kBluez, path.c_str(), iface, method);
    if (r >= 0 && object) r = sd_bus_message_append(*m, "o", object);
    if (r >= 0 && object) r = append_properties(*m, {});
    return r;
  }

  // Without a reader, on_reply() counts any reply that is not an error as success.
  Result<void> call(const std::string& path, const char* iface, const char* method, const char* object,
                    Bus::Read reply = {}) {
    if (!bus_) return *bus_error_;
    return bus_->wait_for(
        [&](sd_bus* bus, sd_bus_message** m) { return new_call(bus, m, path, iface, method, object); },
        std::move(reply));
  }

  // Asks BlueZ once and remembers the path from then on. A failed search stores nothing, so the
  // next call asks again.
  Result<std::string> find_adapter() {
    if (!bus_) return *bus_error_;
    {
      std::lock_guard lock(mu_);
      if (!adapter_.empty()) return adapter_;
    }
    std::string found;
    auto r = bus_->wait_for(
        [](sd_bus* bus, sd_bus_message** m) {
          return sd_bus_message_new_method_call(bus, m, kBluez, "/", kObjectManager, "GetManagedObjects");
        },
        [&](sd_bus_message* m) -> Result<void> {
          Objects objects;
          if (int rr = read_objects(m, objects); rr < 0) return Error(bus_failure(rr, nullptr));
          for (const auto& [path, ifaces] : objects)
            if (ifaces.count(kAdapter)) {
              // The map is sorted by path, so with several adapters the first in text order is
              // taken: /org/bluez/hci0 before /org/bluez/hci1.
              found = path;
              break;
            }
          return {};
        });
    if (!r) return failure("looking for the Bluetooth adapter", r);
    // BlueZ answered but listed no adapter, which is told apart from a call that failed.
    if (found.empty()) return Error("this computer has no Bluetooth adapter");
    std::lock_guard lock(mu_);
    adapter_ = found;
    return found;
  }

  // Prefers the path BlueZ has told us for this address. Otherwise it builds one in BlueZ's
  // pattern: with 00:11:22:33:44:55 as the text, the result is
  // /org/bluez/hci0/dev_00_11_22_33_44_55 on hci0.
  std::string device_path(const std::string& adapter, std::uint64_t address) {
    {
      std::lock_guard lock(mu_);
      for (const auto& [path, d] : devices_)
        if (d.address == address) return path;
    }
    std::string text = windows_nearby::address_text(address);
    std::replace(text.begin(), text.end(), ':', '_');
    return adapter + "/dev_" + text;
  }

  // On the bus thread: what BlueZ says of a device; a Received when it lists the watched service.
  void note_device(const std::string& path, const Properties& changed) {
    ReceivedHandler handler;
    std::uint64_t address = 0;
    {
      std::lock_guard lock(mu_);
      // Makes an entry for a path not seen before; on_properties_changed() tests for the device
      // first to keep strangers out.
      Device& d = devices_[path];
      // A change carries only the properties that differ, so it is merged into what is known. A
      // device whose UUIDs came earlier still matches when only another property changes.
      for (const auto& [k, v] : changed) d.props.insert_or_assign(k, v);
      if (const auto* a = get<std::string>(d.props, "Address")) d.address = windows_nearby::parse_address(*a);
      if (const auto* r = get<bool>(d.props, "ServicesResolved")) d.resolved = *r;
      // Wakes wait_resolved(), which checks its own device again, so a wake for another device
      // does no harm.
      resolved_cv_.notify_all();
      // Tested on every note, so one device is reported again with each change, and the handler
      // must put up with repeats.
      if (d.address && received_ && lists_uuid(d.props, watched_)) {
        handler = received_;
        address = *d.address;
      }
    }
    // Called with the lock free, so the handler may call the radio. It is on the bus thread,
    // though, where a call that waits for a reply, such as read(), returns an error. Nothing of
    // this object is used after it returns.
    if (handler) handler(address);
  }

  // note_device() runs in the reply's reader, thus on the bus thread, so this listing and the
  // signals are taken in the order they arrived.
  Result<void> known_devices() {
    auto r = bus_->wait_for(
        [](sd_bus* bus, sd_bus_message** m) {
          return sd_bus_message_new_method_call(bus, m, kBluez, "/", kObjectManager, "GetManagedObjects");
        },
        [this](sd_bus_message* m) -> Result<void> {
          Objects objects;
          if (int rr = read_objects(m, objects); rr < 0) return Error(bus_failure(rr, nullptr));
          for (const auto& [path, ifaces] : objects)
            if (auto it = ifaces.find(kDevice); it != ifaces.end()) note_device(path, it->second);
          return {};
        });
    if (!r) return failure("listing the devices", r);
    return {};
  }

  // Asks for the present value first, because the services may have been resolved long ago and no
  // change would then come. Only when the answer is no does it wait for the signal.
  Result<void> wait_resolved(const std::string& device) {
    bool resolved = false;
    auto got = bus_->wait_for(
        [&](sd_bus* bus, sd_bus_message** m) {
          int r = sd_bus_message_new_method_call(bus, m, kBluez, device.c_str(), kPropertiesIface, "Get");
          if (r >= 0) r = sd_bus_message_append(*m, "ss", kDevice, "ServicesResolved");
          return r;
        },
        [&](sd_bus_message* m) -> Result<void> {
          int b = 0;
          // The "b" is read into an int, the size sd-bus writes.
          if (int r = sd_bus_message_read(m, "v", "b", &b); r < 0) return Error(bus_failure(r, nullptr));
          resolved = b != 0;
          return {};
        });
    if (!got) return failure("asking whether its services are known", got);
    if (resolved) return {};
    // Woken by the device's change; the slices notice a bus that has gone meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + options_.resolve_limit;
    // A change that came between the answer and this lock is not lost: note_device() has stored
    // it, and the wait tests its condition before it sleeps.
    std::unique_lock lock(mu_);
    bool ok = false;
    // ended() takes the Bus's lock while mu_ is held, so mu_ must not be taken by code that holds
    // the Bus's lock.
    while (!ok && !bus_->ended() && std::chrono::steady_clock::now() < deadline) {
      // Each slice lasts at most 100 ms and none passes the deadline: a limit of 250 ms gives
      // waits that end at 100, 200 and 250 ms.
      ok = resolved_cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)), [&] {
        auto it = devices_.find(device);
        return it != devices_.end() && it->second.resolved;
      });
    }
    // Tested before the time limit, so a lost connection is reported as such and not as a slow
    // device.
    if (bus_->ended()) return ended_error();
    if (!ok)
      return Error(fmt::format("its services were not known within {:g} s",
                               std::chrono::duration<double>(options_.resolve_limit).count()));
    return {};
  }

  Result<std::vector<std::uint8_t>> read_connected(const std::string& device, const Uuid& service,
                                                   const Uuid& characteristic) {
    // BlueZ lists a remote device's services only after it has resolved them, so searching earlier
    // could find nothing.
    if (auto up = wait_resolved(device); !up) return up.error();
    std::string service_path, char_path;
    auto listed = bus_->wait_for(
        [](sd_bus* bus, sd_bus_message** m) {
          return sd_bus_message_new_method_call(bus, m, kBluez, "/", kObjectManager, "GetManagedObjects");
        },
        [&](sd_bus_message* m) -> Result<void> {
          Objects objects;
          if (int rr = read_objects(m, objects); rr < 0) return Error(bus_failure(rr, nullptr));
          for (const auto& [path, ifaces] : objects) {
            auto it = ifaces.find(kGattService);
            if (it == ifaces.end()) continue;
            const auto* dev = get<ObjectPath>(it->second, "Device");
            const auto* uuid = get<std::string>(it->second, "UUID");
            // Other devices may offer the same service, so the owning device is compared as well
            // as the UUID.
            if (dev && dev->path == device && uuid && parse_same(*uuid, service)) {
              service_path = path;
              break;
            }
          }
          // A second pass, since the service's path has to be known before a characteristic can be
          // tied to it. With no service found it matches nothing.
          for (const auto& [path, ifaces] : objects) {
            auto it = ifaces.find(kGattCharacteristic);
            if (service_path.empty() || it == ifaces.end()) continue;
            const auto* svc = get<ObjectPath>(it->second, "Service");
            const auto* uuid = get<std::string>(it->second, "UUID");
            if (svc && svc->path == service_path && uuid && parse_same(*uuid, characteristic)) {
              char_path = path;
              break;
            }
          }
          return {};
        });
    if (!listed) return failure("listing its services", listed);
    // The searches are judged here and not in the reader, so that each miss gets its own message
    // without the "listing its services" prefix.
    if (service_path.empty()) return Error("no Skerrivale service on it after all");
    if (char_path.empty()) return Error("the service carries no beacon");
    std::vector<std::uint8_t> bytes;
    auto value = bus_->wait_for(
        [&](sd_bus* bus, sd_bus_message** m) {
          int r = sd_bus_message_new_method_call(bus, m, kBluez, char_path.c_str(), kGattCharacteristic, "ReadValue");
          // The method needs an options map even when empty; with no offset the value is read from
          // its start.
          if (r >= 0) r = append_properties(*m, {});
          return r;
        },
        [&](sd_bus_message* m) -> Result<void> {
          const void* data = nullptr;
          std::size_t size = 0;
          if (int r = sd_bus_message_read_array(m, 'y', &data, &size); r < 0)
            return Error(fmt::format("the value came as \"{}\", not bytes", sd_bus_message_get_signature(m, 1)));
          const auto* p = static_cast<const std::uint8_t*>(data);
          // Copied while the message still exists, as the bytes lie inside it. An empty value is a
          // success with no bytes.
          bytes.assign(p, p + size);
          return {};
        });
    if (!value) return failure("reading the beacon", value);
    return bytes;
  }

  // Compares parsed UUIDs, not their text. Text that does not parse matches nothing.
  static bool parse_same(const std::string& text, const Uuid& want) {
    auto u = windows_nearby::parse_uuid(text);
    return u && *u == want;
  }

  // Copies the handler so that it runs unlocked and may call back into the radio, and stays alive
  // even if drop_advertising() clears adv_ meanwhile.
  void status(AdvertisementStatus s) {
    std::function<void(AdvertisementStatus)> h;
    {
      std::lock_guard lock(mu_);
      h = adv_.on_advertisement_status;
    }
    if (h) h(s);
  }

  // Letting go of a slot ends its export or its signal match. Belongs on the bus thread while that
  // thread runs.
  static void drop_slots(std::vector<sd_bus_slot*>& which) {
    for (auto* s : which) sd_bus_slot_unref(s);
    which.clear();
  }

  // The flags say what BlueZ has accepted and must be told to forget; the local side is dropped in
  // any case. Serves both the failure paths of advertise() and release().
  void drop_advertising(bool app, bool adv) {
    std::string adapter;
    AdvertiseHandlers gone;
    {
      std::lock_guard lock(mu_);
      adapter = adapter_;
      // Moved to a local so that the handlers, and whatever they captured, are destroyed after the
      // lock is released.
      gone = std::move(adv_);
      adv_ = {};
      beacon_.reset();
    }
    const bool ran = bus_->run([&](sd_bus* bus) {
      // The goodbyes are sent without a reply callback and nobody waits for an answer, so a BlueZ
      // that refuses or is slow does not hold up the release.
      if (adv)
        sd_bus_call_method_async(bus, nullptr, kBluez, adapter.c_str(), kAdvertisingManager,
                                 "UnregisterAdvertisement", nullptr, nullptr, "o", kAdvertPath);
      if (app)
        sd_bus_call_method_async(bus, nullptr, kBluez, adapter.c_str(), kGattManager,
                                 "UnregisterApplication", nullptr, nullptr, "o", kAppPath);
      // After the goodbyes are queued, so our objects vanish only once BlueZ has been sent the
      // news.
      drop_slots(adv_slots_);
    });
    if (!ran) drop_slots(adv_slots_);  // the bus thread has ended: nothing else touches them
  }

  // Stops the reports but keeps devices_, so device_path() still knows the paths heard so far.
  void drop_watching(bool discovering) {
    std::string adapter;
    ReceivedHandler gone;
    {
      std::lock_guard lock(mu_);
      adapter = adapter_;
      // From here note_device() may still record changes until the slots go, but it finds no
      // handler to call.
      gone = std::move(received_);
      received_ = {};
    }
    const bool ran = bus_->run([&](sd_bus* bus) {
      if (discovering)
        sd_bus_call_method_async(bus, nullptr, kBluez, adapter.c_str(), kAdapter, "StopDiscovery", nullptr, nullptr,
                                 "");
      drop_slots(watch_slots_);
    });
    if (!ran) drop_slots(watch_slots_);
  }

  const RadioOptions options_;
  // Null when the connection could not be made; bus_error_ then says why.
  std::shared_ptr<Bus> bus_;
  std::optional<Error> bus_error_;

  // Guards the members from adapter_ to discovering_. The slot lists are kept apart by thread
  // instead.
  std::mutex mu_;
  std::condition_variable resolved_cv_;
  // Empty until find_adapter() has found one.
  std::string adapter_;
  // Present only while a beacon is being served; without it the getters report no property.
  std::optional<BeaconService> beacon_;
  AdvertiseHandlers adv_;
  std::string watched_;
  ReceivedHandler received_;
  std::map<std::string, Device> devices_;
  // Each is set after BlueZ has accepted the matching call, and cleared by release().
  bool registered_app_ = false, registered_adv_ = false, discovering_ = false;

  // The bus thread's own.
  std::vector<sd_bus_slot*> adv_slots_;
  // Filled by watch() and emptied by drop_watching(), both through Bus::run().
  std::vector<sd_bus_slot*> watch_slots_;
};

// One getter serves all four vtables. The property's name picks the answer, and the object's path
// is needed only for UUID, which three of the objects have.
int BluezRadio::get_property(sd_bus*, const char* path, const char* iface, const char* name, sd_bus_message* reply,
                             void* userdata, sd_bus_error*) {
  auto* self = static_cast<BluezRadio*>(userdata);
  std::optional<BeaconService> beacon;
  {
    std::lock_guard lock(self->mu_);
    // A copy, so the reply is built without the lock while another thread may replace or clear the
    // beacon.
    beacon = self->beacon_;
  }
  if (!beacon) return -ENOENT;
  const std::string p = path, i = iface, n = name;
  const std::string service = beacon->service.text();
  auto strings = [&](std::vector<std::string> list) {
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "s");
    for (const auto& s : list)
      if (r >= 0) r = sd_bus_message_append_basic(reply, 's', s.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  };
  if (n == "UUID") {
    // The descriptor is what remains after the service and the characteristic, as the
    // advertisement has no UUID property.
    const std::string uuid = p == kServicePath ? service
                             : p == kCharPath  ? beacon->characteristic.text()
                                               : std::string(kUserDescriptionUuid);
    return sd_bus_message_append(reply, "s", uuid.c_str());
  }
  if (n == "Primary" || n == "Discoverable") return sd_bus_message_append(reply, "b", 1);
  if (n == "Service") return sd_bus_message_append(reply, "o", kServicePath);
  if (n == "Characteristic") return sd_bus_message_append(reply, "o", kCharPath);
  // Shared by the characteristic and the descriptor: both can be read and neither written.
  if (n == "Flags") return strings({"read"});
  if (n == "Type") return sd_bus_message_append(reply, "s", "peripheral");
  if (n == "ServiceUUIDs") return strings({service});
  (void)i;
  return -ENOENT;
}

// Answers a remote read with what the beacon's handler gives for the offset asked. The handler
// runs on the bus thread, so all other traffic waits until it returns.
int BluezRadio::on_read_value(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<BluezRadio*>(userdata);
  std::function<ReadAnswer(std::uint32_t)> h;
  {
    std::lock_guard lock(self->mu_);
    h = self->adv_.on_read_requested;
  }
  const auto offset = read_offset(m);
  // With no handler, as after a release, or with malformed options, the reader gets an error
  // instead of silence.
  if (!h || !offset) return reply_answer(m, {{}, windows_nearby::kUnlikelyError});
  return reply_answer(m, h(*offset));
}

// Serves the description from the stored beacon without asking a handler. If the beacon has gone
// the text is empty.
int BluezRadio::on_read_description(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<BluezRadio*>(userdata);
  std::string text;
  {
    std::lock_guard lock(self->mu_);
    if (self->beacon_) text = self->beacon_->description;
  }
  const auto offset = read_offset(m);
  if (!offset) return reply_answer(m, {{}, windows_nearby::kUnlikelyError});
  // An offset equal to the length is allowed and gives an empty answer, which tells a reader it
  // has reached the end. For a text of 5 bytes, 2 gives the last three, 5 gives none and 6 is an
  // error.
  if (*offset > text.size()) return reply_answer(m, {{}, windows_nearby::kInvalidOffset});
  return reply_bytes(m, std::vector<std::uint8_t>(text.begin() + *offset, text.end()));
}

// BlueZ calls this when it drops the advertisement on its own account. The handler is told first,
// then the call gets its empty reply.
int BluezRadio::on_release(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<BluezRadio*>(userdata);
  self->status(AdvertisementStatus::Aborted);
  return sd_bus_reply_method_return(m, "");
}

// Returns 0 in every case so that sd-bus lets other matches see the signal too; one that cannot be
// read is passed over.
int BluezRadio::on_interfaces_added(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<BluezRadio*>(userdata);
  const char* path = nullptr;
  Interfaces ifaces;
  if (sd_bus_message_read_basic(m, 'o', &path) < 0 || read_interfaces(m, ifaces) < 0) return 0;
  // The signal covers all kinds of objects, adapters and services among them; only devices are
  // noted.
  if (auto it = ifaces.find(kDevice); it != ifaces.end()) self->note_device(path, it->second);
  return 0;
}

int BluezRadio::on_properties_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<BluezRadio*>(userdata);
  const char* iface = nullptr;
  Properties changed;
  if (sd_bus_message_read_basic(m, 's', &iface) < 0 || std::string(iface) != kDevice) return 0;
  // The signal ends with a list of names whose values were dropped; it is left unread.
  if (read_properties(m, changed) < 0) return 0;
  // The body names only the interface; which device changed is told by the path in the message's
  // header.
  const char* path = sd_bus_message_get_path(m);
  if (!path) return 0;
  {
    // Only devices BlueZ has told of: the address comes with the device.
    std::lock_guard lock(self->mu_);
    if (!self->devices_.count(path)) return 0;
  }
  // Called after the lock above is released, since note_device() takes the same lock and it cannot
  // be taken twice by one thread.
  self->note_device(path, changed);
  return 0;
}

// In this table and those below the offsets are 0, so the callbacks get the radio's pointer
// unchanged. A property added to any of them needs its branch in get_property(), or reading it
// fails.
const sd_bus_vtable BluezRadio::service_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};
// Takes an options map and returns bytes, the shape BlueZ calls on a characteristic. The
// unprivileged flag lets sd-bus accept the call whatever privileges the caller has.
const sd_bus_vtable BluezRadio::characteristic_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", on_read_value, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
// Names its characteristic by path, as the characteristic names its service; BlueZ puts the tree
// together from these links.
const sd_bus_vtable BluezRadio::descriptor_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Characteristic", "o", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Flags", "as", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", on_read_description, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
// Release takes and returns nothing. The service's UUID is listed here as well, so that it goes
// out in the advertisement and watchers can match it before connecting.
const sd_bus_vtable BluezRadio::advertisement_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Type", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ServiceUUIDs", "as", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Discoverable", "b", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Release", "", "", on_release, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

// Gives back a radio even when the bus could not be reached; advertise(), watch() and read() then
// return the connection's error.
std::shared_ptr<windows_nearby::Radio> make_radio(RadioOptions options) {
  return std::make_shared<BluezRadio>(std::move(options));
}

}  // namespace sk::bluez
