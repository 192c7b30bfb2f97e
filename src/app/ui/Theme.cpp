/*
 * Serves one process-wide palette source that follows the desktop's appearance unless one is
 * forced, emitting changed only when the effective appearance moves.
 */
#include "app/ui/Theme.h"

#include <QJSEngine>

namespace murmurix::ui {

Theme::Theme() : desktop_(DesktopAppearance::sessionBusIfAny())
{
    connect(&desktop_, &DesktopAppearance::changed, this, [this] {
        if (!forced_)
            emit changed();
    });
}

Theme& Theme::shared()
{
    static Theme theme;
    return theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*)
{
    Theme* theme = &shared();
    // The instance is a function-local static, so the QML engine must never delete it.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

Appearance Theme::appearance() const
{
    return forced_ ? *forced_ : desktop_.appearance();
}

void Theme::forceAppearance(std::optional<Appearance> appearance)
{
    // Passing nothing returns to the desktop's value; forcing dark while the desktop is already
    // dark emits nothing.
    const Appearance before = this->appearance();
    forced_ = appearance;
    if (this->appearance() != before)
        emit changed();
}

} // namespace murmurix::ui
