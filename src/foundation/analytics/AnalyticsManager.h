#pragma once

#include "foundation/analytics/AnalyticsEngine.h"
#include "foundation/analytics/AnalyticsEngineAmplitude.h"
#include "platform/analytics/AppAnalyticsClient.h"
#include "platform/runtime/Scheduler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmurix::foundation {

/// Hands every usage event to the analytics engines, product analytics first, and reports the
/// user id once the device identifier is known.
///
/// Threads: track() and report() run the engines on the caller's thread (main thread or a
/// background task) and never block on the network; the user-id lookups and the app-instance id
/// read run on the scheduler, that is on the main thread.
class AnalyticsManager : public std::enable_shared_from_this<AnalyticsManager> {
public:
    /// The device identifier's canonical text (upper-case, 8-4-4-4-12), or nothing while the
    /// computer has none.
    using DeviceIdentifierSource = std::function<std::optional<std::string>()>;

    /// What a manager is made with.
    struct Environment {
        runtime::Scheduler* scheduler;
        AnalyticsEngineAmplitude::ClientFactory makeProductClient;
        std::shared_ptr<analytics::AppAnalyticsClient> appClient;
        DeviceIdentifierSource deviceIdentifier;
    };

    /// Creates the engines (product analytics, then app analytics, which configures its client
    /// and reads the app-instance id 2 s later) and schedules obtainUserId() 1 s later.
    static std::shared_ptr<AnalyticsManager> create(Environment environment);

    /// The process's own clients: the HTTP product client (posting to the build's endpoint), the
    /// local app client, the computer's device identifier and a scheduler of its own on the Qt
    /// event loop. Everything made here lives until the process ends.
    static Environment defaultEnvironment();

    /// The process-wide manager, made from defaultEnvironment() by the first call and kept until
    /// the process ends. The first call must come from the main thread (in practice the
    /// permission read at start-up), since its scheduler's timers live on the calling thread.
    static AnalyticsManager& shared();
    /// Reports `event` through the process-wide manager, creating it first when needed.
    static void track(const AnalyticsEvent& event);
    /// The last user id the process-wide manager reported; absent until then (and while no
    /// manager exists).
    static std::optional<std::string> userId();

    /// Hands `event` to every engine in order, then remembers the user id of userIdObtained.
    void report(const AnalyticsEvent& event);
    /// The last user id this manager reported.
    std::optional<std::string> reportedUserId() const;
    const std::vector<std::shared_ptr<AnalyticsEngine>>& engines() const { return engines_; }

    /// Reports userIdObtained when the device identifier is there, else tries again in 3 s, for
    /// as long as the manager lives. Main thread.
    void obtainUserId();

private:
    AnalyticsManager(runtime::Scheduler& scheduler, DeviceIdentifierSource deviceIdentifier);

    runtime::Scheduler& scheduler_;
    const DeviceIdentifierSource deviceIdentifier_;
    std::vector<std::shared_ptr<AnalyticsEngine>> engines_; // fixed once created
    // Reports come from several threads; this guards only the remembered user id.
    mutable std::mutex userIdMutex_;
    std::optional<std::string> userId_;
};

} // namespace murmurix::foundation
