#include "audio/AudioCaptureManager.h"

#include "audio/CoreAudioUtils.h"
#include "foundation/Debug.h"

#include <cmath>
#include <filesystem>
#include <future>

namespace murmurix::audio {

namespace {

// The file of a start that failed holds no recording: nothing of it is left behind.
void removeFile(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

std::string describe(const CaptureError& error)
{
    if (const auto* recorder = std::get_if<AudioRecorderError>(&error))
        return recorder->errorDescription();
    return errorDescription(std::get<AudioTapError>(error));
}

AudioCaptureManager::AudioCaptureManager(hal::AudioHardware& hardware, tcc::CapturePermissions& permissions,
    runtime::Scheduler& scheduler, opus::AudioFileEncoderFactory encoderFactory)
    : hardware_(hardware),
      recordingQueue_("AudioCaptureManager.recording", scheduler),
      controlQueue_("AudioCaptureManager.control", scheduler),
      systemTap_(hardware),
      micTap_(hardware, permissions),
      encoderFactory_(std::move(encoderFactory)),
      // About 30 s of frames may wait for the encoder; past that the oldest go.
      mixedFrames_(std::size_t(kFrameSize) * 2, 1500),
      writeFramesTask_([this] { writeWaitingFrames(); }),
      audioLossError_(AudioRecorderError::bufferProcessingFailed("Audio was lost because the recording fell behind")),
      bufferMixer_(kFrameSize, kSampleRate, *this)
{
    takenFrame_.pcm.reserve(std::size_t(kFrameSize) * 2);
}

AudioCaptureManager::~AudioCaptureManager()
{
    // Also lets whatever was posted before run: the control queue is idle from here on.
    stop();
    bufferMixer_.destroy();
    // Nothing queues work any more; let what is queued finish while the members still exist.
    recordingQueue_.sync([] {});
}

bool AudioCaptureManager::waitUntilIdle(std::chrono::milliseconds limit)
{
    auto drained = std::make_shared<std::promise<void>>();
    auto reached = drained->get_future();
    controlQueue_.async([drained] { drained->set_value(); });
    if (reached.wait_for(limit) != std::future_status::ready)
        return false;
    waitUntilIdle();
    return true;
}

void AudioCaptureManager::waitUntilIdle()
{
    controlQueue_.sync([] {});
    recordingQueue_.sync([] {});
    bufferMixer_.waitUntilProcessed();
    recordingQueue_.sync([] {});
}

void AudioCaptureManager::setPaused(bool paused)
{
    if (isPaused_.exchange(paused) != paused)
        isPausedSubject.send(paused);
}

void AudioCaptureManager::startRecording(const std::string& path, StartCompletion completion)
{
    controlQueue_.async([this, path, completion = std::move(completion)] { completion(start(path)); });
}

void AudioCaptureManager::pause()
{
    if (!capturing_ || isPaused_)
        return;
    setPaused(true);
    controlQueue_.async([this] { pauseDevices(); });
}

void AudioCaptureManager::resume()
{
    if (!capturing_ || !isPaused_)
        return;
    setPaused(false);
    wasInterrupted_ = false;
    controlQueue_.async([this] { resumeDevices(); });
}

void AudioCaptureManager::stop(StopCompletion completion)
{
    controlQueue_.async([this, completion = std::move(completion)] { completion(end()); });
}

double AudioCaptureManager::stop()
{
    std::promise<double> ended;
    stop([&ended](double duration) { ended.set_value(duration); });
    return ended.get_future().get();
}

std::optional<CaptureError> AudioCaptureManager::start(const std::string& path)
{
    // A running capture keeps its encoder: replacing it would cut the file being written.
    if (capturing_)
        return AudioTapError::tapAlreadyActive;
    systemSamplesWritten_ = 0;
    micSamplesWritten_ = 0;
    std::string error;
    auto encoder = encoderFactory_(path, error);
    if (!encoder) {
        removeFile(path);
        return AudioRecorderError::fileCreationFailed(error);
    }
    recordingQueue_.sync([&] { opusEncoder_ = std::move(encoder); });
    // Both taps talk to the sound server at once, so a server that does not answer costs one
    // deadline, not one per tap.
    const std::uint64_t timeoutsBefore = hardware_.serverTimeouts();
    const std::uint64_t lossesBefore = hardware_.serverLosses();
    auto systemActivation = std::async(std::launch::async, [this] { systemTap_.activate(); });
    // The user's answer to the microphone permission may come on another thread, later.
    auto micActivated = std::make_shared<std::promise<void>>();
    micTap_.activate([micActivated] { micActivated->set_value(); });
    micActivated->get_future().wait();
    systemActivation.wait();
    auto failure = finishStart();
    if (failure) {
        undoStart();
        removeFile(path);
        // Whatever a tap made of it, the cause is the server.
        if (hardware_.serverTimeouts() != timeoutsBefore)
            failure = AudioRecorderError::tapActivationFailed("The sound server does not respond");
        else if (hardware_.serverLosses() != lossesBefore)
            failure = AudioRecorderError::tapActivationFailed("The sound server is not running");
    }
    return failure;
}

std::optional<CaptureError> AudioCaptureManager::finishStart()
{
    if (auto error = checkTapActivation())
        return error;
    bool prepared = false;
    std::string prepareError;
    recordingQueue_.sync([&] {
        prepared = opusEncoder_->prepare();
        if (!prepared)
            prepareError = opusEncoder_->lastError();
    });
    if (!prepared)
        return AudioRecorderError::fileCreationFailed(prepareError);
    recordingFormat_ = avf::AudioFormat::make(avf::AudioCommonFormat::pcmFormatFloat32, kSampleRate, 1, false);
    if (!recordingFormat_)
        return AudioRecorderError::formatCreationFailed("Failed to create target format");
    writeFailureReported_ = false;
    micLossReported_ = false;
    systemLossReported_ = false;
    serverLossReported_ = false;
    audioLossReported_ = false;
    timeoutsAtStart_ = hardware_.serverTimeouts();
    lossesAtStart_ = hardware_.serverLosses();
    recordingQueue_.sync([this] { duration_ = 0; });
    wasInterrupted_ = false;
    audioPaused_ = false;
    capturing_ = true;
    if (const auto now = currentSampleTime())
        bufferMixer_.beginAt(*now);
    if (auto error = startTaps())
        return error;
    watchDevices();
    return std::nullopt;
}
std::optional<CaptureError> AudioCaptureManager::checkTapActivation()
{
    std::string text;
    auto add = [&](const char* prefix, bool activated, const std::optional<std::string>& message) {
        if (activated)
            return;
        if (!text.empty())
            text += ", ";
        text += prefix + message.value_or("Unknown error");
    };
    add("System tap: ", systemTap_.activated(), systemTap_.errorMessage());
    add("Mic tap: ", micTap_.activated(), micTap_.errorMessage());
    if (text.empty())
        return std::nullopt;
    return AudioRecorderError::tapActivationFailed(text);
}

std::optional<CaptureError> AudioCaptureManager::startTaps()
{
    if (!recordingFormat_)
        return AudioRecorderError::formatCreationFailed("Recording format not available");
    // The blocks and handlers reach this object through `this`: stop() and the destructor
    // destroy every IO block and drain the queue before this object goes.
    auto systemError = systemTap_.run(
        recordingQueue_,
        [this](const avf::AudioTimeStamp&, const avf::AudioBufferList* input, const avf::AudioTimeStamp& time,
            avf::AudioBufferList*, const avf::AudioTimeStamp&) {
            if (capturing_ && !audioPaused_)
                handleSystemBuffer(input, time);
        },
        [this](SystemTap&) {
            if (capturing_ && !tearingDown_)
                errorSubject.send(CaptureError(AudioRecorderError::tapInvalidated("System tap was invalidated")));
        });
    if (systemError)
        return *systemError;
    auto micError = micTap_.run(
        recordingQueue_,
        [this](const avf::AudioTimeStamp&, const avf::AudioBufferList* input, const avf::AudioTimeStamp& time,
            avf::AudioBufferList*, const avf::AudioTimeStamp&) {
            if (capturing_ && !audioPaused_)
                handleMicBuffer(input, time);
        },
        [this](MicTap&) {
            if (capturing_ && !tearingDown_)
                errorSubject.send(CaptureError(AudioRecorderError::tapInvalidated("Mic tap was invalidated")));
        });
    if (micError)
        return *micError;
    return std::nullopt;
}

std::optional<double> AudioCaptureManager::currentSampleTime()
{
    // Both taps' devices share the time line: either may tell it.
    const std::pair<hal::AudioObjectID, std::optional<hal::AudioStreamBasicDescription>> devices[] = {
        {systemTap_.aggregateDeviceID(), systemTap_.streamDescription()},
        {micTap_.inputDeviceID(), micTap_.streamDescription()},
    };
    for (const auto& [device, description] : devices) {
        avf::AudioTimeStamp now;
        if (device != 0 && description && hardware_.deviceGetCurrentTime(device, now) == hal::kAudioHardwareNoError
            && (now.mFlags & avf::kAudioTimeStampSampleTimeValid))
            return avf::rescaleSampleTime(now.mSampleTime, description->mSampleRate, kSampleRate);
    }
    return std::nullopt;
}

void AudioCaptureManager::endStretch(double time)
{
    // Written here, before a pause takes effect.
    recordingQueue_.sync([this, time] {
        bufferMixer_.endAt(time);
        writeWaitingFrames();
    });
}

void AudioCaptureManager::watchDevices()
{
    // A device that vanishes (unplugged, the sound server gone) ends its IO silently; say so.
    watchedSystem_ = systemTap_.aggregateDeviceID();
    if (hardware_.addPropertyListener(watchedSystem_, address::deviceIsAlive, recordingQueue_,
            [this] { reportDeviceLoss(systemLossReported_, "System audio device is no longer available"); },
            systemListener_)
        != hal::kAudioHardwareNoError)
        watchedSystem_ = 0;
    watchedMic_ = micTap_.inputDeviceID();
    if (hardware_.addPropertyListener(watchedMic_, address::deviceIsAlive, recordingQueue_,
            [this] { reportDeviceLoss(micLossReported_, "Microphone is no longer available"); }, micListener_)
        != hal::kAudioHardwareNoError)
        watchedMic_ = 0;
}

void AudioCaptureManager::reportDeviceLoss(std::atomic<bool>& reported, const char* text)
{
    if (!capturing_)
        return;
    // Both devices go with the server: that is the one thing to tell.
    if (hardware_.serverTimeouts() != timeoutsAtStart_)
        reportOnce(serverLossReported_, AudioRecorderError::tapInvalidated("The sound server does not respond"));
    else if (hardware_.serverLosses() != lossesAtStart_)
        reportOnce(serverLossReported_, AudioRecorderError::tapInvalidated("The sound server stopped running"));
    else
        reportOnce(reported, AudioRecorderError::tapInvalidated(text));
}

void AudioCaptureManager::unwatchDevices()
{
    if (watchedSystem_ != 0)
        hardware_.removePropertyListener(watchedSystem_, systemListener_);
    if (watchedMic_ != 0)
        hardware_.removePropertyListener(watchedMic_, micListener_);
    watchedSystem_ = watchedMic_ = 0;
}

void AudioCaptureManager::invalidateTaps()
{
    tearingDown_ = true;
    systemTap_.invalidate();
    micTap_.invalidate();
    tearingDown_ = false;
}

void AudioCaptureManager::undoStart()
{
    capturing_ = false;
    invalidateTaps();
    bufferMixer_.reset();
    recordingQueue_.sync([this] {
        mixedFrames_.clear();
        // The format, like the encoder, is read by an IO cycle that may still be running.
        recordingFormat_.reset();
        opusEncoder_.reset();
        systemConverter_.reset();
        micConverter_.reset();
        systemFormat_ = micFormat_ = {};
        duration_ = 0;
    });
    audioPaused_ = false;
    setPaused(false);
    wasInterrupted_ = false;
}

void AudioCaptureManager::pauseDevices()
{
    if (!capturing_ || audioPaused_)
        return;
    const auto pausedAt = currentSampleTime();
    // What the devices deliver until they stop is still recorded.
    if (auto error = systemTap_.stop())
        foundation::Debug::shared().print("Error pausing system audio device: " + errorDescription(*error));
    if (auto error = micTap_.stop())
        foundation::Debug::shared().print("Error pausing mic audio device: " + errorDescription(*error));
    if (pausedAt)
        endStretch(*pausedAt);
    audioPaused_ = true;
    bufferMixer_.pause();
}

void AudioCaptureManager::resumeDevices()
{
    if (!capturing_ || !audioPaused_)
        return;
    audioPaused_ = false;
    recordingQueue_.sync([this] { systemFormat_ = micFormat_ = {}; });
    const auto resumedAt = currentSampleTime();
    if (auto error = systemTap_.start()) {
        errorSubject.send(CaptureError(*error));
        return;
    }
    if (auto error = micTap_.start()) {
        errorSubject.send(CaptureError(*error));
        return;
    }
    bufferMixer_.resume(resumedAt);
}

double AudioCaptureManager::end()
{
    // A stop posted during a start runs after it, and so stops what it started.
    if (!capturing_) {
        recordingQueue_.sync([this] { opusEncoder_.reset(); });
        return 0;
    }
    const auto stoppedAt = audioPaused_ ? std::nullopt : currentSampleTime();
    // The taps first: once they are invalidated no IO cycle is queued any more.
    invalidateTaps();
    unwatchDevices();
    // The resamplers' last milliseconds go to the mixer before it mixes for the last time.
    recordingQueue_.sync([this] { drainConverters(); });
    if (stoppedAt)
        endStretch(*stoppedAt);
    // The frames the mixer made before this point are written and counted, so the file holds
    // exactly the duration returned; then the file is completed on the queue that writes it.
    bufferMixer_.reset();
    double result = 0;
    recordingQueue_.sync([this, &result] {
        // Frames the last mixing made are written and counted before the capture ends.
        writeWaitingFrames();
        capturing_ = false;
        result = duration_;
        duration_ = 0;
        recordingFormat_.reset();
        if (opusEncoder_ && !opusEncoder_->finish())
            reportOnce(writeFailureReported_, AudioRecorderError::fileWriteFailed(opusEncoder_->lastError()));
        opusEncoder_.reset();
        systemConverter_.reset();
        micConverter_.reset();
        systemFormat_ = micFormat_ = {};
    });
    audioPaused_ = false;
    setPaused(false);
    wasInterrupted_ = false;
    return result;
}

void AudioCaptureManager::reportOnce(std::atomic<bool>& reported, CaptureError error)
{
    if (!reported.exchange(true))
        errorSubject.send(error);
}

void AudioCaptureManager::handleSystemBuffer(const avf::AudioBufferList* input, const avf::AudioTimeStamp& time)
{
    const auto* description = sourceDescription(true, input);
    if (!description) {
        foundation::Debug::shared().print("System audio buffer processing error: "
            + AudioRecorderError::bufferProcessingFailed("System stream description unavailable").errorDescription());
        return;
    }
    if (auto error = appendBuffer(true, input, *description, time))
        foundation::Debug::shared().print("System audio buffer processing error: " + errorDescription(*error));
}

void AudioCaptureManager::handleMicBuffer(const avf::AudioBufferList* input, const avf::AudioTimeStamp& time)
{
    const auto* description = sourceDescription(false, input);
    if (!description) {
        foundation::Debug::shared().print("Mic audio buffer processing error: "
            + AudioRecorderError::bufferProcessingFailed("Mic stream description unavailable").errorDescription());
        return;
    }
    if (auto error = appendBuffer(false, input, *description, time))
        foundation::Debug::shared().print("Mic audio buffer processing error: " + errorDescription(*error));
}

const avf::AudioStreamBasicDescription* AudioCaptureManager::sourceDescription(
    bool isSystem, const avf::AudioBufferList* input)
{
    // The device's format is read once per stretch, not per IO cycle (a read takes the hardware
    // layer's lock, which the device's own thread wants too), and again when a buffer of another
    // shape shows that the format changed.
    SourceFormat& source = isSystem ? systemFormat_ : micFormat_;
    const std::uint32_t buffers = input != nullptr ? input->mNumberBuffers : 0;
    const std::uint32_t channels = buffers > 0 ? input->mBuffers[0].mNumberChannels : 0;
    if (source.description && source.buffers == buffers && source.channels == channels)
        return &*source.description;
    source = {std::nullopt, buffers, channels};
    if (isSystem) {
        if (const auto device = systemTap_.aggregateDeviceID(); device != 0) {
            if (auto format = readStreamDescription(hardware_, device, address::outputStreamFormat))
                source.description = format.value();
        }
        if (!source.description)
            source.description = systemTap_.streamDescription();
    } else {
        if (const auto device = micTap_.inputDeviceID(); device != 0) {
            if (auto format = readStreamDescription(hardware_, device, address::inputStreamFormat)) {
                source.description = format.value();
                micTap_.setStreamDescription(format.value());
            }
        }
        if (!source.description)
            source.description = micTap_.streamDescription();
    }
    return source.description ? &*source.description : nullptr;
}

std::optional<AudioTapError> AudioCaptureManager::appendBuffer(bool isSystem, const avf::AudioBufferList* input,
    const avf::AudioStreamBasicDescription& description, const avf::AudioTimeStamp& time)
{
    auto format = dspProcessor_.makeFormat(description);
    if (!format)
        return format.error();
    auto buffer = dspProcessor_.makeBuffer(input, format.value(), description);
    if (!buffer)
        return buffer.error();
    // One converter per source for the whole capture, made again only when the device's format
    // changes, so the resampler's state carries across buffers.
    auto& converter = isSystem ? systemConverter_ : micConverter_;
    // A resampler hands its output over in bursts of its own, so a converted buffer does not start
    // where its input does: while the input follows on without a gap, so does the output.
    double& expectedInputTime = isSystem ? systemExpectedInputTime_ : micExpectedInputTime_;
    bool continues = std::abs(time.mSampleTime - expectedInputTime) < 1.0;
    if (time.mFlags & avf::kAudioTimeStampFramesLost)
        reportAudioLoss();
    expectedInputTime = time.mSampleTime + double(buffer.value().frameLength());
    if (!converter || converter->inputFormat() != buffer.value().format()) {
        continues = false;
        // The old format's last samples still come before the new format's first.
        if (converter)
            drainConverter(isSystem, *converter);
        converter = avf::AudioConverter::make(buffer.value().format(), *recordingFormat_);
        if (!converter)
            return AudioTapError::conversionFailed;
    }
    auto converted = dspProcessor_.convert(buffer.value(), *converter);
    if (!converted)
        return converted.error();
    appendConverted(isSystem, *converted.value(),
        continues ? (isSystem ? systemNextSampleTime_ : micNextSampleTime_)
                  : avf::rescaleSampleTime(time.mSampleTime, description.mSampleRate, kSampleRate));
    return std::nullopt;
}

void AudioCaptureManager::appendConverted(bool isSystem, const avf::AudioPCMBuffer& converted, double sampleTime)
{
    avf::AudioTimeStamp time;
    time.mSampleTime = sampleTime;
    time.mFlags = avf::kAudioTimeStampSampleTimeValid;
    (isSystem ? systemNextSampleTime_ : micNextSampleTime_) = sampleTime + converted.frameLength();
    if (isSystem)
        bufferMixer_.appendSystem(converted, time);
    else
        bufferMixer_.appendMic(converted, time);
    // What this append mixed is written right here, without another trip through the queue.
    writeWaitingFrames();
}

void AudioCaptureManager::drainConverters()
{
    // While paused the mixer takes nothing in; the streams just end.
    if (!capturing_ || audioPaused_)
        return;
    if (systemConverter_)
        drainConverter(true, *systemConverter_);
    if (micConverter_)
        drainConverter(false, *micConverter_);
}

void AudioCaptureManager::drainConverter(bool isSystem, avf::AudioConverter& converter)
{
    const avf::AudioPCMBuffer* rest = converter.drain();
    if (rest == nullptr) {
        foundation::Debug::shared().print(std::string(isSystem ? "System" : "Mic") + " audio buffer processing error: "
            + errorDescription(AudioTapError::conversionFailed));
        return;
    }
    if (rest->frameLength() > 0)
        appendConverted(isSystem, *rest, isSystem ? systemNextSampleTime_ : micNextSampleTime_);
}

void AudioCaptureManager::mixerProducedLevel(float level)
{
    // The mixer sends a frame's level just before the frame; both cross together. A level whose
    // frame never came (the mixer was destroyed between the two) still goes out, alone.
    if (unpairedLevel_ && mixedFrames_.push(unpairedLevel_, {}))
        wakeFrameWriter();
    unpairedLevel_ = level;
}

void AudioCaptureManager::mixerProducedFrame(std::span<const std::byte> pcm)
{
    const bool wake = mixedFrames_.push(unpairedLevel_, pcm);
    unpairedLevel_.reset();
    if (wake)
        wakeFrameWriter();
}

void AudioCaptureManager::wakeFrameWriter()
{
    // Mixing on the recording queue is an IO cycle's append, which writes the frames itself.
    if (!recordingQueue_.isCurrent())
        recordingQueue_.async(writeFramesTask_);
}

void AudioCaptureManager::reportAudioLoss()
{
    // Once per capture: a stalled disk loses audio every moment until it recovers.
    if (!audioLossReported_.exchange(true))
        errorSubject.send(audioLossError_);
}

void AudioCaptureManager::writeWaitingFrames()
{
    if (mixedFrames_.dropped() != droppedFramesSeen_) {
        droppedFramesSeen_ = mixedFrames_.dropped();
        reportAudioLoss();
    }
    while (mixedFrames_.pop(takenFrame_)) {
        if (takenFrame_.level && capturing_)
            audioLevelSubject.send(*takenFrame_.level);
        if (!takenFrame_.pcm.empty())
            writeMixedFrame(takenFrame_.pcm);
    }
}

void AudioCaptureManager::writeMixedFrame(std::span<const std::byte> frame)
{
    if (!capturing_ || audioPaused_)
        return;
    if (opusEncoder_ && !opusEncoder_->write(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()))
        reportOnce(writeFailureReported_, AudioRecorderError::fileWriteFailed(opusEncoder_->lastError()));
    duration_ += 0.02;
}

} // namespace murmurix::audio
