/*
 * Tests how the sound-server capture permissions answer the host. A table checks the pure rules
 * that turn an allowance flag and a set of probed devices into a microphone status and a
 * system-audio preflight code. Two fixture tests show that `CaptureAllowance` keeps one flag per
 * capture kind in an INI file and accepts nothing but a stored `true`. A last pair points
 * `PulseCaptureProbe` at an absent socket and at one that never answers, and checks that every
 * probe, status query and access request returns within a time bound and gives the answers for an
 * unreachable server.
 */
#include "platform/tcc/pulse/PulseCapturePermissions.h"

#include "platform/runtime/SystemClock.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace murmurix;
using namespace murmurix::tcc;
using namespace std::chrono_literals;

namespace {

// In the probe tests, the first flag is false only when no server is reached. The second is false
// when the default source is a monitor. The third stays true in both of those cases.
constexpr CaptureDevices unreachable{false, false, false};
constexpr CaptureDevices bothUsable{true, true, true};
constexpr CaptureDevices monitorAsMicrophone{true, false, true};
constexpr CaptureDevices noSinkMonitor{true, true, false};

TEST(CaptureStatusRulesTest, AllowanceAndDevicesGiveTheHostAnswers)
{
    struct Case {
        const char* name;
        bool allowed;
        CaptureDevices devices;
        AuthorizationStatus microphone;
        int preflight;
    };
    // Without the allowance, both answers stay "not determined" whatever the devices are. Once
    // allowed, the two answers look at different flags. A monitor as the default source denies the
    // microphone but still grants system audio, and a missing sink monitor does the reverse. An
    // unreachable server gives `restricted` for the microphone and leaves the preflight "not
    // determined".
    const Case cases[] = {
        {"not allowed yet, devices there", false, bothUsable, AuthorizationStatus::notDetermined, preflightNotDetermined},
        {"not allowed yet, no server", false, unreachable, AuthorizationStatus::notDetermined, preflightNotDetermined},
        {"allowed, devices there", true, bothUsable, AuthorizationStatus::authorized, preflightGranted},
        {"allowed, default source is a monitor", true, monitorAsMicrophone, AuthorizationStatus::denied, preflightGranted},
        {"allowed, sink monitor unusable", true, noSinkMonitor, AuthorizationStatus::authorized, preflightDenied},
        {"allowed, no server", true, unreachable, AuthorizationStatus::restricted, preflightNotDetermined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(microphoneAuthorization(c.allowed, c.devices), c.microphone);
        EXPECT_EQ(systemAudioPreflightAnswer(c.allowed, c.devices), c.preflight);
    }
}

class CaptureAllowanceTest : public testing::Test {
protected:
    // Each call opens a fresh `QSettings` over the same file in the temporary directory. A value
    // written by one instance can therefore be read back by a later, separate one.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(QString::fromStdString(dir_.file("settings.ini")), QSettings::IniFormat);
    }

    test::TempDir dir_;
};

TEST_F(CaptureAllowanceTest, AllowanceIsPerCaptureAndOutlivesTheObject)
{
    {
        CaptureAllowance allowance(settings());
        EXPECT_FALSE(allowance.isAllowed(CaptureKind::microphone));
        EXPECT_FALSE(allowance.isAllowed(CaptureKind::systemAudio));
        EXPECT_TRUE(allowance.allow(CaptureKind::microphone));
        EXPECT_TRUE(allowance.isAllowed(CaptureKind::microphone));
        EXPECT_FALSE(allowance.isAllowed(CaptureKind::systemAudio));
    }
    // The first allowance has already been destroyed here, so this instance can only see the
    // microphone flag if it was written to the file.
    CaptureAllowance reread(settings());
    EXPECT_TRUE(reread.isAllowed(CaptureKind::microphone));
    EXPECT_FALSE(reread.isAllowed(CaptureKind::systemAudio));
}

TEST_F(CaptureAllowanceTest, OnlyAStoredTrueCountsAsAllowed)
{
    // Loose spellings of true, such as "yes", 1 or "TRUE " with a trailing space, are rejected
    // alongside the real false values.
    for (const QVariant& stored : {QVariant("yes"), QVariant(1), QVariant("TRUE "), QVariant(false), QVariant("false")}) {
        SCOPED_TRACE(stored.toString().toStdString());
        // The temporary `QSettings` is destroyed at the end of this statement, and its destructor
        // syncs the value to the file before the allowance below reads it.
        settings()->setValue("capturePermissions/microphoneAllowed", stored);
        EXPECT_FALSE(CaptureAllowance(settings()).isAllowed(CaptureKind::microphone));
    }
}

// A server socket that takes connections and never says a word: a hung sound server.
class SilentServer {
public:
    explicit SilentServer(const std::string& path)
    {
        // The socket is bound and put into listen mode but never accepted on. Clients can still
        // connect into the listen backlog of 8, yet they never get a byte back.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying at most `sizeof(sun_path) - 1` bytes into the zero-initialised address always
        // leaves a terminating NUL, even for an over-long path.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // The checks short-circuit, so a failed `socket` skips `bind`, and a failed `bind` skips
        // `listen`. Any failure leaves `listening()` false.
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 8) == 0;
    }
    ~SilentServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool listening() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

class PermissionsWithoutServerTest : public CaptureAllowanceTest {
protected:
    // The probe timeout handed to `PulseCaptureProbe` in `check`. The silent-server test adds
    // slack to it for its bound.
    static constexpr auto kTimeout = 300ms;

    // Every answer that needs the server comes within `bound`.
    void check(const std::string& server, std::chrono::milliseconds bound)
    {
        // Wraps one call, fails the test with the label `what` if the call took `bound` or longer,
        // and passes the call's result through. `auto answer = read()` needs a value, which is why
        // the request lambdas below return a dummy 0.
        auto timed = [&](const char* what, auto read) {
            const auto began = std::chrono::steady_clock::now();
            auto answer = read();
            EXPECT_LT(std::chrono::steady_clock::now() - began, bound) << what;
            return answer;
        };
        CaptureAllowance allowance(settings());
        const PulseCaptureProbe probe(runtime::SystemClock::instance(), kTimeout, server);
        EXPECT_EQ(timed("probe", [&] { return probe.probe(); }), unreachable);

        PulseCapturePermissions permissions(allowance, probe);
        EXPECT_EQ(timed("microphone status", [&] { return permissions.microphoneAuthorizationStatus(); }),
            AuthorizationStatus::notDetermined);
        EXPECT_EQ(timed("preflight", [&] { return permissions.systemAudioPreflight(); }), preflightNotDetermined);

        std::optional<bool> micGranted, systemGranted;
        // The grant callbacks are expected to have run before the request returns. `micGranted`
        // and `systemGranted` are checked straight afterwards, with no scheduler in between.
        timed("microphone request", [&] {
            permissions.requestMicrophoneAccess([&](bool granted) { micGranted = granted; });
            return 0;
        });
        timed("system-audio request", [&] {
            permissions.requestSystemAudioAccess([&](bool granted) { systemGranted = granted; });
            return 0;
        });
        // Both requests report false because no device can be reached.
        EXPECT_EQ(micGranted, false);
        EXPECT_EQ(systemGranted, false);
        // Allowed, but nothing can be recorded: never authorised, and never "denied" for good.
        EXPECT_EQ(timed("microphone status once allowed", [&] { return permissions.microphoneAuthorizationStatus(); }),
            AuthorizationStatus::restricted);
        EXPECT_EQ(timed("preflight once allowed", [&] { return permissions.systemAudioPreflight(); }),
            preflightNotDetermined);
        // The flags are stored even though the grant itself was false.
        EXPECT_TRUE(allowance.isAllowed(CaptureKind::microphone));
        EXPECT_TRUE(allowance.isAllowed(CaptureKind::systemAudio));
    }
};

// Nothing to wait for: every answer comes before the timeout could pass.
TEST_F(PermissionsWithoutServerTest, AbsentServerAnswersAtOnce)
{
    check("unix:" + dir_.file("no-such-socket"), kTimeout);
}

// A server that accepts the connection and never answers is given up on at the timeout.
TEST_F(PermissionsWithoutServerTest, SilentServerAnswersWithinTheTimeout)
{
    const std::string path = dir_.file("silent");
    SilentServer server(path);
    ASSERT_TRUE(server.listening());
    // A hung server can hold the probe for up to the full timeout, so this bound allows 500 ms
    // beyond it.
    check("unix:" + path, kTimeout + 500ms);
}

} // namespace
