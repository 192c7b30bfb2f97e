#pragma once

#include "foundation/PlistValue.h"
#include "foundation/Storable.h"

#include <functional>
#include <optional>
#include <string>

namespace murmurix::foundation {

/// A persistent store of named values, each kept in its storable form.
///
/// Callers use typed set()/get() for any StorableValue; a store implements the three untyped
/// operations. Main thread only: a store has no lock.
class XStorageService {
public:
    XStorageService() = default;
    XStorageService(const XStorageService&) = delete;
    XStorageService& operator=(const XStorageService&) = delete;
    virtual ~XStorageService() = default;

    /// Stores `value` under `key`, replacing what was there.
    template <StorableValue T>
    void set(const T& value, const std::string& key)
    {
        setStorable(Storable<T>::toStorable(value), key);
    }
    /// Stores `value` under `key`; nothing removes the key.
    template <StorableValue T>
    void set(const std::optional<T>& value, const std::string& key)
    {
        setStorable(value ? std::optional<PlistValue>(Storable<T>::toStorable(*value)) : std::nullopt, key);
    }
    /// Removes `key` (nothing when it is not there).
    void set(std::nullopt_t, const std::string& key) { setStorable(std::nullopt, key); }

    /// The value under `key` read as T; nothing when the key is absent or holds another type.
    template <StorableValue T>
    std::optional<T> get(const std::string& key) const
    {
        return Storable<T>::fromStorable(storable(key));
    }

    /// Puts a storable form under `key` (nothing removes it) and arranges for it to be saved.
    virtual void setStorable(std::optional<PlistValue> form, const std::string& key) = 0;
    /// The storable form under `key`, if any.
    virtual std::optional<PlistValue> storable(const std::string& key) const = 0;
    /// Writes the whole store now. The write may finish later; see whenSaved().
    virtual void sync() = 0;
    /// Calls `done` on the main thread, later, once everything sync() was asked to write so far
    /// is written or failed to be; it is told which.
    virtual void whenSaved(std::function<void(bool written)> done) = 0;
    /// Keeps a copy of the store as it was loaded, named after `label`, for a person to look at
    /// when the caller found some of it unusable; gives where, or nothing when none was kept.
    virtual std::optional<std::string> keepLoadedCopy(const std::string& label) = 0;
};

} // namespace murmurix::foundation
