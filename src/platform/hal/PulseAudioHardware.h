#pragma once

#include "platform/hal/AudioHardware.h"
#include "platform/hal/PulseCaptureStream.h"
#include "platform/hal/PulseConnection.h"
#include "platform/hal/PulseDeviceQuery.h"
#include "platform/hal/PulseServerEvents.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace murmurix::hal {

/// The hardware layer on a PulseAudio (or pipewire-pulse) server.
///
/// Devices: the default source is the microphone (a monitor source never counts as one: the
/// default input device then reads as 0); the default sink is the system output device. A process
/// tap stands for the monitor of that sink, and an aggregate device built on the sink and the tap
/// records that monitor; when the default sink changes, every aggregate device follows it to the
/// new sink's monitor, keeping its format (the server converts). Each started IO block is one
/// record stream (PulseCaptureStream) in 32-bit float at the device's own rate and channel count;
/// stopping the device corks the stream, and starting it again uncorks it.
/// A device's stream format is read from the server once, when the device is first found, and
/// served from that copy after. Sample times of every stream count frames from this object's
/// creation on the one clock given.
///
/// A device that vanishes, or the server going away, stops the device's IO and calls the
/// kAudioDevicePropertyDeviceIsAlive listeners; its liveness then reads 0. From a device's start
/// until the last IO block is destroyed, a server that stops answering (stopped, hung) counts as
/// gone once its deadline has passed; the server is asked on the scheduler's timers, and not at
/// all while no IO block is left. An aggregate device
/// whose sink vanishes (headphones unplugged) follows the server's new default sink instead, and
/// is lost only when there is none.
///
/// Locks: the connection's main-loop lock, then (never the other way round) `mutex_`, which
/// guards the object tables. Callbacks on the loop's thread take only `mutex_`, briefly.
class PulseAudioHardware final : public AudioHardware, private PulseServerEvents::Handler {
public:
    PulseAudioHardware(const runtime::Clock& clock, runtime::Scheduler& scheduler);
    ~PulseAudioHardware() override;

    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
        std::uint32_t& size) override;
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
        PropertyData& value) override;
    OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device,
        runtime::SerialQueue& queue, AudioDeviceIOBlock block) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) override;
    OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID procID) override;
    OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID procID) override;
    OSStatus deviceGetCurrentTime(AudioObjectID device, AudioTimeStamp& time) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        runtime::SerialQueue& queue, std::function<void()> listener, PropertyListenerID& id) override;
    OSStatus removePropertyListener(AudioObjectID object, PropertyListenerID id) override;
    std::uint64_t serverTimeouts() override;
    std::uint64_t serverLosses() override;

private:
    enum class Kind { source, sink, tap, aggregate };
    struct Object {
        Kind kind = Kind::source;
        std::string name; ///< the server's name of a source or sink; the UID of a tap or aggregate
        std::uint32_t serverIndex = PA_INVALID_INDEX;
        bool alive = true;
        AudioStreamBasicDescription format;
        std::string monitorSource; ///< sinks: the source that records what they play
        AudioObjectID sink = 0;    ///< aggregates: the sink they record, the default one
    };
    struct Listener {
        AudioObjectID object = 0;
        runtime::SerialQueue* queue = nullptr;
        std::function<void()> call;
    };

    OSStatus readSystemProperty(FourCharCode selector, PropertyData& value);
    AudioObjectID registerDevice(Kind kind, const PulseDeviceInfo& device);
    bool connect();
    /// Both locks held: ends the connection's watch once no IO block is left.
    void endWatchWhenIdleLocked();
    // Main-loop lock held: on the loop's thread, or on a caller's (one connecting, the watch's).
    void onServerGone();
    bool removeDevice(Kind kind, std::uint32_t index);
    void markDeadLocked(AudioObjectID id);
    void fireLocked(AudioObjectID id);
    /// An aggregate whose sink went or whose stream the server ended: it must follow the default
    /// output, or is lost when there is none.
    bool strandedLocked(AudioObjectID id, const Object& aggregate) const;
    void followDefaultSink(pa_context* context, AudioObjectID sink, const std::string& monitor);
    void sourceRemoved(std::uint32_t index) override;
    void sinkRemoved(std::uint32_t index) override;
    bool mustFollow() override;
    void defaultSinkChanged(pa_context* context, const pa_sink_info& sink) override;
    void noDefaultSink() override;

    const runtime::Clock& clock_;
    const runtime::Clock::SteadyTime epoch_;
    std::unique_ptr<PulseConnection> connection_;
    PulseServerEvents events_; ///< main-loop lock

    std::mutex mutex_;
    AudioObjectID nextObject_ = 2;
    std::uint64_t nextProc_ = 1;
    std::uint64_t nextListener_ = 1;
    std::map<AudioObjectID, Object> objects_;
    std::map<AudioDeviceIOProcID, std::shared_ptr<PulseCaptureStream>> procs_;
    std::map<PropertyListenerID, Listener> listeners_;
};

} // namespace murmurix::hal
