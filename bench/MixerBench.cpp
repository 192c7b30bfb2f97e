// Throughput of the capture path, from device buffers to packed 16-bit frames, against the Opus
// encoder that consumes those frames: how much of the recording's CPU the mixing costs.
//
// Synthetic IO cycles: a 44.1 kHz stereo "system" source in 512-frame cycles (a 440 Hz tone) and a
// 48 kHz mono "microphone" source in 480-frame cycles (a 1 kHz tone), fed as fast as they go
// through buffer wrapping, conversion, the mixer and packing. The packed PCM is then encoded with
// libopusenc alone in the same run. Each phase runs three times; the cheapest run counts.

#include "audio/AudioBufferMixer.h"
#include "audio/AudioDSPProcessor.h"
#include "platform/avf/AudioConverter.h"

#include <opusenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numbers>
#include <vector>

using namespace murmurix::audio;
using namespace murmurix::avf;

namespace {

constexpr double kAudioSeconds = 60;
constexpr int kRuns = 3;

double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Collects the packed frames for the encoder phase.
class CollectingSink : public AudioBufferMixerSink {
public:
    explicit CollectingSink(std::size_t bytes) : pcm(bytes) { }
    void mixerProducedLevel(float level) override { peak = std::max(peak, level); }
    void mixerProducedFrame(std::span<const std::byte> frame) override
    {
        if (used + frame.size() <= pcm.size()) {
            std::memcpy(pcm.data() + used, frame.data(), frame.size());
            used += frame.size();
        }
    }
    std::vector<std::byte> pcm;
    std::size_t used = 0;
    float peak = -1;
};

// A device's IO cycles: a pool of cycles that hold a whole number of the tone's periods, handed
// out in turn, so the signal is a continuous tone and its memory stays warm like a device's buffers.
struct Source {
    static constexpr std::size_t kPoolCycles = 64;
    AudioStreamBasicDescription description;
    std::uint32_t channels;
    std::uint32_t framesPerCycle;
    std::vector<float> pool; ///< kPoolCycles cycles, interleaved
    std::size_t cycles;      ///< how many cycles a run feeds

    Source(double rate, std::uint32_t channelCount, std::uint32_t frames, double frequency)
        : description(AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, rate, channelCount, true)->streamDescription())
        , channels(channelCount)
        , framesPerCycle(frames)
        , cycles(std::size_t(kAudioSeconds * rate / frames))
    {
        const double poolFrames = double(kPoolCycles * frames);
        const double periods = std::round(frequency * poolFrames / rate);
        pool.resize(kPoolCycles * frames * channels);
        for (std::size_t i = 0; i < pool.size(); ++i)
            pool[i] = 0.4f * float(std::sin(2 * std::numbers::pi * periods * double(i / channels) / poolFrames));
    }
    double rate() const { return description.mSampleRate; }
    float* cycle(std::size_t index) { return pool.data() + (index % kPoolCycles) * framesPerCycle * channels; }
};

// Runs both sources through the path; returns the CPU seconds it took and leaves the PCM in sink.
double runPath(Source& system, Source& mic, CollectingSink& sink)
{
    AudioDSPProcessor dsp;
    const auto target = *AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, false);
    // Set-up happens once per recording, not per buffer: it is left out of the figure.
    AudioBufferMixer mixer(960, 48000, sink);
    const auto systemFormat = dsp.makeFormat(system.description).value();
    const auto micFormat = dsp.makeFormat(mic.description).value();
    auto systemConverter = AudioConverter::make(systemFormat, target);
    auto micConverter = AudioConverter::make(micFormat, target);
    const double start = cpuSeconds();
    std::size_t s = 0;
    std::size_t m = 0;
    while (s < system.cycles || m < mic.cycles) {
        const bool takeSystem = m >= mic.cycles
            || (s < system.cycles && double(s * system.framesPerCycle) / system.rate() <= double(m * mic.framesPerCycle) / mic.rate());
        Source& source = takeSystem ? system : mic;
        std::size_t& index = takeSystem ? s : m;
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {source.channels, source.framesPerCycle * source.channels * 4, source.cycle(index)};
        auto buffer = dsp.makeBuffer(&list, takeSystem ? systemFormat : micFormat, source.description);
        auto converted = dsp.convert(buffer.value(), takeSystem ? *systemConverter : *micConverter);
        const AudioTimeStamp time {rescaleSampleTime(double(index * source.framesPerCycle), source.rate(), 48000), 0,
            kAudioTimeStampSampleTimeValid};
        if (takeSystem)
            mixer.appendSystem(*converted.value(), time);
        else
            mixer.appendMic(*converted.value(), time);
        ++index;
    }
    mixer.waitUntilProcessed();
    const double used = cpuSeconds() - start;
    const auto stats = mixer.stats();
    if (stats.overflowBuffers != 0 || stats.stallGaps != 0)
        std::fprintf(stderr, "bench_mixer: %llu buffers overflowed, %llu stalls\n",
            static_cast<unsigned long long>(stats.overflowBuffers), static_cast<unsigned long long>(stats.stallGaps));
    return used;
}

int writeNothing(void* user, const unsigned char*, opus_int32 length)
{
    *static_cast<std::size_t*>(user) += std::size_t(length);
    return 0;
}

int closeNothing(void*) { return 0; }

// Encodes the PCM alone; returns the CPU seconds it took.
double runEncoder(const std::vector<std::byte>& pcm, std::size_t bytes)
{
    std::size_t written = 0;
    const double start = cpuSeconds();
    OpusEncCallbacks callbacks {writeNothing, closeNothing};
    OggOpusComments* comments = ope_comments_create();
    int error = 0;
    OggOpusEnc* encoder = ope_encoder_create_callbacks(&callbacks, &written, comments, 48000, 1, 0, &error);
    if (encoder == nullptr) {
        std::fprintf(stderr, "bench_mixer: no encoder: %s\n", ope_strerror(error));
        return -1;
    }
    const auto* samples = reinterpret_cast<const opus_int16*>(pcm.data());
    const std::size_t total = bytes / 2;
    for (std::size_t at = 0; at + 960 <= total; at += 960)
        ope_encoder_write(encoder, samples + at, 960);
    ope_encoder_drain(encoder);
    ope_encoder_destroy(encoder);
    ope_comments_destroy(comments);
    return cpuSeconds() - start;
}

} // namespace

int main()
{
    Source system(44100, 2, 512, 440);
    Source mic(48000, 1, 480, 1000);
    double pathCpu = 1e9;
    double encoderCpu = 1e9;
    double audioSeconds = 0;
    for (int run = 0; run < kRuns; ++run) {
        CollectingSink sink(std::size_t(kAudioSeconds * 48000 * 2) + 4096);
        pathCpu = std::min(pathCpu, runPath(system, mic, sink));
        audioSeconds = double(sink.used) / 2 / 48000;
        const double encoded = runEncoder(sink.pcm, sink.used);
        if (encoded < 0)
            return 1;
        encoderCpu = std::min(encoderCpu, encoded);
    }
    std::printf("mixer_path_audio_seconds_per_cpu_second: %.1f\n", audioSeconds / pathCpu);
    std::printf("opus_encoder_audio_seconds_per_cpu_second: %.1f\n", audioSeconds / encoderCpu);
    std::printf("mixer_overhead_vs_encoder: %.4f\n", pathCpu / encoderCpu);
    return 0;
}
