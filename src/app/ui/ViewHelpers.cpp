#include "app/ui/ViewHelpers.h"

#include "app/ui/FormatDuration.h"
#include "app/ui/SystemSettings.h"

namespace murmurix::ui {

QUrl faqUrl()
{
    static const QUrl url(QStringLiteral("https://murmurix.app/faq"));
    return url;
}

QString ViewHelpers::formatDuration(double seconds) const
{
    return ui::formatDuration(seconds);
}

void ViewHelpers::openSystemSettings() const
{
    ui::openSystemSettings();
}

} // namespace murmurix::ui
