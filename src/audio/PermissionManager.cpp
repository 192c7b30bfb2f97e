#include "audio/PermissionManager.h"

#include "foundation/EnumTable.h"
#include "platform/runtime/MainQueue.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>

namespace murmurix::audio {

using foundation::AnalyticsEvent;

PermissionManager::ActivationSource PermissionManager::applicationActivation()
{
    return [](QObject* receiver, std::function<void()> becameActive) {
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!application)
            return QMetaObject::Connection();
        return QObject::connect(application, &QGuiApplication::applicationStateChanged, receiver,
            [becameActive = std::move(becameActive)](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    becameActive();
            });
    };
}

PermissionManager::PermissionManager(tcc::CapturePermissions& permissions, EventSink sendEvent,
    const ActivationSource& activation, QObject* parent)
    : QObject(parent), permissions_(permissions), sendEvent_(std::move(sendEvent))
{
    if (activation) {
        QPointer<PermissionManager> self(this);
        activation(this, [self] {
            if (self)
                self->refreshInBackground();
        });
    }
    refreshStatuses();
}

PermissionManager::~PermissionManager() = default;

QMetaObject::Connection PermissionManager::observeMissingPermission(QObject* context, std::function<void(bool)> receiver)
{
    receiver(missing_);
    return connect(this, &PermissionManager::missingPermissionChanged, context, std::move(receiver));
}

void PermissionManager::refreshStatuses()
{
    Q_ASSERT(QThread::currentThread() == thread());
    apply(permissions_.statuses());
}

void PermissionManager::refreshInBackground()
{
    // Asking the platform may wait for the sound server: never on the main thread. One look at a
    // time; an activation while one is under way is answered by it.
    if (pendingRead_.valid() && pendingRead_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    QPointer<PermissionManager> self(this);
    pendingRead_ = std::async(std::launch::async, [self, &permissions = permissions_] {
        const auto statuses = permissions.statuses();
        runtime::postToMain(QCoreApplication::instance(), [self, statuses] {
            if (self)
                self->apply(statuses);
        });
    });
}

void PermissionManager::apply(const tcc::CapturePermissions::Statuses& statuses)
{
    // The platform always answers (an unreachable sound server reads as not yet known), so
    // every refresh reports both statuses.
    setStatuses(statusFromAuthorization(statuses.microphone), statusFromPreflight(statuses.systemAudioPreflight));
    if (statuses.soundServerRunning != soundServerRunning_) {
        soundServerRunning_ = statuses.soundServerRunning;
        emit soundServerRunningChanged();
    }
    sendEvent_(AnalyticsEvent::permissionStatusChanged(std::string(rawValue(micStatus_)), std::string(rawValue(systemStatus_))));
}

void PermissionManager::microphoneRequestCompleted(bool granted)
{
    QPointer<PermissionManager> self(this);
    runtime::postToMain(QCoreApplication::instance(), [self, sendEvent = sendEvent_, granted] {
        if (self)
            self->setStatuses(granted ? Status::authorized : Status::denied, std::nullopt);
        sendEvent(granted ? AnalyticsEvent::microphonePermissionGranted() : AnalyticsEvent::microphonePermissionDenied());
    });
}

void PermissionManager::systemAudioRequestCompleted(bool granted)
{
    QPointer<PermissionManager> self(this);
    runtime::postToMain(QCoreApplication::instance(), [self, sendEvent = sendEvent_, granted] {
        if (self)
            self->setStatuses(std::nullopt, granted ? Status::authorized : Status::denied);
        sendEvent(granted ? AnalyticsEvent::systemAudioPermissionGranted() : AnalyticsEvent::systemAudioPermissionDenied());
    });
}

void PermissionManager::setStatuses(std::optional<Status> mic, std::optional<Status> system)
{
    // Both statuses are written before anyone hears of either, so observers never see a
    // half-updated pair (and the missing flag never flickers between the two writes).
    const bool micChanged = mic && *mic != micStatus_;
    const bool systemChanged = system && *system != systemStatus_;
    if (mic)
        micStatus_ = *mic;
    if (system)
        systemStatus_ = *system;
    const bool missing = micStatus_ != Status::authorized || systemStatus_ != Status::authorized;
    const bool missingChanged = missing != missing_;
    missing_ = missing;

    if (systemChanged)
        emit systemStatusChanged(systemStatus_);
    if (micChanged)
        emit micStatusChanged(micStatus_);
    if (missingChanged)
        emit missingPermissionChanged(missing_);
}

namespace {

constexpr auto statuses = foundation::makeEnumTable<PermissionManager::Status, std::string_view>(
    {{PermissionManager::Status::unknown, "unknown"},
     {PermissionManager::Status::denied, "denied"},
     {PermissionManager::Status::authorized, "authorized"}});

} // namespace

std::string_view PermissionManager::rawValue(Status status)
{
    return statuses.raw(status);
}

std::optional<PermissionManager::Status> PermissionManager::statusFromRawValue(std::string_view raw)
{
    return statuses.fromRaw(raw);
}

PermissionManager::Status PermissionManager::statusFromPreflight(int answer)
{
    switch (answer) {
    case 0:
        return Status::authorized;
    case 1:
        return Status::denied;
    default:
        return Status::unknown;
    }
}

PermissionManager::Status PermissionManager::statusFromAuthorization(tcc::AuthorizationStatus status)
{
    switch (status) {
    case tcc::AuthorizationStatus::authorized:
        return Status::authorized;
    case tcc::AuthorizationStatus::denied:
        return Status::denied;
    case tcc::AuthorizationStatus::notDetermined:
    case tcc::AuthorizationStatus::restricted:
        break;
    }
    return Status::unknown;
}

} // namespace murmurix::audio
