/*
 * Tests the analytics manager against recording product and app clients that write to one shared
 * journal, so the order of calls across both clients can be checked. Each manager is built from
 * four things: a virtual scheduler, a factory that receives the product configuration and returns
 * the product client, the app client, and a device-identifier source. Tests advance the scheduler
 * by hand to drive the delayed user id lookup, its retries and the single app instance id read.
 * Further cases cover reports from several threads, the debug engine's line output and the
 * process-wide shared manager.
 */
#include "AnalyticsPrinters.h"

#include "foundation/analytics/AnalyticsEngineDebug.h"
#include "foundation/analytics/AnalyticsEngineFirebase.h"
#include "foundation/analytics/AnalyticsManager.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <thread>

using namespace murmurix;
using namespace murmurix::analytics;
using namespace murmurix::foundation;
using namespace std::chrono_literals;

namespace {

const std::string kDeviceId = "0A1B2C3D-4E5F-0A1B-2C3D-4E5F0A1B2C3D";

class AnalyticsManagerTest : public testing::Test {
protected:
    // Builds a manager on the fixture's scheduler and app client. The factory lambda stores the
    // product client it makes in product_, so tests can read that client's configuration and calls
    // after create returns.
    std::shared_ptr<AnalyticsManager> makeManager(AnalyticsManager::DeviceIdentifierSource deviceIdentifier)
    {
        return AnalyticsManager::create({&scheduler_,
                                         [this](const ProductAnalyticsConfiguration& configuration) {
                                             product_ = std::make_shared<RecordingProductAnalyticsClient>(configuration,
                                                                                                          journal_);
                                             return product_;
                                         },
                                         app_, std::move(deviceIdentifier)});
    }

    runtime::VirtualScheduler scheduler_;
    // Both recording clients share this journal, so its entries interleave product and app calls
    // in the order they happened.
    std::shared_ptr<AnalyticsCallJournal> journal_ = std::make_shared<AnalyticsCallJournal>();
    std::shared_ptr<RecordingProductAnalyticsClient> product_;
    std::shared_ptr<RecordingAppAnalyticsClient> app_ = std::make_shared<RecordingAppAnalyticsClient>(journal_);
};

TEST_F(AnalyticsManagerTest, ProductEngineReceivesEveryEventBeforeAppEngine)
{
    auto manager = makeManager([] { return std::nullopt; });
    // The engine order is the delivery order: index 0 is the product engine and index 1 the app
    // engine.
    ASSERT_EQ(manager->engines().size(), 2u);
    EXPECT_NE(dynamic_cast<AnalyticsEngineAmplitude*>(manager->engines()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<AnalyticsEngineFirebase*>(manager->engines()[1].get()), nullptr);

    manager->report(AnalyticsEvent::screenRecordingStarted(1.5));
    manager->report(AnalyticsEvent::settingsWindowBetaToggleChanged(true));
    manager->report(AnalyticsEvent::mainWindowOpened());
    manager->report(AnalyticsEvent::userIdObtained(kDeviceId));
    // Expected order: the app configure from creation comes first, and each event reaches the
    // product client before the app. The beta toggle adds a product identify after its track, and
    // main window opened gets no app log. The user id event is passed to both clients as setUserId
    // rather than tracked.
    EXPECT_EQ(journal_->entries(),
              (std::vector<std::string>{
                  "app configure",
                  "product track screen-recording-started",
                  "app log screen_recording_started",
                  "product track settings-window-beta-toggle-changed",
                  "product identify",
                  "app log settings_window_beta_toggle_changed",
                  "product track main-window-opened",
                  "product setUserId " + kDeviceId,
                  "app setUserId " + kDeviceId,
              }));
    // The lookup source returns nothing and the scheduler never advances, so this id comes from
    // the userIdObtained report itself.
    EXPECT_EQ(manager->reportedUserId(), kDeviceId);
}

TEST_F(AnalyticsManagerTest, ProductClientIsMadeWithTheServiceKeyThirtyEventsAndOneSecond)
{
    auto manager = makeManager([] { return std::nullopt; });
    // create calls the factory before returning, so product_ is already set here.
    ASSERT_TRUE(product_);
    const ProductAnalyticsConfiguration& configuration = product_->configuration();
    EXPECT_EQ(configuration.apiKey, "a1f21ceeaab95adb242958711c60b9f0");
    EXPECT_TRUE(ProductAnalyticsConfiguration::isValidApiKey(configuration.apiKey));
    EXPECT_EQ(configuration.flushQueueSize, 30u);
    EXPECT_EQ(configuration.flushInterval, 1000ms);
    EXPECT_EQ(configuration.endpoint, ProductAnalyticsConfiguration::defaultEndpoint());
}

TEST_F(AnalyticsManagerTest, ReportsTheUserIdOneSecondAfterStartOrAtTheFirstThreeSecondRetryAfterItAppears)
{
    struct Case {
        int availableFromMs;
        int reportedAtMs;
    };
    // Lookups happen at 1000 ms and then every 3000 ms, at 4000, 7000 and 10000. An id available
    // from 1001 ms misses the first lookup and is reported at 4000; one available from 9500 ms is
    // reported at 10000.
    const std::vector<Case> cases = {{0, 1000}, {1000, 1000}, {1001, 4000}, {4000, 4000}, {5000, 7000}, {9500, 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("available from " + std::to_string(c.availableFromMs) + " ms");
        runtime::VirtualScheduler scheduler;
        auto product = std::make_shared<RecordingProductAnalyticsClient>();
        auto app = std::make_shared<RecordingAppAnalyticsClient>();
        int lookups = 0;
        auto manager = AnalyticsManager::create(
            {&scheduler, [product](const ProductAnalyticsConfiguration&) { return product; }, app,
             [&]() -> std::optional<std::string> {
                 ++lookups;
                 // The source starts answering once virtual time reaches availableFromMs, so each
                 // case shows which lookup first sees the id.
                 if (scheduler.elapsed() >= std::chrono::milliseconds(c.availableFromMs))
                     return kDeviceId;
                 return std::nullopt;
             }});
        int reportedAt = -1;
        // Stepping one millisecond at a time finds the exact millisecond of the report; the 12000
        // ms limit covers the latest case at 10000.
        for (int ms = 1; ms <= 12000 && reportedAt < 0; ++ms) {
            scheduler.advance(1ms);
            if (manager->reportedUserId())
                reportedAt = ms;
        }
        EXPECT_EQ(reportedAt, c.reportedAtMs);
        // One lookup at 1000 ms, plus one per 3000 ms retry up to the report. For example,
        // reportedAt 7000 gives 1 + 6000 / 3000 = 3 lookups.
        EXPECT_EQ(lookups, 1 + (c.reportedAtMs - 1000) / 3000);
        // The product client gets only setUserId, since no event is reported in this test.
        EXPECT_EQ(product->calls(), std::vector<ProductAnalyticsCall>{ProductAnalyticsCall::setUserId(kDeviceId)});
        EXPECT_EQ(app->calls().back(), AppAnalyticsCall::setUserId(kDeviceId));

        // Reported once: no lookup after that.
        scheduler.advance(30000ms);
        EXPECT_EQ(lookups, 1 + (c.reportedAtMs - 1000) / 3000);
    }
}

TEST_F(AnalyticsManagerTest, RetriesHoldTheManagerOnlyWeakly)
{
    int lookups = 0;
    auto manager = makeManager([&] {
        ++lookups;
        return std::nullopt;
    });
    std::weak_ptr<AnalyticsManager> weak = manager;
    // This drops the test's only strong reference, so only the scheduled lookup could still reach
    // the manager.
    manager.reset();
    scheduler_.advance(1000ms); // the first lookup keeps it alive
    EXPECT_EQ(lookups, 1);
    // The pending retry holds the manager only weakly, so once the first lookup has run, nothing
    // keeps it alive and no lookup happens at 4000 ms.
    EXPECT_TRUE(weak.expired());
    scheduler_.advance(3000ms);
    EXPECT_EQ(lookups, 1);
}

TEST_F(AnalyticsManagerTest, ReadsTheAppInstanceIdOnceTwoSecondsAfterStartAndForwardsItNowhere)
{
    // Runs once with an instance id and once without, showing that the read happens at 2000 ms
    // either way.
    for (std::optional<std::string> id : {std::optional<std::string>("instance-1"), std::optional<std::string>()}) {
        SCOPED_TRACE(id.value_or("absent"));
        runtime::VirtualScheduler scheduler;
        auto product = std::make_shared<RecordingProductAnalyticsClient>();
        auto app = std::make_shared<RecordingAppAnalyticsClient>();
        app->setAppInstanceId(id);
        auto manager =
            AnalyticsManager::create({&scheduler, [product](const ProductAnalyticsConfiguration&) { return product; },
                                      app, [] { return std::nullopt; }});
        scheduler.advance(1999ms);
        EXPECT_EQ(app->instanceIdReads(), 0);
        scheduler.advance(1ms);
        EXPECT_EQ(app->instanceIdReads(), 1);
        scheduler.advance(60000ms);
        EXPECT_EQ(app->instanceIdReads(), 1);
        EXPECT_TRUE(product->calls().empty());
        // Only the configure call from creation; reading the instance id sends nothing to either
        // client.
        EXPECT_EQ(app->calls(), std::vector<AppAnalyticsCall>{AppAnalyticsCall::configure()});
    }
}

TEST_F(AnalyticsManagerTest, ReportsFromSeveralThreadsReachBothClientsWhole)
{
    auto manager = makeManager([] { return std::nullopt; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&manager, t] {
            for (int i = 0; i < 250; ++i) {
                manager->report(AnalyticsEvent::screenRecordingUploadStarted("file-" + std::to_string(t)));
                manager->report(AnalyticsEvent::userIdObtained("user-" + std::to_string(t)));
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Four threads each send 250 pairs of reports, 2000 in all. Each report gives one product
    // call, and the app client has its configure call plus one call per report.
    EXPECT_EQ(product_->calls().size(), 2000u);
    EXPECT_EQ(app_->calls().size(), 1u + 2000u);
    ASSERT_TRUE(manager->reportedUserId().has_value());
    // Whichever thread's user id arrived last is kept, so only the prefix is checked.
    EXPECT_EQ(manager->reportedUserId()->rfind("user-", 0), 0u);
}

TEST(AnalyticsEngineDebugTest, WritesOneLinePerEvent)
{
    std::vector<std::string> lines;
    // The engine writes through the sink it is given, here collected into lines.
    AnalyticsEngineDebug engine([&lines](const std::string& line) { lines.push_back(line); });
    engine.track(AnalyticsEvent::screenRecordingStarted(0.5));
    engine.track(AnalyticsEvent::onboardingCompleted());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Analytics debug: screenRecordingStarted(timeToStart: 0.5)",
                                        "Analytics debug: onboardingCompleted"}));
}

// The process-wide manager on the real clients (the build's endpoint is empty in tests, so
// nothing leaves the machine).
TEST(SharedAnalyticsManagerTest, FirstReportCreatesBothEnginesInOrder)
{
    // Before anything is tracked, the process-wide manager has no user id.
    EXPECT_FALSE(AnalyticsManager::userId().has_value());
    AnalyticsManager::track(AnalyticsEvent::mainWindowOpened());
    const auto& engines = AnalyticsManager::shared().engines();
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_NE(dynamic_cast<AnalyticsEngineAmplitude*>(engines[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<AnalyticsEngineFirebase*>(engines[1].get()), nullptr);
    // shared returns the same instance on every call.
    EXPECT_EQ(&AnalyticsManager::shared(), &AnalyticsManager::shared());
}

} // namespace
