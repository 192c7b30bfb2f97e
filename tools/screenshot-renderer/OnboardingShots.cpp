#include "screenshot-renderer/Shot.h"

#include "audio/PermissionManager.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "platform/tcc/FakeSystemAudioAccess.h"

namespace murmurix::screenshots {
namespace {

/// The capture permissions of a shot, living as long as its engine.
struct Permissions : QObject {
    Permissions(tcc::AuthorizationStatus mic, int systemPreflight, ShotContext& context) : QObject(&context.engine)
    {
        platform.setMicrophoneStatus(mic);
        platform.setSystemAudioPreflight(systemPreflight);
        manager.refreshStatuses();
        context.shell.setCapturePermissions({&manager, &platform, &systemAudio});
    }
    tcc::FakeCapturePermissions platform;
    tcc::FakeSystemAudioAccess systemAudio;
    audio::PermissionManager manager{platform, [](const foundation::AnalyticsEvent&) {},
                                     [](QObject*, std::function<void()>) { return QMetaObject::Connection(); }};
};

std::function<void(ShotContext&)> permissions(tcc::AuthorizationStatus mic, int systemPreflight)
{
    return [mic, systemPreflight](ShotContext& context) { new Permissions(mic, systemPreflight, context); };
}

const char* const permissionScreen = "PermissionView { anchors.centerIn: parent }";

const bool registered = addShots({
    {"onboarding", "permission-both-unknown", permissionScreen, {1024, 640},
     permissions(tcc::AuthorizationStatus::notDetermined, 2)},
    {"onboarding", "permission-refused", permissionScreen, {1024, 640}, permissions(tcc::AuthorizationStatus::denied, 1)},
    {"onboarding", "permission-mic-granted", permissionScreen, {1024, 640},
     permissions(tcc::AuthorizationStatus::authorized, 2)},
    {"onboarding", "permission-both-granted", permissionScreen, {1024, 640},
     permissions(tcc::AuthorizationStatus::authorized, 0)},
});

} // namespace
} // namespace murmurix::screenshots
