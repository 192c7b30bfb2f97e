#pragma once

#include "platform/hal/VirtualAudioHardware.h"
#include "platform/runtime/VirtualScheduler.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murmurix::test {

/// A virtual machine with a mono 48 kHz microphone and stereo 48 kHz speakers as defaults.
struct VirtualDevices {
    VirtualDevices()
    {
        mic = hardware.addDevice({"mic-1", hal::interleavedFloatFormat(48000, 1), std::nullopt});
        speakers = hardware.addDevice({"speakers-1", std::nullopt, hal::interleavedFloatFormat(48000, 2)});
        hardware.setDefaultInputDevice(mic);
        hardware.setDefaultSystemOutputDevice(speakers);
    }

    /// The log entries whose call is one of `names`, in order.
    std::vector<std::string> calls(std::initializer_list<std::string> names) const
    {
        std::vector<std::string> out;
        for (const auto& entry : hardware.callLog()) {
            const std::string name = entry.substr(0, entry.find('('));
            if (std::find(names.begin(), names.end(), name) != names.end())
                out.push_back(name);
        }
        return out;
    }

    /// What reads of a tap's state gave while its activation waited for the server.
    struct ReadsDuringActivation {
        bool held = false;     // the activation reached the server within 5 s
        bool answered = false; // the reads came back within 5 s while it waited there
        bool result = false;
    };

    /// Runs `activate` on another thread with the server's property reads held, and `reads`
    /// while the activation waits for them; then lets it finish.
    ReadsDuringActivation readWhileActivating(std::function<void()> activate, std::function<bool()> reads)
    {
        ReadsDuringActivation seen;
        hardware.holdCalls({hal::VirtualAudioHardware::Call::getPropertyData});
        std::thread activation(std::move(activate));
        std::future<bool> answer;
        seen.held = hardware.waitForHeldCall(std::chrono::seconds(5));
        if (seen.held) {
            answer = std::async(std::launch::async, std::move(reads));
            seen.answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        }
        hardware.releaseCalls();
        activation.join();
        if (seen.answered)
            seen.result = answer.get();
        return seen;
    }

    hal::VirtualAudioHardware hardware;
    hal::AudioObjectID mic = 0;
    hal::AudioObjectID speakers = 0;
};

/// A sound server that hangs in the calls of the kinds given until release(). Should the test's
/// own thread wait for one of them, the server answers after 5 s by itself, so the test fails
/// instead of hanging.
class HungServer {
public:
    HungServer(hal::VirtualAudioHardware& hardware, std::initializer_list<hal::VirtualAudioHardware::Call> calls)
        : hardware_(hardware)
    {
        hardware_.holdCalls(calls);
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            answeredByItself_ = !released_.wait_for(lock, std::chrono::seconds(5), [this] { return releasing_; });
            hardware_.releaseCalls();
        });
    }
    ~HungServer() { release(); }
    HungServer(const HungServer&) = delete;
    HungServer& operator=(const HungServer&) = delete;

    /// Lets the held calls go on; false when the server had to answer by itself.
    bool release()
    {
        {
            std::lock_guard lock(mutex_);
            releasing_ = true;
        }
        released_.notify_all();
        if (watchdog_.joinable())
            watchdog_.join();
        return !answeredByItself_;
    }

private:
    hal::VirtualAudioHardware& hardware_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool releasing_ = false;
    bool answeredByItself_ = false;
    std::thread watchdog_;
};

} // namespace murmurix::test
