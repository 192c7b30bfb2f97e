#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace murmurix::analytics {

/// An error recorded with the crash reporter without crashing.
struct NonFatalError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;

    friend bool operator==(const NonFatalError&, const NonFatalError&) = default;
};

/// The client library of the app-analytics and crash-reporting service.
///
/// Every operation may be called from any thread, returns at once and never fails.
class AppAnalyticsClient {
public:
    AppAnalyticsClient() = default;
    AppAnalyticsClient(const AppAnalyticsClient&) = delete;
    AppAnalyticsClient& operator=(const AppAnalyticsClient&) = delete;
    virtual ~AppAnalyticsClient() = default;

    /// Starts the service for this process; later calls do nothing.
    virtual void configure() = 0;
    /// The service's identifier of this app instance; absent until the service has one.
    virtual std::optional<std::string> appInstanceId() const = 0;
    virtual void setUserId(const std::string& userId) = 0;
    /// Logs an event by name, without parameters.
    virtual void logEvent(const std::string& name) = 0;
    virtual void recordError(const NonFatalError& error) = 0;
};

} // namespace murmurix::analytics
