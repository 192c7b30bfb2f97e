#include "screenshot-renderer/Shot.h"

#include "app/shell/UserDefaults.h"
#include "app/views/LoginViewModel.h"
#include "app/views/QrSignIn.h"
#include "audio/PermissionManager.h"
#include "platform/qr/QrEncodeRenderer.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "platform/tcc/FakeSystemAudioAccess.h"

#include <QQmlContext>

namespace murmurix::screenshots {
namespace {

/// A server that hands out one code at once and never sees it confirmed.
class OneCodeSignIn final : public app::QrSignIn {
public:
    QCoro::Task<runtime::Result<server::ApiAuthQrCode, server::ApiError>> codeQr(std::string title) override
    {
        // Answers at once with a fixed code and the title it was given, so the screen has a code
        // to draw without waiting.
        co_return server::ApiAuthQrCode{"0f8fad5b-d9cb-469f-a165-70867728950e", title, 4e9, true, std::nullopt};
    }
    // The status is never confirmed, so the login screen stays on its code.
    QCoro::Task<runtime::Result<bool, server::ApiError>> checkQrStatus(std::string) override { co_return false; }
    QCoro::Task<runtime::Result<server::AuthProvision, server::ApiError>> obtainProvision(std::string) override
    {
        // Obtaining a provision always fails as not connected, so no sign-in can complete.
        co_return server::ApiError(server::ApiError::Kind::notConnected);
    }
    QCoro::Task<void> applyAuthProvision(server::AuthProvision) override { co_return; }
    bool isSignedIn() const override { return false; }
    void observeSignIn(QObject*, std::function<void()>) override {}
};

/// The capture permissions of a shot, living as long as its engine.
struct Permissions : QObject {
    // The fake platform is set up first and the manager refreshed after, so that the statuses the
    // shell receives are the ones given here.
    Permissions(tcc::AuthorizationStatus mic, int systemPreflight, bool serverRunning, ShotContext& context)
        : QObject(&context.engine), manager{platform, context.scheduler, [](const foundation::AnalyticsEvent&) {},
                                            [](QObject*, std::function<void()>) { return QMetaObject::Connection(); }}
    {
        platform.setMicrophoneStatus(mic);
        platform.setSystemAudioPreflight(systemPreflight);
        platform.setSoundServerRunning(serverRunning);
        manager.refreshStatuses();
        context.shell.setCapturePermissions({&manager, &platform, &systemAudio});
    }
    tcc::FakeCapturePermissions platform;
    tcc::FakeSystemAudioAccess systemAudio;
    // Declared after platform, so the member initialiser in the constructor hands the manager a
    // platform already constructed.
    audio::PermissionManager manager;
};

// Returns a preparation that captures the three values by copy; the Permissions it creates is
// owned by the engine through its QObject parent.
std::function<void(ShotContext&)> permissions(tcc::AuthorizationStatus mic, int systemPreflight, bool serverRunning = true)
{
    return [mic, systemPreflight, serverRunning](ShotContext& context) {
        new Permissions(mic, systemPreflight, serverRunning, context);
    };
}

const char* const permissionScreen = "PermissionView { anchors.centerIn: parent }";

const bool registered = addShots({
    {"onboarding", "login-placeholder", "LoginView { anchors.centerIn: parent; viewModel: LoginViewModel {} }",
     {1024, 640}},
    {"onboarding", "login-code", "LoginView { anchors.centerIn: parent; viewModel: shotLoginModel }", {1024, 640},
     [](ShotContext& context) {
         // The engine is its parent, so the model lives exactly as long as the shot's engine.
         auto* model = new app::LoginViewModel(std::make_shared<OneCodeSignIn>(),
                                               std::make_unique<qr::QrEncodeRenderer>(), context.scheduler, "Studio",
                                               &context.engine);
         // The name must match shotLoginModel in the shot's QML, or the view gets no model.
         context.engine.rootContext()->setContextProperty("shotLoginModel", model);
     }},
    {"onboarding", "permission-both-unknown", permissionScreen, {1024, 640},
     permissions(tcc::AuthorizationStatus::notDetermined, 2)},
    {"onboarding", "permission-refused", permissionScreen, {1024, 640}, permissions(tcc::AuthorizationStatus::denied, 1)},
    {"onboarding", "permission-no-sound-server", permissionScreen, {1024, 640},
     permissions(tcc::AuthorizationStatus::restricted, 2, false)},
    {"onboarding", "permission-mic-granted", permissionScreen, {1024, 640},
     permissions(tcc::AuthorizationStatus::authorized, 2)},
    {"onboarding", "permission-both-granted", permissionScreen, {1024, 640},
     permissions(tcc::AuthorizationStatus::authorized, 0)},
    {"onboarding", "window-permission-step", "OnboardingView { anchors.fill: parent }", {1024, 640},
     [](ShotContext& context) {
         new Permissions(tcc::AuthorizationStatus::authorized, 1, true, context);
         // Written to the shot's own user defaults before the content is created, so the
         // onboarding window reads the step when it loads.
         context.shell.userDefaults().setValue("landingStep", "permission");
     }},
});

} // namespace
} // namespace murmurix::screenshots
