/*
 * Formats an analytics error as text: its message or a generic sentence built from domain and
 * code, plus a full form that wraps that text.
 */
#include "foundation/analytics/AnalyticsError.h"

namespace murmurix::foundation {

std::string AnalyticsError::localizedDescription() const
{
    if (!message.empty())
        return message;
    return "The operation could not be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::string AnalyticsError::fullDescription() const
{
    std::string text =
        "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription() + "\"";
    // Details are appended only when non-empty, so an error without them ends at the closing
    // quote.
    if (!details.empty())
        text += " UserInfo={" + details + "}";
    return text;
}

} // namespace murmurix::foundation
