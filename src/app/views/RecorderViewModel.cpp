/*
 * Drives the recorder screen from the container's audio recorder and upload manager. Every change
 * they signal goes through update. update emits changed, so every property is read again, and it
 * reports when the queue row comes into view or leaves it. Starting a recording runs as a
 * coroutine guarded by alive_ and startPending_. Other taps report their event and then pass the
 * call to the recorder or the queue.
 */
#include "app/views/RecorderViewModel.h"

#include "app/shell/DependencyContainer.h"
#include "audio/AudioRecorder.h"
#include "foundation/analytics/AnalyticsEvent.h"
#include "server/upload/ThreadsUploadManager.h"

#include <chrono>

namespace murmurix::views {

using foundation::AnalyticsEvent;
using server::UploadState;

RecorderViewModel::RecorderViewModel(QObject* parent) : QObject(parent) {}

RecorderViewModel::~RecorderViewModel()
{
    *alive_ = false;
}

void RecorderViewModel::setServices(shell::DependencyContainer* services)
{
    if (services_ || !services)
        return;
    services_ = services;
    services_->uploadManager().setShowSaveToast(false);
    audio::AudioRecorder* recorder = &services_->audioRecorder();
    // Each of these recorder signals, like the queue's changed, can alter the face or a toast, so
    // all of them lead to update.
    for (auto signal : {&audio::AudioRecorder::isRecordingChanged, &audio::AudioRecorder::showDiscardToastChanged,
                        &audio::AudioRecorder::showTooShortToastChanged, &audio::AudioRecorder::errorMessageChanged})
        connect(recorder, signal, this, &RecorderViewModel::update);
    connect(&services_->uploadManager(), &server::ThreadsUploadManager::changed, this, &RecorderViewModel::update);
    emit servicesChanged();
    update();
}

RecorderViewModel::Face RecorderViewModel::face() const
{
    if (!services_)
        return Face::Empty;
    // Recording outranks the queue: even with recordings queued, the face is Recording while one
    // runs.
    if (services_->audioRecorder().isRecording())
        return Face::Recording;
    return services_->uploadManager().queue().empty() ? Face::Empty : Face::Queue;
}

bool RecorderViewModel::isUploading() const
{
    return services_ && services_->uploadManager().state().kind == UploadState::Kind::uploading;
}

bool RecorderViewModel::isQueuePaused() const
{
    return services_ && services_->uploadManager().state().kind == UploadState::Kind::paused;
}

QString RecorderViewModel::statusTitle() const
{
    if (isUploading())
        return QStringLiteral("Uploading");
    if (isQueuePaused())
        return QStringLiteral("Uploading error");
    return QStringLiteral("Wait for upload");
}

QString RecorderViewModel::queueCountText() const
{
    // The count is the queue size, or 0 without services. For example, three queued items give
    // "1/3 files in queue".
    const long long count = services_ ? static_cast<long long>(services_->uploadManager().queue().size()) : 0;
    return QStringLiteral("1/") + QString::asprintf("%lld", count) + QStringLiteral(" files in queue");
}

bool RecorderViewModel::showTrash() const
{
    // Both conditions are needed: retries used up with no failed id still shows no trash.
    return services_ && services_->uploadManager().isMaxRetriesReached() &&
           services_->uploadManager().failedItemId().has_value();
}

QString RecorderViewModel::failedItemId() const
{
    if (!services_)
        return {};
    return QString::fromStdString(services_->uploadManager().failedItemId().value_or(""));
}

QString RecorderViewModel::errorMessage() const
{
    return services_ ? services_->audioRecorder().errorMessageText() : QString();
}

bool RecorderViewModel::showDiscardToast() const
{
    return services_ && services_->audioRecorder().showDiscardToast();
}

void RecorderViewModel::setShowDiscardToast(bool show)
{
    if (services_)
        services_->audioRecorder().setShowDiscardToast(show);
}

bool RecorderViewModel::showSaveToast() const
{
    return services_ && services_->uploadManager().showSaveToast();
}

void RecorderViewModel::setShowSaveToast(bool show)
{
    if (services_)
        services_->uploadManager().setShowSaveToast(show);
}

bool RecorderViewModel::showTooShortToast() const
{
    return services_ && services_->audioRecorder().showTooShortToast();
}

void RecorderViewModel::setShowTooShortToast(bool show)
{
    if (services_)
        services_->audioRecorder().setShowTooShortToast(show);
}

void RecorderViewModel::startRecording()
{
    // A second tap while a start is pending is dropped, so at most one runStart runs at a time.
    if (!services_ || startPending_)
        return;
    startPending_ = true;
    emit changed();
    runStart();
}

QCoro::Task<void> RecorderViewModel::runStart()
{
    // These copies are taken before the suspension. The shared flag outlives this object, and
    // after resuming, nothing of this object is touched until the flag shows it still exists.
    std::shared_ptr<bool> alive = alive_;
    shell::DependencyContainer* services = services_;
    const auto t0 = services->scheduler().steadyNow();
    std::optional<audio::CaptureError> error = co_await services->audioRecorder().startRecording();
    if (!*alive)
        co_return;
    // Cleared whether the start succeeded or failed, which enables "Start recording" again.
    startPending_ = false;
    emit changed();
    // A failed start shows through the recorder's own error message; the screen stays idle.
    if (error)
        co_return;
    // Seconds, as a double, from before the request to its answer. For example, 350 ms gives 0.35.
    const double timeToStart = std::chrono::duration<double>(services->scheduler().steadyNow() - t0).count();
    services->track(AnalyticsEvent::screenRecordingStarted(timeToStart));
}

void RecorderViewModel::retryTapped()
{
    if (!services_)
        return;
    server::ThreadsUploadManager& uploads = services_->uploadManager();
    // The click is reported only when the queue names a failed item, with its id upper-cased. The
    // queue resumes either way.
    if (std::optional<std::string> id = uploads.failedItemId())
        services_->track(AnalyticsEvent::screenRecordingUploadRetryClicked(QString::fromStdString(*id).toUpper().toStdString()));
    uploads.resume();
}

void RecorderViewModel::removeTapped(const QString& id)
{
    if (!services_)
        return;
    // The events carry the upper-cased id, while removeItem gets the id as QML passed it. One
    // event is sent before the removal and one after.
    const std::string fileId = id.toUpper().toStdString();
    services_->track(AnalyticsEvent::screenRecordingUploadRemoveClicked(fileId));
    services_->uploadManager().removeItem(id.toStdString());
    services_->track(AnalyticsEvent::screenRecordingUploadItemRemoved(fileId));
}

void RecorderViewModel::appeared()
{
    onScreen_ = true;
    update();
}

void RecorderViewModel::disappeared()
{
    onScreen_ = false;
    update();
}

void RecorderViewModel::update()
{
    // Events fire only when visibility changes, so repeated updates while the row stays shown
    // report it once. services_ is always set when shown is true, because face() returns Queue
    // only with services.
    if (bool shown = isQueueShown(); shown != queueShown_) {
        queueShown_ = shown;
        if (shown)
            services_->track(AnalyticsEvent::screenRecordingUploadQueueShown(
                static_cast<std::int64_t>(services_->uploadManager().queue().size())));
        else
            services_->track(AnalyticsEvent::screenRecordingUploadQueueHidden());
    }
    emit changed();
}

} // namespace murmurix::views
