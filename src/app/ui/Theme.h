#pragma once

#include "app/ui/DesktopAppearance.h"
#include "app/ui/ThemeColors.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace murmurix::ui {

/// The palette in the current appearance, for QML: `Theme.primaryText` and the nine others.
/// Follows the desktop's preference unless an appearance is forced (tests and screenshots).
/// One instance per process, like the desktop setting it mirrors. Main thread.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QColor primaryButtonBackground READ primaryButtonBackground NOTIFY changed)
    Q_PROPERTY(QColor primaryButtonText READ primaryButtonText NOTIFY changed)
    Q_PROPERTY(QColor secondaryButtonBackground READ secondaryButtonBackground NOTIFY changed)
    Q_PROPERTY(QColor cardBackground READ cardBackground NOTIFY changed)
    Q_PROPERTY(QColor accentBackground READ accentBackground NOTIFY changed)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY changed)
    Q_PROPERTY(QColor destructive READ destructive NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)

public:
    static Theme& shared();
    /// QML's access to shared(); the engine does not own it.
    static Theme* create(QQmlEngine*, QJSEngine*);

    Appearance appearance() const;
    bool isDark() const { return appearance() == Appearance::dark; }
    /// Forces an appearance; nothing follows the desktop again.
    void forceAppearance(std::optional<Appearance> appearance);

    QColor primaryText() const { return ThemeColors::primaryText.in(appearance()); }
    QColor secondaryText() const { return ThemeColors::secondaryText.in(appearance()); }
    QColor primaryButtonBackground() const { return ThemeColors::primaryButtonBackground.in(appearance()); }
    QColor primaryButtonText() const { return ThemeColors::primaryButtonText.in(appearance()); }
    QColor secondaryButtonBackground() const { return ThemeColors::secondaryButtonBackground.in(appearance()); }
    QColor cardBackground() const { return ThemeColors::cardBackground.in(appearance()); }
    QColor accentBackground() const { return ThemeColors::accentBackground.in(appearance()); }
    QColor windowBackground() const { return ThemeColors::windowBackground.in(appearance()); }
    QColor destructive() const { return ThemeColors::destructive.in(appearance()); }
    QColor border() const { return ThemeColors::border.in(appearance()); }

signals:
    void changed();

private:
    Theme();

    DesktopAppearance desktop_;
    std::optional<Appearance> forced_;
};

} // namespace murmurix::ui
