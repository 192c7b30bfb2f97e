#pragma once

#include <QObject>

#include <memory>

namespace murmurix::keychain {

/// Tells when the Secret Service (the keyring) appears on the session bus, so that whoever could
/// not reach it tries again at once.
///
/// This base class never emits by itself: tests emit appeared(), and the system implementation
/// (makeSystemSecretServiceNotifier) emits it when a process takes the Secret Service's name.
/// Lives and emits on the main thread.
class SecretServiceNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    /// The Secret Service has just appeared.
    void appeared();
};

/// Watches the session bus of the desktop the application runs on; silent without one.
std::unique_ptr<SecretServiceNotifier> makeSystemSecretServiceNotifier();

} // namespace murmurix::keychain
