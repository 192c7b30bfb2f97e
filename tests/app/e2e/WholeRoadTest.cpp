// The whole road as a person takes it, on a desktop with a tray, the sound server and keyring of
// the test services and the API stand-in: sign in by QR code (the phone's part is the stand-in's
// control call), allow both captures, record the two test tones, see exactly one thread arrive,
// log out. Clicks go to the real windows at the items found by their object names; each step
// leaves a picture in the screenshots folder.

#include "AppOnDesktop.h"
#include "api-server/ApiServer.h"
#include "platform/keychain/SystemSecretStore.h"
#include "platform/runtime/QtScheduler.h"
#include "server/auth/AuthManager.h"
#include "server/auth/AuthState.h"
#include "support/ControlClient.h"
#include "support/OpusSamples.h"
#include "support/PulseTestServer.h"
#include "support/QrDecode.h"
#include "support/TempDir.h"
#include "support/ToneLevel.h"

#include <QDirIterator>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace murmurix {
namespace {

using test::click;
using test::shownItem;
using test::waitFor;
using test::windowWith;

void screenshot(const char* objectName, const QString& step)
{
    QQuickWindow* window = windowWith(objectName);
    ASSERT_TRUE(window) << objectName;
    QDir().mkpath(MURMURIX_SCREENSHOT_DIR);
    window->grabWindow().save(QStringLiteral(MURMURIX_SCREENSHOT_DIR "/e2e-%1.png").arg(step));
}

/// Files under `root` whose bytes hold `secret`.
QStringList filesHolding(const QString& root, const QByteArray& secret)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret))
            found << file.fileName();
    }
    return found;
}

TEST(WholeRoadTest, SignInAllowRecordUploadAndLogOut)
{
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "run under tools/with-desktop";
    ASSERT_EQ(test::pactlOutput({"list", "short", "sink-inputs"}), "") << "another player still plays";

    // A first launch, by a user of its own: settings and data kept by an earlier run would skip
    // the permission step, and a sign-in stored in the same keyring would be used.
    test::TempDir home;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home.file("config")));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.file("data")));
    test::forgetStoredSignIn();

    test::TempDir uploads;
    runtime::QtScheduler serverClock;
    apiserver::ApiServerOptions options;
    options.port = 0;
    options.dataDir = QString::fromStdString(uploads.path());
    apiserver::ApiServer server(serverClock, options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    test::ControlClient standIn(server.baseUrl());

    test::AppAgainstStandIn app(uploads.file("instance"), server.baseUrl());

    // 1. The onboarding window asks for a code and shows it; the code shown is the one issued.
    QQuickItem* code = nullptr;
    ASSERT_TRUE(waitFor([&] { return (code = shownItem("qrCode")) != nullptr && code->opacity() == 1; }));
    screenshot("qrCode", "1-login");
    const nlohmann::json issued = standIn.state()["qrCodes"];
    ASSERT_FALSE(issued.empty());
    const std::string codeId = issued.back()["id"];
    const QImage shown = code->window()->grabWindow().copy(code->mapRectToScene(code->boundingRect()).toAlignedRect());
    EXPECT_EQ(test::decodeQr(test::onPlate(shown, Qt::white, 40)), codeId);

    // 2. The phone confirms the code; the app signs in and asks for the captures.
    EXPECT_FALSE(standIn.call("/__control/qr/confirm", QByteArray::fromStdString(nlohmann::json{{"codeId", codeId}}.dump()))
                     .is_discarded())
        << "the stand-in never answered";
    ASSERT_TRUE(waitFor([] { return shownItem("microphoneEnable") != nullptr; }, 20'000)) << "no permission step";
    screenshot("microphoneEnable", "2-permissions");
    click("microphoneEnable");
    click("systemAudioEnable");
    ASSERT_TRUE(waitFor([] { return shownItem("continueButton") != nullptr; })) << "Continue stays off";
    screenshot("continueButton", "3-permissions-granted");
    click("continueButton");

    // 3. The main window records 5 s of both tones and queues the recording.
    ASSERT_TRUE(waitFor([] { return shownItem("startRecordingButton") != nullptr; }, 10'000)) << "no main window";
    screenshot("startRecordingButton", "4-main");
    test::TonePlayer system("ci_sink", 1000, 12, 0.4f);
    test::TonePlayer microphone("ci_mic_feed", 440, 12, 0.4f);
    click("startRecordingButton");
    ASSERT_TRUE(waitFor([] { return shownItem("stopOrResumeButton") != nullptr; })) << "not recording";
    QTest::qWait(5000);
    screenshot("stopOrResumeButton", "5-recording");
    click("stopOrResumeButton");

    // 4. Exactly one thread arrives, made from a file that holds both tones.
    ASSERT_TRUE(waitFor([&] { return !standIn.state()["threads"].empty(); }, 60'000)) << "no thread";
    screenshot("startRecordingButton", "6-sent");
    QTest::qWait(2000);
    const nlohmann::json state = standIn.state();
    ASSERT_EQ(state["threads"].size(), 1u);
    ASSERT_EQ(state["uploads"].size(), 1u);
    std::string name = state["uploads"][0]["fileKey"];
    std::replace(name.begin(), name.end(), '/', '_');
    const std::vector<float> samples = test::decodeOpus(uploads.file(name));
    ASSERT_GT(samples.size(), 48000u * 3) << "the file decodes to more than 3 s";
    EXPECT_GT(test::strongestTone(samples, 1, 1000), 0.05) << "the system tone";
    EXPECT_GT(test::strongestTone(samples, 1, 440), 0.05) << "the microphone tone";

    // 5. Log out: back to onboarding, and no token left in the keyring or on disk.
    ASSERT_TRUE(app.container());
    const auto provision = app.container()->authManager().state().provision;
    ASSERT_TRUE(provision);
    const QByteArray accessToken = QByteArray::fromStdString(provision->authInfo.jwt);
    const QByteArray refreshToken = QByteArray::fromStdString(provision->refreshInfo.jwt);
    click("profileButton");
    click("logOutRow");
    ASSERT_TRUE(waitFor([] { return shownItem("qrCode") != nullptr || shownItem("qrPlaceholder") != nullptr; }, 10'000))
        << "no onboarding window after log-out";
    screenshot("onboardingStep", "7-logged-out");

    for (const std::string& key : {server::AuthState::provisionKey(), server::AuthState::deviceIdKey()}) {
        const auto item = keychain::makeSystemSecretStore()->copyMatching({"murmurix-mac", key});
        EXPECT_FALSE(QByteArray::fromStdString(item.data).contains(accessToken)) << key;
        EXPECT_FALSE(QByteArray::fromStdString(item.data).contains(refreshToken)) << key;
    }
    for (const QString& root : {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)}) {
        EXPECT_EQ(filesHolding(root, accessToken), QStringList()) << root.toStdString();
        EXPECT_EQ(filesHolding(root, refreshToken), QStringList()) << root.toStdString();
    }
}

} // namespace
} // namespace murmurix
