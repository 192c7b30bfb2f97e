#pragma once

#include "audio/AudioDSPProcessor.h"
#include "audio/CircularBuffer.h"
#include "platform/avf/AudioFormat.h"
#include "platform/avf/AudioPCMBuffer.h"
#include "platform/avf/CoreAudioTypes.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace murmurix::audio {

/// Receives what the mixer makes: for every frame its level first, then its data.
///
/// Called on the thread of whichever mixer call does the mixing (an append, usually: the capture
/// queue), never two calls at once. Implementations hand the values on (to the main queue, to the
/// encoder's queue) and return quickly. From inside a call they may use every mixer operation;
/// reset(), pause(), resume() and destroy() then act at once.
class AudioBufferMixerSink {
public:
    virtual ~AudioBufferMixerSink() = default;
    /// The frame's largest sample value, signed: a frame of negative samples gives a negative level.
    virtual void mixerProducedLevel(float level) = 0;
    /// One frame as signed 16-bit little-endian mono PCM (2 × frame size bytes), valid only
    /// during the call.
    virtual void mixerProducedFrame(std::span<const std::byte> pcm) = 0;
};

/// Counters of what the mixer made, dropped or made up, since it was created. The mixing counts
/// are brought up to date by every append and by waitUntilProcessed().
struct AudioBufferMixerStats {
    std::uint64_t frames = 0;             ///< frames mixed and handed to the sink
    std::uint64_t rejectedBuffers = 0;    ///< appends refused: too long, another rate, no data
    std::uint64_t overflowBuffers = 0;    ///< appends dropped because the inbox was full (mixing fell behind)
    std::uint64_t overflowSamples = 0;    ///< samples a full ring could not take
    std::uint64_t stallGaps = 0;          ///< times a source fell silent and was mixed as silence
    std::uint64_t silenceSamples = 0;     ///< zero samples mixed in for a stalled source
    std::uint64_t lateSamples = 0;        ///< samples dropped because their place was mixed already
    std::uint64_t gapSamples = 0;         ///< zero samples put where a source's times skipped ahead
};

/// Mixes the system-audio and microphone streams into frames of mono 16-bit PCM.
///
/// Each source has its own ring of two seconds; both rings begin at the same sample time: the
/// recording's start when it was given (beginAt()), or else the first buffer's; the end of a
/// stretch, when given (endAt()), fills both up to there. Every buffer is
/// placed by its sample time: where a source's times skip ahead the gap is silence, and
/// samples whose place was mixed already (a source that starts before the other's first sample,
/// or comes back from a stall with its backlog) are dropped and counted. Frames of `frameSize`
/// samples are taken from both rings, summed, clipped to [-1, 1], measured and packed, at most 10
/// frames per pass. A source that falls silent for longer than the stall gap (200 ms) no longer
/// holds back the other: its missing samples are mixed as silence and the gap is counted. After a
/// resume, the recording goes on from the time given, or else the first buffer continues it where
/// the longer ring ends; the other source lines up by the sample times again. So a source whose
/// first audio comes late (a sound server that delivers in bursts) leaves silence, not a shorter
/// recording.
///
/// Threads: every operation may be called from any thread, and the calls take effect in the order
/// they were made. An append copies the samples into preallocated storage (the inbox) and, when no
/// other thread is mixing, mixes what the inbox holds right there; when another thread is mixing it
/// returns at once and that thread mixes its samples too. An append never waits for another
/// thread's work, so an IO queue never blocks on the main thread; there is no thread hop per
/// buffer. pause(), resume(), reset(), destroy() and waitUntilProcessed() wait for a pass in
/// progress to end, then act. Once created nothing is allocated per buffer, and no Qt is used.
class AudioBufferMixer {
public:
    /// Longest buffer an append takes.
    static constexpr std::int64_t kMaxBufferFrames = 16384;
    static constexpr int kMaxFramesPerPass = 10;

    /// `frameSize` >= 1 and a positive `sampleRate` are required (a programming error otherwise:
    /// "Cannot create audio format"). `sink` must outlive the mixer.
    AudioBufferMixer(std::int64_t frameSize, double sampleRate, AudioBufferMixerSink& sink);
    /// Destroys the mixer (see destroy()).
    ~AudioBufferMixer();
    AudioBufferMixer(const AudioBufferMixer&) = delete;
    AudioBufferMixer& operator=(const AudioBufferMixer&) = delete;

    /// Takes channel 0 of a buffer at the mixer's rate, 32-bit float or signed 16-bit (scaled by
    /// 1/32,768 below zero and 1/32,767 above); NaN and infinite samples count as 0.
    /// `time.mSampleTime` is the buffer's first frame on the capture time line shared by both
    /// sources, counted in frames of the mixer's rate (see avf::rescaleSampleTime). Buffers of 0
    /// frames do nothing; longer than kMaxBufferFrames or at another rate are dropped and counted.
    /// Appends while paused are lost.
    void appendSystem(const avf::AudioPCMBuffer& buffer, const avf::AudioTimeStamp& time);
    void appendMic(const avf::AudioPCMBuffer& buffer, const avf::AudioTimeStamp& time);

    /// The recording begins at `time` (a sample time as the appends give): what a source appends
    /// later is preceded by silence. Before the first append of a recording.
    void beginAt(double time);
    /// The recording's stretch ends at `time` (a pause or the stop): what a source did not deliver
    /// up to there is silence, and everything up to there is mixed. Samples appended later for
    /// places before `time` are dropped as late.
    void endAt(double time);
    /// Stops taking in and making frames after the appends made before; the rings keep their samples.
    void pause();
    /// Takes in again and mixes what the rings hold at once. The sources' times may have moved on
    /// by the pause: the recording goes on at `time`, the sample time of the resume, or without it
    /// the next buffer sets the recording's time line afresh.
    void resume(std::optional<double> time = std::nullopt);
    /// Mixes the appends made before, then empties both rings and forgets the start of both
    /// sources and a pause: ready for the next recording.
    void reset();
    /// Drops what was appended but not yet mixed, empties the rings and ignores every later call.
    /// The sink is not called once destroy() returns.
    void destroy();
    /// Returns once every append made before has been mixed.
    void waitUntilProcessed();

    AudioBufferMixerStats stats() const;
    std::int64_t frameSize() const { return frameSize_; }
    double sampleRate() const { return sampleRate_; }

private:
    struct Command {
        bool isSystem = false;
        double time = 0;
        std::uint32_t sampleCount = 0;
    };

    void append(bool isSystem, const avf::AudioPCMBuffer& buffer, const avf::AudioTimeStamp& time);
    bool isMixingThread() const { return mixingThread_.load() == std::this_thread::get_id(); }
    /// Mixes the inbox unless another thread is at it; that thread then takes what this one queued.
    void mixIfFree();
    /// Takes the mixing lock (waiting for a pass in progress), mixes the inbox, runs `then`.
    template <typename Then>
    void withMixingLock(Then then);

    // Mixing thread only (the holder of mixingLock_).
    void drainInbox();
    void handleSamples(bool isSystem, std::span<const float> samples, double time);
    /// Drops the head of `samples` that lies before the ring's end, or pads a gap before it.
    std::span<const float> placeOnTimeLine(CircularBuffer& ring, std::span<const float> samples, double time);
    /// The recording's next sample lies at `time`: what either ring holds comes before it.
    void continueAt(double time);
    /// Writes `count` samples of silence into `ring` and leaves `room` free after them, mixing as
    /// it goes when they do not fit.
    void writeGap(CircularBuffer& ring, std::int64_t count, std::int64_t room);
    void processAvailableFrames();
    void mixFrame();
    void resetState();

    const std::int64_t frameSize_;
    const double sampleRate_;
    const std::int64_t stallGapSamples_;
    const double placementTolerance_;
    AudioBufferMixerSink& sink_;
    AudioDSPProcessor dspProcessor_;

    // The inbox: appends and their samples, in call order, under inboxMutex_.
    static constexpr std::size_t kCommandCapacity = 256;
    mutable std::mutex inboxMutex_;
    std::array<Command, kCommandCapacity> commands_ {};
    std::size_t commandHead_ = 0;
    std::size_t commandCount_ = 0;
    std::unique_ptr<float[]> inboxSamples_;
    std::size_t inboxCapacity_;
    std::size_t inboxRead_ = 0;
    std::size_t inboxStored_ = 0;
    bool destroyCalled_ = false;
    AudioBufferMixerStats stats_;
    AudioBufferMixerStats processed_;

    // Whoever holds mixingLock_ mixes; everything below belongs to it.
    std::mutex mixingLock_;
    std::atomic<std::thread::id> mixingThread_ {};
    std::array<Command, kCommandCapacity> batch_ {};
    CircularBuffer systemBuffer_;
    CircularBuffer micBuffer_;
    bool hasSystemStarted_ = false;
    bool hasMicStarted_ = false;
    bool timeLineSet_ = false;
    double ringStartTime_ = 0;  ///< time line: where both rings' first sample lies
    double timeOffset_ = 0;     ///< a source's sample time minus its place on the time line
    bool realignAfterResume_ = false;
    bool isPaused_ = false;
    bool isDestroyed_ = false;
    bool inPass_ = false;
    bool systemStalled_ = false;
    bool micStalled_ = false;
    AudioBufferMixerStats working_; ///< counted as it goes; published to processed_ per batch
    std::vector<float> incoming_;
    std::vector<std::byte> packedFrame_;
};

} // namespace murmurix::audio
