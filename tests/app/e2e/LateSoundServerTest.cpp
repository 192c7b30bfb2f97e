// The app started before the sound server, as at login: once signed in, its permission rows say
// that the server is not running; once a real PulseAudio server starts, the rows offer their
// requests without a restart, and a recording starts from the main window.

#include "AppOnDesktop.h"
#include "api-server/ApiServer.h"
#include "platform/runtime/QtScheduler.h"
#include "support/ControlClient.h"
#include "support/PulseTestServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

namespace murmurix {
namespace {

using test::click;
using test::shownItem;
using test::waitFor;

TEST(LateSoundServerTest, TheRowsOfferTheirRequestsOnceTheServerStartsAndARecordingStarts)
{
    // A user of its own, read from here on, and a sound server that is stopped.
    test::TempDir home;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home.file("config")));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home.file("data")));
    test::PrivateSoundServer sound;
    sound.kill();

    runtime::QtScheduler serverClock;
    apiserver::ApiServerOptions options;
    options.port = 0;
    apiserver::ApiServer server(serverClock, options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    test::ControlClient standIn(server.baseUrl());

    // The keyring is the test services' own: a first launch finds no sign-in there, and the
    // keyring keeps none of this test, whatever happens.
    test::forgetStoredSignIn();
    const auto forgetSignInAtTheEnd = qScopeGuard(test::forgetStoredSignIn);
    test::AppAgainstStandIn app(home.file("instance"), server.baseUrl());

    ASSERT_TRUE(waitFor([] { return shownItem("qrCode") != nullptr; })) << "no code to sign in with";
    ASSERT_FALSE(standIn.call("/__control/qr/confirm", "{}").is_discarded()) << "the stand-in never answered";
    ASSERT_TRUE(waitFor([] { return shownItem("microphoneNoServer") && shownItem("systemAudioNoServer"); }, 20'000))
        << "the rows do not say that the server is not running";
    EXPECT_FALSE(shownItem("microphoneEnable"));
    EXPECT_FALSE(shownItem("continueButton"));

    sound.restart();
    ASSERT_TRUE(sound.running());
    ASSERT_TRUE(waitFor([] { return shownItem("microphoneEnable") && shownItem("systemAudioEnable"); }, 15'000))
        << "the rows never noticed the server";
    EXPECT_FALSE(shownItem("microphoneNoServer"));

    click("microphoneEnable");
    click("systemAudioEnable");
    click("continueButton");
    click("startRecordingButton");
    ASSERT_TRUE(waitFor([] { return shownItem("stopOrResumeButton") != nullptr; }, 15'000)) << "not recording";
    EXPECT_FALSE(shownItem("recordingError"));
    click("stopOrResumeButton");
    ASSERT_TRUE(waitFor([] { return shownItem("startRecordingButton") != nullptr; }, 15'000)) << "the recording never ended";
}

} // namespace
} // namespace murmurix
