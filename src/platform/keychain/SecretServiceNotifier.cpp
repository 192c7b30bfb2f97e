/*
 * Builds the notifier used outside tests. Without a session bus it returns a notifier that never
 * emits; otherwise a D-Bus watcher makes it emit appeared() whenever a process registers the
 * Secret Service's name.
 */
#include "platform/keychain/SecretServiceNotifier.h"

#include "platform/keychain/SessionBus.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace murmurix::keychain {

std::unique_ptr<SecretServiceNotifier> makeSystemSecretServiceNotifier()
{
    auto notifier = std::make_unique<SecretServiceNotifier>();
    // Connecting without a bus would start one (see sessionBusMissing()).
    if (sessionBusMissing())
        return notifier;
    // Parented to the notifier, so it is deleted with it. Only registration is watched, so the
    // service going away is not reported.
    auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.freedesktop.secrets"), QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForRegistration, notifier.get());
    QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, notifier.get(), &SecretServiceNotifier::appeared);
    return notifier;
}

} // namespace murmurix::keychain
