/*
 * Reports upload lifecycle events to analytics, through the given report function or, by default,
 * the process-wide analytics manager. Failures are flattened into an analytics error whose domain
 * tells an ApiError from an HttpError.
 */
#include "server/upload/AnalyticsUploadEvents.h"

#include "foundation/analytics/AnalyticsManager.h"

namespace murmurix::server {

AnalyticsUploadEvents::AnalyticsUploadEvents(Report report) : report_(std::move(report))
{
    if (!report_)
        report_ = [](const foundation::AnalyticsEvent& event) { foundation::AnalyticsManager::track(event); };
}

void AnalyticsUploadEvents::uploadStarted(const std::string& fileId)
{
    report_(foundation::AnalyticsEvent::screenRecordingUploadStarted(fileId));
}

void AnalyticsUploadEvents::uploadCompleted(const std::string& fileId, double durationSec)
{
    report_(foundation::AnalyticsEvent::screenRecordingUploadCompleted(fileId, durationSec));
}

void AnalyticsUploadEvents::uploadFailed(const std::string& fileId, const ServiceError& error, std::int64_t retryCount)
{
    report_(foundation::AnalyticsEvent::screenRecordingUploadFailed(fileId, analyticsError(error), retryCount));
}

foundation::AnalyticsError AnalyticsUploadEvents::analyticsError(const ServiceError& error)
{
    if (auto api = std::get_if<ApiError>(&error)) {
        // The HTTP code for an httpError, otherwise the kind's integer value; unlike the auth
        // errors, an underlying status is not consulted.
        std::int64_t code = api->kind() == ApiError::Kind::httpError ? api->code() : static_cast<std::int64_t>(api->kind());
        return {"ApiError", code, api->localizedDescription(), api->debugDescription()};
    }
    const http::HttpError& httpError = std::get<http::HttpError>(error);
    // The status when nonzero, else the URL error's code, else unknown's; for example, a transport
    // failure with status 0 and no URL error reports UrlErrorCode::unknown.
    std::int64_t code = httpError.status ? httpError.status : static_cast<std::int64_t>(httpError.urlError.value_or(http::UrlErrorCode::unknown));
    return {"HttpError", code, httpError.description(), httpError.message};
}

} // namespace murmurix::server
