/*
 * Serves configuration values from a dictionary read once from a store at construction, falling
 * back to each key's built-in default when the dictionary or the entry is absent. shared() builds
 * one process-wide instance on first use, over a file store with its own scheduler. The typed
 * value() overloads all look entries up through cached(). The named accessors and the
 * RemoteConfigKeys shortcuts read through those overloads.
 */
#include "foundation/RemoteConfigService.h"

#include "foundation/Debug.h"
#include "foundation/XFileStorageService.h"
#include "platform/runtime/QtScheduler.h"

#include <cmath>

namespace murmurix::foundation {

RemoteConfigService::RemoteConfigService(XStorageService& store, bool isRemoteConfigDisabled) : store_(store)
{
    // When disabled, currentConfigDict_ stays empty, so every lookup gives the key's default.
    if (!isRemoteConfigDisabled)
        currentConfigDict_ = store_.get<RemoteConfigDict>(configKey);
}

RemoteConfigService& RemoteConfigService::shared()
{
    // The store is only read, so its scheduler never runs anything; it is its own so that a first
    // use off the main thread cannot tie the general store's timers to that thread.
    static runtime::QtScheduler scheduler;
    static XFileStorageService store(rootKey, XFileStorageService::defaultBaseDir(), scheduler, Debug::shared());
    // Function-local statics are built once, on the first call, even under concurrent first calls.
    // The store is declared before the service, so it is destroyed after it and store_ stays
    // valid.
    static RemoteConfigService service(store, Debug::shared().isRemoteConfigDisabled);
    return service;
}

const RemoteConfigValue* RemoteConfigService::cached(std::string_view name) const
{
    if (!currentConfigDict_)
        return nullptr;
    // The map is keyed by std::string, so the view is copied into a string for the lookup.
    auto it = currentConfigDict_->find(std::string(name));
    // The pointer stays valid while the service lives, because only the constructor writes the
    // dictionary.
    return it == currentConfigDict_->end() ? nullptr : &it->second;
}

std::string RemoteConfigService::value(const RemoteConfigKey<std::string_view>& key) const
{
    const RemoteConfigValue* entry = cached(key.name);
    return entry ? entry->stringValue : std::string(key.defaultValue);
}

std::int64_t RemoteConfigService::value(const RemoteConfigKey<std::int64_t>& key) const
{
    const RemoteConfigValue* entry = cached(key.name);
    return entry ? entry->intValue : key.defaultValue;
}

double RemoteConfigService::value(const RemoteConfigKey<double>& key) const
{
    const RemoteConfigValue* entry = cached(key.name);
    return entry ? entry->doubleValue : key.defaultValue;
}

double RemoteConfigService::maxRecordDuration() const
{
    double seconds = value(RemoteConfigKeys::maxRecordDurationPaid);
    // For example, a cached 0, -5 or NaN gives the default, while 90.5 is returned as it is.
    if (!std::isfinite(seconds) || seconds <= 0)
        return RemoteConfigKeys::maxRecordDurationPaid.defaultValue;
    return seconds;
}

std::string RemoteConfigService::transcriptionEngineId() const
{
    return value(RemoteConfigKeys::transcriptionEngineIdKey);
}

// These static shortcuts always go through shared(), so they honour its disabled flag.
double RemoteConfigKeys::maxRecordDuration()
{
    return RemoteConfigService::shared().maxRecordDuration();
}

std::string RemoteConfigKeys::transcriptionEngineId()
{
    return RemoteConfigService::shared().transcriptionEngineId();
}

} // namespace murmurix::foundation
