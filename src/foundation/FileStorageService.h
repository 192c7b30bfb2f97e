#pragma once

#include "foundation/StoragePath.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmurix::foundation {

enum class FileStoreError {
    none,
    /// The stored path leads outside the store's folder ("..", a link out) or names the folder
    /// itself; nothing was touched.
    outsideStore,
    /// The store has no folder: the system named no data folder.
    noStoreFolder,
    /// The file to move does not exist.
    notFound,
    /// The destination of a move exists already; it was left as it was.
    destinationExists,
    /// Any other file-system failure.
    ioFailure,
};

/// The outcome of a store operation; `message` is the line that was printed for a failure.
struct FileStoreResult {
    FileStoreError error = FileStoreError::none;
    std::string message;

    bool ok() const { return error == FileStoreError::none; }
};

/// The folder in which recordings live, and the relative paths by which stored data names them.
///
/// Every operation is synchronous, on the caller's thread, and never throws. A failed delete or
/// move prints one line to standard output and carries on; the result says what happened for
/// callers that care.
class FileStorageService {
public:
    FileStorageService() = default;
    FileStorageService(const FileStorageService&) = delete;
    FileStorageService& operator=(const FileStorageService&) = delete;
    virtual ~FileStorageService() = default;

    /// A new relative path named after the current time, "/" + name, or "/" + folder + "/" +
    /// name; creates the folder when one is given. No file is created.
    virtual StoragePath makePath(const std::optional<std::string>& folder, const std::string& ext) = 0;
    /// The file's full path; nothing when the path leads outside the store's folder.
    virtual std::optional<std::string> fullPath(const StoragePath& path) const = 0;
    /// Removes the file when it exists; a missing file is no failure and prints nothing.
    virtual FileStoreResult deleteFile(const StoragePath& path) = 0;
    /// Renames the source to the destination; never replaces an existing destination.
    virtual FileStoreResult move(const StoragePath& from, const StoragePath& to) = 0;
    /// The size of the file at a full path, or nothing when it cannot be read.
    virtual std::optional<std::uint64_t> fileSize(const std::string& fullPath) const = 0;
    /// The plain files directly in the store's folder whose extension is `ext`, as stored paths
    /// ("/" + name), in name order; links and folders are left out.
    virtual std::vector<StoragePath> files(const std::string& ext) const = 0;
};

} // namespace murmurix::foundation
