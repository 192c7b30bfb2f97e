#pragma once

#include "foundation/PlistValue.h"

#include <cstddef>
#include <optional>
#include <string>

namespace murmurix::foundation {

/// A file's place under the recording file store's folder, as stored data names it: never an
/// absolute path. Equal when `path` and `ext` are equal.
struct StoragePath {
    enum class Kind { permanent };

    /// Relative path without extension; made paths begin with "/" ("/788918400.25").
    std::string path;
    /// Extension without the dot ("ogg").
    std::string ext;
    Kind kind = Kind::permanent;

    /// The stored text of a kind: "p" for permanent.
    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const std::string& raw);

    /// The file's name under the folder, extension included: "/788918400.25.ogg".
    std::string withExtension() const { return path + "." + ext; }

    bool operator==(const StoragePath& other) const { return path == other.path && ext == other.ext; }

    /// {"p": path, "e": ext, "k": "p"}.
    PlistValue toStorable() const;
    /// Needs a dictionary with the texts "p", "e" and a known kind "k"; other keys are ignored.
    static std::optional<StoragePath> fromStorable(const std::optional<PlistValue>& form);
};

} // namespace murmurix::foundation

template <>
struct std::hash<murmurix::foundation::StoragePath> {
    std::size_t operator()(const murmurix::foundation::StoragePath& value) const noexcept;
};
