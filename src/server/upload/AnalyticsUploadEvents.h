#pragma once

#include "foundation/analytics/AnalyticsEvent.h"
#include "server/upload/UploadEventSink.h"

#include <functional>

namespace murmurix::server {

/// The queue's events as analytics events, handed to `report` (the process-wide analytics
/// manager unless given).
class AnalyticsUploadEvents final : public UploadEventSink {
public:
    using Report = std::function<void(const foundation::AnalyticsEvent&)>;

    explicit AnalyticsUploadEvents(Report report = {});

    void uploadStarted(const std::string& fileId) override;
    void uploadCompleted(const std::string& fileId, double durationSec) override;
    void uploadFailed(const std::string& fileId, const ServiceError& error, std::int64_t retryCount) override;

    /// A failure as analytics carries it: the domain names the component ("ApiError",
    /// "HttpError"), the code its case (for httpError and an unacceptable status: the status).
    static foundation::AnalyticsError analyticsError(const ServiceError& error);

private:
    Report report_;
};

} // namespace murmurix::server
