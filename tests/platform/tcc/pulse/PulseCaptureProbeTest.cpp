/*
 * Runs `PulseCaptureProbe` and `PulseCapturePermissions` against the live sound server of the test
 * environment, switching its default source with `pactl`. One test checks the three device flags
 * the probe reports for a real microphone and for monitors of two different sinks. The other
 * grants both captures through a fresh allowance and then swaps the default source to a monitor.
 * It shows that the microphone status follows the server's current state while the system-audio
 * preflight does not change.
 */
#include "platform/tcc/pulse/PulseCapturePermissions.h"

#include "platform/runtime/SystemClock.h"

#include "support/PulseTestServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace murmurix;
using namespace murmurix::tcc;
using namespace std::chrono_literals;
using murmurix::test::pactl;

namespace {

// Runs against the sound server of the test environment: default sink ci_sink, default
// source ci_mic (a real source, not a monitor).
class PulseCaptureProbeTest : public testing::Test {
protected:
    // Each test changes the server's defaults, so they are put back after every test. Otherwise a
    // later test would start from a monitor as its source.
    void TearDown() override
    {
        pactl({"set-default-source", "ci_mic"});
        pactl({"set-default-sink", "ci_sink"});
    }

    // Given no server path, so it uses the environment's default server, with a 5 s limit for each
    // probe.
    const PulseCaptureProbe probe_{runtime::SystemClock::instance(), 5000ms};
};

TEST_F(PulseCaptureProbeTest, SeesWhatTheServerOffers)
{
    struct Case {
        const char* name;
        const char* defaultSource;
        CaptureDevices expected;
    };
    const Case cases[] = {
        {"a real microphone", "ci_mic", {true, true, true}},
        {"the default sink's monitor", "ci_sink.monitor", {true, false, true}},
        {"another sink's monitor", "ci_mic_feed.monitor", {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pactl({"set-default-source", c.defaultSource}));
        EXPECT_EQ(probe_.probe(), c.expected);
    }
}

TEST_F(PulseCaptureProbeTest, AllowedCapturesAreAuthorisedOnlyWithAUsableDevice)
{
    test::TempDir dir;
    CaptureAllowance allowance(std::make_unique<QSettings>(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat));
    PulseCapturePermissions permissions(allowance, probe_);
    EXPECT_EQ(permissions.microphoneAuthorizationStatus(), AuthorizationStatus::notDetermined);
    EXPECT_EQ(permissions.systemAudioPreflight(), preflightNotDetermined);

    std::optional<bool> micGranted, systemGranted;
    permissions.requestMicrophoneAccess([&](bool granted) { micGranted = granted; });
    permissions.requestSystemAudioAccess([&](bool granted) { systemGranted = granted; });
    EXPECT_EQ(micGranted, true);
    EXPECT_EQ(systemGranted, true);
    EXPECT_EQ(permissions.microphoneAuthorizationStatus(), AuthorizationStatus::authorized);
    EXPECT_EQ(permissions.systemAudioPreflight(), preflightGranted);

    // The permissions object is not rebuilt after this change. The new `denied` status shows that
    // each status query reads the server again instead of reusing the earlier answer.
    ASSERT_TRUE(pactl({"set-default-source", "ci_sink.monitor"}));
    EXPECT_EQ(permissions.microphoneAuthorizationStatus(), AuthorizationStatus::denied);
    EXPECT_EQ(permissions.systemAudioPreflight(), preflightGranted);
}

} // namespace
