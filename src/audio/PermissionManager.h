#pragma once

#include "foundation/analytics/AnalyticsEvent.h"
#include "platform/runtime/Scheduler.h"
#include "platform/tcc/CapturePermissions.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <future>
#include <optional>
#include <string_view>

namespace murmurix::audio {

/// Knows whether recording may capture the microphone and the system audio, and whether a
/// permission is still missing.
///
/// While the sound server does not answer, both statuses are read again every
/// `serverRetryInterval`, so that its return shows without the user doing anything; nothing is
/// read on a timer while it answers.
///
/// Threads: made, read and refreshed on the main thread, which owns both statuses. When the
/// application becomes active, and on each read while the server is away, the platform is asked
/// on a thread of its own, once for both statuses, and the answer hops to the main thread. The
/// two request completions may be called on any thread; they hop to the main thread before they
/// change anything. Every event goes out on the main thread.
class PermissionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status micStatus READ micStatus NOTIFY micStatusChanged)
    Q_PROPERTY(Status systemStatus READ systemStatus NOTIFY systemStatusChanged)
    Q_PROPERTY(bool isMissingPermission READ isMissingPermission NOTIFY missingPermissionChanged)
    Q_PROPERTY(bool soundServerRunning READ soundServerRunning NOTIFY soundServerRunningChanged)

public:
    enum class Status { unknown, denied, authorized };
    Q_ENUM(Status)

    /// Where the usage events go (AnalyticsManager::track in the app). Called on the main thread;
    /// it is copied into pending request answers, so it must not depend on the manager.
    using EventSink = std::function<void(const foundation::AnalyticsEvent&)>;
    /// Connects `becameActive` to whatever tells that the application became active again, with
    /// `receiver` as the connection's context (the connection ends with it).
    using ActivationSource = std::function<QMetaObject::Connection(QObject* receiver, std::function<void()> becameActive)>;

    /// The application's own activation: the GUI application's state turning active. Connects
    /// nothing where the application has no GUI.
    static ActivationSource applicationActivation();

    /// While the sound server does not answer, how long until it is asked again.
    static constexpr runtime::Milliseconds serverRetryInterval{2000};

    /// Both statuses start unknown; then subscribes to `activation` and reads both statuses once,
    /// so the first permissionStatusChanged event is sent before this returns. `permissions`
    /// and `scheduler` (the reads while the server is away) must outlive the manager.
    PermissionManager(tcc::CapturePermissions& permissions, runtime::Scheduler& scheduler, EventSink sendEvent,
        const ActivationSource& activation = applicationActivation(), QObject* parent = nullptr);
    /// Waits for a read of the platform under way.
    ~PermissionManager() override;

    Status micStatus() const { return micStatus_; }
    Status systemStatus() const { return systemStatus_; }
    /// True unless both statuses are authorized.
    bool isMissingPermission() const { return missing_; }
    /// Whether the sound server answered the last read of the statuses.
    bool soundServerRunning() const { return soundServerRunning_; }

    /// Calls `receiver` now with isMissingPermission(), then with each change of it, for as long
    /// as `context` lives. Main thread.
    QMetaObject::Connection observeMissingPermission(QObject* context, std::function<void(bool missing)> receiver);

    /// Reads both statuses from the platform, on this thread, and sends permissionStatusChanged,
    /// changed or not.
    void refreshStatuses();

    /// The answers of the two requests. Any thread; the change and its event happen later, on
    /// the main thread. The event is sent even when the manager is gone by then.
    void microphoneRequestCompleted(bool granted);
    void systemAudioRequestCompleted(bool granted);

    static std::string_view rawValue(Status status);
    /// Only "unknown", "denied" and "authorized" make a status.
    static std::optional<Status> statusFromRawValue(std::string_view raw);
    /// The system-audio preflight's answer: 0 authorized, 1 denied, anything else unknown.
    static Status statusFromPreflight(int answer);
    /// The microphone's authorisation: restricted counts as unknown, not as denied.
    static Status statusFromAuthorization(tcc::AuthorizationStatus status);

signals:
    void micStatusChanged(murmurix::audio::PermissionManager::Status status);
    void systemStatusChanged(murmurix::audio::PermissionManager::Status status);
    /// Emitted only when the value differs from the last one.
    void missingPermissionChanged(bool missing);
    void soundServerRunningChanged();

private:
    /// Whether a read sends permissionStatusChanged always, or only when a status changed.
    enum class Report { always, changes };

    void refreshInBackground(Report report);
    void apply(const tcc::CapturePermissions::Statuses& statuses, Report report);
    /// Whether either status changed.
    bool setStatuses(std::optional<Status> mic, std::optional<Status> system);
    void watchForServer();

    tcc::CapturePermissions& permissions_;
    runtime::Scheduler& scheduler_;
    const EventSink sendEvent_;
    Status micStatus_ = Status::unknown;
    Status systemStatus_ = Status::unknown;
    bool missing_ = true;
    bool soundServerRunning_ = true;
    std::future<void> pendingRead_;
    /// Main thread: from the start of a read off the main thread until its answer is applied.
    bool reading_ = false;
    /// How the next answer of a read off the main thread is reported.
    Report pendingReport_ = Report::changes;
    runtime::TimerId serverRetry_ = 0;
};

} // namespace murmurix::audio
