#pragma once

#include "platform/hal/VirtualAudioHardware.h"
#include "platform/runtime/VirtualScheduler.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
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
        hardware.holdPropertyReads();
        std::thread activation(std::move(activate));
        std::future<bool> answer;
        seen.held = hardware.waitForHeldRead(std::chrono::seconds(5));
        if (seen.held) {
            answer = std::async(std::launch::async, std::move(reads));
            seen.answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        }
        hardware.releasePropertyReads();
        activation.join();
        if (seen.answered)
            seen.result = answer.get();
        return seen;
    }

    hal::VirtualAudioHardware hardware;
    hal::AudioObjectID mic = 0;
    hal::AudioObjectID speakers = 0;
};

} // namespace murmurix::test
