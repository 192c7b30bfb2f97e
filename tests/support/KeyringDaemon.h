#pragma once

// Control of the private GNOME Keyring that tests/platform/keychain/unreachable/with-locked-keyring.sh
// runs on a private session bus: end the daemon, as when it crashes, and unlock the keyring the
// bus then starts locked, as the user does in the desktop's prompt. Header-only: a target that
// includes it links GIO. Include it before any Qt header (Qt's "signals" keyword breaks GIO's).

#include <gio/gio.h>

#include "support/WaitFor.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/types.h>

namespace murmurix::test {

namespace keyringdetail {

inline GDBusConnection* sessionBus(std::string& error)
{
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (!bus) {
        error = failure->message;
        g_clear_error(&failure);
    }
    return bus;
}

// Calls a method of the bus daemon or of the keyring; the reply, or null with `error` set.
inline GVariant* call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                      const char* method, GVariant* arguments, const GVariantType* replyType, std::string& error)
{
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments, replyType,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &failure);
    if (!reply) {
        error = failure->message;
        g_clear_error(&failure);
    }
    return reply;
}

} // namespace keyringdetail

/// The password the script gave the keyring.
inline std::string keyringPassword()
{
    const char* password = std::getenv("MURMURIX_TEST_KEYRING_PASSWORD");
    return password ? password : "";
}

/// The process that owns the Secret Service name on the session bus; 0 when nobody does.
inline pid_t secretServiceOwner()
{
    std::string error;
    GDBusConnection* bus = keyringdetail::sessionBus(error);
    if (!bus)
        return 0;
    GVariant* reply = keyringdetail::call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                          G_VARIANT_TYPE("(u)"), error);
    guint32 pid = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return pid_t(pid);
}

/// Ends the keyring daemon and waits up to `limit` until its name has left the bus; false when
/// there was none or it stayed. The next client call makes the bus start a new daemon, which
/// finds the keyring on disk and keeps it locked.
inline bool stopKeyringDaemon(std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    const pid_t daemon = secretServiceOwner();
    if (daemon <= 0 || kill(daemon, SIGTERM) != 0)
        return false;
    return waitFor([] { return secretServiceOwner() == 0; }, int(limit.count()));
}

/// Stops (true) or resumes (false) the keyring daemon, which then holds every call unanswered,
/// as a daemon stuck on its disk does.
inline bool freezeKeyringDaemon(bool frozen)
{
    const pid_t daemon = secretServiceOwner();
    return daemon > 0 && kill(daemon, frozen ? SIGSTOP : SIGCONT) == 0;
}

/// Unlocks the login keyring with `password` through GNOME Keyring's own unlock call, as its
/// unlock prompt does; empty on success, else why not.
inline std::string unlockLoginKeyring(const std::string& password)
{
    std::string error;
    GDBusConnection* bus = keyringdetail::sessionBus(error);
    if (!bus)
        return error;
    // The password travels as a secret of a plain (unencrypted) session of this connection.
    GVariant* opened = keyringdetail::call(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                           "org.freedesktop.Secret.Service", "OpenSession",
                                           g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                           G_VARIANT_TYPE("(vo)"), error);
    if (opened) {
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                                         "text/plain");
        GVariant* unlocked = keyringdetail::call(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr, error);
        if (unlocked)
            g_variant_unref(unlocked);
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    g_object_unref(bus);
    return error;
}

} // namespace murmurix::test
