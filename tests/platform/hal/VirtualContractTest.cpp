/*
 * Runs the shared AudioHardwareContract suite against the virtual hardware, set up with a mono
 * microphone and stereo speakers as defaults. play sets a speaker tone and returns a handle whose
 * deleter silences it, and pump pushes cycles by hand.
 */
#include "AudioHardwareContract.h"

#include "platform/hal/VirtualAudioHardware.h"

using namespace murmurix;

namespace {

test::HardwareUnderTest virtualHardware()
{
    auto hardware = std::make_unique<hal::VirtualAudioHardware>();
    auto* raw = hardware.get();
    const auto mic = raw->addDevice({"mic", hal::interleavedFloatFormat(48000, 1), std::nullopt});
    const auto speakers = raw->addDevice({"speakers", std::nullopt, hal::interleavedFloatFormat(48000, 2)});
    raw->setDefaultInputDevice(mic);
    raw->setDefaultSystemOutputDevice(speakers);
    test::HardwareUnderTest backend;
    backend.hardware = std::move(hardware);
    backend.play = [raw, speakers](double frequency) {
        raw->setTone(speakers, {frequency, 0.5f});
        // The null shared_ptr exists only for its deleter, which clears the speaker tone when the
        // suite drops the handle.
        return std::shared_ptr<void>(nullptr, [raw, speakers](void*) { raw->setTone(speakers, {}); });
    };
    // 50 cycles of 960 frames make 48000 frames, one second at 48 kHz.
    backend.pump = [raw](hal::AudioObjectID device) { raw->deliverCycles(device, 50, 960); };
    return backend;
}

} // namespace

namespace murmurix::test {
INSTANTIATE_TEST_SUITE_P(Virtual, AudioHardwareContract, testing::Values(HardwareFactory(virtualHardware)));
} // namespace murmurix::test
