/*
 * Turns buffers of one input format into mono 32-bit float at the output rate. make() sizes a mono
 * scratch buffer for kMaxInputFrames and an output buffer for the rate ratio plus slack, and
 * creates a libsoxr resampler only when the rates differ. convert() downmixes each buffer into
 * mono_, or straight into out_ when no resampling is needed, and feeds it through the resampler,
 * whose state runs on across calls. drain() flushes that state at the end of a stream and clears
 * it; reset() clears it without output.
 */
#include "platform/avf/AudioConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace murmurix::avf {

namespace {

// Room for the resampler's delay and rounding on top of the exact rate ratio.
constexpr std::uint32_t kOutputSlackFrames = 4096;

// NaN and infinities would smear through the resampler's filter: they become silence. (Written so
// that loops vectorise: |NaN| <= max is false.)
inline float sanitized(float sample) { return std::fabs(sample) <= std::numeric_limits<float>::max() ? sample : 0.0f; }

} // namespace

std::unique_ptr<AudioConverter> AudioConverter::make(const AudioFormat& input, const AudioFormat& output)
{
    if (output.channelCount() != 1 || output.commonFormat() != AudioCommonFormat::pcmFormatFloat32)
        return nullptr;
    auto monoFormat = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, input.sampleRate(), 1, false);
    const double ratio = output.sampleRate() / input.sampleRate();
    // Output room for the largest input: for 48000 to 16000 Hz the ratio is 1/3, ceil(16384/3) =
    // 5462, plus 4096 slack gives 9558 frames; the 1e8 limit refuses ratios that would ask for an
    // outsized buffer.
    const double outFrames = std::ceil(kMaxInputFrames * ratio) + kOutputSlackFrames;
    if (!monoFormat || outFrames > 1e8)
        return nullptr;
    auto mono = AudioPCMBuffer::make(*monoFormat, kMaxInputFrames);
    auto out = AudioPCMBuffer::make(output, std::uint32_t(outFrames));
    if (!mono || !out)
        return nullptr;
    std::unique_ptr<AudioConverter> converter(new AudioConverter(input, output, std::move(*mono), std::move(*out)));
    // Equal rates need only a downmix, so no resampler is made and convert() writes into out_
    // directly.
    if (input.sampleRate() != output.sampleRate()) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // 16-bit precision: the mix is packed as 16-bit samples, so more would be lost there, and
        // it costs less than the higher qualities.
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
        converter->resampler_ = soxr_create(input.sampleRate(), output.sampleRate(), 1, &error, &io, &quality, nullptr);
        if (error != nullptr || converter->resampler_ == nullptr)
            return nullptr;
    }
    return converter;
}

AudioConverter::AudioConverter(const AudioFormat& input, const AudioFormat& output, AudioPCMBuffer mono, AudioPCMBuffer out)
    : input_(input), output_(output), mono_(std::move(mono)), out_(std::move(out))
{
}

AudioConverter::~AudioConverter()
{
    if (resampler_ != nullptr)
        soxr_delete(resampler_);
}

void AudioConverter::downmix(const AudioPCMBuffer& input, float* mono) const
{
    // Channels are combined into mono by their mean, so a signal present in every channel keeps
    // its level and one panned hard to a side comes through at its share.
    const std::uint32_t frames = input.frameLength();
    const std::uint32_t channels = input.format().channelCount();
    const std::size_t stride = input.stride();
    // Used by the general float path and, divided further, by the Int16 path; the mono path needs
    // no factor and the stereo path uses 0.5.
    const float scale = 1.0f / float(channels);
    if (input.format().commonFormat() == AudioCommonFormat::pcmFormatFloat32) {
        const float* first = input.floatChannelData(0);
        if (channels == 1) {
            for (std::uint32_t i = 0; i < frames; ++i)
                mono[i] = sanitized(first[i * stride]);
        } else if (channels == 2 && stride == 2) {
            for (std::size_t i = 0; i < frames; ++i)
                mono[i] = (sanitized(first[2 * i]) + sanitized(first[2 * i + 1])) * 0.5f;
        } else {
            std::fill_n(mono, frames, 0.0f);
            for (std::uint32_t c = 0; c < channels; ++c) {
                const float* channel = input.floatChannelData(c);
                for (std::uint32_t i = 0; i < frames; ++i)
                    mono[i] += sanitized(channel[i * stride]);
            }
            for (std::uint32_t i = 0; i < frames; ++i)
                mono[i] *= scale;
        }
    } else {
        // Int16 samples are summed as floats and scaled by 1/(channels*32768), so -32768 in every
        // channel maps to exactly -1.0; integers cannot be NaN, so no sanitising is needed.
        std::fill_n(mono, frames, 0.0f);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::int16_t* channel = input.int16ChannelData(c);
            for (std::uint32_t i = 0; i < frames; ++i)
                mono[i] += float(channel[i * stride]);
        }
        const float intScale = scale / 32768.0f;
        for (std::uint32_t i = 0; i < frames; ++i)
            mono[i] *= intScale;
    }
}

const AudioPCMBuffer* AudioConverter::convert(const AudioPCMBuffer& input)
{
    // Format equality covers sample type, rate, channel count and layout, so a buffer whose format
    // differs in any of these is refused rather than read with the wrong layout.
    if (!(input.format() == input_) || input.frameLength() > kMaxInputFrames)
        return nullptr;
    // Identity case: the caller's own buffer comes back, with no copy.
    if (input_ == output_)
        return &input;
    const std::uint32_t frames = input.frameLength();
    if (resampler_ == nullptr) {
        downmix(input, out_.floatChannelData(0));
        out_.setFrameLength(frames);
        return &out_;
    }
    downmix(input, mono_.floatChannelData(0));
    // The resampler may take the input in several helpings; every sample is handed over once.
    const float* in = mono_.floatChannelData(0);
    float* out = out_.floatChannelData(0);
    std::size_t left = frames;
    std::size_t room = out_.frameCapacity();
    while (left > 0) {
        std::size_t used = 0;
        std::size_t made = 0;
        if (soxr_process(resampler_, in, left, &used, out, room, &made) != nullptr)
            return nullptr;
        // A call that neither consumes input nor produces output would keep the loop spinning
        // forever, so it counts as failure.
        if (used == 0 && made == 0)
            return nullptr;
        in += used;
        left -= used;
        out += made;
        room -= made;
    }
    // The frame length is the total produced across all helpings: capacity minus the room left.
    out_.setFrameLength(std::uint32_t(out_.frameCapacity() - room));
    return &out_;
}

const AudioPCMBuffer* AudioConverter::drain()
{
    // Emptied first, so with equal rates the result is a buffer of zero frames.
    out_.setFrameLength(0);
    if (resampler_ == nullptr)
        return &out_;
    float* out = out_.floatChannelData(0);
    std::size_t room = out_.frameCapacity();
    for (;;) {
        std::size_t made = 0;
        // Null input tells libsoxr the stream has ended, so it hands out its delayed samples; the
        // state is cleared even on failure so the next stream starts fresh.
        if (soxr_process(resampler_, nullptr, 0, nullptr, out, room, &made) != nullptr) {
            soxr_clear(resampler_);
            return nullptr;
        }
        out += made;
        room -= made;
        // Stops once the resampler yields nothing more or out_ has no room left.
        if (made == 0 || room == 0)
            break;
    }
    soxr_clear(resampler_);
    out_.setFrameLength(std::uint32_t(out_.frameCapacity() - room));
    return &out_;
}

void AudioConverter::reset()
{
    if (resampler_ != nullptr)
        soxr_clear(resampler_);
}

} // namespace murmurix::avf
