#pragma once

#include <optional>
#include <string>

namespace murmurix::keychain {

/// Why no session bus can be reached without starting one; nothing when one can.
///
/// A bus is reachable when DBUS_SESSION_BUS_ADDRESS names one, or, without it, when the user's
/// bus socket $XDG_RUNTIME_DIR/bus exists. Otherwise GLib and libdbus would "autolaunch" a bus
/// daemon of their own through X11, which outlives the application and holds no keyring; callers
/// treat the keyring as unavailable instead.
std::optional<std::string> sessionBusMissing();

} // namespace murmurix::keychain
