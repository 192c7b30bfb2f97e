#include "AllocationCounter.h"

#include "platform/hal/AudioHardware.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace murmurix;
using namespace murmurix::hal;
using namespace std::chrono_literals;

namespace {

// Counts what the microphone's IO block receives and whether every cycle starts where the one
// before ended; allocates nothing itself.
struct CycleCounter {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t frames = 0;
    std::uint64_t cycles = 0;
    std::uint64_t gaps = 0;
    double nextSampleTime = -1;

    AudioDeviceIOBlock block()
    {
        return [this](const AudioTimeStamp&, const AudioBufferList* input, const AudioTimeStamp& time, AudioBufferList*,
                   const AudioTimeStamp&) {
            const std::uint64_t count = input->mBuffers[0].mDataByteSize / sizeof(float) / input->mBuffers[0].mNumberChannels;
            std::lock_guard lock(mutex);
            if (nextSampleTime >= 0 && time.mSampleTime != nextSampleTime)
                ++gaps;
            nextSampleTime = time.mSampleTime + double(count);
            frames += count;
            ++cycles;
            changed.notify_all();
        };
    }
    bool waitFor(std::uint64_t total)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return frames >= total; });
    }
};

} // namespace

// Reading the server's fragments and handing them to the IO queue reuses its storage: once the
// stream runs, no cycle allocates, on the main loop's thread or the IO queue, and no fragment is
// lost in the hand-over.
TEST(PulseReadPathTest, RunningStreamAllocatesNothingAndDeliversEveryFragment)
{
    runtime::VirtualScheduler scheduler;
    runtime::SerialQueue queue{"test.io", scheduler};
    auto hardware = makeSystemAudioHardware(runtime::SystemClock::instance(), scheduler);
    PropertyData value;
    ASSERT_EQ(hardware->getPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultInputDevice}, value),
        kAudioHardwareNoError);
    const AudioObjectID mic = std::get<std::uint32_t>(value);
    ASSERT_NE(mic, 0u);
    CycleCounter counter;
    AudioDeviceIOProcID proc = 0;
    ASSERT_EQ(hardware->createIOProcIDWithBlock(proc, mic, queue, counter.block()), kAudioHardwareNoError);
    ASSERT_EQ(hardware->deviceStart(mic, proc), kAudioHardwareNoError);
    ASSERT_TRUE(counter.waitFor(24000)); // half a second to settle
    std::uint64_t cyclesBefore = 0;
    {
        std::lock_guard lock(counter.mutex);
        cyclesBefore = counter.cycles;
    }
    allocation_counter::start();
    const bool delivered = counter.waitFor(24000 + 96000);
    const auto allocations = allocation_counter::stop();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(allocations, 0u);
    ASSERT_EQ(hardware->deviceStop(mic, proc), kAudioHardwareNoError);
    queue.sync([] {});
    std::lock_guard lock(counter.mutex);
    EXPECT_GE(counter.cycles - cyclesBefore, 30u) << "50 ms fragments: about 40 cycles in 2 s";
    EXPECT_EQ(counter.gaps, 0u);
    EXPECT_EQ(hardware->destroyIOProcID(mic, proc), kAudioHardwareNoError);
}
