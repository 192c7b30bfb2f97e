#pragma once

#include "audio/AudioCaptureManager.h"
#include "audio/AudioTrackQueue.h"
#include "audio/MainWindowCloseControl.h"
#include "foundation/FileStorageService.h"
#include "foundation/StoragePath.h"
#include "foundation/analytics/AnalyticsEvent.h"
#include "platform/runtime/Scheduler.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmurix::audio {

/// The recording state machine the screens drive: starts, pauses, resumes, stops and discards
/// one recording at a time through the capture manager, keeps the elapsed time without pauses,
/// stops by itself at the maximum duration, and hands each finished recording to the upload
/// queue. When created it restores a recording that an earlier run left in the in-progress file.
///
/// Elapsed and paused time are measured on the steady clock, so a change of the computer's
/// clock does not move them.
///
/// Threads: made and used on the main thread, which owns every property. The capture does its
/// work on its own queue: the main thread only asks and never waits for the sound server, except
/// when the application quits. The capture's answers, errors, pause changes and levels arrive on
/// the main thread through the scheduler, and are dropped once the recorder is gone.
///
/// The in-progress file is only ever touched by one recording: a start is refused while another
/// start is still waiting for the capture, and while a stopped recording waits for its finish.
/// The finish waits both for finishDelay and for the capture to complete the file.
class AudioRecorder final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(float currentAudioLevel READ currentAudioLevel NOTIFY currentAudioLevelChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double maxRecordingDuration READ maxRecordingDuration NOTIFY maxRecordingDurationChanged)
    Q_PROPERTY(bool showDiscardToast READ showDiscardToast WRITE setShowDiscardToast NOTIFY showDiscardToastChanged)
    Q_PROPERTY(bool showTooShortToast READ showTooShortToast WRITE setShowTooShortToast NOTIFY showTooShortToastChanged)
    Q_PROPERTY(QUrl fileURL READ fileURL NOTIFY fileURLChanged)
    Q_PROPERTY(double discardConfirmationMinTime READ discardConfirmationMinTimeSec CONSTANT)
    Q_PROPERTY(double minimumRecordedTimeLimit READ minimumRecordedTimeLimitSec CONSTANT)

public:
    /// A discard of a longer recording asks the user first (seconds).
    static constexpr double discardConfirmationMinTime = 5;
    /// A stop at or below this length discards the recording (seconds).
    static constexpr double minimumRecordedTimeLimit = 2.5;
    /// A left-over recording at or below this length is deleted rather than queued (seconds).
    static constexpr double minimumRestoredDuration = 3.0;
    /// A track longer than this (a week) cannot come from a recording; it is not queued (seconds).
    static constexpr double maximumTrackDuration = 7 * 24 * 3600.0;
    static constexpr runtime::Milliseconds durationTimerInterval{100};
    /// From a stop to the finish that moves and queues the file.
    static constexpr runtime::Milliseconds finishDelay{200};

    /// The in-progress file: "last-recording.ogg" directly in the recordings folder.
    static const foundation::StoragePath storagePath;

    using EventSink = std::function<void(const foundation::AnalyticsEvent&)>;

    /// What the recorder works with besides its three services. Everything referenced must
    /// outlive the recorder.
    struct Environment {
        runtime::Scheduler* scheduler = nullptr;
        MainWindowCloseControl* mainWindow = nullptr;
        /// Where usage events go (AnalyticsManager::track in the application).
        EventSink sendEvent;
        /// The configured maximum recording duration in seconds, read again at every start.
        std::function<double()> configuredMaxRecordingDuration;
    };

    /// Binds to the capture manager, then restores a left-over recording, before it returns.
    /// Also finishes a running recording when the application is about to quit.
    AudioRecorder(AudioCaptureManager& audioCapture, foundation::FileStorageService& fileStorageService,
        AudioTrackQueue& uploadManager, double maxRecordingDuration, Environment environment,
        QObject* parent = nullptr);
    ~AudioRecorder() override;

    /// Starts a recording into the in-progress file. Gives nothing when it records, else the
    /// error: recordingAlreadyActive while a recording runs, a start is pending or a stopped
    /// recording is not finished yet; fileAccessDenied when the recordings folder is unusable;
    /// or the capture's own error, which also becomes errorMessage.
    QCoro::Task<std::optional<CaptureError>> startRecording();
    /// Each does nothing when its state does not allow it, except that stop and discard always
    /// give the main window its close button back.
    Q_INVOKABLE void pauseRecording();
    Q_INVOKABLE void resumeRecording();
    /// Longer than minimumRecordedTimeLimit: ends the capture, and finishDelay later, once the
    /// file is complete, moves it to a new name and queues it. Otherwise discards it and raises
    /// both toast flags.
    Q_INVOKABLE void stopRecording();
    /// Ends the capture and deletes the in-progress file.
    Q_INVOKABLE void discardRecording();
    /// Ends a running capture and waits until the in-progress file is a complete Ogg Opus file
    /// (also the file of a stop just before), which the next creation restores and queues. Runs
    /// on QCoreApplication::aboutToQuit; a shell that ends the process another way calls it first.
    void finishForQuit();

    bool isRecording() const { return isRecording_; }
    bool isPaused() const { return isPaused_; }
    /// "Recording error: " and the failure that ended the last start or recording, with
    /// "; the recording so far was kept" when the recording was long enough to keep; printed once
    /// as it is set, cleared at each start.
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const;
    float currentAudioLevel() const { return currentAudioLevel_; }
    /// Seconds recorded without pauses, as of the last duration timer tick.
    double duration() const { return duration_; }
    double maxRecordingDuration() const { return maxRecordingDuration_; }
    bool showDiscardToast() const { return showDiscardToast_; }
    void setShowDiscardToast(bool show);
    bool showTooShortToast() const { return showTooShortToast_; }
    void setShowTooShortToast(bool show);
    /// The in-progress file after a start, the moved file after a finish or a restore; empty
    /// after a discard.
    QUrl fileURL() const { return fileURL_; }
    const std::optional<runtime::Clock::SteadyTime>& recordingStartTime() const { return recordingStartTime_; }
    const std::optional<runtime::Clock::SteadyTime>& pauseStartTime() const { return pauseStartTime_; }
    double totalPausedDuration() const { return totalPausedDuration_; }
    bool isDurationTimerRunning() const { return durationTimer_.has_value(); }

    /// Whether a stop at this displayed length keeps the recording; not for a length that is
    /// not a number.
    static bool isLongEnough(double durationSec);
    /// Whether a track of this length may go to the upload queue: finite, not negative and not
    /// longer than maximumTrackDuration.
    static bool isUsableTrackDuration(double durationSec);

signals:
    void isRecordingChanged();
    void isPausedChanged();
    void errorMessageChanged();
    void currentAudioLevelChanged();
    void durationChanged();
    void maxRecordingDurationChanged();
    void showDiscardToastChanged();
    void showTooShortToastChanged();
    void fileURLChanged();

private:
    double discardConfirmationMinTimeSec() const { return discardConfirmationMinTime; }
    double minimumRecordedTimeLimitSec() const { return minimumRecordedTimeLimit; }

    class CaptureStart;

    void setupBindings();
    void restoreLatestRecording();
    void handleError(const CaptureError& error);
    /// Sets errorMessage and prints it.
    void showError(std::string message);
    void syncPaused(bool paused);
    void updateAudioLevel(float level);
    void startDurationTimer();
    void scheduleDurationTick();
    void invalidateDurationTimer();
    void updateDuration();
    /// Finishes the stopped recording once both its delay has passed and its file is complete.
    void finishWhenReady();
    void finishRecording(double trackDurationSec, double elapsedSec);
    /// Hands the track to the queue; false (and a log line) when its duration is not usable.
    bool handOff(const AudioTrack& track);
    /// Ends the capture and returns to idle; the caller decides what becomes of the file.
    /// `fileComplete` runs on the main thread once the capture has completed the file.
    void endCapture(std::function<void()> fileComplete = {});
    std::optional<std::string> inProgressFullPath() const;
    double secondsSince(runtime::Clock::SteadyTime start) const;

    void setIsRecording(bool value);
    void setIsPaused(bool value);
    void setErrorMessage(std::optional<std::string> value);
    void setDuration(double value);
    void setMaxRecordingDuration(double value);
    void setFileURL(const std::optional<std::string>& fullPath);

    AudioCaptureManager& audioCapture_;
    foundation::FileStorageService& fileStorageService_;
    AudioTrackQueue& uploadManager_;
    runtime::Scheduler& scheduler_;
    MainWindowCloseControl& mainWindow_;
    EventSink sendEvent_;
    std::function<double()> configuredMaxRecordingDuration_;

    bool isRecording_ = false;
    bool isPaused_ = false;
    std::optional<std::string> errorMessage_;
    float currentAudioLevel_ = 0.02f;
    double duration_ = 0;
    bool showDiscardToast_ = false;
    bool showTooShortToast_ = false;
    QUrl fileURL_;
    std::optional<runtime::Clock::SteadyTime> recordingStartTime_;
    std::optional<runtime::Clock::SteadyTime> pauseStartTime_;
    double totalPausedDuration_ = 0;
    std::optional<runtime::TimerId> durationTimer_;
    double maxRecordingDuration_;

    bool startPending_ = false;
    /// A stopped recording that still waits for its finish.
    struct PendingFinish {
        double trackDurationSec = 0;
        double elapsedSec = 0;
        bool fileComplete = false;
    };
    std::optional<PendingFinish> pendingFinish_;
    std::optional<runtime::TimerId> finishTimer_;

    Subject<CaptureError>::Token errorToken_ = 0;
    Subject<bool>::Token pausedToken_ = 0;
    Subject<float>::Token levelToken_ = 0;
    // Levels come 50 times a second; only the newest waits for the main thread.
    std::atomic<float> latestLevel_ = 0;
    std::atomic<bool> levelPosted_ = false;
    // Cleared at destruction: work already posted to the main thread then touches nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace murmurix::audio
