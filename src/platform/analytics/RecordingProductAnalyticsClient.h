#pragma once

#include "platform/analytics/AnalyticsCallJournal.h"
#include "platform/analytics/ProductAnalyticsClient.h"

#include <memory>
#include <vector>

namespace murmurix::analytics {

/// One call received by RecordingProductAnalyticsClient.
struct ProductAnalyticsCall {
    enum class Kind { track, identify, setUserId };
    Kind kind;
    /// The event type of track, the user id of setUserId; empty for identify.
    std::string text;
    /// The event properties of track (absent when none were given), the user properties of identify.
    std::optional<Properties> properties;

    static ProductAnalyticsCall track(std::string eventType, std::optional<Properties> properties = std::nullopt)
    {
        return {Kind::track, std::move(eventType), std::move(properties)};
    }
    static ProductAnalyticsCall identify(Properties userProperties) { return {Kind::identify, {}, std::move(userProperties)}; }
    static ProductAnalyticsCall setUserId(std::string userId) { return {Kind::setUserId, std::move(userId), std::nullopt}; }

    friend bool operator==(const ProductAnalyticsCall&, const ProductAnalyticsCall&) = default;
};

/// A product-analytics client for tests: records every call in order and sends nothing.
/// Thread-safe. Journal entries: "product track NAME", "product identify", "product setUserId ID".
class RecordingProductAnalyticsClient final : public ProductAnalyticsClient {
public:
    explicit RecordingProductAnalyticsClient(ProductAnalyticsConfiguration configuration = {},
                                             std::shared_ptr<AnalyticsCallJournal> journal = nullptr)
        : configuration_(std::move(configuration)), calls_(std::move(journal))
    {
    }

    void track(const std::string& eventType, const std::optional<Properties>& properties) override
    {
        record(ProductAnalyticsCall::track(eventType, properties), "product track " + eventType);
    }
    void identify(const Properties& userProperties) override
    {
        record(ProductAnalyticsCall::identify(userProperties), "product identify");
    }
    void setUserId(const std::string& userId) override
    {
        record(ProductAnalyticsCall::setUserId(userId), "product setUserId " + userId);
    }

    /// The configuration the client was made with.
    const ProductAnalyticsConfiguration& configuration() const { return configuration_; }
    std::vector<ProductAnalyticsCall> calls() const { return calls_.all(); }
    void clear() { calls_.clear(); }

private:
    void record(ProductAnalyticsCall call, std::string entry) { calls_.record(std::move(call), std::move(entry)); }

    const ProductAnalyticsConfiguration configuration_;
    RecordedCalls<ProductAnalyticsCall> calls_;
};

} // namespace murmurix::analytics
