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
    // Converted buffers carry times that wander by a sample or so against their lengths: closer
    // than half a millisecond counts as in place.
    , placementTolerance_(std::max(1.0, 0.0005 * sampleRate))
    , sink_(sink)
    , inboxCapacity_(std::size_t(8 * kMaxBufferFrames))
    , systemBuffer_(ringCapacity(sampleRate))
    , micBuffer_(ringCapacity(sampleRate))
    , incoming_(std::size_t(kMaxBufferFrames))
    , packedFrame_(std::size_t(frameSize) * 2)
{
    inboxSamples_ = std::make_unique<float[]>(inboxCapacity_);
}

AudioBufferMixer::~AudioBufferMixer() { destroy(); }

void AudioBufferMixer::appendSystem(const AudioPCMBuffer& buffer, const AudioTimeStamp& time)
{
    append(true, buffer, time);
}

void AudioBufferMixer::appendMic(const AudioPCMBuffer& buffer, const AudioTimeStamp& time)
{
    append(false, buffer, time);
}

void AudioBufferMixer::append(bool isSystem, const AudioPCMBuffer& buffer, const AudioTimeStamp& time)
{
    const std::uint32_t frames = buffer.frameLength();
    if (frames == 0)
        return;
    const float* floats = buffer.floatChannelData(0);
    const std::int16_t* ints = buffer.int16ChannelData(0);
    const std::size_t stride = buffer.stride();
    const bool readable = (floats != nullptr || ints != nullptr) && frames <= kMaxBufferFrames
        && buffer.format().sampleRate() == sampleRate_;
    {
        std::lock_guard lock(inboxMutex_);
        if (destroyCalled_)
            return;
        if (!readable) {
            ++stats_.rejectedBuffers;
            return;
        }
        if (commandCount_ == kCommandCapacity || inboxCapacity_ - inboxStored_ < frames) {
            ++stats_.overflowBuffers;
            return;
        }
        // An empty inbox fills from its start again, so the appends keep to the same cached memory.
        if (inboxStored_ == 0)
            inboxRead_ = 0;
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
        commands_[(commandHead_ + commandCount_) % kCommandCapacity] = Command {isSystem, time.mSampleTime, frames};
        ++commandCount_;
    }
    mixIfFree();
}

void AudioBufferMixer::mixIfFree()
{
    // A call from inside the sink leaves its samples to the pass in progress, which drains the
    // inbox to the end.
    if (isMixingThread())
        return;
    while (mixingLock_.try_lock()) {
        mixingThread_ = std::this_thread::get_id();
        drainInbox();
        mixingThread_ = std::thread::id();
        mixingLock_.unlock();
        // Samples queued by a thread that found the lock taken after the last look are ours.
        std::lock_guard lock(inboxMutex_);
        if (commandCount_ == 0)
            return;
    }
}

template <typename Then>
void AudioBufferMixer::withMixingLock(Then then)
{
    if (isMixingThread()) {
        then();
        return;
    }
    {
        std::lock_guard mixing(mixingLock_);
        mixingThread_ = std::this_thread::get_id();
        drainInbox();
        then();
        mixingThread_ = std::thread::id();
    }
    mixIfFree();
}

void AudioBufferMixer::beginAt(double time)
{
    withMixingLock([this, time] {
        if (!isDestroyed_)
            continueAt(time);
    });
}

void AudioBufferMixer::endAt(double time)
{
    withMixingLock([this, time] {
        // Without a time line (nothing begun, or a resume that waits for a buffer) there is no place
        // for `time`.
        if (isDestroyed_ || isPaused_ || !timeLineSet_ || realignAfterResume_)
            return;
        const double end = time - timeOffset_;
        for (CircularBuffer* ring : {&systemBuffer_, &micBuffer_}) {
            const auto missing = std::llround(end - (ringStartTime_ + double(ring->storedCount())));
            if (missing > 0)
                writeGap(*ring, missing, 0);
        }
        while (!isPaused_ && !isDestroyed_ && systemBuffer_.storedCount() >= frameSize_
            && micBuffer_.storedCount() >= frameSize_)
            processAvailableFrames();
    });
}

void AudioBufferMixer::pause()
{
    withMixingLock([this] {
        if (!isDestroyed_)
            isPaused_ = true;
    });
}

void AudioBufferMixer::resume(std::optional<double> time)
{
    withMixingLock([this, time] {
        if (isDestroyed_)
            return;
        if (isPaused_ && time)
            continueAt(*time);
        else if (isPaused_)
            realignAfterResume_ = hasSystemStarted_ || hasMicStarted_;
        isPaused_ = false;
        // What was buffered before the pause is mixed first.
        processAvailableFrames();
    });
}

void AudioBufferMixer::reset()
{
    withMixingLock([this] {
        if (!isDestroyed_)
            resetState();
    });
}

void AudioBufferMixer::waitUntilProcessed()
{
    withMixingLock([] { });
}

void AudioBufferMixer::destroy()
{
    {
        std::lock_guard lock(inboxMutex_);
        if (destroyCalled_)
            return;
        destroyCalled_ = true;
        // What was appended but not yet mixed is dropped.
        commandCount_ = 0;
        inboxStored_ = 0;
    }
    auto tearDown = [this] {
        isDestroyed_ = true;
        systemBuffer_.clear();
        micBuffer_.clear();
    };
    if (isMixingThread()) {
        tearDown();
        return;
    }
    std::lock_guard mixing(mixingLock_);
    tearDown();
}

AudioBufferMixerStats AudioBufferMixer::stats() const
{
    std::lock_guard lock(inboxMutex_);
    AudioBufferMixerStats total = stats_;
    total.frames = processed_.frames;
    total.overflowSamples = processed_.overflowSamples;
    total.stallGaps = processed_.stallGaps;
    total.silenceSamples = processed_.silenceSamples;
    total.lateSamples = processed_.lateSamples;
    total.gapSamples = processed_.gapSamples;
    return total;
}

void AudioBufferMixer::drainInbox()
{
    for (;;) {
        // Take every queued append at once; their samples stay where they are in the inbox, which
        // appends never write into until the space is handed back below.
        std::size_t count = 0;
        std::size_t readAt = 0;
        {
            std::lock_guard lock(inboxMutex_);
            processed_ = working_; // what a resume or the last batch counted
            count = commandCount_;
            if (count == 0)
                return;
            for (std::size_t i = 0; i < count; ++i)
                batch_[i] = commands_[(commandHead_ + i) % kCommandCapacity];
            commandHead_ = (commandHead_ + count) % kCommandCapacity;
            commandCount_ = 0;
            readAt = inboxRead_;
        }
        std::size_t consumed = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Command& command = batch_[i];
            const std::size_t samples = command.sampleCount;
            const std::size_t at = (readAt + consumed) % inboxCapacity_;
            consumed += samples;
            if (isDestroyed_)
                continue;
            const float* inbox = inboxSamples_.get();
            std::span<const float> taken(inbox + at, samples);
            if (at + samples > inboxCapacity_) {
                const std::size_t first = inboxCapacity_ - at;
                std::copy_n(inbox + at, first, incoming_.data());
                std::copy_n(inbox, samples - first, incoming_.data() + first);
                taken = std::span<const float>(incoming_.data(), samples);
            }
            handleSamples(command.isSystem, taken, command.time);
        }
        std::lock_guard lock(inboxMutex_);
        processed_ = working_;
        if (destroyCalled_)
            return; // destroy() emptied the inbox already
        inboxRead_ = (inboxRead_ + consumed) % inboxCapacity_;
        inboxStored_ -= consumed;
    }
}

void AudioBufferMixer::handleSamples(bool isSystem, std::span<const float> samples, double time)
{
    if (samples.empty() || isPaused_)
        return;
    CircularBuffer& ring = isSystem ? systemBuffer_ : micBuffer_;
    if (!timeLineSet_ || realignAfterResume_)
        continueAt(time);
    (isSystem ? hasSystemStarted_ : hasMicStarted_) = true;
    (isSystem ? systemStalled_ : micStalled_) = false;
    samples = placeOnTimeLine(ring, samples, time - timeOffset_);
    const std::int64_t written = ring.write(samples);
    working_.overflowSamples += std::uint64_t(std::int64_t(samples.size()) - written);
    processAvailableFrames();
}

std::span<const float> AudioBufferMixer::placeOnTimeLine(CircularBuffer& ring, std::span<const float> samples,
    double time)
{
    const double offset = time - (ringStartTime_ + double(ring.storedCount()));
    if (offset >= placementTolerance_) {
        writeGap(ring, std::llround(offset), std::int64_t(samples.size()));
        return samples;
    }
    if (offset <= -placementTolerance_) {
        const auto late = std::min<std::size_t>(samples.size(), std::size_t(std::llround(-offset)));
        working_.lateSamples += late;
        return samples.subspan(late);
    }
    return samples;
}

void AudioBufferMixer::continueAt(double time)
{
    // Nothing of what either source kept from before a pause is cut or overlapped.
    const auto kept = std::max(systemBuffer_.storedCount(), micBuffer_.storedCount());
    timeOffset_ = time - (ringStartTime_ + double(kept));
    timeLineSet_ = true;
    realignAfterResume_ = false;
}

void AudioBufferMixer::writeGap(CircularBuffer& ring, std::int64_t count, std::int64_t room)
{
    // A source that starts seconds late leaves more silence than its ring holds: the other source
    // (or its own stall) lets the silence be mixed as it is written.
    for (;;) {
        const std::int64_t written = ring.writeSilence(std::min(count, ring.capacity() - ring.storedCount()));
        working_.gapSamples += std::uint64_t(written);
        count -= written;
        if (count == 0 && ring.capacity() - ring.storedCount() >= room)
            return;
        const std::int64_t before = ring.storedCount();
        processAvailableFrames();
        if (ring.storedCount() == before)
            return;
    }
}

void AudioBufferMixer::processAvailableFrames()
{
    // A resume or append from inside the sink leaves the frames to the pass in progress.
    if (inPass_)
        return;
    inPass_ = true;
    for (int pass = 0; pass < kMaxFramesPerPass; ++pass) {
        // The sink may have paused or destroyed the mixer.
        if (isPaused_ || isDestroyed_)
            break;
        const std::int64_t system = systemBuffer_.storedCount();
        const std::int64_t mic = micBuffer_.storedCount();
        if (system < frameSize_ || mic < frameSize_) {
            // One source has stopped delivering. Once the other is a whole stall gap ahead, the
            // silent one's missing samples are mixed as silence, so output goes on and the live
            // source's ring never fills up and drops its samples.
            const bool systemStalls = mic >= frameSize_ && mic - system >= stallGapSamples_;
            const bool micStalls = system >= frameSize_ && system - mic >= stallGapSamples_;
            if (!systemStalls && !micStalls)
                break;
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
    inPass_ = false;
}

void AudioBufferMixer::mixFrame()
{
    // Mixed where the rings hold the samples: in runs along which neither ring wraps.
    const auto system = systemBuffer_.peek(frameSize_);
    const auto mic = micBuffer_.peek(frameSize_);
    if (std::int64_t(system[0].size() + system[1].size()) < frameSize_
        || std::int64_t(mic[0].size() + mic[1].size()) < frameSize_)
        return;
    auto from = [](const std::array<std::span<const float>, 2>& runs, std::size_t at) {
        return at < runs[0].size() ? runs[0].subspan(at) : runs[1].subspan(at - runs[0].size());
    };
    float level = -std::numeric_limits<float>::infinity();
    for (std::size_t done = 0; done < std::size_t(frameSize_);) {
        const auto a = from(system, done);
        const auto b = from(mic, done);
        const std::size_t run = std::min(a.size(), b.size());
        level = std::max(level,
            dspProcessor_.mixAndPack(a.first(run), b.first(run), std::span(packedFrame_).subspan(2 * done, 2 * run)));
        done += run;
    }
    systemBuffer_.discard(frameSize_);
    micBuffer_.discard(frameSize_);
    ringStartTime_ += double(frameSize_);
    sink_.mixerProducedLevel(level);
    if (isDestroyed_)
        return;
    sink_.mixerProducedFrame(packedFrame_);
    ++working_.frames;
}

void AudioBufferMixer::resetState()
{
    systemBuffer_.clear();
    micBuffer_.clear();
    hasSystemStarted_ = false;
    hasMicStarted_ = false;
    timeLineSet_ = false;
    ringStartTime_ = 0;
    timeOffset_ = 0;
    realignAfterResume_ = false;
    isPaused_ = false;
    systemStalled_ = false;
    micStalled_ = false;
}

} // namespace murmurix::audio
