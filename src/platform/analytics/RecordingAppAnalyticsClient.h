#pragma once

#include "platform/analytics/AnalyticsCallJournal.h"
#include "platform/analytics/AppAnalyticsClient.h"

#include <memory>
#include <mutex>
#include <vector>

namespace murmurix::analytics {

/// One call received by RecordingAppAnalyticsClient (reads of the instance id are not calls).
struct AppAnalyticsCall {
    enum class Kind { configure, setUserId, logEvent, recordError };
    Kind kind;
    /// The user id of setUserId, the name of logEvent; empty otherwise.
    std::string text;
    std::optional<NonFatalError> error;

    static AppAnalyticsCall configure() { return {Kind::configure, {}, std::nullopt}; }
    static AppAnalyticsCall setUserId(std::string userId) { return {Kind::setUserId, std::move(userId), std::nullopt}; }
    static AppAnalyticsCall logEvent(std::string name) { return {Kind::logEvent, std::move(name), std::nullopt}; }
    static AppAnalyticsCall recordError(NonFatalError error) { return {Kind::recordError, {}, std::move(error)}; }

    friend bool operator==(const AppAnalyticsCall&, const AppAnalyticsCall&) = default;
};

/// An app-analytics client for tests: records every call in order; the test sets the instance id.
/// Thread-safe. Journal entries: "app configure", "app setUserId ID", "app log NAME", "app error DOMAIN".
class RecordingAppAnalyticsClient final : public AppAnalyticsClient {
public:
    explicit RecordingAppAnalyticsClient(std::shared_ptr<AnalyticsCallJournal> journal = nullptr)
        : calls_(std::move(journal))
    {
    }

    void configure() override { record(AppAnalyticsCall::configure(), "app configure"); }
    std::optional<std::string> appInstanceId() const override
    {
        std::lock_guard lock(mutex_);
        ++instanceIdReads_;
        return instanceId_;
    }
    void setUserId(const std::string& userId) override
    {
        record(AppAnalyticsCall::setUserId(userId), "app setUserId " + userId);
    }
    void logEvent(const std::string& name) override { record(AppAnalyticsCall::logEvent(name), "app log " + name); }
    void recordError(const NonFatalError& error) override
    {
        record(AppAnalyticsCall::recordError(error), "app error " + error.domain);
    }

    void setAppInstanceId(std::optional<std::string> id)
    {
        std::lock_guard lock(mutex_);
        instanceId_ = std::move(id);
    }
    int instanceIdReads() const
    {
        std::lock_guard lock(mutex_);
        return instanceIdReads_;
    }
    std::vector<AppAnalyticsCall> calls() const { return calls_.all(); }
    void clear() { calls_.clear(); }

private:
    void record(AppAnalyticsCall call, std::string entry) { calls_.record(std::move(call), std::move(entry)); }

    RecordedCalls<AppAnalyticsCall> calls_;
    mutable std::mutex mutex_;
    std::optional<std::string> instanceId_;
    mutable int instanceIdReads_ = 0;
};

} // namespace murmurix::analytics
