#pragma once

#include "foundation/PlistValue.h"
#include "foundation/StoragePath.h"

#include <optional>
#include <string>

namespace murmurix::audio {

/// One finished recording: its identity in the upload queue, its length and its file.
struct AudioTrack {
    /// Upper-case UUID text made when the track is built; the queue ignores a second enqueue
    /// of the same id.
    std::string id;
    double duration = 0; // seconds
    foundation::StoragePath path;

    /// A track with a new id.
    static AudioTrack make(double duration, foundation::StoragePath path);

    /// {"id": text, "duration": double, "path": the path's stored form}.
    foundation::PlistValue toStorable() const;
    /// Needs a dictionary with a text "id", a number "duration" and a readable "path".
    static std::optional<AudioTrack> fromStorable(const std::optional<foundation::PlistValue>& form);

    bool operator==(const AudioTrack& other) const = default;
};

} // namespace murmurix::audio
