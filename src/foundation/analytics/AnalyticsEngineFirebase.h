#pragma once

#include "foundation/analytics/AnalyticsEngine.h"
#include "platform/analytics/AppAnalyticsClient.h"
#include "platform/runtime/Scheduler.h"

#include <functional>
#include <memory>

namespace murmurix::foundation {

/// The engine of the app-analytics service: some events become bare underscore-separated names;
/// it also sets the user id and records the one non-fatal error.
class AnalyticsEngineFirebase final : public AnalyticsEngine {
public:
    /// Reports an event back through the analytics manager.
    using Reporter = std::function<void(const AnalyticsEvent&)>;

    /// Configures `client`, then 2 s later (on the scheduler, so on the main thread) reads its
    /// app-instance identifier and, when there is one, reports firebaseAttributed with it.
    AnalyticsEngineFirebase(std::shared_ptr<analytics::AppAnalyticsClient> client, runtime::Scheduler& scheduler,
                            Reporter report);

    void track(const AnalyticsEvent& event) override;

    analytics::AppAnalyticsClient& client() const { return *client_; }

    /// The underscore-separated name the service logs for `eventCase`; nothing for the cases it
    /// does not log by name.
    static std::optional<std::string> eventName(AnalyticsEvent::Case eventCase);

private:
    std::shared_ptr<analytics::AppAnalyticsClient> client_;
};

} // namespace murmurix::foundation
