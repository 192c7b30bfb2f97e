#pragma once

#include "foundation/RemoteConfigKeys.h"
#include "foundation/RemoteConfigValue.h"
#include "foundation/XStorageService.h"

#include <optional>
#include <string>

namespace murmurix::foundation {

/// Configuration values: the cached dictionary in the store "remote" under "config", read once
/// when the service is made, else the built-in defaults of RemoteConfigKeys. Nothing writes the
/// cache. Immutable after construction, so every read is safe from any thread.
class RemoteConfigService {
public:
    static constexpr const char* rootKey = "remote";
    static constexpr const char* configKey = "config";

    /// Reads "config" from `store` unless `isRemoteConfigDisabled`. The store must outlive the service.
    RemoteConfigService(XStorageService& store, bool isRemoteConfigDisabled);
    RemoteConfigService(const RemoteConfigService&) = delete;
    RemoteConfigService& operator=(const RemoteConfigService&) = delete;

    /// The process-wide service over the file store "remote" in the application's data folder,
    /// honouring Debug::shared().isRemoteConfigDisabled. Made on first use.
    static RemoteConfigService& shared();

    const std::optional<RemoteConfigDict>& currentConfigDict() const { return currentConfigDict_; }
    XStorageService& xStorageService() const { return store_; }

    /// The cached value of the key in the key's type, else its default. A cached value wins
    /// even when zero or empty.
    std::string value(const RemoteConfigKey<std::string_view>& key) const;
    std::int64_t value(const RemoteConfigKey<std::int64_t>& key) const;
    double value(const RemoteConfigKey<double>& key) const;

    /// The maximum recording duration in seconds. A cached value that is zero, negative or not
    /// finite would stop every recording at once (or never), so the default applies instead.
    double maxRecordDuration() const;
    std::string transcriptionEngineId() const;

private:
    const RemoteConfigValue* cached(std::string_view name) const;

    XStorageService& store_;
    std::optional<RemoteConfigDict> currentConfigDict_;
};

} // namespace murmurix::foundation
