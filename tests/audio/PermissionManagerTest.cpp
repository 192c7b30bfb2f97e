/*
 * Tests a permission manager that turns the platform's microphone status and system-audio
 * preflight code into three statuses, each with its own text. It reports them as analytics events
 * and keeps a missing-permission flag that is announced only when it changes. The fixture wraps
 * the fake platform in WatchedPermissions, which records each look and its thread. A virtual
 * scheduler drives retries while the sound server is away. EventLog collects events from any
 * thread, and a captured activation callback lets the test play "became active". settle() pumps
 * events posted to the main thread until a condition holds, since reads and request answers from
 * other threads land there.
 */
#include "audio/PermissionManager.h"

#include "platform/runtime/VirtualScheduler.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "platform/tcc/FakeSystemAudioAccess.h"

#include <QCoreApplication>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace murmurix;
using murmurix::audio::PermissionManager;
using murmurix::foundation::AnalyticsEvent;
using murmurix::tcc::AuthorizationStatus;
using Status = PermissionManager::Status;

namespace {

// Records every event as its description, and whether it came on the main thread.
class EventLog {
public:
    // The sink captures this, so the log must outlive every manager given the sink. Events may
    // arrive from any thread, hence the lock.
    PermissionManager::EventSink sink()
    {
        return [this](const AnalyticsEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event.description());
            // Latches false once any event arrives off the main thread, and clear() never resets
            // it.
            onMainThread_ = onMainThread_ && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool allOnMainThread() const
    {
        std::lock_guard lock(mutex_);
        return onMainThread_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    bool onMainThread_ = true;
};

// Builds the expected description the same way the manager's event would, for comparison.
std::string statusEvent(const char* mic, const char* system)
{
    return AnalyticsEvent::permissionStatusChanged(mic, system).description();
}

// Runs what other threads posted to the main thread so far.
void runPosted() { QCoreApplication::sendPostedEvents(); }

// The fake platform, noting every look at it: how it was asked and on which thread.
class WatchedPermissions final : public tcc::CapturePermissions {
public:
    // Forwards every call to the fake. The status reads record a look, but a microphone request
    // records nothing.
    explicit WatchedPermissions(tcc::FakeCapturePermissions& platform) : platform_(platform) { }
    AuthorizationStatus microphoneAuthorizationStatus() const override
    {
        note("microphone");
        return platform_.microphoneAuthorizationStatus();
    }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override
    {
        platform_.requestMicrophoneAccess(std::move(completion));
    }
    int systemAudioPreflight() const override
    {
        note("preflight");
        return platform_.systemAudioPreflight();
    }
    Statuses statuses() const override
    {
        // Records the thread of each combined read, so tests can tell a refresh at creation from
        // one at becoming active.
        note(QThread::currentThread() == QCoreApplication::instance()->thread() ? "both on the main thread"
                                                                                : "both on another thread");
        return platform_.statuses();
    }
    std::vector<std::string> looks() const
    {
        std::lock_guard lock(mutex_);
        return looks_;
    }

private:
    void note(const char* look) const
    {
        std::lock_guard lock(mutex_);
        looks_.push_back(look);
    }
    tcc::FakeCapturePermissions& platform_;
    mutable std::mutex mutex_;
    // Mutable so the const platform methods can record looks. The mutex exists because reads also
    // happen on other threads.
    mutable std::vector<std::string> looks_;
};

class PermissionManagerTest : public testing::Test {
protected:
    // The test plays the application: activate() is its "became active".
    PermissionManager::ActivationSource activation()
    {
        // Stores the "became active" callback for activate() and returns an empty connection. The
        // QObject argument is ignored.
        return [this](QObject*, std::function<void()> becameActive) {
            activate_ = std::move(becameActive);
            return QMetaObject::Connection();
        };
    }
    std::unique_ptr<PermissionManager> makeManager()
    {
        // Each call makes a new manager on the same watched platform, scheduler and log, so one
        // looks at the platform and one event at creation add up across calls.
        return std::make_unique<PermissionManager>(watched_, scheduler_, log_.sink(), activation());
    }
    void activate() { activate_(); }
    // Becomes active and waits (5 s at most) for the answer of the platform to land.
    bool activateAndSettle()
    {
        // Waits for the log to grow. This depends on each refresh sending one event, which holds
        // for reads after becoming active but not for retries that find nothing new.
        const auto before = log_.events().size();
        activate();
        return settle([&] { return log_.events().size() != before; });
    }
    // Runs what other threads post to the main thread until `done` holds, 5 s at most: a read
    // off the main thread lands through the event loop.
    static bool settle(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            runPosted();
            // Yielding gives the background reader time to finish and post its result.
            std::this_thread::yield();
        }
        return true;
    }

    tcc::FakeCapturePermissions platform_;
    // Declared after platform_ so the fake exists when it is bound here, since members are
    // initialised in declaration order.
    WatchedPermissions watched_ {platform_};
    runtime::VirtualScheduler scheduler_;
    tcc::FakeSystemAudioAccess systemAudioAccess_;
    EventLog log_;
    // Empty until makeManager has run, so activate() must come after a manager was made.
    std::function<void()> activate_;
};

TEST_F(PermissionManagerTest, MapsPlatformAnswersToStatuses)
{
    struct Case {
        const char* name;
        AuthorizationStatus microphone;
        int preflight;
        Status mic;
        Status system;
        const char* micText;
        const char* systemText;
        bool missing;
    };
    // Only preflight 0 counts as authorized and 1 as denied, while every other code is unknown. A
    // restricted or undecided microphone is unknown too, and anything short of two authorized
    // statuses is missing.
    const Case cases[] = {
        {"both granted", AuthorizationStatus::authorized, 0, Status::authorized, Status::authorized, "authorized", "authorized", false},
        {"both refused", AuthorizationStatus::denied, 1, Status::denied, Status::denied, "denied", "denied", true},
        {"microphone not asked yet", AuthorizationStatus::notDetermined, 0, Status::unknown, Status::authorized, "unknown", "authorized", true},
        {"restricted microphone is unknown, not denied", AuthorizationStatus::restricted, 0, Status::unknown, Status::authorized, "unknown", "authorized", true},
        {"preflight 2 is unknown", AuthorizationStatus::authorized, 2, Status::authorized, Status::unknown, "authorized", "unknown", true},
        {"negative preflight is unknown", AuthorizationStatus::authorized, -1, Status::authorized, Status::unknown, "authorized", "unknown", true},
        {"large preflight is unknown", AuthorizationStatus::authorized, 42, Status::authorized, Status::unknown, "authorized", "unknown", true},
        {"only system audio refused", AuthorizationStatus::authorized, 1, Status::authorized, Status::denied, "authorized", "denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every new manager logs one event at creation, so the log is cleared per case.
        log_.clear();
        platform_.setMicrophoneStatus(c.microphone);
        platform_.setSystemAudioPreflight(c.preflight);
        const auto manager = makeManager();
        EXPECT_EQ(manager->micStatus(), c.mic);
        EXPECT_EQ(manager->systemStatus(), c.system);
        EXPECT_EQ(manager->isMissingPermission(), c.missing);
        // The flag is also readable as a Qt property with the same value.
        EXPECT_EQ(manager->property("isMissingPermission").toBool(), c.missing);
        // Made once at creation, synchronously, with the texts read back from the statuses.
        EXPECT_EQ(log_.events(), std::vector<std::string>{statusEvent(c.micText, c.systemText)});
    }
}

TEST_F(PermissionManagerTest, StatusRawValuesAreExactlyTheThreeTexts)
{
    for (Status status : {Status::unknown, Status::denied, Status::authorized})
        EXPECT_EQ(PermissionManager::statusFromRawValue(PermissionManager::rawValue(status)), status);
    // Matching is exact: case, spelling and trailing spaces all count, and the empty string is
    // rejected.
    for (const char* text : {"", "Authorized", "granted", "unknown ", "notDetermined"})
        EXPECT_EQ(PermissionManager::statusFromRawValue(text), std::nullopt) << text;
}

TEST_F(PermissionManagerTest, EveryRefreshSendsItsEventButTheMissingFlagChangesOnlyWithTheStatuses)
{
    platform_.setMicrophoneStatus(AuthorizationStatus::authorized);
    platform_.setSystemAudioPreflight(0);
    const auto manager = makeManager();
    std::vector<bool> missing;
    manager->observeMissingPermission(manager.get(), [&](bool value) { missing.push_back(value); });
    // Subscribing hands over the current value at once.
    EXPECT_EQ(missing, std::vector<bool>{false}); // the current value, on subscription

    manager->refreshStatuses();
    manager->refreshStatuses();
    // Three events: one at creation and one per refresh, even though nothing changed.
    EXPECT_EQ(log_.events().size(), 3u);
    EXPECT_EQ(missing, std::vector<bool>{false});

    // A change of one status that keeps something missing is no new missing value.
    platform_.setSystemAudioPreflight(1);
    manager->refreshStatuses();
    platform_.setMicrophoneStatus(AuthorizationStatus::denied);
    manager->refreshStatuses();
    EXPECT_EQ(missing, (std::vector<bool>{false, true}));
    EXPECT_EQ(log_.events().back(), statusEvent("denied", "denied"));
}

TEST_F(PermissionManagerTest, SwappedStatusesDoNotFlickerTheMissingFlag)
{
    platform_.setMicrophoneStatus(AuthorizationStatus::authorized);
    platform_.setSystemAudioPreflight(1);
    const auto manager = makeManager();
    std::vector<bool> missing;
    QObject::connect(manager.get(), &PermissionManager::missingPermissionChanged, [&](bool value) { missing.push_back(value); });

    // Both statuses flip within one refresh, so the flag is compared after both updates and stays
    // true without a signal.
    platform_.setMicrophoneStatus(AuthorizationStatus::denied);
    platform_.setSystemAudioPreflight(0);
    manager->refreshStatuses();
    EXPECT_TRUE(missing.empty());
}

TEST_F(PermissionManagerTest, BecomingActiveReadsTheStatusesAgain)
{
    platform_.setMicrophoneStatus(AuthorizationStatus::denied);
    const auto manager = makeManager();
    std::vector<Status> micChanges;
    QObject::connect(manager.get(), &PermissionManager::micStatusChanged, [&](Status status) { micChanges.push_back(status); });

    // The user allowed the microphone elsewhere and comes back.
    platform_.setMicrophoneStatus(AuthorizationStatus::authorized);
    // The look at creation runs on the main thread, while the look after becoming active runs on
    // another thread and lands through posted events.
    ASSERT_TRUE(activateAndSettle());
    EXPECT_EQ(watched_.looks(), (std::vector<std::string>{"both on the main thread", "both on another thread"}))
        << "one look per refresh; the one at becoming active off the main thread";
    EXPECT_EQ(manager->micStatus(), Status::authorized);
    EXPECT_EQ(micChanges, std::vector<Status>{Status::authorized});
    // The second event comes from the look after becoming active, with the microphone now
    // authorized.
    EXPECT_EQ(log_.events(), (std::vector<std::string>{statusEvent("denied", "authorized"), statusEvent("authorized", "authorized")}));
}

TEST_F(PermissionManagerTest, BecomingActiveAfterTheManagerIsGoneDoesNothing)
{
    // The activation callback outlives the manager, so firing it afterwards must not reach the
    // destroyed manager.
    makeManager().reset();
    log_.clear();
    activate();
    EXPECT_TRUE(log_.events().empty());
}

TEST_F(PermissionManagerTest, WhileTheSoundServerIsAwayItIsAskedAgainUntilItAnswersAndNotAfter)
{
    using namespace std::chrono_literals;
    // What the platform answers while no sound server runs.
    platform_.setSoundServerRunning(false);
    // These are the answers the platform gives while no sound server runs: an unknown microphone
    // and an unknown preflight.
    platform_.setMicrophoneStatus(AuthorizationStatus::restricted);
    platform_.setSystemAudioPreflight(2);
    auto manager = makeManager();
    log_.clear();
    std::vector<bool> missing;
    QObject::connect(manager.get(), &PermissionManager::missingPermissionChanged, [&](bool value) { missing.push_back(value); });
    const auto looks = [&] { return watched_.looks().size(); };

    // One millisecond short of the interval nothing happens. The retry fires exactly when the
    // interval is reached.
    scheduler_.advance(PermissionManager::serverRetryInterval - 1ms);
    EXPECT_EQ(looks(), 1u) << "only the read at creation";
    scheduler_.advance(1ms);
    // The retry reads off the main thread and schedules the next one, so exactly one stays
    // pending.
    ASSERT_TRUE(settle([&] { return looks() == 2 && scheduler_.pendingCount() == 1; })) << "asked again, and again later";
    EXPECT_EQ(watched_.looks().back(), "both on another thread");
    EXPECT_FALSE(manager->soundServerRunning());
    // Unlike refreshStatuses, a retry that finds the same statuses sends no event.
    EXPECT_TRUE(log_.events().empty()) << "a look that finds nothing new reports nothing";

    // The server starts.
    platform_.setSoundServerRunning(true);
    platform_.setMicrophoneStatus(AuthorizationStatus::authorized);
    platform_.setSystemAudioPreflight(0);
    // Advancing one full interval fires the pending retry, which now finds the server running.
    scheduler_.advance(PermissionManager::serverRetryInterval);
    ASSERT_TRUE(settle([&] { return manager->soundServerRunning(); }));
    EXPECT_FALSE(manager->isMissingPermission());
    EXPECT_EQ(missing, std::vector<bool>{false});
    EXPECT_EQ(log_.events(), std::vector<std::string>{statusEvent("authorized", "authorized")});
    // Once the server answers, nothing more is scheduled, so a minute later the count is still 3:
    // creation plus two retries.
    scheduler_.advance(1min);
    EXPECT_EQ(looks(), 3u) << "nothing is asked while the server answers";

    // Gone again, as the next activation finds: watched again, until the manager goes.
    platform_.setSoundServerRunning(false);
    // The look after becoming active finds the server gone and schedules a retry, and destroying
    // the manager cancels it.
    ASSERT_TRUE(activateAndSettle());
    EXPECT_EQ(scheduler_.pendingCount(), 1u);
    manager.reset();
    EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(PermissionManagerTest, RequestAnswersFromBackgroundThreadsLandOnTheMainThread)
{
    platform_.setMicrophoneStatus(AuthorizationStatus::notDetermined);
    platform_.setSystemAudioPreflight(2);
    const auto manager = makeManager();
    log_.clear();
    std::vector<std::string> changes;
    bool changesOnMainThread = true;
    const auto note = [&](std::string change) {
        changes.push_back(std::move(change));
        changesOnMainThread = changesOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    QObject::connect(manager.get(), &PermissionManager::micStatusChanged, [&](Status s) { note("mic " + std::string(PermissionManager::rawValue(s))); });
    QObject::connect(manager.get(), &PermissionManager::systemStatusChanged, [&](Status s) { note("system " + std::string(PermissionManager::rawValue(s))); });

    // The permission screen hands the manager's completions to the platform, which answers on a
    // thread of its own.
    platform_.setRequestAnswer(std::nullopt);
    systemAudioAccess_.setRequestAnswer(std::nullopt);
    platform_.requestMicrophoneAccess([&](bool granted) { manager->microphoneRequestCompleted(granted); });
    systemAudioAccess_.requestSystemAudioAccess([&](bool granted) { manager->systemAudioRequestCompleted(granted); });
    // Both answers are given and the thread joined before the checks, so both completions have run
    // off the main thread.
    std::thread([&] {
        platform_.answerPending(true);
        systemAudioAccess_.answerPending(false);
    }).join();
    // Nothing changes on the answering thread itself.
    EXPECT_EQ(manager->micStatus(), Status::unknown);
    EXPECT_TRUE(log_.events().empty());

    // Delivering posted events applies the results in the order they were posted: microphone
    // first, then system audio.
    runPosted();
    EXPECT_EQ(changes, (std::vector<std::string>{"mic authorized", "system denied"}));
    EXPECT_TRUE(changesOnMainThread);
    // Request answers log granted or denied events rather than a status event.
    EXPECT_EQ(log_.events(), (std::vector<std::string>{AnalyticsEvent::microphonePermissionGranted().description(),
                                 AnalyticsEvent::systemAudioPermissionDenied().description()}));
    EXPECT_TRUE(log_.allOnMainThread());
    EXPECT_EQ(manager->micStatus(), Status::authorized);
    EXPECT_EQ(manager->systemStatus(), Status::denied);
    EXPECT_TRUE(manager->isMissingPermission());
}

TEST_F(PermissionManagerTest, GrantingTheLastPermissionClearsTheMissingFlagOnce)
{
    platform_.setMicrophoneStatus(AuthorizationStatus::authorized);
    platform_.setSystemAudioPreflight(2);
    const auto manager = makeManager();
    std::vector<bool> missing;
    manager->observeMissingPermission(manager.get(), [&](bool value) { missing.push_back(value); });

    // The subscription already recorded true. The first grant turns the flag false, and a repeated
    // grant adds nothing.
    manager->systemAudioRequestCompleted(true);
    runPosted();
    manager->systemAudioRequestCompleted(true);
    runPosted();
    EXPECT_EQ(missing, (std::vector<bool>{true, false}));
    EXPECT_FALSE(manager->isMissingPermission());
}

TEST_F(PermissionManagerTest, AnswersArrivingAfterTheManagerIsGoneStillSendTheirEvents)
{
    struct Case {
        const char* name;
        bool microphone;
        bool granted;
        AnalyticsEvent expected;
    };
    const Case cases[] = {
        {"system audio granted", false, true, AnalyticsEvent::systemAudioPermissionGranted()},
        {"system audio denied", false, false, AnalyticsEvent::systemAudioPermissionDenied()},
        {"microphone granted", true, true, AnalyticsEvent::microphonePermissionGranted()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = makeManager();
        log_.clear();
        // The completion runs on another thread, and the manager is destroyed before the posted
        // work is delivered.
        std::thread([&] {
            if (c.microphone)
                manager->microphoneRequestCompleted(c.granted);
            else
                manager->systemAudioRequestCompleted(c.granted);
        }).join();
        manager.reset();
        runPosted();
        // The event still arrives, so sending it does not depend on the manager still existing.
        EXPECT_EQ(log_.events(), std::vector<std::string>{c.expected.description()});
    }
}

} // namespace
