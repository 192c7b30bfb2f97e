#pragma once

#include "foundation/analytics/AnalyticsEvent.h"

namespace murmurix::foundation {

/// Translates events for one outside analytics service and hands them to its client library.
class AnalyticsEngine {
public:
    AnalyticsEngine() = default;
    AnalyticsEngine(const AnalyticsEngine&) = delete;
    AnalyticsEngine& operator=(const AnalyticsEngine&) = delete;
    virtual ~AnalyticsEngine() = default;

    /// Runs on the reporter's thread (main thread or a background task); never blocks, never fails.
    virtual void track(const AnalyticsEvent& event) = 0;
};

} // namespace murmurix::foundation
