#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace murmurix::ui {

/// The how-to page.
QUrl faqUrl();

/// The small helpers of the screens, for QML: `ViewHelpers.formatDuration(s)` and the others.
class ViewHelpers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl faqUrl READ faq CONSTANT)

public:
    using QObject::QObject;

    Q_INVOKABLE QString formatDuration(double seconds) const;
    Q_INVOKABLE void openSystemSettings() const;
    /// The largest pixel size from `largest` down to `smallest` at which every line of `texts`
    /// set in `font` fits `width`; `smallest` when none does.
    Q_INVOKABLE int fittingPixelSize(const QStringList& texts, const QFont& font, qreal width, int largest, int smallest) const;
    QUrl faq() const { return faqUrl(); }
};

} // namespace murmurix::ui
