#include "platform/hal/PulseCaptureStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace murmurix::hal {

namespace {

// A recording needs no low latency, and every fragment wakes the loop's thread and the IO queue:
// 50 ms fragments cost a fraction of 10-20 ms ones. Longer ones would bring two sources' buffers
// close to the mixer's 200 ms stall gap, and leave more of the end unheard at a stop.
constexpr pa_usec_t kFragmentUsec = 50'000;

} // namespace

PulseCaptureStream::PulseCaptureStream(AudioObjectID device, runtime::SerialQueue& queue, AudioDeviceIOBlock block,
    PulseConnection& connection, const runtime::Clock& clock, runtime::Clock::SteadyTime epoch,
    std::function<void()> onEnded)
    : device_(device),
      queue_(queue),
      block_(std::move(block)),
      connection_(connection),
      clock_(clock),
      epoch_(epoch),
      onEnded_(std::move(onEnded))
{
}

PulseCaptureStream::~PulseCaptureStream() = default;

std::shared_ptr<PulseCaptureStream> PulseCaptureStream::make(AudioObjectID device, runtime::SerialQueue& queue,
    AudioDeviceIOBlock block, PulseConnection& connection, const runtime::Clock& clock,
    runtime::Clock::SteadyTime epoch, std::function<void()> onEnded)
{
    std::shared_ptr<PulseCaptureStream> stream(
        new PulseCaptureStream(device, queue, std::move(block), connection, clock, epoch, std::move(onEnded)));
    stream->self_ = stream;
    return stream;
}

bool PulseCaptureStream::connect(pa_context* context, const std::string& source, const AudioStreamBasicDescription& format)
{
    sampleSpec_ = {PA_SAMPLE_FLOAT32NE, std::uint32_t(format.mSampleRate), std::uint8_t(format.mChannelsPerFrame)};
    sampleRate_ = format.mSampleRate;
    channels_ = format.mChannelsPerFrame;
    source_ = source;
    corked_ = false;
    prepareChunks(pa_usec_to_bytes(kFragmentUsec, &sampleSpec_) / (sizeof(float) * channels_));
    return openStream(context);
}

bool PulseCaptureStream::openStream(pa_context* context)
{
    timed_ = false;
    frames_ = 0;
    stream_ = pa_stream_new(context, "Murmurix capture", &sampleSpec_, nullptr);
    if (!stream_)
        return false;
    pa_stream_set_state_callback(stream_, &PulseCaptureStream::onState, this);
    pa_stream_set_read_callback(stream_, &PulseCaptureStream::onRead, this);
    // The server's default fragment is 2 s; kFragmentUsec keeps the capture close to real time.
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentUsec, &sampleSpec_));
    // A vanished device must be reported, not silently replaced by another one.
    const auto flags = pa_stream_flags_t(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | (corked_ ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
    if (pa_stream_connect_record(stream_, source_.c_str(), &attributes, flags) < 0) {
        closeStream();
        return false;
    }
    return true;
}

bool PulseCaptureStream::ready() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

bool PulseCaptureStream::failed() const { return !stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)); }

void PulseCaptureStream::markStarted()
{
    started_ = true;
    running_ = true;
}

bool PulseCaptureStream::moveTo(pa_context* context, const std::string& source)
{
    closeStream();
    source_ = source;
    return openStream(context);
}

void PulseCaptureStream::cork()
{
    running_ = false;
    dropChunks();
    if (!stream_)
        return;
    corked_ = true;
    // A stream still connecting sends until the uncork; what it sends is dropped.
    if (ready()) {
        if (pa_operation* operation = pa_stream_cork(stream_, 1, nullptr, nullptr))
            pa_operation_unref(operation);
    }
}

bool PulseCaptureStream::uncork()
{
    // A stream made while corked (a move) may still be connecting.
    if (!connection_.waitUntil([this] { return ready() || failed(); }) || !ready())
        return false;
    // The server's buffer still holds audio from before the cork: it goes, in order before the uncork.
    if (pa_operation* flush = pa_stream_flush(stream_, nullptr, nullptr))
        pa_operation_unref(flush);
    corked_ = false;
    const bool uncorked = connection_.wait(pa_stream_cork(stream_, 0, &PulseCaptureStream::onUncorked, this)) && running_;
    if (!uncorked)
        corked_ = true;
    return uncorked;
}

void PulseCaptureStream::onUncorked(pa_stream*, int success, void* self)
{
    auto* capture = static_cast<PulseCaptureStream*>(self);
    // Every fragment from here on was captured after the uncork: the first is placed on the clock
    // afresh, as the first of a new stream is. A cork made while this answer was on its way wins.
    if (success && !capture->corked_) {
        capture->timed_ = false;
        capture->frames_ = 0;
        capture->running_ = true;
    }
    capture->connection_.signal();
}

void PulseCaptureStream::disconnect()
{
    running_ = false;
    started_ = false;
    corked_ = false;
    dropChunks();
    closeStream();
}

void PulseCaptureStream::closeStream()
{
    if (!stream_)
        return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseCaptureStream::prepareChunks(std::size_t framesPerChunk)
{
    // About kBufferedSeconds of audio wait at most; the storage is made here, never while reading.
    const auto count = std::size_t(std::ceil(kBufferedSeconds * sampleRate_ / double(framesPerChunk)));
    std::lock_guard lock(chunkMutex_);
    chunkHead_ = chunkCount_ = 0;
    if (chunks_.size() == count && chunkFrames_ == framesPerChunk && chunkChannels_ == channels_)
        return;
    chunkFrames_ = framesPerChunk;
    chunkChannels_ = channels_;
    chunks_ = std::vector<Chunk>(count);
    chunkSamples_ = std::make_unique_for_overwrite<float[]>(count * chunkFrames_ * chunkChannels_);
}

void PulseCaptureStream::push(const float* data, std::size_t frameCount, const AudioTimeStamp& time)
{
    bool wake = false;
    {
        std::lock_guard lock(chunkMutex_);
        // An empty ring starts again at its first chunk: while the IO queue keeps up, the same few
        // chunks take turns and stay in memory, instead of the reading walking through all 30 s of
        // storage, touching pages for the first time.
        if (chunkCount_ == 0)
            chunkHead_ = 0;
        // A fragment longer than a chunk takes several.
        for (std::size_t done = 0; done < frameCount;) {
            const std::size_t frames = std::min(frameCount - done, chunkFrames_);
            if (chunkCount_ == chunks_.size()) {
                // The IO queue is that far behind: the oldest audio goes, the newest is kept, and the
                // gap shows in the times.
                chunkHead_ = (chunkHead_ + 1) % chunks_.size();
                --chunkCount_;
                if (chunkCount_ > 0)
                    chunks_[chunkHead_].time.mFlags |= kAudioTimeStampFramesLost;
                else
                    lostBeforeNext_ = true;
            }
            const std::size_t slot = (chunkHead_ + chunkCount_) % chunks_.size();
            Chunk& chunk = chunks_[slot];
            std::memcpy(chunkSamples_.get() + slot * chunkFrames_ * chunkChannels_, data + done * chunkChannels_,
                frames * chunkChannels_ * sizeof(float));
            chunk.frames = std::uint32_t(frames);
            chunk.time = time;
            if (std::exchange(lostBeforeNext_, false))
                chunk.time.mFlags |= kAudioTimeStampFramesLost;
            chunk.time.mSampleTime += double(done);
            chunk.time.mHostTime += std::uint64_t(double(done) / sampleRate_ * 1e9);
            ++chunkCount_;
            done += frames;
        }
        if (!deliveryQueued_) {
            deliveryQueued_ = true;
            keepAlive_ = self_.lock();
            wake = true;
        }
    }
    if (wake)
        queue_.async(deliverTask_);
}

void PulseCaptureStream::dropChunks()
{
    std::lock_guard lock(chunkMutex_);
    chunkCount_ = 0;
}

void PulseCaptureStream::deliver()
{
    std::shared_ptr<PulseCaptureStream> hold; // released last: it may be the final reference to this object
    for (;;) {
        AudioTimeStamp time;
        std::uint32_t frameCount = 0;
        std::uint32_t channels = 0;
        {
            std::lock_guard lock(chunkMutex_);
            if (chunkCount_ == 0) {
                deliveryQueued_ = false;
                hold = std::move(keepAlive_);
                break;
            }
            const Chunk& chunk = chunks_[chunkHead_];
            time = chunk.time;
            frameCount = chunk.frames;
            channels = chunkChannels_;
            // The first cycle gives cycle_ a chunk's worth of storage, once per stream.
            if (cycle_.capacity() < chunkFrames_ * chunkChannels_)
                cycle_.reserve(chunkFrames_ * chunkChannels_);
            const float* samples = chunkSamples_.get() + chunkHead_ * chunkFrames_ * chunkChannels_;
            cycle_.assign(samples, samples + std::size_t(frameCount) * channels);
            chunkHead_ = (chunkHead_ + 1) % chunks_.size();
            --chunkCount_;
        }
        if (!running_)
            continue;
        AudioBufferList input;
        input.mNumberBuffers = 1;
        input.mBuffers[0].mNumberChannels = channels;
        input.mBuffers[0].mDataByteSize = std::uint32_t(std::size_t(frameCount) * channels * sizeof(float));
        input.mBuffers[0].mData = cycle_.data();
        AudioBufferList output;
        block_(time, &input, time, &output, time);
    }
}

void PulseCaptureStream::onState(pa_stream* stream, void* self)
{
    auto* capture = static_cast<PulseCaptureStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // The server ended a stream we did not stop: its source went away.
    if (capture->started_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED))
        capture->onEnded_();
    capture->connection_.signal();
}

void PulseCaptureStream::onRead(pa_stream* stream, std::size_t, void* self)
{
    auto* capture = static_cast<PulseCaptureStream*>(self);
    const std::size_t bytesPerFrame = std::size_t(capture->channels_) * sizeof(float);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const std::uint64_t frames = bytes / bytesPerFrame;
        if (!capture->timed_) {
            // Place the first frame on the shared clock: it was captured one fragment ago.
            const auto now = capture->clock_.steadyNow();
            const double sinceEpochSec = std::chrono::duration<double>(now - capture->epoch_).count()
                - double(frames) / capture->sampleRate_;
            // A whole sample: every later time is then exact, and each cycle starts where the last ended.
            capture->originSampleTime_ = std::round(sinceEpochSec * capture->sampleRate_);
            capture->originHostNs_
                = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count())
                - std::uint64_t(double(frames) / capture->sampleRate_ * 1e9);
            capture->timed_ = true;
        }
        if (data && capture->running_) {
            AudioTimeStamp time;
            time.mSampleTime = capture->originSampleTime_ + double(capture->frames_);
            time.mHostTime = capture->originHostNs_ + std::uint64_t(double(capture->frames_) / capture->sampleRate_ * 1e9);
            time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
            capture->push(static_cast<const float*>(data), frames, time);
        }
        // A hole (the server dropped what we did not read in time) still moves the time on.
        if (!data) {
            std::lock_guard lock(capture->chunkMutex_);
            capture->lostBeforeNext_ = true;
        }
        capture->frames_ += frames;
        pa_stream_drop(stream);
    }
}

} // namespace murmurix::hal
