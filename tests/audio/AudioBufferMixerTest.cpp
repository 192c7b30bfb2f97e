/*
 * Tests AudioBufferMixer, which takes mono float or 16-bit buffers from a system source and a
 * microphone, places each by its sample-time stamp on one time line, sums the two and hands its
 * sink, per frame, a level followed by the frame as little-endian 16-bit samples. RecordingSink
 * keeps those calls in order under a mutex so mixing on any thread can report; floats, constant
 * and at build the inputs, and SmallMixer keeps the numbers small. Tests wait for processing
 * before reading the sink and cover pause, resume, reset, destroy, stalls, bad input, two producer
 * threads and a reentrant sink.
 */
#include "audio/AudioBufferMixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace murmurix::audio;
using namespace murmurix::avf;

namespace {

// Records the mixer's output in arrival order.
class RecordingSink : public AudioBufferMixerSink {
public:
    // One type for both calls: isLevel says whether level or samples holds the value.
    struct Event {
        bool isLevel;
        float level;
        std::vector<std::int16_t> samples;
    };

    void mixerProducedLevel(float level) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({true, level, {}});
    }
    void mixerProducedFrame(std::span<const std::byte> pcm) override
    {
        // Bytes are read low first, so bytes 255 then 127 give 32767; an odd trailing byte is
        // ignored by the halving.
        std::vector<std::int16_t> samples(pcm.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::int16_t(std::uint16_t(pcm[2 * i]) | std::uint16_t(std::uint16_t(pcm[2 * i + 1]) << 8));
        std::lock_guard lock(mutex_);
        events_.push_back({false, 0, std::move(samples)});
    }

    // Returns a copy taken under the lock, so the helpers below filter it without holding the
    // mutex while the mixer may still report.
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::vector<std::int16_t>> frames() const
    {
        std::vector<std::vector<std::int16_t>> out;
        for (const auto& e : events())
            if (!e.isLevel)
                out.push_back(e.samples);
        return out;
    }
    std::vector<float> levels() const
    {
        std::vector<float> out;
        for (const auto& e : events())
            if (e.isLevel)
                out.push_back(e.level);
        return out;
    }
    std::vector<std::int16_t> allSamples() const
    {
        std::vector<std::int16_t> out;
        for (const auto& f : frames())
            out.insert(out.end(), f.begin(), f.end());
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Expected output for a float: clamped to ±1, scaled by 32767 and rounded to nearest, so
// packed(0.75f) is 24575 and -1 gives -32767, never -32768.
std::int16_t packed(float v) { return std::int16_t(std::nearbyint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

AudioPCMBuffer floats(double rate, const std::vector<float>& samples)
{
    // Capacity is at least 1 so an empty sample list still yields a buffer, with frame length 0.
    auto buffer = AudioPCMBuffer::make(*AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, rate, 1, false),
        std::uint32_t(std::max<std::size_t>(1, samples.size())));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(std::uint32_t(samples.size()));
    return std::move(*buffer);
}

AudioPCMBuffer constant(double rate, std::size_t count, float value) { return floats(rate, std::vector<float>(count, value)); }

// Only the sample time is flagged valid; tests give times in samples at the buffer's rate.
AudioTimeStamp at(double sampleTime) { return {sampleTime, 0, kAudioTimeStampSampleTimeValid}; }

// A small mixer keeps the arithmetic of the tests readable: frames of 4 samples at 1,000 Hz, so
// the stall gap is 200 samples and each ring holds 2,000.
struct SmallMixer {
    static constexpr double kRate = 1000;
    static constexpr std::int64_t kFrame = 4;
    RecordingSink sink;
    AudioBufferMixer mixer {kFrame, kRate, sink};

    // Each source's buffers follow each other on the time line unless a time is given.
    double nextSystem = 0;
    double nextMic = 0;
    // system and mic go on where that source's previous buffer ended; systemAt and micAt move the
    // cursor to the end of what they append.
    void system(std::size_t count, float value) { systemAt(nextSystem, std::vector<float>(count, value)); }
    void mic(std::size_t count, float value) { micAt(nextMic, std::vector<float>(count, value)); }
    void systemAt(double time, const std::vector<float>& samples)
    {
        mixer.appendSystem(floats(kRate, samples), at(time));
        nextSystem = time + double(samples.size());
    }
    void micAt(double time, const std::vector<float>& samples)
    {
        mixer.appendMic(floats(kRate, samples), at(time));
        nextMic = time + double(samples.size());
    }
};

// `count` samples from `start` on a time line with a click of `height` at every time that is 50
// past a multiple of 100.
std::vector<float> clicks(double start, std::size_t count, float height)
{
    std::vector<float> samples(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = (std::llround(start) + std::int64_t(i)) % 100 == 50 ? height : 0.0f;
    return samples;
}

// Where the output holds a sample other than silence, and its value.
std::vector<std::pair<std::size_t, std::int16_t>> nonSilent(const std::vector<std::int16_t>& samples)
{
    std::vector<std::pair<std::size_t, std::int16_t>> out;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0)
            out.emplace_back(i, samples[i]);
    return out;
}

} // namespace

TEST(AudioBufferMixerTest, MixesFramesOfBothSourcesLevelBeforeData)
{
    RecordingSink sink;
    AudioBufferMixer mixer(960, 48000, sink);
    mixer.appendSystem(constant(48000, 1500, 0.25f), at(0));
    mixer.appendMic(constant(48000, 1000, 0.5f), at(0));
    mixer.waitUntilProcessed();
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].isLevel);
    EXPECT_FLOAT_EQ(events[0].level, 0.75f);
    ASSERT_FALSE(events[1].isLevel);
    EXPECT_EQ(events[1].samples, std::vector<std::int16_t>(960, packed(0.75f))) << "1,920 bytes of 0.75";
    EXPECT_EQ(mixer.stats().frames, 1u);
}

// The sum 2.0 comes out as level 1.0 and samples of 32767, so level and data are both clamped; the
// second frame sums to -0.75 and its level keeps the sign.
TEST(AudioBufferMixerTest, FullScaleClipsAndNegativeFramesReportNegativeLevels)
{
    SmallMixer m;
    m.system(4, 1.0f);
    m.mic(4, 1.0f);
    m.system(4, -0.25f);
    m.mic(4, -0.5f);
    m.mixer.waitUntilProcessed();
    EXPECT_EQ(m.sink.levels(), (std::vector<float> {1.0f, -0.75f}));
    const auto frames = m.sink.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], std::vector<std::int16_t>(4, 32767));
    EXPECT_EQ(frames[1], std::vector<std::int16_t>(4, packed(-0.75f)));
}

TEST(AudioBufferMixerTest, SecondSourceLinesUpByItsStartTime)
{
    struct Case {
        const char* name;
        double micStart;
        std::size_t expectedPad;
    };
    // Both times lie on one clock: a later start is padded by the whole difference; samples from
    // before the first source's start are dropped.
    const Case cases[] = {
        {"100 samples later", 100, 100},
        {"half a sample later", 0.5, 0},
        {"3,840 samples later", 3840, 3840},
        {"4,000 samples later", 4000, 4000},
        {"earlier than the first", -100, 0},
        {"at the same time", 0, 0},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        AudioBufferMixer mixer(960, 48000, sink);
        mixer.appendSystem(constant(48000, 9000, 0.25f), at(1000));
        // The microphone's stamp is the system's 1000 plus micStart: 100 later gives 100
        // system-only samples and 0.75 at index 100, while half a sample later gives none.
        mixer.appendMic(constant(48000, 4800, 0.5f), at(1000 + c.micStart));
        mixer.waitUntilProcessed();
        const auto samples = sink.allSamples();
        // At least one full frame must follow the pad so the first 0.75 can be read.
        ASSERT_GE(samples.size(), c.expectedPad + 960) << c.name;
        std::size_t systemOnly = 0;
        while (systemOnly < samples.size() && samples[systemOnly] == packed(0.25f))
            ++systemOnly;
        EXPECT_EQ(systemOnly, c.expectedPad) << c.name;
        EXPECT_EQ(samples[systemOnly], packed(0.75f)) << c.name;
    }
}

TEST(AudioBufferMixerTest, AtMostTenFramesPerPass)
{
    SmallMixer m;
    m.system(100, 0.1f);
    m.mic(100, 0.1f);
    m.mixer.waitUntilProcessed();
    // 100 samples per source make 25 frames of 4, but one pass emits only 10; the single
    // microphone sample below starts another pass, which drains ten more.
    EXPECT_EQ(m.sink.frames().size(), 10u);
    m.mic(1, 0.1f); // the next append drains ten more
    m.mixer.waitUntilProcessed();
    EXPECT_EQ(m.sink.frames().size(), 20u);
}

TEST(AudioBufferMixerTest, AppendsWhilePausedAreLostAndBufferedSamplesMixRightAfterResume)
{
    SmallMixer m;
    m.system(100, 0.1f);
    m.mic(100, 0.2f);
    // The first pass leaves 60 samples per source in the rings; the 40-sample appends made while
    // paused are dropped, so frame 19 still holds 0.1 + 0.2 = 0.3.
    m.mixer.pause();
    m.system(40, 0.5f);
    m.mic(40, 0.5f);
    m.mixer.waitUntilProcessed();
    EXPECT_EQ(m.sink.frames().size(), 10u);
    m.mixer.resume();
    m.mixer.waitUntilProcessed();
    const auto frames = m.sink.frames();
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_EQ(frames[19], std::vector<std::int16_t>(4, packed(0.3f))) << "the paused appends never arrive";
    EXPECT_EQ(m.mixer.stats().frames, 20u);
}

// A recording spans the times it was given, whenever (and whether) the sources deliver: what came
// late or never is silence, what came is placed at its time.
TEST(AudioBufferMixerTest, StretchesWithTheirTimesSpanThemHoweverLateTheSourcesDeliver)
{
    using Runs = std::vector<std::pair<std::int16_t, std::size_t>>; // value, how many samples
    struct Case {
        const char* name;
        std::function<void(SmallMixer&)> record;
        Runs expected;
    };
    const std::int16_t one = packed(0.25f);
    const std::int16_t both = packed(0.5f);
    const Case cases[] = {
        {"the system starts 300 late",
            [](SmallMixer& m) {
                // Output spans beginAt(100) to endAt(500), 400 samples: the microphone alone up to
                // 400, then both.
                m.mixer.beginAt(100);
                m.micAt(100, std::vector<float>(400, 0.25f));
                m.systemAt(400, std::vector<float>(100, 0.25f));
                m.mixer.endAt(500);
            },
            {{one, 300}, {both, 100}}},
        {"both start later than a ring holds",
            [](SmallMixer& m) {
                // The 3,000 silent samples before both sources start are more than a ring holds,
                // yet the check below finds no overflow.
                m.mixer.beginAt(0);
                m.systemAt(3000, std::vector<float>(100, 0.25f));
                m.micAt(3000, std::vector<float>(100, 0.25f));
                m.mixer.endAt(3100);
            },
            {{0, 3000}, {both, 100}}},
        {"nothing comes before the pause nor after the resume",
            [](SmallMixer& m) {
                // Only begin-to-end spans count: 0..1000 and 5000..5600 give 1,600 silent samples,
                // and the paused time between them gives none.
                m.mixer.beginAt(0);
                m.mixer.endAt(1000);
                m.mixer.pause();
                m.mixer.resume(5000);
                m.mixer.endAt(5600);
            },
            {{0, 1600}}},
        {"both end early and come back late after a resume",
            [](SmallMixer& m) {
                // Worked runs: both for 0..150, the system alone for 150..200, silence for
                // 200..300 and, after the resume at 10000, until 10300 (100 + 300 = 400), then
                // both up to 10400.
                m.mixer.beginAt(0);
                m.micAt(0, std::vector<float>(150, 0.25f));
                m.systemAt(0, std::vector<float>(200, 0.25f));
                m.mixer.endAt(300);
                m.mixer.pause();
                m.mixer.resume(10000);
                m.systemAt(10300, std::vector<float>(100, 0.25f));
                m.micAt(10300, std::vector<float>(100, 0.25f));
                m.mixer.endAt(10400);
            },
            {{both, 150}, {one, 50}, {0, 400}, {both, 100}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SmallMixer m;
        test.record(m);
        m.mixer.waitUntilProcessed();
        Runs runs;
        for (const std::int16_t sample : m.sink.allSamples()) {
            if (runs.empty() || runs.back().first != sample)
                runs.emplace_back(sample, 0);
            ++runs.back().second;
        }
        EXPECT_EQ(runs, test.expected);
        // Time given by beginAt, endAt and resume is filled with silence; none of it may count as
        // overflow or as late samples.
        EXPECT_EQ(m.mixer.stats().overflowSamples + m.mixer.stats().lateSamples, 0u);
    }
}

TEST(AudioBufferMixerTest, ResetForgetsTheRecordingAndAlignsTheNextAfresh)
{
    RecordingSink sink;
    AudioBufferMixer mixer(960, 48000, sink);
    mixer.appendSystem(constant(48000, 2000, 0.25f), at(0));
    mixer.appendMic(constant(48000, 500, 0.5f), at(100));
    mixer.pause();
    // reset is called while paused; the size check below shows the pause does not outlive it,
    // since the next appends are mixed.
    mixer.reset();
    const auto before = sink.allSamples().size();
    // Next recording: the microphone starts first this time, the system 200 samples after it.
    mixer.appendMic(constant(48000, 2000, 0.5f), at(50000));
    // From 50000 the microphone has 2,000 samples and the system starts at 50200, so output opens
    // with 200 microphone-only samples; two frames of 960 end at 51920, a third would pass the
    // microphone's end at 52000.
    mixer.appendSystem(constant(48000, 2000, 0.25f), at(50200));
    mixer.waitUntilProcessed();
    const auto samples = sink.allSamples();
    ASSERT_EQ(samples.size(), before + 1920) << "reset cleared the pause and the old samples";
    for (std::size_t i = before; i < before + 200; ++i)
        ASSERT_EQ(samples[i], packed(0.5f)) << i;
    EXPECT_EQ(samples[before + 200], packed(0.75f));
}

TEST(AudioBufferMixerTest, StalledSourceIsMixedAsSilenceAndItsBacklogLandsWhereItBelongs)
{
    SmallMixer m;
    auto both = [&](double from, double to) {
        for (double t = from; t < to; t += 20) {
            m.systemAt(t, clicks(t, 20, 0.25f));
            m.micAt(t, clicks(t, 20, 0.25f));
        }
    };
    both(0, 100);
    // The system source falls silent for 900 ms; the microphone goes on.
    for (double t = 100; t < 1000; t += 20)
        m.micAt(t, clicks(t, 20, 0.25f));
    m.mixer.waitUntilProcessed();
    auto stats = m.mixer.stats();
    EXPECT_EQ(stats.stallGaps, 1u);
    // With a 200-sample gap and frames of 4, at least 796 of the microphone's 1,000 samples must
    // be out by now.
    const auto duringStall = m.sink.allSamples().size();
    // Output goes on, holding back no more than the gap (and a frame) of the live source.
    EXPECT_GE(duringStall + 200 + 4, 1000u);
    // Every sample mixed after the first 100 used silence for the system source.
    EXPECT_EQ(stats.silenceSamples, duringStall - 100);

    // Its backlog arrives late: what falls into frames mixed already is dropped, the rest lines up.
    for (double t = 100; t < 1000; t += 20)
        m.systemAt(t, clicks(t, 20, 0.25f));
    both(1000, 1500);
    m.mixer.waitUntilProcessed();
    stats = m.mixer.stats();
    const auto samples = m.sink.allSamples();
    ASSERT_EQ(samples.size(), 1500u) << "nothing of the time line is lost or doubled";
    // Each silenced system sample has a backlog sample that falls on time already mixed, so the
    // two counts match; from duringStall on, the backlog lines up with the microphone.
    EXPECT_EQ(stats.lateSamples, stats.silenceSamples);
    EXPECT_EQ(stats.gapSamples, 0u);
    EXPECT_EQ(stats.overflowSamples, 0u);
    // Clicks sit 50 past every hundred, 15 of them in 1,500 samples: 0.5 where both sources were
    // mixed, 0.25 where the system was silence.
    for (const auto& [at, value] : nonSilent(samples)) {
        ASSERT_EQ(at % 100, 50u) << "a click out of place at " << at;
        if (at < 100 || at >= duringStall)
            EXPECT_EQ(value, packed(0.5f)) << "both clicks together at " << at;
        else
            EXPECT_EQ(value, packed(0.25f)) << "only the microphone during the stall, at " << at;
    }
    EXPECT_EQ(nonSilent(samples).size(), 15u);

    // A second silence is a second gap.
    for (double t = 1500; t < 2300; t += 20)
        m.micAt(t, clicks(t, 20, 0.25f));
    // 800 microphone-only samples exceed the gap again, so the stall count reaches 2.
    m.mixer.waitUntilProcessed();
    EXPECT_EQ(m.mixer.stats().stallGaps, 2u);
}

TEST(AudioBufferMixerTest, SourcesRestartingAtDifferentMomentsAfterResumeStayAligned)
{
    struct Case {
        const char* name;
        double systemRestart;
        double micRestart;
    };
    // The sources' clocks went on during the pause; clicks fall at the same moments in both.
    const Case cases[] = {
        {"microphone 50 ms later", 5000, 5050},
        {"system 30 ms later", 5030, 5000},
        {"both at once", 5000, 5000},
    };
    // The sources' stamps keep counting through the pause, so their clicks stay at the same times;
    // any sample of 0.25 would mean one source shifted.
    for (const auto& c : cases) {
        SmallMixer m;
        for (double t = 0; t < 200; t += 20) {
            m.systemAt(t, clicks(t, 20, 0.25f));
            m.micAt(t, clicks(t, 20, 0.25f));
        }
        m.mixer.pause();
        m.mixer.resume();
        // The first to restart delivers a little alone, then both go on.
        const bool systemFirst = c.systemRestart <= c.micRestart;
        const double first = std::min(c.systemRestart, c.micRestart);
        const double second = std::max(c.systemRestart, c.micRestart);
        auto feedFirst = [&](double t) {
            if (systemFirst)
                m.systemAt(t, clicks(t, 10, 0.25f));
            else
                m.micAt(t, clicks(t, 10, 0.25f));
        };
        auto feedSecond = [&](double t) {
            if (systemFirst)
                m.micAt(t, clicks(t, 10, 0.25f));
            else
                m.systemAt(t, clicks(t, 10, 0.25f));
        };
        for (double t = first; t < second; t += 10)
            feedFirst(t);
        for (double t = second; t < 5400; t += 10) {
            feedFirst(t);
            feedSecond(t);
        }
        m.mixer.waitUntilProcessed();
        const auto samples = m.sink.allSamples();
        const auto found = nonSilent(samples);
        ASSERT_FALSE(found.empty()) << c.name;
        for (const auto& [at, value] : found) {
            EXPECT_EQ(value, packed(0.5f)) << c.name << ": clicks apart at " << at;
        }
        EXPECT_GE(found.size(), 5u) << c.name;
        // No sample of either source may fall on time already mixed.
        EXPECT_EQ(m.mixer.stats().lateSamples, 0u) << c.name;
    }
}

// Expected layout: 100 samples of 0.25 + 0.25 from before the pause, 30 of the source that was
// ahead alone, then from the restart at 5000 both at 0.5, summing to 1.0.
TEST(AudioBufferMixerTest, ResumeWithoutATimeGoesOnAfterTheLongerRing)
{
    // One source is 30 samples ahead at the pause; after it both restart together. The recording
    // goes on after the samples the longer ring kept: none of them is cut, the other source's
    // missing 30 are silence.
    for (const bool systemAhead : {true, false}) {
        SCOPED_TRACE(systemAhead ? "system ahead" : "microphone ahead");
        SmallMixer m;
        for (double t = 0; t < 100; t += 20) {
            m.systemAt(t, std::vector<float>(20, 0.25f));
            m.micAt(t, std::vector<float>(20, 0.25f));
        }
        if (systemAhead)
            m.system(30, 0.25f);
        else
            m.mic(30, 0.25f);
        m.mixer.pause();
        m.mixer.resume();
        for (double t = 5000; t < 5100; t += 20) {
            m.systemAt(t, std::vector<float>(20, 0.5f));
            m.micAt(t, std::vector<float>(20, 0.5f));
        }
        m.mixer.waitUntilProcessed();

        EXPECT_EQ(m.mixer.stats().lateSamples, 0u);
        const auto samples = m.sink.allSamples();
        ASSERT_GE(samples.size(), 228u);
        EXPECT_EQ(std::vector<std::int16_t>(samples.begin(), samples.begin() + 100), std::vector<std::int16_t>(100, packed(0.5f)));
        EXPECT_EQ(std::vector<std::int16_t>(samples.begin() + 100, samples.begin() + 130),
            std::vector<std::int16_t>(30, packed(0.25f)))
            << "the kept samples, the other source silent";
        EXPECT_EQ(samples[130], packed(1.0f));
    }
}

// 200 buffers of 480 samples are 96,000 samples, two seconds at 48 kHz; frames must cover all but
// 9,600 (0.2 s at this rate, the same span as SmallMixer's 200 samples at 1,000 Hz) and one frame
// of 960.
TEST(AudioBufferMixerTest, OneSourceAloneStillMakesFramesAfterTheGap)
{
    RecordingSink sink;
    AudioBufferMixer mixer(960, 48000, sink);
    // Two seconds of system audio in 10 ms cycles, no microphone at all.
    for (int i = 0; i < 200; ++i)
        mixer.appendSystem(constant(48000, 480, 0.25f), at(i * 480.0));
    mixer.waitUntilProcessed();
    const auto stats = mixer.stats();
    EXPECT_EQ(stats.stallGaps, 1u);
    EXPECT_EQ(stats.overflowSamples, 0u) << "the ring no longer fills up and drops";
    EXPECT_GE(stats.frames * 960, 96000u - 9600 - 960);
}

TEST(AudioBufferMixerTest, BadInputIsDroppedAndCountedNeverRead)
{
    SmallMixer m;
    // Three bad buffers: one longer than kMaxBufferFrames, one at 48,000 Hz instead of the mixer's
    // 1,000, one empty; none of them yields output.
    m.mixer.appendSystem(constant(SmallMixer::kRate, AudioBufferMixer::kMaxBufferFrames + 1, 0.5f), at(0));
    m.mixer.appendMic(constant(48000, 8, 0.5f), at(0)); // another rate
    m.mixer.appendMic(floats(SmallMixer::kRate, {}), at(0)); // nothing to take
    m.mixer.waitUntilProcessed();
    EXPECT_EQ(m.mixer.stats().rejectedBuffers, 2u);
    EXPECT_TRUE(m.sink.events().empty());

    // Samples that are no numbers count as silence: they neither poison the level nor the data.
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Summed with the non-numbers dropped, the frame is 0.25, 0, 0 and 0.5, and the level is 0.5,
    // the largest.
    m.mixer.appendSystem(floats(SmallMixer::kRate, {nan, inf, -inf, 0.5f}), at(0));
    m.mixer.appendMic(floats(SmallMixer::kRate, {0.25f, 0.0f, nan, 0.0f}), at(0));
    m.mixer.waitUntilProcessed();
    EXPECT_EQ(m.sink.levels(), (std::vector<float> {0.5f}));
    EXPECT_EQ(m.sink.frames(), (std::vector<std::vector<std::int16_t>> {{packed(0.25f), 0, 0, packed(0.5f)}}));
}

TEST(AudioBufferMixerTest, SixteenBitSamplesScaleToFullRange)
{
    SmallMixer m;
    auto ints = AudioPCMBuffer::make(*AudioFormat::make(AudioCommonFormat::pcmFormatInt16, SmallMixer::kRate, 1, false), 4);
    const std::int16_t values[] = {-32768, 32767, -16384, 0};
    std::copy(std::begin(values), std::end(values), ints->int16ChannelData(0));
    ints->setFrameLength(4);
    m.mixer.appendSystem(*ints, at(0));
    m.mic(4, 0.0f);
    m.mixer.waitUntilProcessed();
    // -32768 lands at or below -1 and comes out as -32767, like packed(-1); -16384 lands on
    // packed(-0.5).
    EXPECT_EQ(m.sink.frames(), (std::vector<std::vector<std::int16_t>> {{-32767, 32767, packed(-0.5f), 0}}));
}

TEST(AudioBufferMixerTest, DestroyedMixerIgnoresEveryCall)
{
    SmallMixer m;
    m.system(2, 0.5f);
    // After destroy, appends, resume, reset and a second destroy are all ignored; the 2 system
    // samples given before it never form a frame.
    m.mixer.destroy();
    m.mic(8, 0.5f);
    m.system(8, 0.5f);
    m.mixer.resume();
    m.mixer.reset();
    m.mixer.destroy();
    m.mixer.waitUntilProcessed();
    EXPECT_TRUE(m.sink.events().empty());
}

TEST(AudioBufferMixerTest, TwoProducerThreadsFeedOneMixer)
{
    RecordingSink sink;
    AudioBufferMixer mixer(960, 48000, sink);
    constexpr int kBuffers = 400;
    // The two threads use different buffer sizes, 557 and 480, so their stamps never line up
    // buffer for buffer; each pauses and resumes halfway, racing the other's appends.
    auto produce = [&](bool isSystem, float value, std::size_t frames) {
        const auto buffer = constant(48000, frames, value);
        for (int i = 0; i < kBuffers; ++i) {
            if (isSystem)
                mixer.appendSystem(buffer, at(double(i) * double(frames)));
            else
                mixer.appendMic(buffer, at(double(i) * double(frames)));
            if (i == kBuffers / 2) {
                mixer.pause();
                mixer.resume();
            }
            std::this_thread::yield();
        }
    };
    std::thread system(produce, true, 0.25f, 557);
    std::thread mic(produce, false, 0.5f, 480);
    system.join();
    mic.join();
    mixer.waitUntilProcessed();

    const auto events = sink.events();
    const auto stats = mixer.stats();
    // Each frame is exactly one level event then one data event, whichever thread mixed it.
    ASSERT_EQ(events.size(), 2 * stats.frames);
    for (std::size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i].isLevel, i % 2 == 0) << "level before data, frame by frame";
        if (!events[i].isLevel) {
            ASSERT_EQ(events[i].samples.size(), 960u);
        }
    }
    // Every sample is a sum of what was fed, or silence where a pause cut both sources' buffers.
    std::size_t fromMic = 0;
    for (const auto s : sink.allSamples()) {
        ASSERT_TRUE(s == 0 || s == packed(0.25f) || s == packed(0.5f) || s == packed(0.75f)) << s;
        fromMic += s == packed(0.5f) || s == packed(0.75f) ? 1 : 0;
    }
    // The microphone fed 400 × 480 = 192,000 samples, so no more output samples can carry its 0.5.
    EXPECT_LE(fromMic, std::size_t(kBuffers) * 480);
    EXPECT_EQ(stats.overflowSamples, 0u);
}

namespace {

// Acts on the mixer from inside its own callbacks.
class ReentrantSink : public AudioBufferMixerSink {
public:
    // Gets the running 1-based count of frames, so a test can act at a chosen frame.
    std::function<void(int frame)> onFrame;
    int frames = 0;
    void mixerProducedLevel(float) override { }
    void mixerProducedFrame(std::span<const std::byte>) override { onFrame(++frames); }
};

} // namespace

TEST(AudioBufferMixerTest, SinkMayPauseResetAndDestroyFromInsideItsCallbacks)
{
    ReentrantSink sink;
    // Frames of 4 at 1,000 Hz; feed appends equal runs to both sources at the same stamps and
    // advances next.
    AudioBufferMixer mixer(4, 1000, sink);
    double next = 0;
    auto feed = [&](std::size_t count) {
        mixer.appendSystem(constant(1000, count, 0.1f), at(next));
        mixer.appendMic(constant(1000, count, 0.1f), at(next));
        next += double(count);
    };

    sink.onFrame = [&](int frame) {
        if (frame == 3)
            mixer.pause();
    };
    // 40 samples per source could make 10 frames; the pause inside frame 3 stops the pass, and
    // resume mixes the other 7 before it returns.
    feed(40);
    EXPECT_EQ(sink.frames, 3) << "the pause takes effect before the next frame";
    mixer.resume();
    EXPECT_EQ(sink.frames, 10) << "resume mixes what the rings kept";

    sink.onFrame = [&](int frame) {
        if (frame == 11) {
            mixer.reset();
            feed(8); // an append from inside: mixed by the pass in progress
        }
    };
    // The outer feed gives frame 11; the reset inside it drops that feed's last 4 samples, and the
    // inner feed's 8 make frames 12 and 13.
    feed(8);
    EXPECT_EQ(sink.frames, 13);

    sink.onFrame = [&](int frame) {
        if (frame == 14)
            mixer.destroy();
    };
    // Destroying inside frame 14 ends the pass there, and the next feed makes nothing.
    feed(40);
    EXPECT_EQ(sink.frames, 14);
    feed(40);
    EXPECT_EQ(sink.frames, 14);
}

// An append never waits for another thread's mixing: it leaves its samples to that thread.
TEST(AudioBufferMixerTest, AppendWhileAnotherThreadMixesReturnsAtOnce)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool mixing = false;
    bool appended = false;
    ReentrantSink sink;
    AudioBufferMixer mixer(4, 1000, sink);
    sink.onFrame = [&](int frame) {
        if (frame != 1)
            return;
        std::unique_lock lock(mutex);
        mixing = true;
        changed.notify_all();
        // The ten-second limits keep a broken mixer from hanging the test forever.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return appended; });
    };
    // The microphone alone makes no frame; the system append on the other thread completes frame 1
    // and blocks inside the sink until appended is set.
    mixer.appendMic(constant(1000, 4, 0.1f), at(0));
    std::thread system([&] { mixer.appendSystem(constant(1000, 4, 0.1f), at(0)); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return mixing; }));
    }
    // The system thread is inside the sink: these return without waiting for it.
    mixer.appendMic(constant(1000, 4, 0.1f), at(4));
    mixer.appendSystem(constant(1000, 4, 0.1f), at(4));
    {
        std::lock_guard lock(mutex);
        appended = true;
        changed.notify_all();
    }
    system.join();
    // The second frame comes from the appends at 4, mixed by the system thread once its sink call
    // returned.
    EXPECT_EQ(sink.frames, 2) << "the mixing thread took the samples queued meanwhile";
}

TEST(AudioBufferMixerTest, LevelIsTheLargestSampleWhereverItLies)
{
    struct Case {
        std::int64_t frameSize;
        std::size_t peakAt;
        float background;
    };
    const Case cases[] = {{960, 0, -0.5f}, {960, 7, -0.5f}, {960, 8, 0.0f}, {960, 959, -0.9f}, {13, 12, -0.25f}, {13, 3, -0.25f}};
    // The cases put the peak at the first, a middle and the last sample of 960 and at two places
    // in a frame of 13.
    for (const auto& c : cases) {
        RecordingSink sink;
        AudioBufferMixer mixer(c.frameSize, 48000, sink);
        std::vector<float> system(std::size_t(c.frameSize), c.background);
        // The peak is -0.125 over a background below it, else background + 0.125, so it is always
        // the largest signed value even where the background has the larger magnitude, as with
        // -0.5 or -0.9.
        system[c.peakAt] = c.background < -0.125f ? -0.125f : c.background + 0.125f;
        mixer.appendSystem(floats(48000, system), at(0));
        mixer.appendMic(constant(48000, std::size_t(c.frameSize), 0.0f), at(0));
        // The level is expected as soon as appendMic returns, without waiting for processing.
        EXPECT_EQ(sink.levels(), std::vector<float> {system[c.peakAt]}) << c.frameSize << " samples, peak at " << c.peakAt;
    }
}
