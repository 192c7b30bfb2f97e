#pragma once

#include "foundation/Debug.h"
#include "foundation/XCachingStorageService.h"

#include <QByteArray>
#include <QIODevice>

#include <optional>
#include <string>

namespace murmurix::foundation {

/// A store kept in the keyed-archive file `baseDir + "/" + rootKey + ".xstore"`.
///
/// The file is read once, when the store is made. A save replaces the whole file atomically (a
/// temporary file renamed over it), so a crash mid-write leaves the previous file whole. A file
/// that cannot be read whole is logged and set aside as "<name>.xstore.damaged-<UTC time>"; the
/// store keeps what could be read (or starts empty) and its next save writes a fresh file.
/// Diagnostics go to the injected Debug log. Main thread only.
class XFileStorageService : public XCachingStorageService {
public:
    /// `baseDir` is the folder of the file; it is created at the first save when missing. An
    /// empty `baseDir` (no data folder known) makes every save fail rather than write into "/".
    XFileStorageService(std::string rootKey, std::string baseDir, runtime::Scheduler& scheduler, Debug& debug);

    /// The general store "xStorage" in the application's data folder, on the real scheduler.
    /// Made on first use, on the main thread; kept until the process ends.
    static XFileStorageService& shared();
    /// The application's data folder (QStandardPaths::AppDataLocation); empty when none is known.
    static std::string defaultBaseDir();

    const std::string& baseDir() const { return baseDir_; }
    std::string filePath() const { return filePath(rootKey()); }

protected:
    std::optional<PlistDict> load(const std::string& rootKey) override;
    bool save(const PlistDict& dict, const std::string& rootKey) override;
    /// Writes the archive bytes into the (temporary) file; false when not all were written.
    /// A seam for tests that make a write fail part-way.
    virtual bool writeContents(QIODevice& file, const QByteArray& bytes);

private:
    std::string filePath(const std::string& rootKey) const;
    std::optional<std::string> setAside(const std::string& path);

    std::string baseDir_;
    runtime::Scheduler& scheduler_;
    Debug& debug_;
};

} // namespace murmurix::foundation
