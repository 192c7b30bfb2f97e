/*
 * Builds the analytics manager and its process-wide instance, and fans events out to the engines.
 * create() adds the product engine first and the app-analytics engine second. The second engine
 * reports back through a weak pointer, so it never keeps the manager alive. create() also
 * schedules the first user-id lookup. report() feeds each engine in turn and, for userIdObtained,
 * stores the id under a mutex. The static userId() reads that id through an atomic pointer that
 * shared() publishes, so it returns nothing until the instance exists and never creates it.
 */
#include "foundation/analytics/AnalyticsManager.h"

#include "foundation/DeviceIdentifier.h"
#include "foundation/analytics/AnalyticsEngineFirebase.h"
#include "platform/analytics/HttpProductAnalyticsClient.h"
#include "platform/analytics/LocalAppAnalyticsClient.h"
#include "platform/runtime/QtScheduler.h"

#include <atomic>

namespace murmurix::foundation {

namespace {

// Null until the first call to shared() has finished building the instance. userId() can read it
// from any thread without triggering that construction.
std::atomic<AnalyticsManager*> sharedManager{nullptr};

// The default DeviceIdentifierSource: the text of macAddressDeviceUUID()'s UUID, or nothing while
// that yields none, which makes obtainUserId() retry.
std::optional<std::string> computerDeviceIdentifier()
{
    if (std::optional<QUuid> uuid = macAddressDeviceUUID())
        return uuidText(*uuid);
    return std::nullopt;
}

} // namespace

AnalyticsManager::AnalyticsManager(runtime::Scheduler& scheduler, DeviceIdentifierSource deviceIdentifier)
    : scheduler_(scheduler)
    , deviceIdentifier_(std::move(deviceIdentifier))
{
}

std::shared_ptr<AnalyticsManager> AnalyticsManager::create(Environment environment)
{
    // Uses plain new instead of std::make_shared because the constructor is private and
    // make_shared cannot reach it.
    std::shared_ptr<AnalyticsManager> manager(
        new AnalyticsManager(*environment.scheduler, std::move(environment.deviceIdentifier)));
    std::weak_ptr<AnalyticsManager> weak = manager;
    manager->engines_.push_back(std::make_shared<AnalyticsEngineAmplitude>(environment.makeProductClient));
    manager->engines_.push_back(std::make_shared<AnalyticsEngineFirebase>(
        std::move(environment.appClient), *environment.scheduler, [weak](const AnalyticsEvent& event) {
            if (auto owner = weak.lock())
                owner->report(event);
        }));
    // The first lookup keeps the manager alive; the retries only hold it weakly.
    environment.scheduler->after(runtime::Milliseconds(1000), [manager] { manager->obtainUserId(); });
    return manager;
}

AnalyticsManager::Environment AnalyticsManager::defaultEnvironment()
{
    // Made once and never deleted; every environment this function returns shares it, including
    // the product-client factory, which uses it directly without capturing it.
    static runtime::QtScheduler* scheduler = new runtime::QtScheduler;
    return {
        scheduler,
        [](const analytics::ProductAnalyticsConfiguration& configuration) {
            return std::make_shared<analytics::HttpProductAnalyticsClient>(configuration, *scheduler);
        },
        std::make_shared<analytics::LocalAppAnalyticsClient>(),
        computerDeviceIdentifier,
    };
}

AnalyticsManager& AnalyticsManager::shared()
{
    // Never destroyed: reports may still arrive while static objects are torn down at exit.
    static AnalyticsManager* instance = [] {
        // The shared_ptr itself is leaked, so its count never reaches zero and weak_from_this() in
        // obtainUserId() keeps locking for the whole process. The pointer is published only after
        // create() returns.
        auto* holder = new std::shared_ptr<AnalyticsManager>(create(defaultEnvironment()));
        sharedManager.store(holder->get());
        return holder->get();
    }();
    return *instance;
}

void AnalyticsManager::track(const AnalyticsEvent& event) { shared().report(event); }

std::optional<std::string> AnalyticsManager::userId()
{
    AnalyticsManager* manager = sharedManager.load();
    return manager ? manager->reportedUserId() : std::nullopt;
}

void AnalyticsManager::report(const AnalyticsEvent& event)
{
    for (const auto& engine : engines_)
        engine->track(event);
    // Checked after every engine has the event, so engines see userIdObtained before userId()
    // starts returning it.
    if (event.eventCase() == AnalyticsEvent::Case::userIdObtained) {
        std::lock_guard lock(userIdMutex_);
        userId_ = std::get<std::string>(event.value("userId"));
    }
}

std::optional<std::string> AnalyticsManager::reportedUserId() const
{
    std::lock_guard lock(userIdMutex_);
    return userId_;
}

void AnalyticsManager::obtainUserId()
{
    // A null source counts the same as an identifier that is not there yet: the lookup is
    // rescheduled. For example, if the identifier first appears 7 s after create(), lookups run at
    // 1 s, 4 s and 7 s, and only the last one reports.
    if (std::optional<std::string> id = deviceIdentifier_ ? deviceIdentifier_() : std::nullopt) {
        report(AnalyticsEvent::userIdObtained(*id));
        return;
    }
    // Held weakly so the retry chain ends once the manager is destroyed. The process-wide instance
    // is never destroyed, so its chain runs until an identifier appears.
    std::weak_ptr<AnalyticsManager> weak = weak_from_this();
    scheduler_.after(runtime::Milliseconds(3000), [weak] {
        if (auto manager = weak.lock())
            manager->obtainUserId();
    });
}

} // namespace murmurix::foundation
