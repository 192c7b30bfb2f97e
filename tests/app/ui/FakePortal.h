/*
 * Serves the desktop portal's settings interface on a private session-bus connection named
 * "fake-portal", so code under test can read the appearance's color-scheme and receive
 * SettingChanged signals. The constructor exports the slots and claims the portal's service name.
 * The destructor gives both back and closes the connection, so only one instance can hold the name
 * at a time. Read wraps each answer twice, a variant inside a variant.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

namespace murmurix::test {

/// The desktop portal's settings interface on its own bus connection, answering the appearance's
/// color-scheme as the real portal does (a variant inside a variant) and announcing changes.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortal(uint colorScheme)
        : colorScheme_(colorScheme), bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal"))
    {
        bus_.registerObject("/org/freedesktop/portal/desktop", this, QDBusConnection::ExportAllSlots);
        bus_.registerService("org.freedesktop.portal.Desktop");
    }
    ~FakePortal() override
    {
        bus_.unregisterService("org.freedesktop.portal.Desktop");
        bus_.unregisterObject("/org/freedesktop/portal/desktop");
        QDBusConnection::disconnectFromBus("fake-portal");
    }

    void announce(const QString& group, const QString& key, uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
        // The value is sent as a D-Bus variant. colorScheme_ is left as it was, so a later Read
        // still answers the constructor's value.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        bus_.send(signal);
    }

public slots:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        if (group != "org.freedesktop.appearance" || key != "color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(0u)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme_)));
    }

private:
    uint colorScheme_;
    QDBusConnection bus_;
};

} // namespace murmurix::test
