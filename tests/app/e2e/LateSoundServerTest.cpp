// The app started before the sound server, as at login: once signed in, its permission rows say
// that the server is not running; once a real PulseAudio server starts, the rows offer their
// requests without a restart, and a recording starts from the main window.

#include "api-server/ApiServer.h"
#include "app/shell/DependencyContainer.h"
#include "app/shell/MurmurixApp.h"
#include "app/shell/SingleInstance.h"
#include "platform/keychain/SystemSecretStore.h"
#include "platform/runtime/QtScheduler.h"
#include "server/auth/AuthState.h"
#include "support/ControlClient.h"
#include "support/PulseTestServer.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

namespace murmurix {
namespace {

using test::waitFor;

QQuickItem* shownItem(const char* objectName)
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        QQuickItem* item = quick && quick->isVisible() ? quick->findChild<QQuickItem*>(objectName) : nullptr;
        if (item && item->isVisible() && item->isEnabled())
            return item;
    }
    return nullptr;
}

void click(const char* objectName)
{
    QQuickItem* item = nullptr;
    ASSERT_TRUE(waitFor([&] { return (item = shownItem(objectName)) != nullptr; })) << objectName << " never showed";
    QTest::mouseClick(item->window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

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
    const auto forgetSignIn = [] {
        auto secrets = keychain::makeSystemSecretStore();
        for (const std::string& key : {server::AuthState::provisionKey(), server::AuthState::deviceIdKey()})
            secrets->deleteItem({"murmurix-mac", key});
    };
    forgetSignIn();
    const auto forgetSignInAtTheEnd = qScopeGuard(forgetSignIn);
    shell::SingleInstance instance(QString::fromStdString(home.file("instance")));
    shell::MurmurixApp app(instance);
    shell::DependencyContainer::Environment environment = shell::DependencyContainer::systemEnvironment();
    environment.apiConfig = server::ApiServiceConfig::local;
    environment.apiBaseAddress = server.baseUrl().toStdString();
    std::unique_ptr<shell::DependencyContainer> container;
    shell::DependencyContainer::attach(app.engine(), [&]() -> shell::DependencyContainer& {
        if (!container)
            container = std::make_unique<shell::DependencyContainer>(environment);
        return *container;
    });
    const auto closeWindows = qScopeGuard([] {
        for (QWindow* window : QGuiApplication::topLevelWindows())
            window->close();
        waitFor([] { return QGuiApplication::topLevelWindows().isEmpty(); }, 5000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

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
