/*
 * Drives a recording end to end through the application's dependency container against an API
 * server started inside the test process. The fixture starts that server on a free port, builds
 * the container's environment from standInEnvironment plus its own scheduler, keyring, network,
 * sound hardware, permissions and stores, and collects analytics event descriptions into a vector.
 * Each test drives the recorder screen's view models, waits in real time with waitFor, then checks
 * the upload queue and, in the first test, the server's recorded state. TearDown resets the
 * container before the fixture members whose addresses it was handed are destroyed.
 */
#include "app/integration/StandInEnvironment.h"
#include "app/shell/DependencyContainer.h"
#include "app/views/RecorderViewModel.h"
#include "app/views/RecordingViewModel.h"
#include "audio/AudioRecorder.h"
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/XFileStorageService.h"
#include "platform/hal/AudioHardware.h"
#include "platform/keychain/SystemSecretStore.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"
#include "server/integration/StandInClientFixture.h"
#include "server/upload/ThreadsUploadManager.h"
#include "support/PulseTestServer.h"

namespace murmurix::app {
namespace {

using Face = views::RecorderViewModel::Face;

/// The application's own container on the real scheduler, network, keyring and sound server,
/// talking to the stand-in in this process; only the data folder is private to the test.
class RecordingAgainstStandIn : public test::StandInClientFixture {
protected:
    void SetUp() override
    {
        // The base fixture's SetUp must run first: scheduler, http and tokens, used below and by
        // the member initialisers, come from it.
        StandInClientFixture::SetUp();
        // The managers run on the real clock here, so the stand-in dates its tokens by it too.
        apiserver::ApiServerOptions options;
        // Port 0 leaves the choice of port to the system; every later use reads the address back
        // from baseUrl() after start.
        options.port = 0;
        server = std::make_unique<apiserver::ApiServer>(scheduler, options);
        QString error;
        // Nothing after this works without the server's address, so a failed start ends the test
        // here and prints the server's reason.
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        api = std::make_unique<server::ApiServiceBase>(http, tokens, scheduler, server::ApiServiceConfig::local,
                                                       server::ApiServiceBase::Options{server->baseUrl().toStdString(), {}});
        // Microphone access is granted up front so startRecording is not held up by the permission
        // check.
        permissions.setMicrophoneStatus(tcc::AuthorizationStatus::authorized);
        permissions.setSystemAudioPreflight(0);

        // Start from the environment shared by every container talking to this server, then
        // replace its pieces with the fixture's own instances.
        shell::DependencyContainer::Environment env = test::standInEnvironment(server->baseUrl().toStdString());
        env.scheduler = &scheduler;
        env.debug = &debug;
        env.secretStore = secretStore.get();
        env.http = &http;
        env.audioHardware = hardware.get();
        env.capturePermissions = &permissions;
        env.mainWindow = &noWindow;
        // The stores are handed out by reference through lambdas, so the container uses the
        // fixture's instances rooted in the temporary folder.
        env.fileStorage = [this]() -> foundation::FileStorageServiceDefault& { return files; };
        env.xStorage = [this]() -> foundation::XFileStorageService& { return xStorage; };
        // Replaces standInEnvironment's no-op tracker, so the first test can count events by the
        // start of their description.
        env.track = [this](const foundation::AnalyticsEvent& e) { events.push_back(e.description()); };
        container = std::make_unique<shell::DependencyContainer>(env);
    }
    // Destroys the container while the objects it holds pointers to are still alive.
    void TearDown() override { container.reset(); }

    /// Signs in as the phone app and the login screen do: the stand-in issues the tokens, the
    /// account manager applies them.
    void signIn()
    {
        // The server's control endpoint issues an access and refresh token pair and an account id
        // for the given email, as a login would.
        const nlohmann::json issued = control("/__control/tokens", nlohmann::json{{"email", "kim@example.com"}});
        accountId = issued["accountId"].get<std::string>();
        auto provision = server::AuthProvision::fromTokens(issued["authToken"].get<std::string>(),
                                                            issued["refreshToken"].get<std::string>());
        ASSERT_TRUE(provision);
        // Applying the tokens takes effect on the scheduler, so the check polls until status,
        // account id and the account's email all agree.
        container->accountManager().applyAuthProvision(*provision);
        ASSERT_TRUE(test::waitFor([this] {
            return container->authManager().status() == server::AuthStatus::authorized() &&
                   container->authManager().currentAccountId() == accountId &&
                   container->accountManager().account().email == "kim@example.com";
        }));
    }

    // Declared before files and xStorage, which are built from its path; members are initialised
    // in declaration order.
    test::TempDir dir;
    foundation::Debug debug{scheduler};
    std::unique_ptr<keychain::SecretStore> secretStore = keychain::makeSystemSecretStore();
    std::unique_ptr<hal::AudioHardware> hardware = hal::makeSystemAudioHardware(scheduler, scheduler);
    tcc::FakeCapturePermissions permissions;
    test::NoWindow noWindow;
    // Its folder sits under the test's private directory, so nothing is shared between runs.
    foundation::FileStorageServiceDefault files{dir.path() + "/fileservice", scheduler};
    foundation::XFileStorageService xStorage{"xStorage", dir.path(), scheduler, debug};
    std::vector<std::string> events;
    std::string accountId;
    // Declared last, so it would also be destroyed first; TearDown resets it earlier still.
    std::unique_ptr<shell::DependencyContainer> container;
};

TEST_F(RecordingAgainstStandIn, ARecordingFromTheScreenBecomesOneThread)
{
    signIn();
    views::RecorderViewModel screen;
    views::RecordingViewModel recording;
    screen.setServices(container.get());
    recording.setServices(container.get());
    // appeared() runs before any button is used, as it would when the window shows the screen.
    screen.appeared();
    audio::AudioRecorder& recorder = container->audioRecorder();

    screen.startRecording();
    // Recording starts asynchronously; if it never does, the recorder's error text is printed.
    ASSERT_TRUE(test::waitFor([&] { return recorder.isRecording(); })) << recorder.errorMessageText().toStdString();
    EXPECT_EQ(screen.face(), Face::Recording);
    // At least 4 s of real audio is waited for, which gives the lower bound checked on the
    // transcription job's duration.
    ASSERT_TRUE(test::waitFor([&] { return recorder.duration() >= 4.0; }));
    recording.stopOrResumeTapped();

    // After the stop, the screen first shows the queue with exactly one upload, then the save
    // toast, and then returns to the Empty face.
    ASSERT_TRUE(test::waitFor([&] { return screen.face() == Face::Queue; }));
    EXPECT_EQ(container->uploadManager().queue().size(), 1u);
    ASSERT_TRUE(test::waitFor([&] { return screen.showSaveToast(); })) << screen.statusTitle().toStdString();
    EXPECT_EQ(screen.face(), Face::Empty);

    // The server's state lists the threads, uploads and transcription jobs it received.
    const nlohmann::json standIn = state();
    ASSERT_EQ(standIn["threads"].size(), 1u) << standIn["threads"].dump();
    ASSERT_EQ(standIn["uploads"].size(), 1u);
    EXPECT_GT(standIn["uploads"][0]["size"].get<std::int64_t>(), 0);
    ASSERT_EQ(standIn["jobs"].size(), 1u);
    // At least the 4 s waited for and under 5 s, since the stop follows the wait closely.
    const double transcribed = standIn["jobs"][0]["fileDuration"].get<double>();
    EXPECT_GE(transcribed, 4.0);
    EXPECT_LT(transcribed, 5.0);
    // rfind with position 0 is a starts-with test, so exactly one description beginning with
    // screenRecordingStarted means the screen reported a single start.
    auto started = std::count_if(events.begin(), events.end(),
                                 [](const std::string& e) { return e.rfind("screenRecordingStarted", 0) == 0; });
    EXPECT_EQ(started, 1);
}

// The sound server killed during a recording: the screen says so and what was recorded is kept.
TEST_F(RecordingAgainstStandIn, KilledSoundServerEndsTheRecordingAndTheScreenSaysWhy)
{
    test::PrivateSoundServer soundServer; // reached by the container's first use of the hardware
    ASSERT_TRUE(soundServer.running());
    views::RecorderViewModel screen;
    screen.setServices(container.get());
    screen.appeared();
    audio::AudioRecorder& recorder = container->audioRecorder();

    screen.startRecording();
    ASSERT_TRUE(test::waitFor([&] { return recorder.isRecording(); })) << recorder.errorMessageText().toStdString();
    ASSERT_TRUE(test::waitFor([&] { return recorder.duration() >= 3.0; }));
    // Killed after 3 s so there is recorded audio to keep.
    soundServer.kill();

    // The face moves to Queue rather than Empty because the partial recording is kept for upload;
    // on timeout the screen's error is printed.
    ASSERT_TRUE(test::waitFor([&] { return screen.face() == Face::Queue; })) << screen.errorMessage().toStdString();
    EXPECT_EQ(screen.errorMessage().toStdString(),
        "Recording error: Audio tap was invalidated: The sound server stopped running; the recording so far was kept");
    ASSERT_EQ(container->uploadManager().queue().size(), 1u);
    // The kept track holds at least the 3 s recorded before the kill.
    EXPECT_GE(container->uploadManager().queue().front().audioTrack.duration, 3.0);
}

} // namespace
} // namespace murmurix::app
