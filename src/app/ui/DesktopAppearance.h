#pragma once

#include "app/ui/Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <optional>

namespace murmurix::ui {

/// The desktop's light or dark preference: the XDG desktop portal's
/// org.freedesktop.appearance color-scheme (1 = dark), followed through its change signal; while
/// no portal answers, the lightness of the application palette's window colour, followed as the
/// palette changes. Main thread.
class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    /// Asks the portal on `bus` without waiting; a bus that is not connected means no portal.
    explicit DesktopAppearance(const QDBusConnection& bus, QObject* parent = nullptr);

    Appearance appearance() const;
    /// What the portal said last; nothing while it has not answered.
    std::optional<Appearance> portalAppearance() const { return portal_; }

    /// The session bus, or a disconnected one when the environment names no session bus (so
    /// nothing tries to start one).
    static QDBusConnection sessionBusIfAny();

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onSettingChanged(const QDBusMessage& message);

private:
    void setPortalValue(const QVariant& value);

    std::optional<Appearance> portal_;
};

} // namespace murmurix::ui
