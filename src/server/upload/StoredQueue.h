#pragma once

#include "audio/AudioTrack.h"
#include "foundation/FileStorageService.h"
#include "foundation/PlistValue.h"
#include "server/upload/UploadRecords.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace murmurix::server {

/// The upload queue as read back from the store at start: the items and the held items worth
/// keeping, and the recordings in the folder that no item refers to. Reading touches only the
/// file system and the diagnostic log, so it runs off the main thread.
///
/// An item is dropped, with a line in the log, when its record cannot be read, its recording is
/// outside the recordings folder or gone, another item names the same file (the first one read
/// is kept; held items are read first, since a recording held for one account must not go out
/// for another), or its duration is unusable and the file gives none. A duration that is not a
/// recording's is taken from the file. The first few drops are named and the rest counted, so a
/// damaged store cannot flood the log.
struct StoredQueue {
    /// Drops named one by one in the log; the rest are counted in one line.
    static constexpr std::size_t namedDrops = 5;

    std::vector<UploadItem> items;
    std::vector<HeldItem> held;
    /// Recordings in the folder that no item refers to, with their duration from the file.
    std::vector<audio::AudioTrack> unreferenced;
    /// Some records could not be read: the store's file as it was is worth keeping.
    bool unreadable = false;
    /// What is kept differs from what is stored (dropped or repaired items, new local ids).
    bool changed = false;

    /// `queue` and `held` are the stored values of the two lists; `now` dates held records that
    /// carry no item of their own.
    static StoredQueue read(const std::optional<foundation::PlistValue>& queue,
                            const std::optional<foundation::PlistValue>& held, const foundation::FileStorageService& files,
                            foundation::Date now);
};

} // namespace murmurix::server
