/*
 * Implements the hardware layer over a PulseAudio server. Sources, sinks, taps and aggregates
 * become numbered objects in objects_, and each IO block is a PulseCaptureStream in procs_ that
 * records a source or, for an aggregate, the monitor of the sink it follows. Calls that talk to
 * the server take the connection lock before mutex_, which guards the object, stream and listener
 * tables. Removals and default-sink changes move aggregates to the new default sink or mark
 * devices dead, and a death halts that device's streams and queues its listeners once.
 */
#include "platform/hal/PulseAudioHardware.h"

#include <algorithm>
#include <vector>

namespace murmurix::hal {

namespace {

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// epoch_ is taken once here, so the sample times of every stream and of deviceGetCurrentTime count
// from the layer's creation on one clock.
PulseAudioHardware::PulseAudioHardware(const runtime::Clock& clock, runtime::Scheduler& scheduler)
    : clock_(clock),
      epoch_(clock.steadyNow()),
      // A server that stops answering is as lost to a recording as one that went away.
      connection_(std::make_unique<PulseConnection>(
          "Murmurix", scheduler, [this] { onServerGone(); }, [this] { onServerGone(); })),
      events_(*connection_, *this)
{
}

PulseAudioHardware::~PulseAudioHardware()
{
    {
        // Every stream is disconnected under the connection lock before the connection itself is
        // destroyed by the reset below.
        PulseConnection::Lock lock(*connection_);
        for (auto& [id, proc] : procs_)
            proc->disconnect();
    }
    connection_.reset();
}

// Callers hold the connection lock. This makes sure of a connection, has events_ subscribe, then
// reports whether the server is ready.
bool PulseAudioHardware::connect()
{
    if (!connection_->ensureConnected())
        return false;
    events_.subscribe();
    return connection_->isReady();
}

// Devices are matched by kind and server name rather than by server index, so a device that
// reappears gets its old ID back and is made alive again. Its index, format (packed interleaved
// float at the server's rate and channel count) and monitor source are refreshed each time.
AudioObjectID PulseAudioHardware::registerDevice(Kind kind, const PulseDeviceInfo& device)
{
    std::lock_guard lock(mutex_);
    auto found = std::find_if(objects_.begin(), objects_.end(),
        [&](const auto& entry) { return entry.second.kind == kind && entry.second.name == device.name; });
    if (found == objects_.end()) {
        Object object;
        object.kind = kind;
        object.name = device.name;
        found = objects_.emplace(nextObject_++, std::move(object)).first;
    }
    Object& object = found->second;
    object.serverIndex = device.index;
    object.alive = true;
    object.format = interleavedFloatFormat(device.sampleSpec.rate, device.sampleSpec.channels);
    object.monitorSource = device.monitorSource;
    return found->first;
}

OSStatus PulseAudioHardware::readSystemProperty(FourCharCode selector, PropertyData& value)
{
    // Only the two default-device selectors exist on the system object; both ask the server, so
    // this path can block under the connection lock.
    if (selector != kAudioHardwarePropertyDefaultInputDevice && selector != kAudioHardwarePropertyDefaultSystemOutputDevice)
        return kAudioHardwareUnknownPropertyError;
    PulseConnection::Lock lock(*connection_);
    if (!connect())
        return kAudioHardwareNotRunningError;
    PulseDeviceQuery query(*connection_);
    std::string defaultSource, defaultSink;
    if (!query.readDefaults(defaultSource, defaultSink))
        return kAudioHardwareNotRunningError;
    std::optional<PulseDeviceInfo> device;
    if (selector == kAudioHardwarePropertyDefaultInputDevice) {
        // An empty default name leaves device empty, so the answer is kAudioObjectUnknown with
        // success rather than an error.
        if (!defaultSource.empty() && !query.readSource(defaultSource, device))
            return kAudioHardwareNotRunningError;
        // What a sink plays is not a microphone, whatever the server's default says.
        if (device && (device->isMonitor || endsWith(device->name, ".monitor")))
            device.reset();
        // registerDevice takes mutex_ while the connection lock is held, which keeps the order
        // used throughout: connection lock first, mutex_ second.
        value = std::uint32_t(device ? registerDevice(Kind::source, *device) : kAudioObjectUnknown);
        return kAudioHardwareNoError;
    }
    if (!defaultSink.empty()) {
        if (!query.readSink(defaultSink, device))
            return kAudioHardwareNotRunningError;
        events_.sawDefaultSink(defaultSink);
    }
    value = std::uint32_t(device ? registerDevice(Kind::sink, *device) : kAudioObjectUnknown);
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::uint32_t& size)
{
    PropertyData value;
    // The size is found by reading the whole value, so for the system object it costs a round trip
    // to the server.
    const OSStatus status = getPropertyData(object, address, value);
    if (status != kAudioHardwareNoError)
        return status;
    // A uint32 value gives 4 bytes, and a text gives the size of a pointer whatever its length.
    if (std::holds_alternative<std::uint32_t>(value))
        size = sizeof(std::uint32_t);
    else if (std::holds_alternative<std::string>(value))
        size = sizeof(void*);
    else
        size = sizeof(AudioStreamBasicDescription);
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
    PropertyData& value)
{
    if (object == kAudioObjectSystemObject)
        return readSystemProperty(address.mSelector, value);
    // Device properties come from the copy made when the device was found: the IO path reads the
    // stream format on every cycle and must not wait for the server.
    std::lock_guard lock(mutex_);
    auto it = objects_.find(object);
    if (it == objects_.end())
        return kAudioHardwareBadObjectError;
    const Object& found = it->second;
    switch (address.mSelector) {
    case kAudioDevicePropertyDeviceIsAlive:
        value = std::uint32_t(found.alive ? 1 : 0);
        return kAudioHardwareNoError;
    case kAudioDevicePropertyDeviceUID:
        value = found.name;
        return kAudioHardwareNoError;
    // A source answers only in the input scope, a sink only in the output scope, an aggregate in
    // any scope and a tap never.
    case kAudioDevicePropertyStreamFormat:
        // An aggregate keeps the format of the sink it was made on, whichever sink it records.
        if (found.kind == Kind::tap
            || (found.kind == Kind::source && address.mScope != kAudioObjectPropertyScopeInput)
            || (found.kind == Kind::sink && address.mScope != kAudioObjectPropertyScopeOutput))
            return kAudioHardwareUnknownPropertyError;
        // Only a live device reports a format; liveness and UID stay readable after death.
        if (!found.alive)
            return kAudioHardwareBadDeviceError;
        value = found.format;
        return kAudioHardwareNoError;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus PulseAudioHardware::createProcessTap(const CATapDescription& description, AudioObjectID& tap)
{
    // Only a tap of everything is possible: the server mixes all streams before we see them.
    if (!description.excludedProcesses.empty())
        return kAudioHardwareUnsupportedOperationError;
    {
        PulseConnection::Lock lock(*connection_);
        // The tap needs a reachable server but is only a named entry; the connection lock is
        // released before mutex_ is taken.
        if (!connect())
            return kAudioHardwareNotRunningError;
    }
    std::lock_guard lock(mutex_);
    Object object;
    object.kind = Kind::tap;
    object.name = description.uuid;
    tap = nextObject_++;
    objects_.emplace(tap, std::move(object));
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::destroyProcessTap(AudioObjectID tap)
{
    std::lock_guard lock(mutex_);
    auto it = objects_.find(tap);
    if (it == objects_.end() || it->second.kind != Kind::tap)
        return kAudioHardwareBadObjectError;
    objects_.erase(it);
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device)
{
    std::lock_guard lock(mutex_);
    // sink stays 0 unless a live sink carries the master UID; because registerDevice keeps one
    // entry per sink name, at most one can match.
    AudioObjectID sink = 0;
    bool tapFound = false;
    for (const auto& [id, object] : objects_) {
        if (object.kind == Kind::sink && object.name == description.master && object.alive)
            sink = id;
        // Exactly one tap must be listed, and it must name a tap created here by its UUID.
        if (object.kind == Kind::tap && description.taps.size() == 1 && object.name == description.taps[0].uid)
            tapFound = true;
    }
    if (sink == 0)
        return kAudioHardwareBadDeviceError;
    // An aggregate records its sink's monitor source, so a sink without one cannot be used.
    if (!tapFound || objects_.at(sink).monitorSource.empty())
        return kAudioHardwareBadObjectError;
    Object object;
    object.kind = Kind::aggregate;
    object.name = description.uid;
    object.sink = sink;
    // The format is copied once, here, and is not updated when the aggregate later follows another
    // sink.
    object.format = objects_.at(sink).format;
    device = nextObject_++;
    objects_.emplace(device, std::move(object));
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::destroyAggregateDevice(AudioObjectID device)
{
    PulseConnection::Lock lock(*connection_);
    std::lock_guard guard(mutex_);
    auto it = objects_.find(device);
    if (it == objects_.end() || it->second.kind != Kind::aggregate)
        return kAudioHardwareBadObjectError;
    // Its IO blocks go with it.
    for (auto proc = procs_.begin(); proc != procs_.end();) {
        if (proc->second->device() == device) {
            proc->second->disconnect();
            proc = procs_.erase(proc);
        } else {
            ++proc;
        }
    }
    objects_.erase(it);
    // Dropping the aggregate's streams may leave none, which ends the server watch.
    endWatchWhenIdleLocked();
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device,
    runtime::SerialQueue& queue, AudioDeviceIOBlock block)
{
    std::lock_guard lock(mutex_);
    auto it = objects_.find(device);
    if (it == objects_.end())
        return kAudioHardwareBadObjectError;
    // Only sources and aggregates take IO blocks; sinks and taps are refused.
    if (it->second.kind != Kind::source && it->second.kind != Kind::aggregate)
        return kAudioHardwareIllegalOperationError;
    // The server ended the stream: its source went away, and with it the device; an aggregate
    // follows the default output instead, while there is one.
    auto onEnded = [this, device] {
        std::unique_lock guard(mutex_);
        auto object = objects_.find(device);
        if (object == objects_.end())
            return;
        if (object->second.kind != Kind::aggregate) {
            markDeadLocked(device);
            return;
        }
        // mutex_ is released before calling into events_, so the event layer's work does not run
        // under it.
        guard.unlock();
        events_.askForDefaultSink();
    };
    // The stream is made but not connected; nothing flows until deviceStart.
    auto proc = PulseCaptureStream::make(device, queue, std::move(block), *connection_, clock_, epoch_, std::move(onEnded));
    procID = nextProc_++;
    procs_.emplace(procID, std::move(proc));
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID)
{
    PulseConnection::Lock lock(*connection_);
    std::lock_guard guard(mutex_);
    auto it = procs_.find(procID);
    if (it == procs_.end() || it->second->device() != device)
        return kAudioHardwareBadObjectError;
    it->second->disconnect();
    procs_.erase(it);
    endWatchWhenIdleLocked();
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::deviceStart(AudioObjectID device, AudioDeviceIOProcID procID)
{
    PulseConnection::Lock lock(*connection_);
    if (!connect())
        return kAudioHardwareNotRunningError;
    // From here until its last IO block goes, a recording depends on the server answering.
    connection_->watch(true);
    std::shared_ptr<PulseCaptureStream> proc;
    std::string sourceName;
    AudioStreamBasicDescription format;
    {
        std::lock_guard guard(mutex_);
        auto found = procs_.find(procID);
        if (found == procs_.end() || found->second->device() != device)
            return kAudioHardwareBadObjectError;
        proc = found->second;
        const Object& object = objects_.at(device);
        // An aggregate's liveness also depends on the sink it follows, and it records that sink's
        // monitor instead of a source of its own.
        const Object& source = object.kind == Kind::aggregate ? objects_.at(object.sink) : object;
        if (!object.alive || !source.alive)
            return kAudioHardwareBadDeviceError;
        sourceName = object.kind == Kind::aggregate ? source.monitorSource : source.name;
        format = object.format;
    }
    // Starting a running stream does nothing; a corked one (after deviceStop) is resumed rather
    // than reconnected.
    if (proc->connected() && !proc->corked())
        return kAudioHardwareNoError;
    if (proc->connected()) {
        if (proc->uncork())
            return kAudioHardwareNoError;
        // A failed uncork is blamed on the device while the server is ready, and on the server
        // otherwise.
        return connection_->isReady() ? kAudioHardwareBadDeviceError : kAudioHardwareNotRunningError;
    }
    if (!proc->connect(connection_->context(), sourceName, format)) {
        proc->disconnect();
        return kAudioHardwareBadDeviceError;
    }
    // Waits with the connection lock held; when the wait ends unanswered or the server is no
    // longer ready, the result is kAudioHardwareNotRunningError, and only a server still answering
    // blames the device.
    const bool answered = connection_->waitUntil(
        [&] { return proc->ready() || proc->failed() || !connection_->isReady(); });
    // Every failed start disconnects the stream, so the next deviceStart connects afresh.
    if (!proc->ready()) {
        proc->disconnect();
        return answered && connection_->isReady() ? kAudioHardwareBadDeviceError : kAudioHardwareNotRunningError;
    }
    proc->markStarted();
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::deviceStop(AudioObjectID device, AudioDeviceIOProcID procID)
{
    PulseConnection::Lock lock(*connection_);
    std::lock_guard guard(mutex_);
    auto it = procs_.find(procID);
    if (it == procs_.end() || it->second->device() != device)
        return kAudioHardwareBadObjectError;
    // Corking only pauses the stream: it stays connected and in procs_, so the next deviceStart
    // resumes it with uncork.
    it->second->cork();
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::deviceGetCurrentTime(AudioObjectID device, AudioTimeStamp& time)
{
    std::lock_guard guard(mutex_);
    auto it = objects_.find(device);
    if (it == objects_.end())
        return kAudioHardwareBadObjectError;
    if (it->second.kind != Kind::source && it->second.kind != Kind::aggregate)
        return kAudioHardwareIllegalOperationError;
    // The streams place their fragments on the same clock, from the same epoch.
    const auto now = clock_.steadyNow();
    // Seconds since epoch_ times the device's rate: 2.5 s at 48000 Hz gives 120000. For an
    // aggregate, the rate is the one copied from its first sink.
    time.mSampleTime = std::chrono::duration<double>(now - epoch_).count() * it->second.format.mSampleRate;
    // mHostTime counts from the steady clock's own epoch, not from epoch_.
    time.mHostTime = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
    time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
    runtime::SerialQueue& queue, std::function<void()> listener, PropertyListenerID& id)
{
    std::lock_guard lock(mutex_);
    if (!objects_.count(object))
        return kAudioHardwareBadObjectError;
    // Only kAudioDevicePropertyDeviceIsAlive can be listened to, and only on an object that exists
    // at the time of the call.
    if (address.mSelector != kAudioDevicePropertyDeviceIsAlive)
        return kAudioHardwareUnknownPropertyError;
    id = nextListener_++;
    listeners_.emplace(id, Listener{object, &queue, std::move(listener)});
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::removePropertyListener(AudioObjectID object, PropertyListenerID id)
{
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(id);
    if (it == listeners_.end() || it->second.object != object)
        return kAudioHardwareBadObjectError;
    listeners_.erase(it);
    return kAudioHardwareNoError;
}

void PulseAudioHardware::fireLocked(AudioObjectID id)
{
    // Listeners are posted to their queues and never called here, so none of them runs under
    // mutex_.
    for (const auto& [listenerID, listener] : listeners_) {
        if (listener.object == id)
            listener.queue->async(listener.call);
    }
}

void PulseAudioHardware::markDeadLocked(AudioObjectID id)
{
    auto it = objects_.find(id);
    // A device dies only once: an already dead one returns early, so its listeners are queued only
    // on the first death.
    if (it == objects_.end() || !it->second.alive)
        return;
    it->second.alive = false;
    for (auto& [procID, proc] : procs_) {
        // Its streams are halted but stay in procs_ until their IO blocks are destroyed.
        if (proc->device() == id)
            proc->halt();
    }
    fireLocked(id);
}

bool PulseAudioHardware::strandedLocked(AudioObjectID id, const Object& aggregate) const
{
    // An aggregate is stranded when the sink it follows is dead, or when one of its connected
    // streams has failed.
    if (!objects_.at(aggregate.sink).alive)
        return true;
    return std::any_of(procs_.begin(), procs_.end(),
        [&](const auto& entry) { return entry.second->device() == id && entry.second->connected() && entry.second->failed(); });
}

void PulseAudioHardware::onServerGone()
{
    std::lock_guard lock(mutex_);
    // Losing the server kills every device and aggregate; taps are left, since they are only named
    // entries.
    for (auto& [id, object] : objects_) {
        if (object.kind != Kind::tap)
            markDeadLocked(id);
    }
}

bool PulseAudioHardware::removeDevice(Kind kind, std::uint32_t index)
{
    std::lock_guard lock(mutex_);
    bool recorded = false;
    // Every object of that kind with that server index is marked dead; the result says whether a
    // live aggregate was following one of them.
    for (auto& [id, object] : objects_) {
        if (object.kind != kind || object.serverIndex != index)
            continue;
        markDeadLocked(id);
        recorded = recorded || std::any_of(objects_.begin(), objects_.end(), [&](const auto& other) {
            return other.second.kind == Kind::aggregate && other.second.alive && other.second.sink == id;
        });
    }
    return recorded;
}

void PulseAudioHardware::sourceRemoved(std::uint32_t index) { removeDevice(Kind::source, index); }

void PulseAudioHardware::sinkRemoved(std::uint32_t index)
{
    // The output an aggregate records went (headphones unplugged): the server picks another.
    if (removeDevice(Kind::sink, index))
        events_.askForDefaultSink();
}

bool PulseAudioHardware::mustFollow()
{
    std::lock_guard lock(mutex_);
    return std::any_of(objects_.begin(), objects_.end(), [&](const auto& entry) {
        return entry.second.kind == Kind::aggregate && entry.second.alive && strandedLocked(entry.first, entry.second);
    });
}

void PulseAudioHardware::defaultSinkChanged(pa_context* context, const pa_sink_info& sink)
{
    // The new default is registered first, and revived if it was seen before, so it has an ID that
    // aggregates can point to.
    followDefaultSink(context, registerDevice(Kind::sink, PulseDeviceInfo::of(sink)), sink.monitor_source_name);
}

void PulseAudioHardware::noDefaultSink()
{
    // With no default output, only stranded aggregates die; one whose sink and streams still work
    // keeps recording.
    std::lock_guard lock(mutex_);
    for (auto& [id, object] : objects_) {
        if (object.kind == Kind::aggregate && object.alive && strandedLocked(id, object))
            markDeadLocked(id);
    }
}

void PulseAudioHardware::followDefaultSink(pa_context* context, AudioObjectID sink, const std::string& monitor)
{
    // Applications move to the new default output: the system-audio tap records what they play,
    // so every aggregate device moves with them; the moment of the move is left as silence. One
    // whose stream failed on the default output itself has nothing left to follow.
    std::vector<std::shared_ptr<PulseCaptureStream>> moving;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, object] : objects_) {
            if (object.kind != Kind::aggregate || !object.alive)
                continue;
            // An aggregate already on this sink is not moved; it dies only if stranded, since
            // there is nowhere else for it to go.
            if (object.sink == sink) {
                if (strandedLocked(id, object))
                    markDeadLocked(id);
                continue;
            }
            // The sink is switched before the move is known to succeed; a failed move below marks
            // the aggregate dead.
            object.sink = sink;
            for (auto& [procID, proc] : procs_) {
                // Only connected streams move; an unconnected one picks up the new monitor at its
                // next deviceStart, which reads object.sink.
                if (proc->device() == id && proc->connected())
                    moving.push_back(proc);
            }
        }
    }
    for (auto& proc : moving) {
        if (proc->moveTo(context, monitor))
            continue;
        std::lock_guard lock(mutex_);
        markDeadLocked(proc->device());
    }
}

void PulseAudioHardware::endWatchWhenIdleLocked()
{
    // With its last IO block gone, no recording depends on the server answering.
    if (procs_.empty())
        connection_->watch(false);
}

std::uint64_t PulseAudioHardware::serverTimeouts()
{
    return connection_->timeouts();
}

std::uint64_t PulseAudioHardware::serverLosses()
{
    return connection_->losses();
}

std::unique_ptr<AudioHardware> makeSystemAudioHardware(const runtime::Clock& clock, runtime::Scheduler& scheduler)
{
    return std::make_unique<PulseAudioHardware>(clock, scheduler);
}

} // namespace murmurix::hal
