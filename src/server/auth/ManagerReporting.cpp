/*
 * Fills in missing reporting targets on a copy, so report, log and print can call through without
 * null checks.
 */
#include "server/auth/ManagerReporting.h"

#include "foundation/analytics/AnalyticsManager.h"

namespace murmurix::server {

ManagerReporting ManagerReporting::withDefaults() const
{
    ManagerReporting filled = *this;
    if (!filled.track)
        filled.track = [](const foundation::AnalyticsEvent& event) { foundation::AnalyticsManager::track(event); };
    if (!filled.debug)
        filled.debug = &foundation::Debug::shared();
    return filled;
}

} // namespace murmurix::server
