#pragma once

#include "platform/hal/VirtualAudioHardware.h"
#include "platform/runtime/VirtualScheduler.h"

#include <algorithm>
#include <string>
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

    hal::VirtualAudioHardware hardware;
    hal::AudioObjectID mic = 0;
    hal::AudioObjectID speakers = 0;
};

} // namespace murmurix::test
