/*
 * Turns auth refresh failures into analytics records and into texts for display and diagnostics.
 * An ApiError is described through its HTTP status when one is known, and an AuthManagerError
 * through its case's integer value. statusOf finds that status for the analytics record, the
 * loggable text and the rejection test alike.
 */
#include "server/auth/AuthManagerError.h"

namespace murmurix::server {

namespace {

// The code for an httpError, else the underlying failure's status, else 0 for none.
int statusOf(const ApiError& error)
{
    if (error.kind() == ApiError::Kind::httpError)
        return error.code();
    if (error.underlying())
        return error.underlying()->status;
    return 0;
}

foundation::AnalyticsError apiAnalyticsError(const ApiError& error)
{
    const int status = statusOf(error);
    return {"ApiError", status ? status : static_cast<std::int64_t>(error.kind()), error.localizedDescription(),
            loggableDescription(error)};
}

} // namespace

foundation::AnalyticsError analyticsError(const AuthRefreshError& error)
{
    if (auto api = std::get_if<ApiError>(&error))
        return apiAnalyticsError(*api);
    return {"AuthManagerError", static_cast<std::int64_t>(std::get<AuthManagerError>(error)), "", ""};
}

std::string localizedDescription(const AuthRefreshError& error)
{
    if (auto api = std::get_if<ApiError>(&error))
        return api->localizedDescription();
    return analyticsError(error).localizedDescription();
}

std::string loggableDescription(const ApiError& error)
{
    static const char* const names[] = {"httpError",         "networkError",  "failedToFormRequest",
                                        "malformedResponse", "parsingFailed", "notConnected",
                                        "cantReachServer",   "generic"};
    // The table is indexed by the kind's integer value, so the names must stay in ApiError::Kind's
    // order.
    std::string text = std::string("ApiError.") + names[static_cast<int>(error.kind())];
    if (const int status = statusOf(error))
        text += "(status " + std::to_string(status) + ")";
    return text;
}

bool isRejection(const ApiError& error)
{
    const int status = statusOf(error);
    return status == 401 || status == 403;
}

} // namespace murmurix::server
