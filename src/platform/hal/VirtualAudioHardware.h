#pragma once

#include "platform/hal/AudioHardware.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murmurix::hal {

/// An in-memory hardware layer for tests: scripted devices and defaults, IO cycles injected by
/// the test with a sine of known frequency, a status to return from any call, a log of the calls
/// and a count of the objects still alive. Thread-safe; IO blocks and listeners run on their
/// queues as with the real layer. Sample times lie on one clock that the delivered cycles move on:
/// a device that starts counts from the end of the latest cycle delivered by any device.
class VirtualAudioHardware final : public AudioHardware {
public:
    enum class Call {
        getPropertyDataSize,
        getPropertyData,
        createProcessTap,
        destroyProcessTap,
        createAggregateDevice,
        destroyAggregateDevice,
        createIOProcID,
        destroyIOProcID,
        deviceStart,
        deviceStop,
        addPropertyListener,
        removePropertyListener,
    };

    struct Device {
        std::string uid;
        std::optional<AudioStreamBasicDescription> inputFormat;
        std::optional<AudioStreamBasicDescription> outputFormat;
    };

    /// A sine that a device delivers: an input device what it hears, an output device what the
    /// computer plays (delivered by the aggregate devices whose main sub-device it is).
    struct Tone {
        double frequencyHz = 0;
        float amplitude = 0;
    };

    VirtualAudioHardware() = default;
    ~VirtualAudioHardware() override;

    AudioObjectID addDevice(Device device);
    /// The device vanishes: its IO stops and its liveness listeners (and those of the aggregate
    /// devices built on it) are called.
    void removeDevice(AudioObjectID device);
    /// The sound server goes away, or was never there: every device vanishes as with
    /// removeDevice(), and until startServer() the calls that need the server (the system object's
    /// properties, process taps, device starts) fail with kAudioHardwareNotRunningError. The going
    /// and each such failure count in serverLosses().
    void stopServer();
    /// The server is back, with every device added so far.
    void startServer();
    /// The server stops answering: every device vanishes and serverTimeouts() counts one, as when
    /// the real layer's watch gives up on a started device's server.
    void serverStopsAnswering();
    void setDefaultInputDevice(AudioObjectID device);
    void setDefaultSystemOutputDevice(AudioObjectID device);
    void setTone(AudioObjectID device, Tone tone);

    /// The next `times` calls of `call` (every call when times < 0) return `status`; for property
    /// reads only those of `selector` when it is not 0, and only those on `object` when it is not 0.
    void failCall(Call call, OSStatus status, int times = -1, FourCharCode selector = 0, AudioObjectID object = 0);
    void clearFailures();

    /// Queues `cycles` IO cycles of `frames` frames to every started IO block of `device` (a
    /// microphone or an aggregate device). Returns the number of cycles queued in all.
    int deliverCycles(AudioObjectID device, int cycles, std::uint32_t frames);
    /// Queues one cycle whose samples the test gives (interleaved, in the device's channels).
    int deliverSamples(AudioObjectID device, const std::vector<float>& samples);
    /// `frames` frames of the device never reach its IO blocks, as when the IO queue falls too far
    /// behind: its next cycle starts that much later and is marked kAudioTimeStampFramesLost.
    void loseFrames(AudioObjectID device, std::uint32_t frames);

    /// From now on the calls of these kinds wait, as on a sound server slow to answer or hung,
    /// until released.
    void holdCalls(std::initializer_list<Call> calls);
    void releaseCalls();
    /// Waits (at most `limit`) until a call is being held.
    bool waitForHeldCall(std::chrono::milliseconds limit);

    std::vector<std::string> callLog() const;
    void clearCallLog();
    /// Process taps, aggregate devices, IO blocks and listeners not yet destroyed.
    std::size_t liveObjectCount() const;
    /// Every aggregate device description received, in order.
    std::vector<AggregateDeviceDescription> createdAggregateDevices() const;
    std::vector<CATapDescription> createdProcessTaps() const;
    bool isRunning(AudioObjectID device) const;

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
    std::uint64_t serverTimeouts() override { return serverTimeouts_; }
    std::uint64_t serverLosses() override { return serverLosses_; }

private:
    struct Proc {
        AudioObjectID device = 0;
        runtime::SerialQueue* queue = nullptr;
        AudioDeviceIOBlock block;
        std::atomic<bool> running{false};
    };
    /// The IO block `procID` when it belongs to `device`; call with mutex_ held.
    Proc* procOf(AudioObjectID device, AudioDeviceIOProcID procID);

    struct Listener {
        AudioObjectID object = 0;
        runtime::SerialQueue* queue = nullptr;
        std::function<void()> call;
    };
    struct Object {
        enum class Kind { device, tap, aggregate } kind = Kind::device;
        Device device;
        bool alive = true;
        Tone tone;
        double phase = 0;
        double sampleTime = 0;
        bool framesLost = false;
        AggregateDeviceDescription aggregate;
        CATapDescription tap;
    };
    struct Failure {
        Call call;
        OSStatus status;
        int remaining;
        FourCharCode selector;
        AudioObjectID object;
    };

    void removeDeviceLocked(AudioObjectID device);
    void removeAllDevicesLocked();
    /// Returns once `call` is not held; call with no lock held.
    void waitWhileHeld(Call call);

    // All other private helpers expect mutex_ held.
    OSStatus enter(Call call, const std::string& entry, FourCharCode selector = 0, AudioObjectID object = 0);
    OSStatus read(AudioObjectID object, const AudioObjectPropertyAddress& address, PropertyData& value);
    Object* find(AudioObjectID id, Object::Kind kind);
    std::optional<AudioStreamBasicDescription> formatOf(AudioObjectID id, FourCharCode scope);
    /// The format a device's IO block sees: its input format, else its output format.
    std::optional<AudioStreamBasicDescription> streamFormatOf(AudioObjectID device);
    AudioObjectID sourceOf(AudioObjectID device);
    void fireListeners(AudioObjectID object);
    int queueCycle(AudioObjectID device, std::vector<float> samples, std::uint32_t channels, double sampleRate);

    mutable std::mutex mutex_;
    // Held calls, under their own lock: a held call holds no other.
    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    std::set<Call> heldKinds_;
    int heldCalls_ = 0;
    AudioObjectID nextObject_ = 2;
    std::uint64_t nextProc_ = 1;
    std::uint64_t nextListener_ = 1;
    std::map<AudioObjectID, Object> objects_;
    std::map<AudioDeviceIOProcID, std::shared_ptr<Proc>> procs_;
    std::map<PropertyListenerID, Listener> listeners_;
    double nowSeconds_ = 0; ///< the end of the latest cycle delivered
    AudioObjectID defaultInput_ = 0;
    AudioObjectID defaultOutput_ = 0;
    std::vector<Failure> failures_;
    std::vector<std::string> log_;
    std::vector<AggregateDeviceDescription> aggregatesCreated_;
    std::vector<CATapDescription> tapsCreated_;
    bool serverRunning_ = true;
    std::atomic<std::uint64_t> serverTimeouts_ = 0;
    std::atomic<std::uint64_t> serverLosses_ = 0;
};

} // namespace murmurix::hal
