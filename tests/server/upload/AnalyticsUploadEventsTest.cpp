/*
 * Checks that the upload event reporter passes the started, completed and failed events to the
 * callback it was built with, in call order. It also checks that a service error becomes an
 * analytics error with a domain, a numeric code and, for an HTTP error, that error's description.
 */
#include "server/upload/AnalyticsUploadEvents.h"

#include <gtest/gtest.h>

using namespace murmurix;
using namespace murmurix::server;
using foundation::AnalyticsError;
using foundation::AnalyticsEvent;

namespace {

TEST(AnalyticsUploadEventsTest, ReportsTheThreeQueueEventsWithTheirPayload)
{
    std::vector<AnalyticsEvent> reported;
    AnalyticsUploadEvents events([&](const AnalyticsEvent& e) { reported.push_back(e); });
    events.uploadStarted("ITEM-1");
    events.uploadCompleted("ITEM-1", 12.5);
    events.uploadFailed("ITEM-1", ServiceError(ApiError::httpError(503, "busy")), 2);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0], AnalyticsEvent::screenRecordingUploadStarted("ITEM-1"));
    EXPECT_EQ(reported[1], AnalyticsEvent::screenRecordingUploadCompleted("ITEM-1", 12.5));
    // The failure event is checked field by field: its retry count is the third argument passed,
    // 2, and the API's 503 shows as domain ApiError with code 503.
    EXPECT_EQ(std::get<std::int64_t>(reported[2].value("retryCount")), 2);
    const auto& error = std::get<AnalyticsError>(reported[2].value("error"));
    EXPECT_EQ(error.domain, "ApiError");
    EXPECT_EQ(error.code, 503);
}

TEST(AnalyticsUploadEventsTest, ErrorsKeepTheirComponentAndCode)
{
    // An ApiError without a status gives its kind's enum value as the code. An HttpError gives its
    // HTTP status, 403 here, and its description as the message.
    AnalyticsError timeout = AnalyticsUploadEvents::analyticsError(ServiceError(ApiError(ApiError::Kind::notConnected)));
    EXPECT_EQ(timeout.domain, "ApiError");
    EXPECT_EQ(timeout.code, static_cast<std::int64_t>(ApiError::Kind::notConnected));
    http::HttpError forbidden{http::HttpError::Kind::unacceptableStatus, std::nullopt, 403, {}};
    AnalyticsError put = AnalyticsUploadEvents::analyticsError(ServiceError(forbidden));
    EXPECT_EQ(put.domain, "HttpError");
    EXPECT_EQ(put.code, 403);
    EXPECT_EQ(put.message, forbidden.description());
}

} // namespace
