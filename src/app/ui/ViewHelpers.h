#pragma once

#include <QObject>
#include <QString>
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
    QUrl faq() const { return faqUrl(); }
};

} // namespace murmurix::ui
