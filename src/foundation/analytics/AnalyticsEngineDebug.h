#pragma once

#include "foundation/analytics/AnalyticsEngine.h"

#include <functional>
#include <string>

namespace murmurix::foundation {

/// An engine for development: writes "Analytics debug: " and the event's description as one
/// line. Not among the manager's engines.
class AnalyticsEngineDebug final : public AnalyticsEngine {
public:
    using LineWriter = std::function<void(const std::string&)>;

    /// `write` defaults to the system log (Qt's info channel).
    explicit AnalyticsEngineDebug(LineWriter write = {});

    void track(const AnalyticsEvent& event) override;

private:
    LineWriter write_;
};

} // namespace murmurix::foundation
