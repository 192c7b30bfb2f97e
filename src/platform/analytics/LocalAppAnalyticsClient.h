#pragma once

#include "platform/analytics/AppAnalyticsClient.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace murmurix::analytics {

/// The app-analytics client of the Linux build: no service receives these reports, so the client
/// keeps what it is given in memory, the newest `capacity` event names and errors, for a look
/// from a debugger or a diagnostic view. It has no app-instance identifier.
///
/// Thread-safe: one mutex guards the records.
class LocalAppAnalyticsClient final : public AppAnalyticsClient {
public:
    explicit LocalAppAnalyticsClient(std::size_t capacity = 500);

    void configure() override;
    std::optional<std::string> appInstanceId() const override;
    void setUserId(const std::string& userId) override;
    void logEvent(const std::string& name) override;
    void recordError(const NonFatalError& error) override;

    bool isConfigured() const;
    std::optional<std::string> userId() const;
    /// Logged names, oldest first.
    std::vector<std::string> loggedEvents() const;
    std::vector<NonFatalError> recordedErrors() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    bool configured_ = false;
    std::optional<std::string> userId_;
    std::deque<std::string> events_;
    std::deque<NonFatalError> errors_;
};

} // namespace murmurix::analytics
