#pragma once

#include "foundation/Storable.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace murmurix::foundation {

/// One configuration value, carried in four typed forms at once; a reader takes the one it needs.
struct RemoteConfigValue {
    std::string stringValue;
    std::int64_t intValue = 0;
    double doubleValue = 0;
    bool boolValue = false;

    /// A dictionary with exactly the four fields, each in its own kind.
    PlistValue toStorable() const
    {
        return PlistDict{{"stringValue", stringValue}, {"intValue", intValue}, {"doubleValue", doubleValue}, {"boolValue", boolValue}};
    }
    /// All four fields must be there and convert to their types; otherwise nothing.
    static std::optional<RemoteConfigValue> fromStorable(const std::optional<PlistValue>& form)
    {
        const PlistDict* dict = form ? form->asDict() : nullptr;
        if (!dict)
            return std::nullopt;
        auto stringValue = storedField<std::string>(*dict, "stringValue");
        auto intValue = storedField<std::int64_t>(*dict, "intValue");
        auto doubleValue = storedField<double>(*dict, "doubleValue");
        auto boolValue = storedField<bool>(*dict, "boolValue");
        if (!stringValue || !intValue || !doubleValue || !boolValue)
            return std::nullopt;
        return RemoteConfigValue{*stringValue, *intValue, *doubleValue, *boolValue};
    }
    bool operator==(const RemoteConfigValue&) const = default;
};

/// Configuration values by key: the one dictionary type that is storable.
using RemoteConfigDict = std::map<std::string, RemoteConfigValue>;

template <>
struct Storable<RemoteConfigDict> {
    static PlistValue toStorable(const RemoteConfigDict& values)
    {
        PlistDict dict;
        for (const auto& [key, value] : values)
            dict.emplace(key, value.toStorable());
        return dict;
    }
    /// A dictionary; entries that do not read back as a RemoteConfigValue are dropped.
    static std::optional<RemoteConfigDict> fromStorable(const std::optional<PlistValue>& form)
    {
        const PlistDict* dict = form ? form->asDict() : nullptr;
        if (!dict)
            return std::nullopt;
        RemoteConfigDict values;
        for (const auto& [key, stored] : *dict)
            if (auto value = RemoteConfigValue::fromStorable(stored))
                values.emplace(key, std::move(*value));
        return values;
    }
};

} // namespace murmurix::foundation
