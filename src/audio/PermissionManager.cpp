#include "audio/PermissionManager.h"

#include "foundation/EnumTable.h"
#include "platform/runtime/MainQueue.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>

#include <utility>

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

PermissionManager::PermissionManager(tcc::CapturePermissions& permissions, runtime::Scheduler& scheduler,
    EventSink sendEvent, const ActivationSource& activation, QObject* parent)
    : QObject(parent), permissions_(permissions), scheduler_(scheduler), sendEvent_(std::move(sendEvent))
{
    if (activation) {
        QPointer<PermissionManager> self(this);
        activation(this, [self] {
            if (self)
                self->refreshInBackground(Report::always);
        });
    }
    refreshStatuses();
}

PermissionManager::~PermissionManager()
{
    scheduler_.cancel(serverRetry_);
}

QMetaObject::Connection PermissionManager::observeMissingPermission(QObject* context, std::function<void(bool)> receiver)
{
    receiver(missing_);
    return connect(this, &PermissionManager::missingPermissionChanged, context, std::move(receiver));
}

void PermissionManager::refreshStatuses()
{
    Q_ASSERT(QThread::currentThread() == thread());
    apply(permissions_.statuses(), Report::always);
}

void PermissionManager::refreshInBackground(Report report)
{
    // Asking the platform may wait for the sound server: never on the main thread. One look at a
    // time; a refresh asked for while one is under way is answered by it, and reported as asked.
    // A read counts as under way until its answer is applied here, on the main thread: its
    // thread may not have ended yet when the answer lands.
    if (report == Report::always)
        pendingReport_ = Report::always;
    if (reading_)
        return;
    reading_ = true;
    QPointer<PermissionManager> self(this);
    pendingRead_ = std::async(std::launch::async, [self, &permissions = permissions_] {
        const auto statuses = permissions.statuses();
        runtime::postToMain(QCoreApplication::instance(), [self, statuses] {
            if (!self)
                return;
            self->reading_ = false;
            self->apply(statuses, std::exchange(self->pendingReport_, Report::changes));
        });
    });
}

void PermissionManager::apply(const tcc::CapturePermissions::Statuses& statuses, Report report)
{
    // The platform always answers (an unreachable sound server reads as not yet known), so
    // every refresh reports both statuses; a look for the server's return reports only news.
    const bool changed =
        setStatuses(statusFromAuthorization(statuses.microphone), statusFromPreflight(statuses.systemAudioPreflight));
    if (statuses.soundServerRunning != soundServerRunning_) {
        soundServerRunning_ = statuses.soundServerRunning;
        emit soundServerRunningChanged();
    }
    if (report == Report::always || changed)
        sendEvent_(AnalyticsEvent::permissionStatusChanged(std::string(rawValue(micStatus_)), std::string(rawValue(systemStatus_))));
    watchForServer();
}

void PermissionManager::watchForServer()
{
    // A server that starts after the app (at login) tells nobody: it is asked again until it
    // answers. While it answers nothing is asked on a timer.
    if (soundServerRunning_) {
        scheduler_.cancel(serverRetry_);
        serverRetry_ = 0;
        return;
    }
    if (serverRetry_ != 0)
        return;
    serverRetry_ = scheduler_.after(serverRetryInterval, [this] {
        serverRetry_ = 0;
        // A read already under way answers instead, and looks again from here if need be.
        refreshInBackground(Report::changes);
    });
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

bool PermissionManager::setStatuses(std::optional<Status> mic, std::optional<Status> system)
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
    return micChanged || systemChanged;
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
