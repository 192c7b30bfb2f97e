#pragma once

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmurix::foundation {

/// The identifier of this computer, derived from the hardware address of its built-in wired or
/// wireless network interface, or nothing when no such interface or address is found. Read
/// afresh on each call (no cache); synchronous; any thread.
///
/// The interfaces are those of `<sysRoot>/class/net` that have a `device` link (a physical
/// device; loopback, bridges, tunnels and other virtual interfaces have none) and the Ethernet
/// link type 1, which wired and Wi-Fi interfaces share. An interface is built in unless its
/// device sits on a USB bus, as plug-in adapters do. They are numbered the way the identifier's
/// first platform numbers them, built-in interfaces first and each group by name, so the
/// preference "first interface when built in, else second when built in, else first when not
/// built in" comes down to: the first built-in interface by name, else the first plug-in one.
/// The address is then the interface's `address` file; no fallback to another interface.
std::optional<QUuid> macAddressDeviceUUID(const std::string& sysRoot = "/sys");

/// The identifier of a hardware address: its bytes as lower-case hexadecimal text, repeated
/// until it has at least 32 digits, the first 32 read as a UUID. Nothing for an empty address.
/// The same address always gives the same identifier.
std::optional<QUuid> deviceUUIDFromAddress(const std::vector<std::uint8_t>& address);

/// The canonical text of an identifier: 32 upper-case hexadecimal digits in groups 8-4-4-4-12.
std::string uuidText(const QUuid& uuid);

} // namespace murmurix::foundation
