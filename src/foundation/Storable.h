#pragma once

#include "foundation/PlistValue.h"

#include <chrono>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace murmurix::foundation {

/// The two-way conversion between a typed value and its stored property-list form.
///
/// A record type takes part by defining a member `PlistValue toStorable() const` and a static
/// `std::optional<T> fromStorable(const std::optional<PlistValue>&)`; basic types are converted
/// by the specialisations below. fromStorable gives nothing when the form does not match; the
/// null value and an absent input always give nothing. Pure functions, any thread.
template <typename T>
struct Storable {}; // no conversion: T is not a StorableValue

/// A record type that converts itself.
template <typename T>
concept StorableRecord = requires(const T& value, const std::optional<PlistValue>& form) {
    { value.toStorable() } -> std::same_as<PlistValue>;
    { T::fromStorable(form) } -> std::same_as<std::optional<T>>;
};

template <StorableRecord T>
struct Storable<T> {
    static PlistValue toStorable(const T& value) { return value.toStorable(); }
    static std::optional<T> fromStorable(const std::optional<PlistValue>& form) { return T::fromStorable(form); }
};

template <typename T>
concept StorableValue = requires(const T& value, const std::optional<PlistValue>& form) {
    { Storable<T>::toStorable(value) } -> std::same_as<PlistValue>;
    { Storable<T>::fromStorable(form) } -> std::same_as<std::optional<T>>;
};

template <>
struct Storable<bool> {
    static PlistValue toStorable(bool value) { return value; }
    /// Any number: true when it is not zero.
    static std::optional<bool> fromStorable(const std::optional<PlistValue>& form)
    {
        if (!form)
            return std::nullopt;
        if (auto n = form->numberAsDouble())
            return *n != 0.0;
        return std::nullopt;
    }
};

template <>
struct Storable<std::string> {
    static PlistValue toStorable(const std::string& value) { return value; }
    static std::optional<std::string> fromStorable(const std::optional<PlistValue>& form)
    {
        if (form && form->asString())
            return *form->asString();
        return std::nullopt;
    }
};

template <>
struct Storable<std::int64_t> {
    static PlistValue toStorable(std::int64_t value) { return value; }
    /// A number that holds an exact integer.
    static std::optional<std::int64_t> fromStorable(const std::optional<PlistValue>& form)
    {
        if (!form)
            return std::nullopt;
        if (auto i = form->asInt())
            return *i;
        if (auto b = form->asBool())
            return *b ? 1 : 0;
        if (auto d = form->asDouble()) {
            // 2^63 itself is out of range; every double below it in magnitude converts exactly.
            if (std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
                return std::int64_t(*d);
        }
        return std::nullopt;
    }
};

template <>
struct Storable<double> {
    static PlistValue toStorable(double value) { return value; }
    static std::optional<double> fromStorable(const std::optional<PlistValue>& form)
    {
        return form ? form->numberAsDouble() : std::nullopt;
    }
};

/// A point in time, stored as seconds since 2001-01-01 00:00:00 UTC (negative before it).
using Date = std::chrono::system_clock::time_point;

/// 2001-01-01 00:00:00 UTC, the reference date of stored times and recording names.
inline constexpr Date referenceDate = Date(std::chrono::seconds(978307200));

inline double secondsSinceReferenceDate(Date date)
{
    return std::chrono::duration<double>(date - referenceDate).count();
}

/// Whether `seconds` after the reference date is an instant a Date can hold (finite, and within
/// about 292 years of 1970 at nanosecond ticks). Converting a double outside that range is
/// undefined behaviour, not merely a wrong date, so stored numbers are checked first.
inline bool isDateRepresentable(double seconds)
{
    using Ticks = Date::duration;
    constexpr double secondsPerTick = double(Ticks::period::num) / double(Ticks::period::den);
    constexpr double limitSeconds = double(std::numeric_limits<Ticks::rep>::max()) * secondsPerTick - 978307200.0 - 1.0;
    return std::isfinite(seconds) && seconds < limitSeconds && seconds > -limitSeconds;
}

/// The instant `seconds` after the reference date; `seconds` must pass isDateRepresentable().
inline Date dateFromReferenceSeconds(double seconds)
{
    return referenceDate + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

template <>
struct Storable<Date> {
    static PlistValue toStorable(Date value) { return secondsSinceReferenceDate(value); }
    static std::optional<Date> fromStorable(const std::optional<PlistValue>& form)
    {
        auto seconds = form ? form->numberAsDouble() : std::nullopt;
        if (!seconds || !isDateRepresentable(*seconds))
            return std::nullopt;
        return dateFromReferenceSeconds(*seconds);
    }
};

/// Arrays: elements in order; on reading, an element that does not convert is dropped.
template <StorableValue T>
struct Storable<std::vector<T>> {
    static PlistValue toStorable(const std::vector<T>& values)
    {
        PlistArray array;
        array.reserve(values.size());
        for (const T& value : values)
            array.push_back(Storable<T>::toStorable(value));
        return array;
    }
    static std::optional<std::vector<T>> fromStorable(const std::optional<PlistValue>& form)
    {
        if (!form || !form->asArray())
            return std::nullopt;
        std::vector<T> values;
        for (const PlistValue& element : *form->asArray())
            if (auto value = Storable<T>::fromStorable(element))
                values.push_back(std::move(*value));
        return values;
    }
};

/// Reads field `key` of a stored dictionary as T; nothing when the key is absent or null.
template <StorableValue T>
std::optional<T> storedField(const PlistDict& dict, const std::string& key)
{
    auto it = dict.find(key);
    if (it == dict.end())
        return std::nullopt;
    return Storable<T>::fromStorable(it->second);
}

} // namespace murmurix::foundation
