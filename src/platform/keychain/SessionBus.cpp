/*
 * Decides whether a session bus can be reached without starting one. It checks the address
 * variable first and the runtime-folder socket second, and returns a reason only when neither
 * leads to a bus.
 */
#include "platform/keychain/SessionBus.h"

#include <cstdlib>
#include <string_view>

#include <sys/stat.h>

namespace murmurix::keychain {

std::optional<std::string> sessionBusMissing()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        // An address that contains autolaunch: anywhere in its text counts as no bus.
        if (std::string_view(address).find("autolaunch:") != std::string_view::npos)
            return "the session bus address asks to start a bus (autolaunch:)";
        return std::nullopt;
    }
    if (const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR"); runtimeDir && *runtimeDir) {
        struct stat socket {};
        if (stat((std::string(runtimeDir) + "/bus").c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode))
            return std::nullopt;
    }
    return "no session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no $XDG_RUNTIME_DIR/bus";
}

} // namespace murmurix::keychain
