#include "../AudioHardwareContract.h"

#include "platform/runtime/SystemClock.h"

#include <QProcess>

using namespace murmurix;

namespace {

test::HardwareUnderTest pulseHardware()
{
    test::HardwareUnderTest backend;
    backend.hardware = hal::makeSystemAudioHardware(runtime::SystemClock::instance());
    backend.play = [](double frequency) -> std::shared_ptr<void> {
        auto player = std::make_shared<QProcess>();
        player->start("sh", {"-c", QString("sox -q -n -r 48000 -c 1 -t raw -e float -b 32 - synth 30 sine %1 vol 0.5 | "
                                           "pacat --playback --raw --device=ci_sink --format=float32le --rate=48000 --channels=1")
                                    .arg(frequency)});
        player->waitForStarted();
        return std::shared_ptr<void>(nullptr, [player](void*) {
            player->kill();
            player->waitForFinished();
        });
    };
    backend.pump = [](hal::AudioObjectID) {};
    return backend;
}

} // namespace

namespace murmurix::test {
INSTANTIATE_TEST_SUITE_P(Pulse, AudioHardwareContract, testing::Values(HardwareFactory(pulseHardware)));
} // namespace murmurix::test
