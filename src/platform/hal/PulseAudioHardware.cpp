#include "platform/hal/PulseAudioHardware.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace murmurix::hal {

namespace {

constexpr pa_usec_t kFragmentUsec = 10'000;

struct DeviceInfo {
    bool found = false;
    std::string name;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_sample_spec sampleSpec{};
    bool isMonitor = false;
    std::string monitorSource;
    PulseConnection* connection = nullptr;
};

struct ServerInfo {
    bool found = false;
    std::string defaultSource;
    std::string defaultSink;
    PulseConnection* connection = nullptr;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* out = static_cast<ServerInfo*>(userdata);
    if (info) {
        out->found = true;
        out->defaultSource = info->default_source_name ? info->default_source_name : "";
        out->defaultSink = info->default_sink_name ? info->default_sink_name : "";
    }
    out->connection->signal();
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* out = static_cast<DeviceInfo*>(userdata);
    if (eol == 0 && info) {
        out->found = true;
        out->name = info->name;
        out->index = info->index;
        out->sampleSpec = info->sample_spec;
        out->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    }
    out->connection->signal();
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* out = static_cast<DeviceInfo*>(userdata);
    if (eol == 0 && info) {
        out->found = true;
        out->name = info->name;
        out->index = info->index;
        out->sampleSpec = info->sample_spec;
        out->monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
    }
    out->connection->signal();
}

void onSuccess(pa_context*, int, void* connection) { static_cast<PulseConnection*>(connection)->signal(); }

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

struct PulseAudioHardware::Proc {
    /// One fragment as read from the stream, waiting for the IO queue.
    struct Chunk {
        std::vector<float> samples;
        std::uint32_t frames = 0;
        AudioTimeStamp time;
    };

    PulseAudioHardware* owner = nullptr;
    std::weak_ptr<Proc> self;
    AudioObjectID device = 0;
    runtime::SerialQueue* queue = nullptr;
    AudioDeviceIOBlock block;
    /// Read on the IO queue before each cycle; cleared by stop, destroy and a vanished device.
    std::atomic<bool> running{false};
    // Main-loop lock:
    pa_stream* stream = nullptr;
    bool started = false;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    // Loop thread only (set up before the stream connects):
    bool timed = false;
    double originSampleTime = 0;
    std::uint64_t originHostNs = 0;
    std::uint64_t frames = 0;

    // The hand-over from the loop thread to the IO queue, under chunkMutex: a ring of chunks whose
    // storage is reused, so reading a fragment allocates nothing once the stream runs. A full ring
    // grows rather than drop audio (the IO queue is then far behind). One delivery task is queued
    // at a time; while it is, `keepAlive` holds this object for it.
    std::mutex chunkMutex;
    std::vector<Chunk> chunks;
    std::size_t chunkHead = 0;
    std::size_t chunkCount = 0;
    std::size_t chunkSamples = 0; ///< what each chunk's storage holds without growing
    bool deliveryQueued = false;
    std::shared_ptr<Proc> keepAlive;
    /// Captures only this object's address: queuing it allocates nothing.
    std::function<void()> deliverTask = [this] { deliver(); };
    // IO queue only: the samples of the cycle being delivered.
    std::vector<float> cycle;

    /// Makes room for over half a second of fragments of `samplesPerChunk` samples (once per stream).
    void prepareChunks(std::size_t samplesPerChunk)
    {
        std::lock_guard lock(chunkMutex);
        chunkHead = chunkCount = 0;
        if (chunks.size() >= kPreparedChunks && chunkSamples >= samplesPerChunk)
            return;
        chunkSamples = samplesPerChunk;
        chunks = std::vector<Chunk>(kPreparedChunks);
        for (auto& chunk : chunks)
            chunk.samples.reserve(samplesPerChunk);
    }

    /// Loop thread: copies a fragment into the ring and wakes the IO queue when it was idle.
    void push(const void* data, std::size_t frameCount, const AudioTimeStamp& time)
    {
        bool wake = false;
        {
            std::lock_guard lock(chunkMutex);
            if (chunkCount == chunks.size()) {
                std::vector<Chunk> larger(std::max<std::size_t>(2 * chunks.size(), 4));
                for (std::size_t i = 0; i < chunkCount; ++i)
                    larger[i] = std::move(chunks[(chunkHead + i) % chunks.size()]);
                chunks = std::move(larger);
                chunkHead = 0;
            }
            Chunk& chunk = chunks[(chunkHead + chunkCount) % chunks.size()];
            chunk.samples.resize(frameCount * channels);
            std::memcpy(chunk.samples.data(), data, frameCount * channels * sizeof(float));
            chunk.frames = std::uint32_t(frameCount);
            chunk.time = time;
            ++chunkCount;
            if (!deliveryQueued) {
                deliveryQueued = true;
                keepAlive = self.lock();
                wake = true;
            }
        }
        if (wake)
            queue->async(deliverTask);
    }

    /// A stopped stream's fragments are never delivered.
    void dropChunks()
    {
        std::lock_guard lock(chunkMutex);
        chunkCount = 0;
    }

    /// IO queue: runs the IO block for every waiting fragment, in order.
    void deliver()
    {
        std::shared_ptr<Proc> hold; // released last: it may be the final reference to this object
        for (;;) {
            AudioTimeStamp time;
            std::uint32_t frameCount = 0;
            {
                std::lock_guard lock(chunkMutex);
                if (chunkCount == 0) {
                    deliveryQueued = false;
                    hold = std::move(keepAlive);
                    break;
                }
                Chunk& chunk = chunks[chunkHead];
                std::swap(cycle, chunk.samples); // the ring keeps this cycle's old storage
                // The first cycle brings none: give the ring a chunk's worth, once.
                if (chunk.samples.capacity() < chunkSamples)
                    chunk.samples.reserve(chunkSamples);
                time = chunk.time;
                frameCount = chunk.frames;
                chunkHead = (chunkHead + 1) % chunks.size();
                --chunkCount;
            }
            if (!running)
                continue;
            AudioBufferList input;
            input.mNumberBuffers = 1;
            input.mBuffers[0].mNumberChannels = channels;
            input.mBuffers[0].mDataByteSize = std::uint32_t(std::size_t(frameCount) * channels * sizeof(float));
            input.mBuffers[0].mData = cycle.data();
            AudioBufferList output;
            block(time, &input, time, &output, time);
        }
    }

    static constexpr std::size_t kPreparedChunks = 64;
};

PulseAudioHardware::PulseAudioHardware(const runtime::Clock& clock)
    : clock_(clock),
      epoch_(clock.steadyNow()),
      connection_(std::make_unique<PulseConnection>("Murmurix", [this] { onServerGone(); }))
{
}

PulseAudioHardware::~PulseAudioHardware()
{
    {
        PulseConnection::Lock lock(*connection_);
        for (auto& [id, proc] : procs_)
            stopStream(*proc);
    }
    connection_.reset();
}

bool PulseAudioHardware::connect()
{
    if (!connection_->ensureConnected())
        return false;
    if (subscribedGeneration_ != connection_->generation()) {
        // A new context: listen for devices that go away.
        subscribedGeneration_ = connection_->generation();
        pa_context_set_subscribe_callback(connection_->context(), &PulseAudioHardware::onSubscribe, this);
        connection_->wait(pa_context_subscribe(connection_->context(),
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK), &onSuccess,
            connection_.get()));
    }
    return connection_->isReady();
}

AudioObjectID PulseAudioHardware::registerDevice(Kind kind, const std::string& name, std::uint32_t index,
    const pa_sample_spec& sampleSpec, const std::string& monitorSource)
{
    std::lock_guard lock(mutex_);
    for (auto& [id, object] : objects_) {
        if (object.kind == kind && object.name == name) {
            object.serverIndex = index;
            object.alive = true;
            object.format = interleavedFloatFormat(sampleSpec.rate, sampleSpec.channels);
            object.monitorSource = monitorSource;
            return id;
        }
    }
    Object object;
    object.kind = kind;
    object.name = name;
    object.serverIndex = index;
    object.format = interleavedFloatFormat(sampleSpec.rate, sampleSpec.channels);
    object.monitorSource = monitorSource;
    const AudioObjectID id = nextObject_++;
    objects_.emplace(id, std::move(object));
    return id;
}

OSStatus PulseAudioHardware::readSystemProperty(FourCharCode selector, PropertyData& value)
{
    if (selector != kAudioHardwarePropertyDefaultInputDevice && selector != kAudioHardwarePropertyDefaultSystemOutputDevice)
        return kAudioHardwareUnknownPropertyError;
    PulseConnection::Lock lock(*connection_);
    if (!connect())
        return kAudioHardwareNotRunningError;
    pa_context* context = connection_->context();
    ServerInfo server;
    server.connection = connection_.get();
    if (!connection_->wait(pa_context_get_server_info(context, &onServerInfo, &server)) || !server.found)
        return kAudioHardwareNotRunningError;

    DeviceInfo device;
    device.connection = connection_.get();
    if (selector == kAudioHardwarePropertyDefaultInputDevice) {
        if (server.defaultSource.empty()) {
            value = std::uint32_t(kAudioObjectUnknown);
            return kAudioHardwareNoError;
        }
        if (!connection_->wait(pa_context_get_source_info_by_name(context, server.defaultSource.c_str(), &onSourceInfo, &device)))
            return kAudioHardwareNotRunningError;
        // What a sink plays is not a microphone, whatever the server's default says.
        if (!device.found || device.isMonitor || endsWith(device.name, ".monitor")) {
            value = std::uint32_t(kAudioObjectUnknown);
            return kAudioHardwareNoError;
        }
        value = std::uint32_t(registerDevice(Kind::source, device.name, device.index, device.sampleSpec, {}));
        return kAudioHardwareNoError;
    }
    if (server.defaultSink.empty()) {
        value = std::uint32_t(kAudioObjectUnknown);
        return kAudioHardwareNoError;
    }
    if (!connection_->wait(pa_context_get_sink_info_by_name(context, server.defaultSink.c_str(), &onSinkInfo, &device)))
        return kAudioHardwareNotRunningError;
    value = std::uint32_t(device.found
            ? registerDevice(Kind::sink, device.name, device.index, device.sampleSpec, device.monitorSource)
            : kAudioObjectUnknown);
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::uint32_t& size)
{
    PropertyData value;
    const OSStatus status = getPropertyData(object, address, value);
    if (status != kAudioHardwareNoError)
        return status;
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
    case kAudioDevicePropertyStreamFormat: {
        const Object* device = &found;
        if (found.kind == Kind::aggregate) {
            auto sink = objects_.find(found.sink);
            if (sink == objects_.end())
                return kAudioHardwareBadDeviceError;
            device = &sink->second;
        } else if (found.kind == Kind::tap
            || (found.kind == Kind::source && address.mScope != kAudioObjectPropertyScopeInput)
            || (found.kind == Kind::sink && address.mScope != kAudioObjectPropertyScopeOutput)) {
            return kAudioHardwareUnknownPropertyError;
        }
        if (!found.alive || !device->alive)
            return kAudioHardwareBadDeviceError;
        value = device->format;
        return kAudioHardwareNoError;
    }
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
    AudioObjectID sink = 0;
    bool tapFound = false;
    for (const auto& [id, object] : objects_) {
        if (object.kind == Kind::sink && object.name == description.master && object.alive)
            sink = id;
        if (object.kind == Kind::tap && description.taps.size() == 1 && object.name == description.taps[0].uid)
            tapFound = true;
    }
    if (sink == 0)
        return kAudioHardwareBadDeviceError;
    if (!tapFound || objects_.at(sink).monitorSource.empty())
        return kAudioHardwareBadObjectError;
    Object object;
    object.kind = Kind::aggregate;
    object.name = description.uid;
    object.sink = sink;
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
        if (proc->second->device == device) {
            stopStream(*proc->second);
            proc = procs_.erase(proc);
        } else {
            ++proc;
        }
    }
    objects_.erase(it);
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device,
    runtime::SerialQueue& queue, AudioDeviceIOBlock block)
{
    std::lock_guard lock(mutex_);
    auto it = objects_.find(device);
    if (it == objects_.end())
        return kAudioHardwareBadObjectError;
    if (it->second.kind != Kind::source && it->second.kind != Kind::aggregate)
        return kAudioHardwareIllegalOperationError;
    auto proc = std::make_shared<Proc>();
    proc->owner = this;
    proc->self = proc;
    proc->device = device;
    proc->queue = &queue;
    proc->block = std::move(block);
    procID = nextProc_++;
    procs_.emplace(procID, std::move(proc));
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID)
{
    PulseConnection::Lock lock(*connection_);
    std::lock_guard guard(mutex_);
    auto it = procs_.find(procID);
    if (it == procs_.end() || it->second->device != device)
        return kAudioHardwareBadObjectError;
    stopStream(*it->second);
    procs_.erase(it);
    return kAudioHardwareNoError;
}

void PulseAudioHardware::stopStream(Proc& proc)
{
    proc.running = false;
    proc.started = false;
    proc.dropChunks();
    if (!proc.stream)
        return;
    pa_stream_set_state_callback(proc.stream, nullptr, nullptr);
    pa_stream_set_read_callback(proc.stream, nullptr, nullptr);
    pa_stream_disconnect(proc.stream);
    pa_stream_unref(proc.stream);
    proc.stream = nullptr;
}

OSStatus PulseAudioHardware::deviceStart(AudioObjectID device, AudioDeviceIOProcID procID)
{
    PulseConnection::Lock lock(*connection_);
    if (!connect())
        return kAudioHardwareNotRunningError;
    std::shared_ptr<Proc> proc;
    std::string sourceName;
    AudioStreamBasicDescription format;
    {
        std::lock_guard guard(mutex_);
        auto found = procs_.find(procID);
        if (found == procs_.end() || found->second->device != device)
            return kAudioHardwareBadObjectError;
        proc = found->second;
        const Object& object = objects_.at(device);
        const Object& source = object.kind == Kind::aggregate ? objects_.at(object.sink) : object;
        if (!object.alive || !source.alive)
            return kAudioHardwareBadDeviceError;
        sourceName = object.kind == Kind::aggregate ? source.monitorSource : source.name;
        format = source.format;
    }
    if (proc->stream)
        return kAudioHardwareNoError;

    const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, std::uint32_t(format.mSampleRate), std::uint8_t(format.mChannelsPerFrame)};
    pa_stream* stream = pa_stream_new(connection_->context(), "Murmurix capture", &sampleSpec, nullptr);
    if (!stream)
        return kAudioHardwareUnspecifiedError;
    proc->stream = stream;
    proc->sampleRate = format.mSampleRate;
    proc->channels = format.mChannelsPerFrame;
    proc->timed = false;
    proc->frames = 0;
    // Two fragments' room per chunk: the server may hand over more than one at a time.
    proc->prepareChunks(2 * pa_usec_to_bytes(kFragmentUsec, &sampleSpec) / sizeof(float));
    pa_stream_set_state_callback(stream, &PulseAudioHardware::onStreamState, proc.get());
    pa_stream_set_read_callback(stream, &PulseAudioHardware::onStreamRead, proc.get());
    // The server's default fragment is 2 s; short fragments keep the capture close to real time.
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentUsec, &sampleSpec));
    // A vanished device must be reported, not silently replaced by another one.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, sourceName.c_str(), &attributes, flags) < 0) {
        stopStream(*proc);
        return kAudioHardwareBadDeviceError;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state) || !connection_->isReady()) {
            stopStream(*proc);
            return connection_->isReady() ? kAudioHardwareBadDeviceError : kAudioHardwareNotRunningError;
        }
        connection_->waitForSignal();
    }
    proc->started = true;
    proc->running = true;
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::deviceStop(AudioObjectID device, AudioDeviceIOProcID procID)
{
    PulseConnection::Lock lock(*connection_);
    std::lock_guard guard(mutex_);
    auto it = procs_.find(procID);
    if (it == procs_.end() || it->second->device != device)
        return kAudioHardwareBadObjectError;
    stopStream(*it->second);
    return kAudioHardwareNoError;
}

OSStatus PulseAudioHardware::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
    runtime::SerialQueue& queue, std::function<void()> listener, PropertyListenerID& id)
{
    std::lock_guard lock(mutex_);
    if (!objects_.count(object))
        return kAudioHardwareBadObjectError;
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
    for (const auto& [listenerID, listener] : listeners_) {
        if (listener.object == id)
            listener.queue->async(listener.call);
    }
}

void PulseAudioHardware::markDeadLocked(AudioObjectID id)
{
    auto it = objects_.find(id);
    if (it == objects_.end() || !it->second.alive)
        return;
    it->second.alive = false;
    for (auto& [procID, proc] : procs_) {
        if (proc->device == id)
            proc->running = false;
    }
    fireLocked(id);
    if (it->second.kind == Kind::sink) {
        for (const auto& [other, object] : objects_) {
            if (object.kind == Kind::aggregate && object.sink == id)
                markDeadLocked(other);
        }
    }
}

void PulseAudioHardware::onServerGone()
{
    std::lock_guard lock(mutex_);
    for (auto& [id, object] : objects_) {
        if (object.kind == Kind::source || object.kind == Kind::sink)
            markDeadLocked(id);
    }
}

void PulseAudioHardware::onDeviceRemoved(Kind kind, std::uint32_t index)
{
    std::lock_guard lock(mutex_);
    for (auto& [id, object] : objects_) {
        if (object.kind == kind && object.serverIndex == index)
            markDeadLocked(id);
    }
}

void PulseAudioHardware::onSubscribe(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self)
{
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE)
        return;
    auto* hardware = static_cast<PulseAudioHardware*>(self);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        hardware->onDeviceRemoved(Kind::source, index);
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK)
        hardware->onDeviceRemoved(Kind::sink, index);
}

void PulseAudioHardware::onStreamState(pa_stream* stream, void* userdata)
{
    auto* proc = static_cast<Proc*>(userdata);
    PulseAudioHardware* owner = proc->owner;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (proc->started && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
        // The server ended a stream we did not stop: its source went away.
        std::lock_guard lock(owner->mutex_);
        const Object& object = owner->objects_.at(proc->device);
        owner->markDeadLocked(object.kind == Kind::aggregate ? object.sink : proc->device);
        owner->markDeadLocked(proc->device);
    }
    owner->connection_->signal();
}

void PulseAudioHardware::onStreamRead(pa_stream* stream, std::size_t, void* userdata)
{
    auto* proc = static_cast<Proc*>(userdata);
    const std::size_t bytesPerFrame = std::size_t(proc->channels) * sizeof(float);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const std::uint64_t frames = bytes / bytesPerFrame;
        if (!proc->timed) {
            // Place the first frame on the shared clock: it was captured one fragment ago.
            const auto now = proc->owner->clock_.steadyNow();
            const double sinceEpochSec = std::chrono::duration<double>(now - proc->owner->epoch_).count()
                - double(frames) / proc->sampleRate;
            proc->originSampleTime = sinceEpochSec * proc->sampleRate;
            proc->originHostNs = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count())
                - std::uint64_t(double(frames) / proc->sampleRate * 1e9);
            proc->timed = true;
        }
        if (data && proc->running) {
            AudioTimeStamp time;
            time.mSampleTime = proc->originSampleTime + double(proc->frames);
            time.mHostTime = proc->originHostNs + std::uint64_t(double(proc->frames) / proc->sampleRate * 1e9);
            time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
            proc->push(data, frames, time);
        }
        // A hole (no data) still moves the sample time on.
        proc->frames += frames;
        pa_stream_drop(stream);
    }
}

std::unique_ptr<AudioHardware> makeSystemAudioHardware(const runtime::Clock& clock)
{
    return std::make_unique<PulseAudioHardware>(clock);
}

} // namespace murmurix::hal
