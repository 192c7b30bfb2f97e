#pragma once

#include "foundation/FileStorageService.h"
#include "platform/runtime/Clock.h"

#include <string>

namespace murmurix::foundation {

/// The recording file store on the local file system.
///
/// Full paths are the base folder + the stored path + "." + the extension. A stored path is
/// refused (fullPath gives nothing, delete and move touch nothing) when it holds a ".."
/// component, names the base folder itself, or resolves through a symbolic link to a place
/// outside the base folder, so stored data can never reach files elsewhere.
class FileStorageServiceDefault final : public FileStorageService {
public:
    /// `baseFolder` is created with its missing parents, private (0700) whatever the umask (a
    /// failure is ignored); a "/" is added when it does not end with one. An empty base folder
    /// makes a store that refuses every path.
    FileStorageServiceDefault(std::string baseFolder, const runtime::Clock& clock);

    /// The process-wide store in the application's data folder, on the real clock.
    static FileStorageServiceDefault& shared();
    /// The application's data folder + "/fileservice/"; empty when the system names none.
    static std::string defaultBaseFolder();

    /// The base folder, always ending with "/" (empty when there is none).
    const std::string& documentsDirectoryPath() const { return base_; }

    StoragePath makePath(const std::optional<std::string>& folder, const std::string& ext) override;
    std::optional<std::string> fullPath(const StoragePath& path) const override;
    FileStoreResult deleteFile(const StoragePath& path) override;
    FileStoreResult move(const StoragePath& from, const StoragePath& to) override;
    std::optional<std::uint64_t> fileSize(const std::string& fullPath) const override;
    std::vector<StoragePath> files(const std::string& ext) const override;

private:
    struct Located {
        std::string fullPath;
        FileStoreResult failure;
    };
    Located locate(const std::string& relative) const;

    std::string base_;
    const runtime::Clock& clock_;
};

/// The shortest decimal text that reads back as the same double, always with a point and
/// without an exponent: 788918400.0, 788918400.25, 0.30000000000000004.
std::string shortestDecimalText(double value);

} // namespace murmurix::foundation
