// Keyring calls with no usable Secret Service: each must end with a clear failure within the
// store's timeout, never hang. CMake runs NoSessionBusTest with a session bus address that
// leads nowhere, NoBusAddressTest with no session bus address at all, NoSecretServiceTest on a
// private bus that can start no service, and LockedKeyringTest and RestartedKeyringTest beside a
// private keyring that the test locks, or ends so that the bus starts it again locked.

#include "foundation/SecureStorageKeychainService.h"
#include "platform/keychain/LibsecretSecretStore.h"

#include <gio/gio.h>

#include "support/KeyringDaemon.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After GIO: Qt's "signals" keyword would break its headers.
#include "platform/keychain/SecretServiceNotifier.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include <sys/stat.h>

using namespace murmurix;
using keychain::KeychainStatus;
using namespace std::chrono_literals;

namespace {

constexpr auto shortTimeout = 300ms;
const keychain::ItemKey someKey{"murmurix-test.unreachable", "auth_id"};

// Owns the Secret Service name on the session bus and never answers a call, as a hung daemon
// or a keyring waiting on an unlock prompt nobody can see.
class SilentSecretService {
public:
    SilentSecretService()
    {
        GError* error = nullptr;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            ADD_FAILURE() << "cannot connect to the session bus: " << error->message;
            g_clear_error(&error);
            return;
        }
        g_dbus_connection_add_filter(connection_, dropCalls, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << "cannot own the Secret Service name: " << error->message;
            g_clear_error(&error);
            return;
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        EXPECT_EQ(answer, 1u) << "the name already had an owner";
    }
    ~SilentSecretService()
    {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

private:
    static GDBusMessage* dropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer)
    {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    GDBusConnection* connection_ = nullptr;
};

// Locks the keyring's default collection, as the desktop does when the screen locks.
void lockDefaultCollection()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus) << error->message;
    GVariant* alias = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(alias) << error->message;
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    const gchar* paths[] = {path};
    GVariant* locked = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                   "org.freedesktop.Secret.Service", "Lock",
                                                   g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(locked) << error->message;
    g_variant_unref(locked);
    g_variant_unref(alias);
    g_object_unref(bus);
}

// Records the names of the Secret Service methods called on the session bus by anyone, through a
// monitor connection of its own.
class SecretServiceCalls {
public:
    SecretServiceCalls()
    {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            ADD_FAILURE() << "cannot connect to the session bus: " << error->message;
            g_clear_error(&error);
            return;
        }
        g_dbus_connection_add_filter(connection_, record, this, nullptr);
        const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Secret.Service'", nullptr};
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                      g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      5000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << "cannot monitor the session bus: " << error->message;
            g_clear_error(&error);
            return;
        }
        g_variant_unref(reply);
    }
    ~SecretServiceCalls()
    {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    /// Whether `method` was called, waiting up to `limit` for the bus to pass the call on.
    bool saw(const std::string& method, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, limit, [&] { return methods_.count(method) > 0; });
    }

private:
    // Runs on GDBus's own thread. A monitor must never send, so nothing is passed on (GDBus
    // would answer the calls it sees).
    static GDBusMessage* record(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data)
    {
        auto* self = static_cast<SecretServiceCalls*>(data);
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            if (const gchar* member = g_dbus_message_get_member(message)) {
                std::lock_guard lock(self->mutex_);
                self->methods_.insert(member);
                self->seen_.notify_all();
            }
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable seen_;
    std::set<std::string> methods_;
};

void expectEveryCallFailsWith(keychain::SecretStore& store, KeychainStatus status)
{
    auto added = store.addOrReplace(someKey, "secret-value");
    EXPECT_EQ(added.status, status) << added.message;
    EXPECT_NE(added.message.find("Secret Service"), std::string::npos) << added.message;
    EXPECT_EQ(added.message.find("secret-value"), std::string::npos) << added.message;

    auto copied = store.copyMatching(someKey);
    EXPECT_EQ(copied.status, status) << copied.message;
    EXPECT_TRUE(copied.data.empty());

    auto deleted = store.deleteItem(someKey);
    EXPECT_EQ(deleted.status, status) << deleted.message;
}

} // namespace

TEST(NoSessionBusTest, EveryCallFailsAsServiceUnavailable)
{
    keychain::LibsecretSecretStore store(shortTimeout);
    expectEveryCallFailsWith(store, KeychainStatus::serviceUnavailable);
}

TEST(NoSessionBusTest, SecureStorageReportsTheStatusAndGivesNothing)
{
    keychain::LibsecretSecretStore store(shortTimeout);
    foundation::SecureStorageKeychainService storage(store);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(storage.set(std::string("secret-value"), "auth_id"));
    EXPECT_EQ(storage.get("auth_id"), std::nullopt);
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed,
              "SecureStorage: Failed to add item, status: -25291\n"
              "SecureStorage: Failed to read item, status: -25291\n");
}

// Without a session bus address GLib would run dbus-launch, which starts a bus daemon of its own
// through X11 that outlives the application.
TEST(NoBusAddressTest, NoBusIsStartedAndEveryCallFailsAsServiceUnavailable)
{
    ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "CMake runs this without a bus address";
    test::TempDir dir;
    const std::string launched = dir.file("dbus-launch-ran");
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("runtime").c_str(), 0700), 0);
    {
        std::ofstream script(dir.file("bin/dbus-launch"));
        script << "#!/bin/sh\ntouch '" << launched << "'\nexit 1\n";
    }
    ASSERT_EQ(chmod(dir.file("bin/dbus-launch").c_str(), 0700), 0);
    setenv("PATH", (dir.file("bin") + ":" + std::getenv("PATH")).c_str(), 1);
    setenv("DISPLAY", ":97", 1);
    setenv("XDG_RUNTIME_DIR", dir.file("runtime").c_str(), 1);

    keychain::LibsecretSecretStore store(shortTimeout);
    expectEveryCallFailsWith(store, KeychainStatus::serviceUnavailable);
    EXPECT_NE(store.copyMatching(someKey).message.find("no session bus"), std::string::npos);
    EXPECT_FALSE(std::ifstream(launched).good()) << "dbus-launch was run";
}

TEST(NoSecretServiceTest, EveryCallFailsAsServiceUnavailable)
{
    keychain::LibsecretSecretStore store(shortTimeout);
    expectEveryCallFailsWith(store, KeychainStatus::serviceUnavailable);
}

TEST(NoSecretServiceTest, TheNotifierTellsWhenTheKeyringAppears)
{
    auto notifier = keychain::makeSystemSecretServiceNotifier();
    bool appeared = false;
    QObject::connect(notifier.get(), &keychain::SecretServiceNotifier::appeared, [&] { appeared = true; });
    // A call on the same connection returns after the bus has taken the watcher's match rule.
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")));

    SilentSecretService keyring;
    EXPECT_TRUE(test::waitFor([&] { return appeared; }, 5000));
}

TEST(NoSecretServiceTest, SilentServiceTimesOutAndTheStoreRecoversWhenItLeaves)
{
    keychain::LibsecretSecretStore store(shortTimeout);
    {
        SilentSecretService silent;
        expectEveryCallFailsWith(store, KeychainStatus::timedOut);
    }
    // The store is not stuck on the cancelled calls: with the name gone it fails at once, as
    // on a bus without the service.
    expectEveryCallFailsWith(store, KeychainStatus::serviceUnavailable);
}

TEST(LockedKeyringTest, AStoredItemIsReportedLockedNotMissing)
{
    keychain::LibsecretSecretStore store(2000ms);
    foundation::SecureStorageKeychainService storage(store);
    ASSERT_TRUE(store.addOrReplace(someKey, "secret-value").ok());
    ASSERT_TRUE(storage.set(std::string("secret-value"), "auth_id"));
    lockDefaultCollection();

    // Nobody can answer the unlock prompt here. Taking the locked item for a missing one would
    // make a launch forget the sign-in; the call must say "locked" (or give up at its deadline).
    const auto lockedOrTimedOut = testing::AnyOf(KeychainStatus::locked, KeychainStatus::timedOut);
    auto copied = store.copyMatching(someKey);
    EXPECT_THAT(copied.status, lockedOrTimedOut) << copied.message;
    auto added = store.addOrReplace(someKey, "other-value");
    EXPECT_THAT(added.status, lockedOrTimedOut) << added.message;
    auto deleted = store.deleteItem(someKey);
    EXPECT_THAT(deleted.status, lockedOrTimedOut) << deleted.message;

    testing::internal::CaptureStdout();
    EXPECT_EQ(storage.get("auth_id"), std::nullopt);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, testing::StartsWith("SecureStorage: Failed to read item, status: -"));
    EXPECT_EQ(printed.find("secret-value"), std::string::npos);
}

TEST(LockedKeyringTest, ASaveAsksTheKeyringToUnlock)
{
    keychain::LibsecretSecretStore store(2000ms);
    lockDefaultCollection();
    SecretServiceCalls calls;

    // The desktop would show its unlock prompt; nobody answers it here.
    auto added = store.addOrReplace(someKey, "other-value");
    EXPECT_THAT(added.status, testing::AnyOf(KeychainStatus::locked, KeychainStatus::timedOut)) << added.message;
    EXPECT_TRUE(calls.saw("Unlock", 2000ms));
}

// The keyring daemon died before a launch and the session bus started a new one, which loads the
// keyring from disk and keeps it locked: until it is unlocked its items must read as locked, not
// as missing, or the launch would take itself for a first one and save a new identity over them.
TEST(RestartedKeyringTest, ItemsOfAKeyringThatCameBackLockedAreNotMissing)
{
    const keychain::ItemKey neverStored{someKey.service, "never-stored"};
    {
        keychain::LibsecretSecretStore store(2000ms);
        ASSERT_TRUE(store.addOrReplace(someKey, "secret-value").ok());
    }
    ASSERT_TRUE(test::stopKeyringDaemon());

    keychain::LibsecretSecretStore store(2000ms);
    const auto lockedOrTimedOut = testing::AnyOf(KeychainStatus::locked, KeychainStatus::timedOut);
    auto copied = store.copyMatching(someKey);
    EXPECT_THAT(copied.status, lockedOrTimedOut) << copied.message;
    auto deleted = store.deleteItem(someKey);
    EXPECT_THAT(deleted.status, lockedOrTimedOut) << deleted.message;
    EXPECT_EQ(store.copyMatching(neverStored).status, KeychainStatus::itemNotFound);
    ASSERT_NE(test::secretServiceOwner(), 0) << "the bus started no keyring";

    ASSERT_EQ(test::unlockLoginKeyring(test::keyringPassword()), "");
    copied = store.copyMatching(someKey);
    EXPECT_EQ(copied.status, KeychainStatus::success) << copied.message;
    EXPECT_EQ(copied.data, "secret-value");
    EXPECT_EQ(store.copyMatching(neverStored).status, KeychainStatus::itemNotFound);
}
