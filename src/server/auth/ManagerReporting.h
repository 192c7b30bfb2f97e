#pragma once

#include "foundation/Debug.h"
#include "foundation/analytics/AnalyticsEvent.h"

#include <functional>
#include <string>

namespace murmurix::server {

/// Where the auth and account managers send usage events, diagnostic log lines and printed lines:
/// the process-wide analytics manager and diagnostics unless given (tests record them).
struct ManagerReporting {
    std::function<void(const foundation::AnalyticsEvent&)> track;
    foundation::Debug* debug = nullptr;

    /// Fills in the process-wide defaults for what is not given.
    ManagerReporting withDefaults() const;

    void report(const foundation::AnalyticsEvent& event) const { track(event); }
    void log(const std::string& line) const { debug->log(line); }
    void print(const std::string& line) const { debug->print(line); }
};

} // namespace murmurix::server
