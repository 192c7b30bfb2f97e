/*
 * Simulates audio hardware behind an API shaped like the host's. Devices, process taps and
 * aggregate devices live in one map under ids from a shared counter, IO blocks and property
 * listeners in two others, all guarded by mutex_. Each API call first parks in waitWhileHeld while
 * its kind is held, then goes through enter, which logs it and can fail it for a stopped server or
 * a scripted failure. deliverCycles and deliverSamples produce audio that queueCycle stamps and
 * posts to each running block's queue. stopServer and removeDevice mark devices dead, fire
 * listeners and stop blocks.
 */
#include "platform/hal/VirtualAudioHardware.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace murmurix::hal {

namespace {

// Gives the names that make up call-log entries; "?" covers a value outside the enumeration.
const char* callName(VirtualAudioHardware::Call call)
{
    using Call = VirtualAudioHardware::Call;
    switch (call) {
    case Call::getPropertyDataSize: return "getPropertyDataSize";
    case Call::getPropertyData: return "getPropertyData";
    case Call::createProcessTap: return "createProcessTap";
    case Call::destroyProcessTap: return "destroyProcessTap";
    case Call::createAggregateDevice: return "createAggregateDevice";
    case Call::destroyAggregateDevice: return "destroyAggregateDevice";
    case Call::createIOProcID: return "createIOProcID";
    case Call::destroyIOProcID: return "destroyIOProcID";
    case Call::deviceStart: return "deviceStart";
    case Call::deviceStop: return "deviceStop";
    case Call::addPropertyListener: return "addPropertyListener";
    case Call::removePropertyListener: return "removePropertyListener";
    }
    return "?";
}

// E.g. a start of device 7 is logged as "deviceStart(7)".
std::string entry(VirtualAudioHardware::Call call, const std::string& arguments)
{
    return std::string(callName(call)) + "(" + arguments + ")";
}

} // namespace

// Blocks already posted to a queue hold their Proc through a shared pointer and check running
// first, so clearing it here keeps them from calling their blocks.
VirtualAudioHardware::~VirtualAudioHardware()
{
    std::lock_guard lock(mutex_);
    for (auto& [id, proc] : procs_)
        proc->running = false;
}

AudioObjectID VirtualAudioHardware::addDevice(Device device)
{
    std::lock_guard lock(mutex_);
    // Devices, taps and aggregates draw ids from the same counter, so no two objects share one.
    const AudioObjectID id = nextObject_++;
    Object object;
    object.device = std::move(device);
    objects_.emplace(id, std::move(object));
    return id;
}

void VirtualAudioHardware::removeDevice(AudioObjectID device)
{
    std::lock_guard lock(mutex_);
    removeDeviceLocked(device);
}

void VirtualAudioHardware::stopServer()
{
    std::lock_guard lock(mutex_);
    // Devices are only marked dead, not erased, so startServer can bring the same ids back; each
    // stop counts one loss.
    serverRunning_ = false;
    ++serverLosses_;
    removeAllDevicesLocked();
}

void VirtualAudioHardware::startServer()
{
    std::lock_guard lock(mutex_);
    serverRunning_ = true;
    // Every device is revived, one removed with removeDevice included; aggregates and blocks
    // stopped by a removal stay dead and stopped.
    for (auto& [id, object] : objects_) {
        if (object.kind == Object::Kind::device)
            object.alive = true;
    }
}

// serverRunning_ stays true, so calls keep succeeding; only the devices vanish and a timeout is
// counted.
void VirtualAudioHardware::serverStopsAnswering()
{
    std::lock_guard lock(mutex_);
    ++serverTimeouts_;
    removeAllDevicesLocked();
}

void VirtualAudioHardware::removeAllDevicesLocked()
{
    for (auto& [id, object] : objects_) {
        // Devices already dead are skipped, so listeners fire once per removal.
        if (object.kind == Object::Kind::device && object.alive)
            removeDeviceLocked(id);
    }
}

// Listeners hear first of the device, then of each live aggregate whose main sub-device it is;
// blocks on either stop running but stay registered.
void VirtualAudioHardware::removeDeviceLocked(AudioObjectID device)
{
    Object* object = find(device, Object::Kind::device);
    if (!object)
        return;
    object->alive = false;
    fireListeners(device);
    for (auto& [id, other] : objects_) {
        if (other.kind == Object::Kind::aggregate && other.alive && sourceOf(id) == device) {
            other.alive = false;
            fireListeners(id);
        }
    }
    for (auto& [id, proc] : procs_) {
        if (proc->device == device || sourceOf(proc->device) == device)
            proc->running = false;
    }
}

void VirtualAudioHardware::setDefaultInputDevice(AudioObjectID device)
{
    std::lock_guard lock(mutex_);
    defaultInput_ = device;
}

void VirtualAudioHardware::setDefaultSystemOutputDevice(AudioObjectID device)
{
    std::lock_guard lock(mutex_);
    defaultOutput_ = device;
}

void VirtualAudioHardware::setTone(AudioObjectID device, Tone tone)
{
    std::lock_guard lock(mutex_);
    if (Object* object = find(device, Object::Kind::device))
        object->tone = tone;
}

void VirtualAudioHardware::failCall(Call call, OSStatus status, int times, FourCharCode selector, AudioObjectID object)
{
    std::lock_guard lock(mutex_);
    // times is kept as the remaining count: e.g. failCall(deviceStart, status, 2) fails the next
    // two starts and the third succeeds; a count of 0 or less never runs out. A selector or object
    // of 0 matches any.
    failures_.push_back({call, status, times, selector, object});
}

void VirtualAudioHardware::clearFailures()
{
    std::lock_guard lock(mutex_);
    failures_.clear();
}

std::vector<std::string> VirtualAudioHardware::callLog() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

void VirtualAudioHardware::clearCallLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::size_t VirtualAudioHardware::liveObjectCount() const
{
    std::lock_guard lock(mutex_);
    // Taps, aggregates, blocks and listeners count but devices do not, so the count returns to
    // zero once everything made through the API is destroyed.
    std::size_t count = procs_.size() + listeners_.size();
    for (const auto& [id, object] : objects_)
        count += object.kind != Object::Kind::device ? 1 : 0;
    return count;
}

std::vector<AggregateDeviceDescription> VirtualAudioHardware::createdAggregateDevices() const
{
    std::lock_guard lock(mutex_);
    return aggregatesCreated_;
}

std::vector<CATapDescription> VirtualAudioHardware::createdProcessTaps() const
{
    std::lock_guard lock(mutex_);
    return tapsCreated_;
}

// Only blocks registered on this exact id count: for an aggregate, pass the aggregate's id.
bool VirtualAudioHardware::isRunning(AudioObjectID device) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [id, proc] : procs_) {
        if (proc->device == device && proc->running)
            return true;
    }
    return false;
}

// Called with mutex_ held. Every call is logged, failed ones included.
OSStatus VirtualAudioHardware::enter(Call call, const std::string& arguments, FourCharCode selector, AudioObjectID object)
{
    log_.push_back(entry(call, arguments));
    // Only these calls need the server: while it is stopped, each of them fails and counts one
    // more loss, repeats included.
    const bool needsServer = call == Call::createProcessTap || call == Call::deviceStart
        || ((call == Call::getPropertyData || call == Call::getPropertyDataSize) && object == kAudioObjectSystemObject);
    if (!serverRunning_ && needsServer) {
        ++serverLosses_;
        return kAudioHardwareNotRunningError;
    }
    // The first matching entry, in the order added, decides; a count that reaches zero removes the
    // entry before its status is returned.
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->call != call || (it->selector != 0 && it->selector != selector)
            || (it->object != 0 && it->object != object))
            continue;
        const OSStatus status = it->status;
        if (it->remaining > 0 && --it->remaining == 0)
            failures_.erase(it);
        return status;
    }
    return kAudioHardwareNoError;
}

VirtualAudioHardware::Object* VirtualAudioHardware::find(AudioObjectID id, Object::Kind kind)
{
    auto it = objects_.find(id);
    return it != objects_.end() && it->second.kind == kind ? &it->second : nullptr;
}

// Non-aggregates and unknown ids map to themselves; an aggregate maps to the device whose uid
// equals its master, dead or alive, or to 0 when none does.
AudioObjectID VirtualAudioHardware::sourceOf(AudioObjectID device)
{
    auto it = objects_.find(device);
    if (it == objects_.end() || it->second.kind != Object::Kind::aggregate)
        return device;
    for (const auto& [id, object] : objects_) {
        if (object.kind == Object::Kind::device && object.device.uid == it->second.aggregate.master)
            return id;
    }
    return 0;
}

// scope chooses between a device's input and output format; taps, and scopes other than those two,
// have none.
std::optional<AudioStreamBasicDescription> VirtualAudioHardware::formatOf(AudioObjectID id, FourCharCode scope)
{
    auto it = objects_.find(id);
    if (it == objects_.end())
        return std::nullopt;
    if (it->second.kind == Object::Kind::aggregate) {
        // An aggregate device delivers what its main sub-device plays, in that device's format.
        Object* source = find(sourceOf(id), Object::Kind::device);
        return source ? source->device.outputFormat : std::nullopt;
    }
    if (it->second.kind != Object::Kind::device)
        return std::nullopt;
    if (scope == kAudioObjectPropertyScopeInput)
        return it->second.device.inputFormat;
    if (scope == kAudioObjectPropertyScopeOutput)
        return it->second.device.outputFormat;
    return std::nullopt;
}

std::optional<AudioStreamBasicDescription> VirtualAudioHardware::streamFormatOf(AudioObjectID device)
{
    // Input first: a device with both formats streams its input format, an output-only device its
    // output format.
    auto format = formatOf(device, kAudioObjectPropertyScopeInput);
    return format ? format : formatOf(device, kAudioObjectPropertyScopeOutput);
}

OSStatus VirtualAudioHardware::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::uint32_t& size)
{
    waitWhileHeld(Call::getPropertyDataSize);
    std::lock_guard lock(mutex_);
    OSStatus status
        = enter(Call::getPropertyDataSize, std::to_string(object) + " " + describe(address), address.mSelector, object);
    PropertyData value;
    // The value is read only to learn its type, which sets the size.
    if (status == kAudioHardwareNoError)
        status = read(object, address, value);
    if (status != kAudioHardwareNoError)
        return status;
    if (std::holds_alternative<std::uint32_t>(value))
        size = sizeof(std::uint32_t);
    else if (std::holds_alternative<std::string>(value))
        size = sizeof(void*); // the host API hands texts over by reference
    else
        size = sizeof(AudioStreamBasicDescription);
    return kAudioHardwareNoError;
}

OSStatus VirtualAudioHardware::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
    PropertyData& value)
{
    // The hold is waited out before mutex_ is taken, so a held call leaves every other call and
    // control method free to run.
    waitWhileHeld(Call::getPropertyData);
    std::lock_guard lock(mutex_);
    const OSStatus status
        = enter(Call::getPropertyData, std::to_string(object) + " " + describe(address), address.mSelector, object);
    return status != kAudioHardwareNoError ? status : read(object, address, value);
}

OSStatus VirtualAudioHardware::read(AudioObjectID object, const AudioObjectPropertyAddress& address,
    PropertyData& value)
{
    // The system object answers only the two default-device selectors.
    if (object == kAudioObjectSystemObject) {
        if (address.mSelector == kAudioHardwarePropertyDefaultInputDevice)
            value = std::uint32_t(defaultInput_);
        else if (address.mSelector == kAudioHardwarePropertyDefaultSystemOutputDevice)
            value = std::uint32_t(defaultOutput_);
        else
            return kAudioHardwareUnknownPropertyError;
        return kAudioHardwareNoError;
    }
    auto it = objects_.find(object);
    if (it == objects_.end())
        return kAudioHardwareBadObjectError;
    Object& found = it->second;
    switch (address.mSelector) {
    case kAudioDevicePropertyDeviceIsAlive:
        // Answered for dead objects too, which is how a caller learns a device is gone.
        value = std::uint32_t(found.alive ? 1 : 0);
        return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceUID:
        if (found.kind == Object::Kind::device)
            value = found.device.uid;
        else if (found.kind == Object::Kind::aggregate)
            value = found.aggregate.uid;
        else
            value = found.tap.uuid;
        return kAudioHardwareNoError;
    case kAudioDevicePropertyStreamFormat:
        // A dead object refuses its format.
        if (!found.alive)
            return kAudioHardwareBadDeviceError;
        if (auto format = formatOf(object, address.mScope)) {
            value = *format;
            return kAudioHardwareNoError;
        }
        return kAudioHardwareUnknownPropertyError;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus VirtualAudioHardware::createProcessTap(const CATapDescription& description, AudioObjectID& tap)
{
    waitWhileHeld(Call::createProcessTap);
    std::lock_guard lock(mutex_);
    const OSStatus status = enter(Call::createProcessTap, description.uuid);
    if (status != kAudioHardwareNoError)
        return status;
    tapsCreated_.push_back(description);
    // Taps need no device; they only come into play when an aggregate names one.
    tap = nextObject_++;
    Object object;
    object.kind = Object::Kind::tap;
    object.tap = description;
    objects_.emplace(tap, std::move(object));
    return kAudioHardwareNoError;
}

OSStatus VirtualAudioHardware::destroyProcessTap(AudioObjectID tap)
{
    waitWhileHeld(Call::destroyProcessTap);
    std::lock_guard lock(mutex_);
    const OSStatus status = enter(Call::destroyProcessTap, std::to_string(tap), 0, tap);
    if (status != kAudioHardwareNoError)
        return status;
    if (!find(tap, Object::Kind::tap))
        return kAudioHardwareBadObjectError;
    objects_.erase(tap);
    return kAudioHardwareNoError;
}

OSStatus VirtualAudioHardware::createAggregateDevice(const AggregateDeviceDescription& description,
    AudioObjectID& device)
{
    waitWhileHeld(Call::createAggregateDevice);
    std::lock_guard lock(mutex_);
    const OSStatus status = enter(Call::createAggregateDevice, description.name);
    if (status != kAudioHardwareNoError)
        return status;
    // Recorded before the checks below, so a rejected description still shows up in
    // createdAggregateDevices.
    aggregatesCreated_.push_back(description);
    // Only the first listed tap is checked, by uuid against existing taps; a description without
    // taps passes.
    bool tapKnown = description.taps.empty();
    for (const auto& [id, object] : objects_) {
        if (object.kind == Object::Kind::tap && !description.taps.empty() && object.tap.uuid == description.taps[0].uid)
            tapKnown = true;
    }
    if (!tapKnown)
        return kAudioHardwareBadObjectError;
    device = nextObject_++;
    Object object;
    object.kind = Object::Kind::aggregate;
    object.aggregate = description;
    objects_.emplace(device, std::move(object));
    // The aggregate must be in the map for sourceOf to see it; when no device has its master uid
    // it is taken out again and device comes back 0.
    if (sourceOf(device) == 0) {
        objects_.erase(device);
        device = 0;
        return kAudioHardwareBadDeviceError;
    }
    return kAudioHardwareNoError;
}

OSStatus VirtualAudioHardware::destroyAggregateDevice(AudioObjectID device)
{
    waitWhileHeld(Call::destroyAggregateDevice);
    std::lock_guard lock(mutex_);
    const OSStatus status = enter(Call::destroyAggregateDevice, std::to_string(device), 0, device);
    if (status != kAudioHardwareNoError)
        return status;
    if (!find(device, Object::Kind::aggregate))
        return kAudioHardwareBadObjectError;
    // Its IO blocks go with it.
    for (auto it = procs_.begin(); it != procs_.end();) {
        if (it->second->device == device) {
            it->second->running = false;
            it = procs_.erase(it);
        } else {
            ++it;
        }
    }
    objects_.erase(device);
    return kAudioHardwareNoError;
}

OSStatus VirtualAudioHardware::createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device,
    runtime::SerialQueue& queue, AudioDeviceIOBlock block)
{
    waitWhileHeld(Call::createIOProcID);
    std::lock_guard lock(mutex_);
    const OSStatus status = enter(Call::createIOProcID, std::to_string(device), 0, device);
    if (status != kAudioHardwareNoError)
        return status;
    auto it = objects_.find(device);
    // Blocks go on devices and aggregates, dead or alive; taps take none.
    if (it == objects_.end() || it->second.kind == Object::Kind::tap)
        return kAudioHardwareBadObjectError;
    // Held by a shared pointer so cycles already queued keep it alive after destroyIOProcID erases
    // it.
    auto proc = std::make_shared<Proc>();
    proc->device = device;
    proc->queue = &queue;
    proc->block = std::move(block);
    procID = nextProc_++;
    procs_.emplace(procID, std::move(proc));
    return kAudioHardwareNoError;
}

VirtualAudioHardware::Proc* VirtualAudioHardware::procOf(AudioObjectID device, AudioDeviceIOProcID procID)
{
    auto it = procs_.find(procID);
    // The id alone is not enough: it must have been made for this device.
    return it != procs_.end() && it->second->device == device ? it->second.get() : nullptr;
}

OSStatus VirtualAudioHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID)
{
    waitWhileHeld(Call::destroyIOProcID);
    std::lock_guard lock(mutex_);
    const OSStatus status = enter(Call::destroyIOProcID, std::to_string(device), 0, device);
    if (status != kAudioHardwareNoError)
        return status;
    Proc* proc = procOf(device, procID);
    if (!proc)
        return kAudioHardwareBadObjectError;
    proc->running = false;
    procs_.erase(procID);
    return kAudioHardwareNoError;
}

OSStatus VirtualAudioHardware::deviceStart(AudioObjectID device, AudioDeviceIOProcID procID)
{
    waitWhileHeld(Call::deviceStart);
    std::lock_guard lock(mutex_);
    const OSStatus status = enter(Call::deviceStart, std::to_string(device), 0, device);
    if (status != kAudioHardwareNoError)
        return status;
    Proc* proc = procOf(device, procID);
    if (!proc)
        return kAudioHardwareBadObjectError;
    auto object = objects_.find(device);
    if (object == objects_.end() || !object->second.alive)
        return kAudioHardwareBadDeviceError;
    auto format = streamFormatOf(device);
    // Only a block that was not running resets the device's sample clock to the shared time: e.g.
    // at nowSeconds_ 1.5 and 48 000 Hz it starts at 72 000. The clock belongs to the device, so
    // all blocks on it share it.
    if (format && !proc->running)
        object->second.sampleTime = std::round(nowSeconds_ * format->mSampleRate);
    proc->running = true;
    return kAudioHardwareNoError;
}

// Not routed through enter: never logged, held or failed.
OSStatus VirtualAudioHardware::deviceGetCurrentTime(AudioObjectID device, AudioTimeStamp& time)
{
    std::lock_guard lock(mutex_);
    if (!objects_.count(device))
        return kAudioHardwareBadObjectError;
    auto format = streamFormatOf(device);
    if (!format)
        return kAudioHardwareIllegalOperationError;
    // Where a device started now would begin counting.
    time.mSampleTime = std::round(nowSeconds_ * format->mSampleRate);
    // E.g. nowSeconds_ 1.5 gives a host time of 1 500 000 000 ns.
    time.mHostTime = std::uint64_t(nowSeconds_ * 1e9);
    time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    return kAudioHardwareNoError;
}

OSStatus VirtualAudioHardware::deviceStop(AudioObjectID device, AudioDeviceIOProcID procID)
{
    waitWhileHeld(Call::deviceStop);
    std::lock_guard lock(mutex_);
    const OSStatus status = enter(Call::deviceStop, std::to_string(device), 0, device);
    if (status != kAudioHardwareNoError)
        return status;
    Proc* proc = procOf(device, procID);
    if (!proc)
        return kAudioHardwareBadObjectError;
    // Cycles already queued are not withdrawn; they see running false and return.
    proc->running = false;
    return kAudioHardwareNoError;
}

OSStatus VirtualAudioHardware::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
    runtime::SerialQueue& queue, std::function<void()> listener, PropertyListenerID& id)
{
    waitWhileHeld(Call::addPropertyListener);
    std::lock_guard lock(mutex_);
    const OSStatus status
        = enter(Call::addPropertyListener, std::to_string(object) + " " + describe(address), address.mSelector, object);
    if (status != kAudioHardwareNoError)
        return status;
    // Accepted for any selector of a known object; fireListeners calls it on the object's removal
    // whatever the address.
    if (!objects_.count(object))
        return kAudioHardwareBadObjectError;
    id = nextListener_++;
    listeners_.emplace(id, Listener{object, &queue, std::move(listener)});
    return kAudioHardwareNoError;
}

OSStatus VirtualAudioHardware::removePropertyListener(AudioObjectID object, PropertyListenerID id)
{
    waitWhileHeld(Call::removePropertyListener);
    std::lock_guard lock(mutex_);
    const OSStatus status = enter(Call::removePropertyListener, std::to_string(object), 0, object);
    if (status != kAudioHardwareNoError)
        return status;
    auto it = listeners_.find(id);
    if (it == listeners_.end() || it->second.object != object)
        return kAudioHardwareBadObjectError;
    listeners_.erase(it);
    return kAudioHardwareNoError;
}

// Called with mutex_ held; each listener is posted to its own queue.
void VirtualAudioHardware::fireListeners(AudioObjectID object)
{
    for (const auto& [id, listener] : listeners_) {
        if (listener.object == object)
            listener.queue->async(listener.call);
    }
}

// Returns how many block calls were queued over all cycles; stops early, returning what was queued
// so far, once the device has no format or no source device.
int VirtualAudioHardware::deliverCycles(AudioObjectID device, int cycles, std::uint32_t frames)
{
    int queued = 0;
    for (int c = 0; c < cycles; ++c) {
        std::vector<float> samples;
        std::uint32_t channels = 0;
        double rate = 0;
        {
            // Released before queueCycle, which takes the lock again; the source's phase advances
            // once per cycle.
            std::lock_guard lock(mutex_);
            auto format = streamFormatOf(device);
            Object* source = find(sourceOf(device), Object::Kind::device);
            if (!format || !source || format->mChannelsPerFrame == 0)
                return queued;
            channels = format->mChannelsPerFrame;
            rate = format->mSampleRate;
            samples.resize(std::size_t(frames) * channels);
            // The tone turns a phasor by one step per frame rather than calling sin per sample:
            // a virtual device should cost next to nothing, as a real one does in our process. The
            // phase is carried from cycle to cycle exactly, so rounding never builds up.
            const double step = 2 * std::numbers::pi * source->tone.frequencyHz / rate;
            const std::complex<double> turn = std::polar(1.0, step);
            std::complex<double> phasor = std::polar(1.0, source->phase);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float value = source->tone.amplitude * float(phasor.imag());
                phasor *= turn;
                // Frames are interleaved, and every channel gets the same value.
                for (std::uint32_t ch = 0; ch < channels; ++ch)
                    samples[std::size_t(i) * channels + ch] = value;
            }
            // E.g. 440 Hz at 48 000 Hz is a step of about 0.0576 rad; 512 frames move the phase by
            // about 29.49 rad, kept as about 4.36 after reduction by 2π.
            source->phase = std::fmod(source->phase + step * frames, 2 * std::numbers::pi);
        }
        queued += queueCycle(device, std::move(samples), channels, rate);
    }
    return queued;
}

// samples are taken as interleaved frames in the device's channel count; unlike deliverCycles, no
// source device is needed.
int VirtualAudioHardware::deliverSamples(AudioObjectID device, const std::vector<float>& samples)
{
    std::uint32_t channels = 0;
    double rate = 0;
    {
        std::lock_guard lock(mutex_);
        auto format = streamFormatOf(device);
        if (!format || format->mChannelsPerFrame == 0)
            return 0;
        channels = format->mChannelsPerFrame;
        rate = format->mSampleRate;
    }
    return queueCycle(device, samples, channels, rate);
}

void VirtualAudioHardware::holdCalls(std::initializer_list<Call> calls)
{
    std::lock_guard hold(holdMutex_);
    // Adds to the kinds held; releaseCalls clears them all at once.
    heldKinds_.insert(calls);
}

void VirtualAudioHardware::releaseCalls()
{
    {
        std::lock_guard hold(holdMutex_);
        heldKinds_.clear();
    }
    // Notified after the hold mutex is released; each parked call re-checks its own kind.
    holdChanged_.notify_all();
}

bool VirtualAudioHardware::waitForHeldCall(std::chrono::milliseconds limit)
{
    std::unique_lock hold(holdMutex_);
    // True once at least one call is parked, false when the limit passes first.
    return holdChanged_.wait_for(hold, limit, [this] { return heldCalls_ > 0; });
}

void VirtualAudioHardware::waitWhileHeld(Call call)
{
    std::unique_lock hold(holdMutex_);
    if (!heldKinds_.count(call))
        return;
    ++heldCalls_;
    // Lets waitForHeldCall see that a call is parked.
    holdChanged_.notify_all();
    holdChanged_.wait(hold, [this, call] { return !heldKinds_.count(call); });
    --heldCalls_;
}

// E.g. with sampleTime 1000, loseFrames(256) stamps the next cycle 1256 and flags it FramesLost;
// those 256 frames are never delivered.
void VirtualAudioHardware::loseFrames(AudioObjectID device, std::uint32_t frames)
{
    std::lock_guard lock(mutex_);
    auto object = objects_.find(device);
    if (object == objects_.end())
        return;
    object->second.sampleTime += frames;
    object->second.framesLost = true;
}

int VirtualAudioHardware::queueCycle(AudioObjectID device, std::vector<float> samples, std::uint32_t channels,
    double sampleRate)
{
    std::lock_guard lock(mutex_);
    auto object = objects_.find(device);
    if (object == objects_.end() || !object->second.alive)
        return 0;
    // Frames round down: 7 samples in 2 channels make 3 frames, while the leftover sample is still
    // in the buffer handed to the block.
    const std::uint32_t frames = std::uint32_t(samples.size() / channels);
    AudioTimeStamp time;
    time.mSampleTime = object->second.sampleTime;
    // E.g. at 48 000 Hz a cycle stamped 96 000 has host time 2 000 000 000 ns; after 480 frames
    // the clock reads 96 480 and nowSeconds_ is at least 2.01.
    time.mHostTime = std::uint64_t(object->second.sampleTime / sampleRate * 1e9);
    time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid
        | (std::exchange(object->second.framesLost, false) ? kAudioTimeStampFramesLost : 0);
    object->second.sampleTime += frames;
    // nowSeconds_ only moves forward, to the furthest point any device has reached.
    nowSeconds_ = std::max(nowSeconds_, object->second.sampleTime / sampleRate);
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    int queued = 0;
    for (const auto& [id, proc] : procs_) {
        if (proc->device != device || !proc->running)
            continue;
        ++queued;
        // The same stamp is passed as now, input and output time; the block is skipped if its proc
        // stopped after posting.
        proc->queue->async([proc, shared, time, channels] {
            if (!proc->running)
                return;
            AudioBufferList input;
            input.mNumberBuffers = 1;
            input.mBuffers[0].mNumberChannels = channels;
            input.mBuffers[0].mDataByteSize = std::uint32_t(shared->size() * sizeof(float));
            input.mBuffers[0].mData = shared->data();
            AudioBufferList output;
            proc->block(time, &input, time, &output, time);
        });
    }
    return queued;
}

} // namespace murmurix::hal
