#pragma once

#include "foundation/analytics/AnalyticsEngine.h"
#include "platform/analytics/ProductAnalyticsClient.h"

#include <functional>
#include <memory>

namespace murmurix::foundation {

/// The engine of the product-analytics service: every event becomes a dash-separated event type
/// with its typed properties (plus the three error properties when it carries an error), and
/// some also set user properties.
class AnalyticsEngineAmplitude final : public AnalyticsEngine {
public:
    using ClientFactory = std::function<std::shared_ptr<analytics::ProductAnalyticsClient>(
        const analytics::ProductAnalyticsConfiguration&)>;

    /// The service's API key.
    static constexpr const char* kApiKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

    /// The client's configuration: the API key, a flush queue size of 30 events and a flush
    /// interval of 1,000 ms; everything else at the library's defaults.
    static analytics::ProductAnalyticsConfiguration configuration();

    /// Makes the client with `makeClient(configuration())`.
    explicit AnalyticsEngineAmplitude(const ClientFactory& makeClient);

    void track(const AnalyticsEvent& event) override;

    analytics::ProductAnalyticsClient& amplitude() const { return *amplitude_; }

    /// "error-domain", "error-value" and "error-text" of `error`; those of an empty error (no
    /// domain, code 0) when it is absent, so the three keys are always there.
    static analytics::Properties errorProperties(const std::optional<AnalyticsError>& error);

private:
    std::shared_ptr<analytics::ProductAnalyticsClient> amplitude_;
};

} // namespace murmurix::foundation
