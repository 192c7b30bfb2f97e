#pragma once

#include <QObject>

namespace murmurix::shell {

/// Whether the application presents itself as a windowed application (regular) or only by its
/// tray icon (accessory). The desktop shows a window in its task switcher anyway, so this port
/// only records the policy for whoever asks. Main thread.
class ActivationPolicy : public QObject {
    Q_OBJECT

public:
    enum class Policy { regular = 0, accessory = 1 };
    Q_ENUM(Policy)

    using QObject::QObject;

    Policy policy() const { return policy_; }
    void set(Policy policy);

signals:
    void changed(murmurix::shell::ActivationPolicy::Policy policy);

private:
    Policy policy_ = Policy::regular;
};

} // namespace murmurix::shell
