#include "../AudioHardwareContract.h"

#include "platform/runtime/SystemClock.h"
#include "platform/runtime/VirtualScheduler.h"

#include "support/PulseTestServer.h"

using namespace murmurix;

namespace {

test::HardwareUnderTest pulseHardware()
{
    // The contract never moves the time of the layer's own checks on the server.
    static runtime::VirtualScheduler scheduler;
    test::HardwareUnderTest backend;
    backend.hardware = hal::makeSystemAudioHardware(runtime::SystemClock::instance(), scheduler);
    backend.play = [](double frequency) -> std::shared_ptr<void> {
        return std::make_shared<test::TonePlayer>("ci_sink", frequency, 30, 0.5f);
    };
    backend.pump = [](hal::AudioObjectID) {};
    return backend;
}

} // namespace

namespace murmurix::test {
INSTANTIATE_TEST_SUITE_P(Pulse, AudioHardwareContract, testing::Values(HardwareFactory(pulseHardware)));
} // namespace murmurix::test
