/*
 * Drives one recording at a time from the main thread on top of AudioCaptureManager. A start is a
 * coroutine that awaits the capture's start. Pause and resume mirror the capture's state, and a
 * repeating timer measures wall time minus pauses. A stop waits for two things, the capture's
 * report that the file is complete and the finishDelay timer, before it moves the in-progress file
 * to a fresh storage path and queues it for upload. Capture events arrive on the capture's queues
 * and are re-posted to the scheduler, guarded by the shared alive_ flag, so none runs after
 * destruction. At construction a file left at the in-progress path by an earlier run is moved and
 * either queued, kept or deleted.
 */
#include "audio/AudioRecorder.h"

#include "foundation/Debug.h"
#include "platform/opus/OpusFileEncoder.h"

#include <QCoreApplication>

#include <cmath>
#include <coroutine>
#include <filesystem>

namespace murmurix::audio {

namespace {

// Each line goes both to the console and to the persistent log.
void logLine(const std::string& line)
{
    foundation::Debug::shared().print(line);
    foundation::Debug::shared().log(line);
}

bool fileExists(const std::string& fullPath)
{
    std::error_code ignored;
    return std::filesystem::exists(fullPath, ignored);
}

// 17 significant digits let the logged text round-trip the double, so 0.1 shows as
// 0.10000000000000001 and a bad duration is seen exactly.
std::string secondsText(double seconds)
{
    return QString::number(seconds, 'g', 17).toStdString();
}

std::optional<CaptureError> refused(AudioRecorderError error)
{
    return CaptureError(std::move(error));
}

} // namespace

const foundation::StoragePath AudioRecorder::storagePath{"last-recording", "ogg", foundation::StoragePath::Kind::permanent};

/// Awaits the capture's start; resumes on the main thread through the scheduler, after anything
/// the capture posted while it started.
class AudioRecorder::CaptureStart {
public:
    // The path is held here because the control queue uses it after startRecording's frame has
    // suspended.
    CaptureStart(AudioRecorder& recorder, std::string path) : recorder_(recorder), path_(std::move(path)) {}

    // Never ready: the capture's answer always comes later, from the control queue.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        runtime::Scheduler& scheduler = recorder_.scheduler_;
        // The completion runs on the control queue. It stores the result, then posts the resume so
        // the coroutine continues on the main thread after the capture's earlier posts. `this`
        // stays valid because the awaiter lives in the suspended coroutine frame until it is
        // resumed.
        recorder_.audioCapture_.startRecording(path_, [this, handle, &scheduler](std::optional<CaptureError> error) {
            result_ = std::move(error);
            scheduler.post([handle] { handle.resume(); });
        });
    }
    std::optional<CaptureError> await_resume() { return std::move(result_); }

private:
    AudioRecorder& recorder_;
    std::string path_;
    std::optional<CaptureError> result_;
};

AudioRecorder::AudioRecorder(AudioCaptureManager& audioCapture, foundation::FileStorageService& fileStorageService,
    AudioTrackQueue& uploadManager, double maxRecordingDuration, Environment environment, QObject* parent)
    : QObject(parent),
      audioCapture_(audioCapture),
      fileStorageService_(fileStorageService),
      uploadManager_(uploadManager),
      scheduler_(*environment.scheduler),
      mainWindow_(*environment.mainWindow),
      sendEvent_(std::move(environment.sendEvent)),
      configuredMaxRecordingDuration_(std::move(environment.configuredMaxRecordingDuration)),
      maxRecordingDuration_(maxRecordingDuration)
{
    // Subscriptions are set first. Restoring then moves any left-over in-progress file before a
    // new start could delete it.
    setupBindings();
    restoreLatestRecording();
    // Without an application instance there is no quit hook, and a running capture is not ended at
    // quit.
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &AudioRecorder::finishForQuit);
}

AudioRecorder::~AudioRecorder()
{
    *alive_ = false;
    // alive_ is already false at this point, so tasks that were posted before these unsubscribes
    // do nothing when they run.
    audioCapture_.errorSubject.unsubscribe(errorToken_);
    audioCapture_.isPausedSubject.unsubscribe(pausedToken_);
    audioCapture_.audioLevelSubject.unsubscribe(levelToken_);
    invalidateDurationTimer();
    if (finishTimer_)
        scheduler_.cancel(*finishTimer_);
}

void AudioRecorder::setupBindings()
{
    runtime::Scheduler& scheduler = scheduler_;
    // The subjects send on the capture's recording or control queue. Each handler only posts to
    // the main thread, and it captures alive_ by value so the check still works after this object
    // is gone.
    errorToken_ = audioCapture_.errorSubject.subscribe([this, &scheduler, alive = alive_](const CaptureError& error) {
        scheduler.post([this, alive, error] {
            if (*alive)
                handleError(error);
        });
    });
    pausedToken_ = audioCapture_.isPausedSubject.subscribe([this, &scheduler, alive = alive_](const bool& paused) {
        scheduler.post([this, alive, paused] {
            if (*alive)
                syncPaused(paused);
        });
    });
    // Levels are coalesced: only one post is pending at a time, and it shows the latest level. For
    // example, three levels that arrive before the main thread runs make one post, which shows the
    // third.
    levelToken_ = audioCapture_.audioLevelSubject.subscribe([this, &scheduler, alive = alive_](const float& level) {
        latestLevel_ = level;
        if (levelPosted_.exchange(true))
            return;
        scheduler.post([this, alive] {
            if (!*alive)
                return;
            // The flag is cleared before the level is read, so a level stored from now on makes a
            // new post rather than being lost.
            levelPosted_ = false;
            updateAudioLevel(latestLevel_);
        });
    });
}

QCoro::Task<std::optional<CaptureError>> AudioRecorder::startRecording()
{
    // The pending finish still has to move the in-progress file; a new capture would replace it.
    if (pendingFinish_)
        co_return refused(AudioRecorderError::recordingAlreadyActive());
    mainWindow_.setMainWindowCloseDisabled(true);
    // The configured limit is read again at every start, so a changed setting applies to the next
    // recording.
    if (configuredMaxRecordingDuration_)
        setMaxRecordingDuration(configuredMaxRecordingDuration_());
    // isRecording turns true only once the capture runs; a start still waiting for it counts too.
    if (isRecording_ || startPending_)
        co_return refused(AudioRecorderError::recordingAlreadyActive());
    setErrorMessage(std::nullopt);

    std::optional<CaptureError> error;
    const std::optional<std::string> path = inProgressFullPath();
    if (path) {
        // A file still at the in-progress path would be written over by the capture, so it is
        // deleted before the start.
        if (fileExists(*path))
            fileStorageService_.deleteFile(storagePath);
        startPending_ = true;
        // The recorder may be destroyed while the start is awaited. The flag is copied here so the
        // coroutine can return without touching members.
        const std::shared_ptr<bool> alive = alive_;
        error = co_await CaptureStart(*this, *path);
        if (!*alive)
            co_return error;
        startPending_ = false;
    } else {
        error = AudioRecorderError::fileAccessDenied();
    }

    // On success the duration clock starts now with no pauses. An absent path produced
    // fileAccessDenied above and comes down the error path.
    if (!error) {
        setFileURL(path);
        setIsRecording(true);
        setIsPaused(false);
        setDuration(0);
        recordingStartTime_ = scheduler_.steadyNow();
        totalPausedDuration_ = 0;
        pauseStartTime_.reset();
        startDurationTimer();
        co_return std::nullopt;
    }
    // Anything the failed start sent has been handled by now, so its own error is the one left.
    showError("Recording error: " + describe(*error));
    mainWindow_.setMainWindowCloseDisabled(false);
    co_return error;
}

void AudioRecorder::pauseRecording()
{
    if (!isRecording_ || isPaused_)
        return;
    // The capture's paused state changes at once. The isPausedSubject echo later reaches
    // syncPaused, which finds the same state and returns.
    audioCapture_.pause();
    setIsPaused(true);
    pauseStartTime_ = scheduler_.steadyNow();
    invalidateDurationTimer();
}

void AudioRecorder::resumeRecording()
{
    if (!isRecording_ || !isPaused_)
        return;
    audioCapture_.resume();
    // Adds the pause that just ended to the total, in seconds.
    if (pauseStartTime_)
        totalPausedDuration_ += secondsSince(*pauseStartTime_);
    setIsPaused(false);
    pauseStartTime_.reset();
    startDurationTimer();
}

void AudioRecorder::stopRecording()
{
    mainWindow_.setMainWindowCloseDisabled(false);
    if (!isRecording_)
        return;
    // A recording at or under minimumRecordedTimeLimit is discarded, not finished.
    if (!isLongEnough(duration_)) {
        discardRecording();
        setShowTooShortToast(true);
        return;
    }
    const runtime::Clock::SteadyTime now = scheduler_.steadyNow();
    // A stop during a pause counts the open pause too. For example, started at 0 s, paused from 10
    // s to 15 s, then stopped at 30 s gives 30 − 5 = 25 s.
    if (isPaused_ && pauseStartTime_)
        totalPausedDuration_ += std::chrono::duration<double>(now - *pauseStartTime_).count();
    const double trackDuration
        = std::max(0.0, std::chrono::duration<double>(now - *recordingStartTime_).count() - totalPausedDuration_);
    // A pending finish makes startRecording refuse until the file has been moved.
    pendingFinish_ = PendingFinish{trackDuration, duration_};
    // Two conditions must both hold: the file is complete, and finishDelay has elapsed. Whichever
    // comes last calls finishWhenReady, which then finishes.
    endCapture([this] {
        pendingFinish_->fileComplete = true;
        finishWhenReady();
    });
    finishTimer_ = scheduler_.after(finishDelay, [this] {
        finishTimer_.reset();
        finishWhenReady();
    });
}

void AudioRecorder::finishWhenReady()
{
    // finishTimer_ is reset only inside its own callback, so a set timer means the delay is still
    // running.
    if (finishTimer_ || !pendingFinish_->fileComplete)
        return;
    const PendingFinish finish = *pendingFinish_;
    pendingFinish_.reset();
    finishRecording(finish.trackDurationSec, finish.elapsedSec);
}

void AudioRecorder::discardRecording()
{
    mainWindow_.setMainWindowCloseDisabled(false);
    if (!isRecording_)
        return;
    // endCapture gets no callback here, so the capture's later file-complete report is dropped.
    endCapture();
    if (const auto path = inProgressFullPath(); path && fileExists(*path))
        fileStorageService_.deleteFile(storagePath);
    setFileURL(std::nullopt);
    setShowDiscardToast(true);
}

void AudioRecorder::finishForQuit()
{
    const bool recording = isRecording_;
    // endCapture posts the stop; the blocking stop below then waits until the posted work has run.
    if (recording)
        endCapture();
    // The process ends next: the capture completes the file first, also that of a stop just before.
    audioCapture_.stop();
    // The file stays at the in-progress path, and restoreLatestRecording picks it up at the next
    // construction.
    if (recording)
        logLine("Recording ended by quitting; it is queued at the next start: " + inProgressFullPath().value_or(""));
}

void AudioRecorder::endCapture(std::function<void()> fileComplete)
{
    invalidateDurationTimer();
    runtime::Scheduler& scheduler = scheduler_;
    // The stop completion runs on the control queue, and fileComplete is posted to the main thread
    // only while the recorder is alive. The recorder's own state resets below at once, without
    // waiting for it.
    audioCapture_.stop([&scheduler, alive = alive_, fileComplete = std::move(fileComplete)](double) {
        if (fileComplete)
            scheduler.post([alive, fileComplete] {
                if (*alive)
                    fileComplete();
            });
    });
    setIsRecording(false);
    setIsPaused(false);
    setDuration(0);
    recordingStartTime_.reset();
    totalPausedDuration_ = 0;
    pauseStartTime_.reset();
}

void AudioRecorder::finishRecording(double trackDurationSec, double elapsedSec)
{
    // The file is moved out of the in-progress path, so the next start cannot overwrite it.
    const foundation::StoragePath newPath = fileStorageService_.makePath(std::nullopt, "ogg");
    const foundation::FileStoreResult moved = fileStorageService_.move(storagePath, newPath);
    const std::optional<std::string> fullPath = fileStorageService_.fullPath(newPath);
    setFileURL(fullPath);
    if (!moved.ok()) {
        logLine("Finished recording could not be moved; it stays at " + inProgressFullPath().value_or("") +
                ": " + moved.message);
        return;
    }
    // Only an Opus file is queued; any other file keeps its new path and is only logged.
    if (!fullPath || !opus::isOpusFile(*fullPath)) {
        logLine("Finished recording is not an Opus file; kept, not queued: " + fullPath.value_or(newPath.path));
        return;
    }
    if (!handOff(AudioTrack::make(trackDurationSec, newPath)))
        return;
    const std::uint64_t bytes = fileStorageService_.fileSize(*fullPath).value_or(0);
    // The size is reported in whole KiB, using integer division, so 1,536 bytes count as 1.
    sendEvent_(foundation::AnalyticsEvent::screenRecordingCompleted(elapsedSec, std::int64_t(bytes / 1024), false));
}

bool AudioRecorder::handOff(const AudioTrack& track)
{
    // NaN, infinite, negative and above-maximumTrackDuration values are refused. The file stays
    // where it was moved.
    if (!isUsableTrackDuration(track.duration)) {
        logLine("Recording not queued: a duration of " + secondsText(track.duration) +
                " s is not a recording's; the file stays at " + fileStorageService_.fullPath(track.path).value_or(track.path.path));
        return false;
    }
    uploadManager_.enqueue(track);
    return true;
}

void AudioRecorder::restoreLatestRecording()
{
    const std::optional<std::string> inProgress = inProgressFullPath();
    if (!inProgress || !fileExists(*inProgress))
        return;
    sendEvent_(foundation::AnalyticsEvent::latestRecordingRestoreStarted());
    const foundation::StoragePath newPath = fileStorageService_.makePath(std::nullopt, storagePath.ext);
    const foundation::FileStoreResult moved = fileStorageService_.move(storagePath, newPath);
    if (!moved.ok()) {
        logLine("Left-over recording could not be moved; it stays at " + *inProgress + ": " + moved.message);
        return;
    }
    const std::optional<std::string> fullPath = fileStorageService_.fullPath(newPath);
    const bool isOpus = fullPath && opus::isOpusFile(*fullPath);
    // An Opus file whose duration cannot be read gets NaN. NaN fails the comparison below, so that
    // file is reported as skipped and deleted.
    const double duration = isOpus ? opus::opusDuration(*fullPath).value_or(std::nan("")) : 0.0;
    sendEvent_(foundation::AnalyticsEvent::latestRecordingRestoreSucceeded(isOpus ? duration : 0.0));
    if (!isOpus) {
        setFileURL(fullPath);
        logLine("Left-over recording is not an Opus file; kept, not queued: " + fullPath.value_or(newPath.path));
        return;
    }
    // Only a restored file strictly longer than minimumRestoredDuration is queued.
    if (duration > minimumRestoredDuration) {
        setFileURL(fullPath);
        handOff(AudioTrack::make(duration, newPath));
        return;
    }
    sendEvent_(foundation::AnalyticsEvent::latestRecordingRestoreSkipped(duration));
    fileStorageService_.deleteFile(newPath);
}

void AudioRecorder::handleError(const CaptureError& error)
{
    std::string message = "Recording error: " + describe(error);
    // While recording, an error stops it. stopRecording keeps a long enough recording and discards
    // a shorter one.
    if (isRecording_) {
        // The stop keeps a long enough recording: the user must not think it lost.
        if (isLongEnough(duration_))
            message += "; the recording so far was kept";
        showError(std::move(message));
        stopRecording();
        return;
    }
    // What ended the recording stays on screen; errors that came with it (the other device of a
    // server that went away) are only logged.
    if (errorMessage_ && !startPending_) {
        logLine("After the recording ended (not shown): " + message);
        return;
    }
    showError(std::move(message));
}

void AudioRecorder::showError(std::string message)
{
    logLine(message);
    setErrorMessage(std::move(message));
}

void AudioRecorder::syncPaused(bool paused)
{
    // A change that arrives after the recording ended (a pause followed by a stop before the
    // main thread heard of it) would leave an idle recorder paused, or its timer running.
    if (!isRecording_ || paused == isPaused_)
        return;
    if (paused) {
        setIsPaused(true);
        pauseStartTime_ = scheduler_.steadyNow();
        invalidateDurationTimer();
        return;
    }
    if (pauseStartTime_)
        totalPausedDuration_ += secondsSince(*pauseStartTime_);
    setIsPaused(false);
    pauseStartTime_.reset();
    startDurationTimer();
}

void AudioRecorder::updateAudioLevel(float level)
{
    // Notifies only on a change, so an unchanged level costs no signal.
    if (level == currentAudioLevel_)
        return;
    currentAudioLevel_ = level;
    emit currentAudioLevelChanged();
}

void AudioRecorder::startDurationTimer()
{
    invalidateDurationTimer();
    scheduleDurationTick();
}

void AudioRecorder::scheduleDurationTick()
{
    // The next tick is scheduled before the update, because updateDuration may stop the recording.
    // That stop invalidates the timer and so cancels the tick just scheduled.
    durationTimer_ = scheduler_.after(durationTimerInterval, [this] {
        scheduleDurationTick();
        updateDuration();
    });
}

void AudioRecorder::invalidateDurationTimer()
{
    if (durationTimer_)
        scheduler_.cancel(*durationTimer_);
    durationTimer_.reset();
}

void AudioRecorder::updateDuration()
{
    if (!isRecording_ || !recordingStartTime_)
        return;
    double paused = totalPausedDuration_;
    if (isPaused_ && pauseStartTime_)
        paused += secondsSince(*pauseStartTime_);
    const double elapsed = secondsSince(*recordingStartTime_) - paused;
    // NaN becomes 0 and a negative value is clamped to 0. For example, 65 s since the start with 5
    // s paused gives 60 s; with a maximum of 60 s, that tick stops the recording.
    setDuration(std::isnan(elapsed) ? 0.0 : std::max(0.0, elapsed));
    if (duration_ >= maxRecordingDuration_)
        stopRecording();
}

bool AudioRecorder::isLongEnough(double durationSec)
{
    // Strictly greater: a duration equal to the limit is too short.
    return durationSec > minimumRecordedTimeLimit;
}

bool AudioRecorder::isUsableTrackDuration(double durationSec)
{
    return std::isfinite(durationSec) && durationSec >= 0 && durationSec <= maximumTrackDuration;
}

std::optional<std::string> AudioRecorder::inProgressFullPath() const
{
    return fileStorageService_.fullPath(storagePath);
}

double AudioRecorder::secondsSince(runtime::Clock::SteadyTime start) const
{
    return std::chrono::duration<double>(scheduler_.steadyNow() - start).count();
}

QString AudioRecorder::errorMessageText() const
{
    return errorMessage_ ? QString::fromStdString(*errorMessage_) : QString();
}

void AudioRecorder::setShowDiscardToast(bool show)
{
    if (show == showDiscardToast_)
        return;
    showDiscardToast_ = show;
    emit showDiscardToastChanged();
}

void AudioRecorder::setShowTooShortToast(bool show)
{
    if (show == showTooShortToast_)
        return;
    showTooShortToast_ = show;
    emit showTooShortToastChanged();
}

void AudioRecorder::setIsRecording(bool value)
{
    if (value == isRecording_)
        return;
    isRecording_ = value;
    emit isRecordingChanged();
}

void AudioRecorder::setIsPaused(bool value)
{
    if (value == isPaused_)
        return;
    isPaused_ = value;
    emit isPausedChanged();
}

void AudioRecorder::setErrorMessage(std::optional<std::string> value)
{
    if (value == errorMessage_)
        return;
    errorMessage_ = std::move(value);
    emit errorMessageChanged();
}

void AudioRecorder::setDuration(double value)
{
    if (value == duration_)
        return;
    duration_ = value;
    emit durationChanged();
}

void AudioRecorder::setMaxRecordingDuration(double value)
{
    if (value == maxRecordingDuration_)
        return;
    maxRecordingDuration_ = value;
    emit maxRecordingDurationChanged();
}

void AudioRecorder::setFileURL(const std::optional<std::string>& fullPath)
{
    // An absent path gives an empty URL, and the signal is emitted only when the URL changes.
    const QUrl url = fullPath ? QUrl::fromLocalFile(QString::fromStdString(*fullPath)) : QUrl();
    if (url == fileURL_)
        return;
    fileURL_ = url;
    emit fileURLChanged();
}

} // namespace murmurix::audio
