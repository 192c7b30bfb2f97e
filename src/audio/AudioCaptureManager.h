#pragma once

#include "audio/AudioBufferMixer.h"
#include "audio/AudioDSPProcessor.h"
#include "audio/AudioRecorderError.h"
#include "audio/AudioTapError.h"
#include "audio/MicTap.h"
#include "audio/MixedFrameQueue.h"
#include "audio/Subject.h"
#include "audio/SystemTap.h"
#include "platform/avf/AudioConverter.h"
#include "platform/opus/AudioFileEncoder.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace murmurix::audio {

/// Why a capture could not start: the capture's own error, or a tap's.
using CaptureError = std::variant<AudioRecorderError, AudioTapError>;
std::string describe(const CaptureError& error);

/// Runs one capture at a time: opens the encoder on the recording's path, activates the
/// system-audio and microphone taps, runs both with IO blocks on its recording queue, converts
/// every IO buffer to 48 kHz mono float for the mixer, writes each mixed 20 ms frame to the
/// encoder, counts the encoded seconds and forwards the frame levels. At stop the converters hand
/// over what their resamplers still hold, so the end of the input reaches the mixer too. The
/// recording runs from the start and from every resume on the devices' clock, whenever their
/// first audio arrives: what a sound server did not deliver is silence in the file, which so
/// holds the time recorded.
///
/// Once running, the path from an IO cycle to the encoder allocates nothing per buffer: the mixed
/// frames and their levels reach the recording queue through a reused ring, woken by one queued
/// task at a time.
///
/// Threads: startRecording(), pause(), resume() and stop() only post their work to the capture's
/// control queue and return: the control queue runs them one after the other, in the order
/// posted, and does all the talking to the sound server, so a slow or hung server never holds up
/// the caller. They are called from one thread at a time (the recorder's main thread). The IO
/// blocks, the conversion, the encoder and the duration belong to the recording queue.
/// errorSubject and audioLevelSubject send on the recording queue or the control queue.
class AudioCaptureManager : private AudioBufferMixerSink {
public:
    static constexpr std::int64_t kFrameSize = 960;
    static constexpr double kSampleRate = 48000.0;

    AudioCaptureManager(hal::AudioHardware& hardware, tcc::CapturePermissions& permissions,
        runtime::Scheduler& scheduler, opus::AudioFileEncoderFactory encoderFactory);
    /// Stops a running capture first.
    ~AudioCaptureManager() override;
    AudioCaptureManager(const AudioCaptureManager&) = delete;
    AudioCaptureManager& operator=(const AudioCaptureManager&) = delete;

    using StartCompletion = std::function<void(std::optional<CaptureError>)>;
    /// Receives the seconds encoded since the start (pauses excluded) once the file is complete.
    using StopCompletion = std::function<void(double duration)>;

    /// Opens and starts a capture writing to `path`, on the control queue. `completion` receives
    /// nothing on success or the error, on the control queue. A failed start leaves nothing
    /// behind: no tap, no device, no encoder, no file, and the next start works. A start while a
    /// capture runs fails with tapAlreadyActive and leaves that capture and its file alone. A
    /// server that does not answer within its deadline fails the start with tapActivationFailed,
    /// saying that the sound server does not respond; with no server running, that it is not
    /// running. When the microphone permission has to be asked for, the control queue waits for
    /// the user's answer.
    void startRecording(const std::string& path, StartCompletion completion);
    /// Pause and resume take effect at once for isPaused() and isPausedSubject, in the caller's
    /// order, so one who mirrors them never gets an older state back later; the devices follow on
    /// the control queue. Each does nothing while no capture runs or when already in that state.
    void pause();
    void resume();
    /// Ends the capture once the work posted before has run; `completion` runs on the control
    /// queue. Idle: gives 0 and sends nothing. A deliberate stop reports no error.
    void stop(StopCompletion completion);
    /// stop() that waits for the file to be complete, for the destructor and for quitting, where
    /// the file must be complete before going on; each wait on the server has its deadline. Not
    /// on the control queue.
    double stop();

    /// From a successful start until the stop runs.
    bool isActive() const { return capturing_; }
    /// The pause last asked for, until the capture ends.
    bool isPaused() const { return isPaused_; }
    bool wasInterrupted() const { return wasInterrupted_; }

    /// Failures of a running capture: the capture's own errors, and a tap's error when a device
    /// cannot be restarted at resume. Devices lost with the sound server (gone, or not answering
    /// within its deadline) make one error that names the server.
    Subject<CaptureError> errorSubject;
    Subject<float> audioLevelSubject;
    /// Sends the new value whenever isPaused() changes: on the caller's thread for pause() and
    /// resume(), on the control queue when a capture ends.
    Subject<bool> isPausedSubject;

    /// Waits until the work posted so far has run, then until every IO cycle queued so far is
    /// mixed and its frames are written. Not on the control queue.
    void waitUntilIdle();
    /// waitUntilIdle() that gives up, with false, when the work posted so far has not run within
    /// `limit` (a start waiting for the user's answer or for a hung server).
    bool waitUntilIdle(std::chrono::milliseconds limit);
    runtime::SerialQueue& recordingQueue() { return recordingQueue_; }
    const SystemTap& systemTap() const { return systemTap_; }
    const MicTap& micTap() const { return micTap_; }

private:
    // Control queue.
    std::optional<CaptureError> start(const std::string& path);
    std::optional<CaptureError> finishStart();
    std::optional<CaptureError> checkTapActivation();
    std::optional<CaptureError> startTaps();
    void pauseDevices();
    void resumeDevices();
    double end();
    /// The capture time line's present, in the mixer's frames; nothing when no device can tell.
    std::optional<double> currentSampleTime();
    /// Fills the recording up to `time` (a pause, the stop) with silence where no audio came, and
    /// writes it.
    void endStretch(double time);
    void watchDevices();
    void unwatchDevices();
    /// A watched device vanished (recording queue).
    void reportDeviceLoss(std::atomic<bool>& reported, const char* text);
    /// Invalidates both taps as this capture's own teardown: their handlers report nothing.
    void invalidateTaps();
    void undoStart();
    void setPaused(bool paused);

    // Recording queue.
    void handleSystemBuffer(const avf::AudioBufferList* input, const avf::AudioTimeStamp& time);
    void handleMicBuffer(const avf::AudioBufferList* input, const avf::AudioTimeStamp& time);
    /// The source's stream description for this IO buffer; null when none can be had.
    const avf::AudioStreamBasicDescription* sourceDescription(bool isSystem, const avf::AudioBufferList* input);
    std::optional<AudioTapError> appendBuffer(bool isSystem, const avf::AudioBufferList* input,
        const avf::AudioStreamBasicDescription& description, const avf::AudioTimeStamp& time);
    void appendConverted(bool isSystem, const avf::AudioPCMBuffer& converted, double sampleTime);
    /// Appends what the converters' resamplers still hold, ending their streams.
    void drainConverters();
    void drainConverter(bool isSystem, avf::AudioConverter& converter);
    void writeWaitingFrames();
    void reportAudioLoss();
    void writeMixedFrame(std::span<const std::byte> frame);
    void reportOnce(std::atomic<bool>& reported, CaptureError error);

    // Mixer thread.
    void mixerProducedLevel(float level) override;
    void mixerProducedFrame(std::span<const std::byte> pcm) override;
    void wakeFrameWriter();

    hal::AudioHardware& hardware_;
    runtime::SerialQueue recordingQueue_;
    /// Runs start, pause, resume and stop in order; owns the taps' calls to the server.
    runtime::SerialQueue controlQueue_;
    AudioDSPProcessor dspProcessor_;
    SystemTap systemTap_;
    MicTap micTap_;
    opus::AudioFileEncoderFactory encoderFactory_;
    std::optional<avf::AudioFormat> recordingFormat_; ///< set before the taps run, dropped on the recording queue

    std::unique_ptr<opus::AudioFileEncoder> opusEncoder_; ///< recording queue once the taps run
    double duration_ = 0;                                 ///< recording queue
    std::int64_t systemSamplesWritten_ = 0;
    std::int64_t micSamplesWritten_ = 0;
    std::unique_ptr<avf::AudioConverter> systemConverter_; ///< recording queue
    std::unique_ptr<avf::AudioConverter> micConverter_;    ///< recording queue
    /// Where each source's next converted sample lies on the capture time line (recording queue).
    double systemNextSampleTime_ = 0;
    double micNextSampleTime_ = 0;
    /// Where each source's next IO buffer starts when nothing is missing, in the device's frames.
    double systemExpectedInputTime_ = 0;
    double micExpectedInputTime_ = 0;
    /// A source's stream description as read for IO buffers of one shape (recording queue); empty
    /// from each capture's start and each resume until the first buffer.
    struct SourceFormat {
        std::optional<avf::AudioStreamBasicDescription> description;
        std::uint32_t buffers = 0;
        std::uint32_t channels = 0;
    };
    SourceFormat systemFormat_;
    SourceFormat micFormat_;
    /// Set by pause() and resume() on the caller's thread, cleared when a capture ends.
    std::atomic<bool> isPaused_ = false;
    /// The devices are stopped for a pause: IO cycles and frames are dropped (control queue writes).
    std::atomic<bool> audioPaused_ = false;
    std::atomic<bool> wasInterrupted_ = false;
    /// True from a successful start until stop: IO cycles and frames are taken only then.
    std::atomic<bool> capturing_ = false;
    std::atomic<bool> tearingDown_ = false; ///< while the control queue invalidates the taps itself
    std::atomic<bool> writeFailureReported_ = false;
    std::atomic<bool> micLossReported_ = false;
    std::atomic<bool> systemLossReported_ = false;
    std::atomic<bool> serverLossReported_ = false;
    /// The server's counts when the running capture started (control queue writes, before the taps run).
    std::uint64_t timeoutsAtStart_ = 0;
    std::uint64_t lossesAtStart_ = 0;
    std::atomic<bool> audioLossReported_ = false;
    hal::AudioObjectID watchedMic_ = 0;
    hal::AudioObjectID watchedSystem_ = 0;
    hal::PropertyListenerID micListener_ = 0;
    hal::PropertyListenerID systemListener_ = 0;

    // From the mixing thread to the recording queue.
    MixedFrameQueue mixedFrames_;
    std::optional<float> unpairedLevel_;       ///< mixing thread: the level whose frame comes next
    MixedFrameQueue::Entry takenFrame_;        ///< recording queue
    std::uint64_t droppedFramesSeen_ = 0;      ///< recording queue
    std::function<void()> writeFramesTask_;    ///< captures only `this`: queuing it allocates nothing
    const CaptureError audioLossError_;        ///< made beforehand: reporting it allocates nothing

    // Last: its thread calls the sink above until it is destroyed.
    AudioBufferMixer bufferMixer_;
};

} // namespace murmurix::audio
