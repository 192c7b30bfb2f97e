#include "audio/AudioBufferMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace murmurix::audio {

using namespace murmurix::avf;

namespace {

// Two seconds per source: room for one source to run ahead while the other's buffers are late.
std::int64_t ringCapacity(double sampleRate) { return std::int64_t(2 * sampleRate); }

double checkedRate(std::int64_t frameSize, double sampleRate)
{
    if (frameSize < 1 || !AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, sampleRate, 1, false)
        || ringCapacity(sampleRate) < 1) {
        std::fprintf(stderr, "Cannot create audio format\n");
        std::abort();
    }
    return sampleRate;
}

// NaN and infinities become silence (written so that the loop vectorises: |NaN| <= max is false).
void copySamples(const float* from, std::size_t stride, float* to, std::size_t count)
{
    constexpr float largest = std::numeric_limits<float>::max();
    if (stride == 1) {
        for (std::size_t i = 0; i < count; ++i)
            to[i] = std::fabs(from[i]) <= largest ? from[i] : 0.0f;
    } else {
        for (std::size_t i = 0; i < count; ++i)
            to[i] = std::fabs(from[i * stride]) <= largest ? from[i * stride] : 0.0f;
    }
}

// Negative samples scale by 1/32,768 and the others by 1/32,767, so both ends reach full scale.
void copySamples(const std::int16_t* from, std::size_t stride, float* to, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t s = from[i * stride];
        to[i] = s < 0 ? float(s) / 32768.0f : float(s) / 32767.0f;
    }
}

} // namespace

AudioBufferMixer::AudioBufferMixer(std::int64_t frameSize, double sampleRate, AudioBufferMixerSink& sink)
    : frameSize_(frameSize)
    , sampleRate_(checkedRate(frameSize, sampleRate))
    , stallGapSamples_(std::int64_t(0.2 * sampleRate))
    , sink_(sink)
    , inboxCapacity_(std::size_t(8 * kMaxBufferFrames))
    , systemBuffer_(ringCapacity(sampleRate))
    , micBuffer_(ringCapacity(sampleRate))
    , incoming_(std::size_t(kMaxBufferFrames))
    , systemFrame_(std::size_t(frameSize))
    , micFrame_(std::size_t(frameSize))
    , mixedFrame_(std::size_t(frameSize))
    , packScratch_(std::size_t(frameSize))
    , packedFrame_(std::size_t(frameSize) * 2)
{
    inboxSamples_ = std::make_unique<float[]>(inboxCapacity_);
    thread_ = std::thread([this] { run(); });
}

AudioBufferMixer::~AudioBufferMixer()
{
    destroy();
    {
        std::lock_guard lock(inboxMutex_);
        stopping_ = true;
    }
    workAvailable_.notify_one();
    thread_.join();
}

void AudioBufferMixer::appendSystem(const AudioPCMBuffer& buffer, const AudioTimeStamp& time)
{
    append(Kind::appendSystem, buffer, time);
}

void AudioBufferMixer::appendMic(const AudioPCMBuffer& buffer, const AudioTimeStamp& time)
{
    append(Kind::appendMic, buffer, time);
}

void AudioBufferMixer::append(Kind kind, const AudioPCMBuffer& buffer, const AudioTimeStamp& time)
{
    const std::uint32_t frames = buffer.frameLength();
    if (frames == 0)
        return;
    const float* floats = buffer.floatChannelData(0);
    const std::int16_t* ints = buffer.int16ChannelData(0);
    const std::size_t stride = buffer.stride();
    const bool readable = (floats != nullptr || ints != nullptr) && frames <= kMaxBufferFrames
        && buffer.format().sampleRate() == sampleRate_;
    bool wake = false;
    {
        std::lock_guard lock(inboxMutex_);
        if (destroyCalled_)
            return;
        if (!readable) {
            ++stats_.rejectedBuffers;
            return;
        }
        if (commandCount_ >= kCommandCapacity - kReservedForControl || inboxCapacity_ - inboxStored_ < frames) {
            ++stats_.overflowBuffers;
            return;
        }
        // Copy channel 0 into the inbox behind what is already there, in at most two runs.
        const std::size_t at = (inboxRead_ + inboxStored_) % inboxCapacity_;
        const std::size_t first = std::min<std::size_t>(frames, inboxCapacity_ - at);
        float* inbox = inboxSamples_.get();
        if (floats != nullptr) {
            copySamples(floats, stride, inbox + at, first);
            copySamples(floats + first * stride, stride, inbox, frames - first);
        } else {
            copySamples(ints, stride, inbox + at, first);
            copySamples(ints + first * stride, stride, inbox, frames - first);
        }
        inboxStored_ += frames;
        Command& command = commands_[(commandHead_ + commandCount_) % kCommandCapacity];
        command = Command {kind, time.mSampleTime, frames, ++submitted_};
        ++commandCount_;
        wake = processorWaiting_;
    }
    if (wake)
        workAvailable_.notify_one();
}

std::uint64_t AudioBufferMixer::submitControl(Kind kind, bool waitForIt)
{
    std::uint64_t sequence = 0;
    {
        std::unique_lock lock(inboxMutex_);
        if (destroyCalled_)
            return 0;
        if (kind == Kind::destroy)
            destroyCalled_ = true;
        progress_.wait(lock, [this] { return commandCount_ < kCommandCapacity; });
        sequence = ++submitted_;
        commands_[(commandHead_ + commandCount_) % kCommandCapacity] = Command {kind, 0, 0, sequence};
        ++commandCount_;
    }
    workAvailable_.notify_one();
    if (waitForIt)
        waitFor(sequence);
    return sequence;
}

void AudioBufferMixer::waitFor(std::uint64_t sequence)
{
    std::unique_lock lock(inboxMutex_);
    progress_.wait(lock, [&] { return completed_ >= sequence; });
}

void AudioBufferMixer::pause() { submitControl(Kind::pause, false); }

void AudioBufferMixer::resume() { submitControl(Kind::resume, false); }

void AudioBufferMixer::reset()
{
    if (onProcessingThread()) {
        if (!isDestroyed_)
            resetState();
        return;
    }
    submitControl(Kind::reset, true);
}

void AudioBufferMixer::destroy()
{
    if (onProcessingThread()) {
        // From inside a sink call: stop at once; the queued commands then see the flag.
        std::lock_guard lock(inboxMutex_);
        destroyCalled_ = true;
        isDestroyed_ = true;
        return;
    }
    submitControl(Kind::destroy, true);
}

void AudioBufferMixer::waitUntilProcessed()
{
    if (onProcessingThread())
        return;
    std::uint64_t sequence;
    {
        std::lock_guard lock(inboxMutex_);
        sequence = submitted_;
    }
    waitFor(sequence);
}

AudioBufferMixerStats AudioBufferMixer::stats() const
{
    std::lock_guard lock(inboxMutex_);
    AudioBufferMixerStats total = stats_;
    total.frames = processed_.frames;
    total.overflowSamples = processed_.overflowSamples;
    total.stallGaps = processed_.stallGaps;
    total.silenceSamples = processed_.silenceSamples;
    return total;
}

void AudioBufferMixer::run()
{
    for (;;) {
        // Take every queued command at once; their samples stay where they are in the inbox,
        // which producers never write into until the space is handed back below.
        std::size_t count = 0;
        std::size_t readAt = 0;
        {
            std::unique_lock lock(inboxMutex_);
            processorWaiting_ = true;
            workAvailable_.wait(lock, [this] { return stopping_ || commandCount_ > 0; });
            processorWaiting_ = false;
            if (commandCount_ == 0)
                return;
            count = commandCount_;
            for (std::size_t i = 0; i < count; ++i)
                batch_[i] = commands_[(commandHead_ + i) % kCommandCapacity];
            commandHead_ = (commandHead_ + count) % kCommandCapacity;
            commandCount_ = 0;
            readAt = inboxRead_;
        }
        progress_.notify_all(); // command slots are free again

        std::size_t consumed = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Command& command = batch_[i];
            const std::size_t samples = command.sampleCount;
            const std::size_t at = (readAt + consumed) % inboxCapacity_;
            consumed += samples;
            if (isDestroyed_)
                continue;
            switch (command.kind) {
            case Kind::appendSystem:
            case Kind::appendMic: {
                const float* inbox = inboxSamples_.get();
                std::span<const float> taken(inbox + at, samples);
                if (at + samples > inboxCapacity_) {
                    const std::size_t first = inboxCapacity_ - at;
                    std::copy_n(inbox + at, first, incoming_.data());
                    std::copy_n(inbox, samples - first, incoming_.data() + first);
                    taken = std::span<const float>(incoming_.data(), samples);
                }
                handleSamples(command.kind == Kind::appendSystem, taken, command.time);
                break;
            }
            case Kind::pause:
                isPaused_ = true;
                break;
            case Kind::resume:
                isPaused_ = false;
                // What was buffered before the pause is mixed first.
                processAvailableFrames();
                break;
            case Kind::reset:
                resetState();
                break;
            case Kind::destroy:
                isDestroyed_ = true;
                systemBuffer_.clear();
                micBuffer_.clear();
                break;
            }
        }
        {
            std::lock_guard lock(inboxMutex_);
            inboxRead_ = (inboxRead_ + consumed) % inboxCapacity_;
            inboxStored_ -= consumed;
            processed_ = working_;
            completed_ = batch_[count - 1].sequence;
        }
        progress_.notify_all();
    }
}

void AudioBufferMixer::handleSamples(bool isSystem, std::span<const float> samples, double time)
{
    if (samples.empty() || isPaused_)
        return;
    bool& started = isSystem ? hasSystemStarted_ : hasMicStarted_;
    const bool otherStarted = isSystem ? hasMicStarted_ : hasSystemStarted_;
    if (!started) {
        started = true;
        if (otherStarted)
            alignStart(isSystem, time);
        else
            referenceTime_ = time;
    }
    (isSystem ? systemStalled_ : micStalled_) = false;
    CircularBuffer& ring = isSystem ? systemBuffer_ : micBuffer_;
    const std::int64_t written = ring.write(samples);
    working_.overflowSamples += std::uint64_t(std::int64_t(samples.size()) - written);
    processAvailableFrames();
}

void AudioBufferMixer::alignStart(bool isSystem, double time)
{
    // Both times lie on the one capture time line, so their difference is how much later this
    // source began; beyond four frames the start is left as it is.
    const double difference = time - referenceTime_;
    const std::int64_t pad = std::int64_t(std::abs(difference));
    if (pad < 1 || pad > 4 * frameSize_ || difference <= 0)
        return;
    (isSystem ? systemBuffer_ : micBuffer_).writeSilence(pad);
}

void AudioBufferMixer::processAvailableFrames()
{
    if (isPaused_ || isDestroyed_)
        return;
    for (int pass = 0; pass < kMaxFramesPerPass; ++pass) {
        if (isDestroyed_)
            return;
        const std::int64_t system = systemBuffer_.storedCount();
        const std::int64_t mic = micBuffer_.storedCount();
        if (system < frameSize_ || mic < frameSize_) {
            // One source has stopped delivering. Once the other is a whole stall gap ahead, the
            // silent one's missing samples are mixed as silence, so output goes on and the live
            // source's ring never fills up and drops its samples.
            const bool systemStalls = mic >= frameSize_ && mic - system >= stallGapSamples_;
            const bool micStalls = system >= frameSize_ && system - mic >= stallGapSamples_;
            if (!systemStalls && !micStalls)
                return;
            CircularBuffer& silent = systemStalls ? systemBuffer_ : micBuffer_;
            bool& stalled = systemStalls ? systemStalled_ : micStalled_;
            if (!stalled) {
                stalled = true;
                ++working_.stallGaps;
            }
            working_.silenceSamples += std::uint64_t(silent.writeSilence(frameSize_ - silent.storedCount()));
        }
        mixFrame();
    }
}

void AudioBufferMixer::mixFrame()
{
    if (systemBuffer_.read(std::span<float>(systemFrame_)) < frameSize_
        || micBuffer_.read(std::span<float>(micFrame_)) < frameSize_)
        return;
    dspProcessor_.mix(systemFrame_, micFrame_, mixedFrame_);
    sink_.mixerProducedLevel(*std::max_element(mixedFrame_.begin(), mixedFrame_.end()));
    if (isDestroyed_)
        return;
    dspProcessor_.toInt16Data(mixedFrame_, packScratch_, packedFrame_);
    sink_.mixerProducedFrame(packedFrame_);
    ++working_.frames;
}

void AudioBufferMixer::resetState()
{
    systemBuffer_.clear();
    micBuffer_.clear();
    hasSystemStarted_ = false;
    hasMicStarted_ = false;
    referenceTime_ = 0;
    isPaused_ = false;
    systemStalled_ = false;
    micStalled_ = false;
}

} // namespace murmurix::audio
