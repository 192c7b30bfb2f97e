/*
 * Reports light or dark from the desktop portal's colour-scheme setting once the portal has
 * answered, and from the palette's window colour before that. The constructor installs an
 * application event filter, subscribes to the portal's SettingChanged signal and sends an
 * asynchronous Read. Both the Read reply and a later change go through setPortalValue, which
 * records the value and emits changed only when it moves. From the first portal value on, palette
 * changes no longer emit.
 */
#include "app/ui/DesktopAppearance.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QEvent>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPalette>

namespace murmurix::ui {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read() wraps the value in one more variant than SettingChanged does; unwrap any depth.
QVariant unwrap(QVariant value)
{
    // The type check stops at the first value that is not itself a QDBusVariant, such as the
    // number inside.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

DesktopAppearance::DesktopAppearance(const QDBusConnection& bus, QObject* parent) : QObject(parent)
{
    // The filter is installed before the bus check, so palette changes are followed even when no
    // portal can answer.
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(this);
    if (!bus.isConnected())
        return;
    QDBusConnection(bus).connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(onSettingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    // The watcher is parented to this object and deletes itself after the reply; an error reply
    // leaves the palette fallback in place.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            setPortalValue(reply.value().variant());
    });
}

Appearance DesktopAppearance::appearance() const
{
    if (portal_)
        return *portal_;
    // Lightness runs from 0 to 255: a window colour of 0x1A1A1A (26) gives dark, and 0xFFFFFF
    // (255) gives light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

bool DesktopAppearance::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange && !portal_)
        emit changed();
    // Returning false lets the event reach its usual receivers.
    return false;
}

QDBusConnection DesktopAppearance::sessionBusIfAny()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QDBusConnection(QStringLiteral("murmurix-no-bus"));
    return QDBusConnection::sessionBus();
}

void DesktopAppearance::onSettingChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // SettingChanged carries namespace, key and value; every other setting of the portal is
    // ignored.
    if (arguments.size() == 3 && arguments.at(0).toString() == appearanceGroup && arguments.at(1).toString() == colorSchemeKey)
        setPortalValue(arguments.at(2));
}

void DesktopAppearance::setPortalValue(const QVariant& value)
{
    // 0 no preference and 2 light both draw light; only 1 asks for dark.
    const Appearance next = unwrap(value).toUInt() == 1 ? Appearance::dark : Appearance::light;
    if (portal_ == next)
        return;
    portal_ = next;
    emit changed();
}

} // namespace murmurix::ui
