/*
 * Holds the names that calls, signal matches and exported objects are addressed by, and that
 * replies are searched for, so a spelling must agree with BlueZ's to the letter.
 */
#pragma once
// BlueZ's bus name and the D-Bus interfaces the radio and its test fake speak.

namespace sk::bluez {

// The destination of method calls and the sender that signal matches ask for; the names below are
// interfaces.
inline constexpr const char* kBluez = "org.bluez";
inline constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kGattManager = "org.bluez.GattManager1";
inline constexpr const char* kAdvertisingManager = "org.bluez.LEAdvertisingManager1";
inline constexpr const char* kGattService = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
inline constexpr const char* kGattDescriptor = "org.bluez.GattDescriptor1";
inline constexpr const char* kAdvertisement = "org.bluez.LEAdvertisement1";

}  // namespace sk::bluez
