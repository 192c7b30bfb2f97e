/*
 * Checks the permission manager against the test sound server. Statuses start unknown, and the two
 * grant completions authorise both. A second manager on the same remembered allowance reports
 * nothing missing. Making a sink monitor the default source and then firing activation turns the
 * microphone to denied. The fixture builds the permission stack on a settings file in a temporary
 * folder, records each analytics event's description, and keeps the activation callback so the
 * test can fire it itself.
 */
#include "audio/PermissionManager.h"

#include "platform/runtime/SystemClock.h"
#include "platform/runtime/VirtualScheduler.h"
#include "platform/tcc/pulse/PulseCapturePermissions.h"

#include "support/PulseTestServer.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

using namespace murmurix;
using murmurix::audio::PermissionManager;
using murmurix::foundation::AnalyticsEvent;
using Status = PermissionManager::Status;
using namespace std::chrono_literals;
using murmurix::test::pactl;

namespace {

// The manager on the sound server of the test environment, whose default source ci_mic is a
// real source.
class PermissionManagerPulseTest : public testing::Test {
protected:
    // The test switches the default source to a monitor, so restoring ci_mic here keeps later
    // tests on a real source even when an assertion stops this one early.
    void TearDown() override { pactl({"set-default-source", "ci_mic"}); }

    // The last argument is the hook the manager uses to subscribe to becoming active; storing the
    // callback in activate_ lets the test fire it, and an empty connection is handed back.
    std::unique_ptr<PermissionManager> makeManager()
    {
        return std::make_unique<PermissionManager>(
            permissions_, scheduler_, [this](const AnalyticsEvent& event) { events_.push_back(event.description()); },
            [this](QObject*, std::function<void()> becameActive) {
                activate_ = std::move(becameActive);
                return QMetaObject::Connection();
            });
    }

    // Members are built in declaration order, so dir_ must precede allowance_, and allowance_ and
    // probe_ must precede permissions_, which takes references to both.
    test::TempDir dir_;
    // The allowance keeps its answers in an ini file inside the temporary folder, so a second
    // manager on the same object sees what the first was granted.
    tcc::CaptureAllowance allowance_{
        std::make_unique<QSettings>(QString::fromStdString(dir_.file("settings.ini")), QSettings::IniFormat)};
    const tcc::PulseCaptureProbe probe_{runtime::SystemClock::instance(), 5000ms};
    tcc::PulseCapturePermissions permissions_{allowance_, probe_};
    runtime::VirtualScheduler scheduler_;
    // Every manager from makeManager appends here in order, which lets the final check compare the
    // whole event sequence.
    std::vector<std::string> events_;
    std::function<void()> activate_;
};

TEST_F(PermissionManagerPulseTest, AllowingBothAuthorisesThemUntilTheMicrophoneIsAMonitor)
{
    const auto manager = makeManager();
    EXPECT_EQ(manager->micStatus(), Status::unknown);
    EXPECT_EQ(manager->systemStatus(), Status::unknown);
    EXPECT_TRUE(manager->isMissingPermission());

    // What the permission screen does with the user's two confirmations.
    permissions_.requestMicrophoneAccess([&](bool granted) { manager->microphoneRequestCompleted(granted); });
    permissions_.requestSystemAudioAccess([&](bool granted) { manager->systemAudioRequestCompleted(granted); });
    // The grant completions reach the manager through posted events; without delivering them the
    // statuses would still read unknown.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(manager->micStatus(), Status::authorized);
    EXPECT_EQ(manager->systemStatus(), Status::authorized);
    EXPECT_FALSE(manager->isMissingPermission());

    // A later run reads the same from the remembered allowance.
    EXPECT_FALSE(PermissionManager(permissions_, scheduler_, [](const AnalyticsEvent&) {}, {}).isMissingPermission());

    ASSERT_TRUE(pactl({"set-default-source", "ci_sink.monitor"}));
    // The statuses are read off the main thread; their answer lands through the event loop.
    const auto before = events_.size();
    // Firing the stored callback makes the manager read the statuses again.
    activate_();
    // Polls for up to about 5000 one-millisecond rounds until a new event arrives, delivering
    // posted events each round.
    for (int i = 0; i < 5000 && events_.size() == before; ++i) {
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    EXPECT_EQ(manager->micStatus(), Status::denied);
    EXPECT_EQ(manager->systemStatus(), Status::authorized);
    EXPECT_TRUE(manager->isMissingPermission());

    // The first entry comes from the first manager starting out unknown. No status-change event
    // follows the two grants; the last one records the microphone turning denied.
    EXPECT_EQ(events_, (std::vector<std::string>{
                           AnalyticsEvent::permissionStatusChanged("unknown", "unknown").description(),
                           AnalyticsEvent::microphonePermissionGranted().description(),
                           AnalyticsEvent::systemAudioPermissionGranted().description(),
                           AnalyticsEvent::permissionStatusChanged("denied", "authorized").description(),
                       }));
}

} // namespace
