#pragma once

#include "platform/hal/CoreAudioTypes.h"
#include "platform/hal/PulseConnection.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace murmurix::hal {

/// One IO block of the PulseAudio hardware layer: a record stream on a source whose fragments
/// reach the IO block on its serial queue.
///
/// Sample times count frames from the stream's first fragment, placed on the given clock from
/// `epoch` on, so the times of every stream share one time line; a stream connected afresh (a
/// move to another source) or uncorked is placed on it again.
///
/// A stopped device corks its stream instead of ending it: the server keeps the stream on its
/// source, so an uncork delivers again at once. A new stream (a start, a move to another output)
/// receives nothing that its source rendered before the stream existed, and a sink renders what
/// players buffered ahead (up to 2 s) when they hand it over: what they play in the new stream's
/// first moments can be missing, up to about 2 s (measured 0 to 1.45 s, by how long the players
/// had been playing). Only a stream kept open, corked, before the start would avoid that.
///
/// Locks. The stream itself (connect, move, disconnect) belongs to the connection's main-loop
/// lock, which its callbacks run under. The fragments cross from the loop's thread to the IO queue
/// through a ring of reused chunks under the stream's own chunk lock, taken briefly by both sides
/// and never around anything else. The ring holds about 30 s of audio, made when the stream
/// connects: when the IO queue falls that far behind (a stalled disk), the oldest chunks are
/// dropped, and the IO block sees the gap in the sample times and kAudioTimeStampFramesLost on the
/// cycle after it. Reading a running stream allocates nothing.
class PulseCaptureStream {
public:
    /// `onEnded` runs on the loop's thread when the server ends a started stream (its source went
    /// away), with the main-loop lock held.
    PulseCaptureStream(AudioObjectID device, runtime::SerialQueue& queue, AudioDeviceIOBlock block,
        PulseConnection& connection, const runtime::Clock& clock, runtime::Clock::SteadyTime epoch,
        std::function<void()> onEnded);
    ~PulseCaptureStream();
    PulseCaptureStream(const PulseCaptureStream&) = delete;
    PulseCaptureStream& operator=(const PulseCaptureStream&) = delete;

    /// The holder of the stream; fragments keep it alive while one waits for the IO queue.
    static std::shared_ptr<PulseCaptureStream> make(AudioObjectID device, runtime::SerialQueue& queue,
        AudioDeviceIOBlock block, PulseConnection& connection, const runtime::Clock& clock,
        runtime::Clock::SteadyTime epoch, std::function<void()> onEnded);

    AudioObjectID device() const { return device_; }

    // Main-loop lock held for all below.
    /// Starts connecting a record stream on `source` in `format` (interleaved float); false when the
    /// server refuses at once. The caller waits for ready() or failed().
    bool connect(pa_context* context, const std::string& source, const AudioStreamBasicDescription& format);
    bool connected() const { return stream_ != nullptr; }
    bool ready() const;
    bool failed() const;
    /// The stream is ready: its fragments go to the IO block from now on.
    void markStarted();
    bool started() const { return started_; }
    const std::string& source() const { return source_; }
    /// Records `source` from now on, in the same format; the old stream's waiting fragments are
    /// still delivered. False when the new stream cannot be made. A corked stream moves corked.
    bool moveTo(pa_context* context, const std::string& source);
    /// No fragment reaches the IO block any more, and the server stops sending them.
    void cork();
    bool corked() const { return corked_; }
    /// Waits until the server sends again; what it kept from before the cork is dropped. False
    /// when the stream failed or the server did not answer in time.
    bool uncork();
    /// Ends the stream; no fragment of it is delivered any more.
    void disconnect();

    /// Any thread: no further fragment reaches the IO block (the device vanished).
    void halt() { running_ = false; }
    static constexpr double kBufferedSeconds = 30;

private:
    /// One fragment as read from the stream, waiting for the IO queue.
    struct Chunk {
        std::uint32_t frames = 0;
        AudioTimeStamp time;
    };

    bool openStream(pa_context* context);
    void closeStream();
    void prepareChunks(std::size_t framesPerChunk);
    void push(const float* data, std::size_t frameCount, const AudioTimeStamp& time);
    void dropChunks();
    void deliver();
    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onUncorked(pa_stream* stream, int success, void* self);

    const AudioObjectID device_;
    runtime::SerialQueue& queue_;
    AudioDeviceIOBlock block_;
    PulseConnection& connection_;
    const runtime::Clock& clock_;
    const runtime::Clock::SteadyTime epoch_;
    std::function<void()> onEnded_;
    std::weak_ptr<PulseCaptureStream> self_;
    /// Read on the IO queue before each cycle; cleared by disconnect and halt.
    std::atomic<bool> running_ {false};

    // Main-loop lock:
    pa_stream* stream_ = nullptr;
    bool started_ = false;
    bool corked_ = false;
    std::string source_;
    pa_sample_spec sampleSpec_ {};
    double sampleRate_ = 0;
    std::uint32_t channels_ = 0;
    // Loop thread only, set up before the stream connects and on an uncork: the first fragment's
    // place in time.
    bool timed_ = false;
    double originSampleTime_ = 0;
    std::uint64_t originHostNs_ = 0;
    std::uint64_t frames_ = 0;

    // The hand-over to the IO queue, under chunkMutex_: a ring of chunks whose storage is reused.
    // One delivery task is queued at a time; while it is, keepAlive_ holds this object for it.
    std::mutex chunkMutex_;
    std::vector<Chunk> chunks_;
    /// The chunks' samples, chunkFrames_ × chunkChannels_ each, in one block: one allocation, one
    /// release, and pages the reading never reached are never touched.
    std::unique_ptr<float[]> chunkSamples_;
    std::size_t chunkHead_ = 0;
    std::size_t chunkCount_ = 0;
    std::size_t chunkFrames_ = 0;   ///< what each chunk holds without growing
    std::uint32_t chunkChannels_ = 0;
    bool lostBeforeNext_ = false; ///< the next chunk pushed follows a gap
    bool deliveryQueued_ = false;
    std::shared_ptr<PulseCaptureStream> keepAlive_;
    /// Captures only this object's address: queuing it allocates nothing.
    std::function<void()> deliverTask_ = [this] { deliver(); };
    // IO queue only: the samples of the cycle being delivered, copied out of the ring, which the
    // reading may overwrite once the ring is full.
    std::vector<float> cycle_;
};

} // namespace murmurix::hal
