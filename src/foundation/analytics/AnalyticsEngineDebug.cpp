/*
 * Writes each tracked event as one line starting "Analytics debug: ", through the injected writer
 * or Qt's info log.
 */
#include "foundation/analytics/AnalyticsEngineDebug.h"

#include <QDebug>

namespace murmurix::foundation {

AnalyticsEngineDebug::AnalyticsEngineDebug(LineWriter write)
    : write_(std::move(write))
{
    // An empty std::function would throw bad_function_call on the first track(), so it is replaced
    // here.
    if (!write_)
        write_ = [](const std::string& line) { qInfo().noquote() << QString::fromStdString(line); };
}

void AnalyticsEngineDebug::track(const AnalyticsEvent& event) { write_("Analytics debug: " + event.description()); }

} // namespace murmurix::foundation
