#pragma once

#include "foundation/Debug.h"
#include "foundation/XCachingStorageService.h"
#include "platform/runtime/SerialQueue.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmurix::foundation {

/// A store kept in the keyed-archive file `baseDir + "/" + rootKey + ".xstore"`.
///
/// The file is read once, when the store is made. A save replaces the whole file atomically (a
/// temporary file, flushed to disk, renamed over it), so a crash mid-write leaves the previous
/// file whole. A file that cannot be read whole is logged and set aside as
/// "<name>.xstore.damaged-<UTC time>"; the store keeps what could be read (or starts empty) and
/// its next save writes a fresh file. Diagnostics go to the injected Debug log.
///
/// Saves are encoded and written by a writer thread of the store's own, one at a time and in
/// order, so the main thread never waits for the disk. A save asked for while one is being
/// written is written after it with the store's content at that moment: bursts collapse, and the
/// last state is always written last. flush() and the destructor wait until it is on disk.
/// Main thread only; the writer touches nothing but its own copy of the content.
class XFileStorageService : public XCachingStorageService {
public:
    /// Who writes the file: the store's own writer thread, or, for tests that run on virtual
    /// time, the thread that asks for the save (the write is still reported through the
    /// scheduler, as the writer thread's would be).
    enum class Writer { ownThread, caller };

    /// `baseDir` is the folder of the file; it is created at the first save when missing. An
    /// empty `baseDir` (no data folder known) makes every save fail rather than write into "/".
    XFileStorageService(std::string rootKey, std::string baseDir, runtime::Scheduler& scheduler, Debug& debug,
                        Writer writer = Writer::ownThread);
    /// Waits for the save being written and the one asked for after it.
    ~XFileStorageService() override;

    /// The general store "xStorage" in the application's data folder, on the real scheduler.
    /// Made on first use, on the main thread; kept until the process ends.
    static XFileStorageService& shared();
    /// The application's data folder (QStandardPaths::AppDataLocation); empty when none is known.
    static std::string defaultBaseDir();

    const std::string& baseDir() const { return baseDir_; }
    std::string filePath() const { return filePath(rootKey()); }

    void waitForSaves() override;
    /// `done` runs when the write now in progress, or the one asked for after it, is done, and
    /// is told whether that write reached the disk. With no write in progress it is told how the
    /// last one ended.
    void whenSaved(std::function<void(bool written)> done) override;
    /// Writes the bytes the store was loaded from to "<name>.xstore.<label>-<UTC time>" (0600).
    std::optional<std::string> keepLoadedCopy(const std::string& label) override;

protected:
    std::optional<PlistDict> load(const std::string& rootKey) override;
    /// Hands a copy of `dict` to the writer, or, while it writes, notes that the content is to be
    /// written once more after it.
    bool save(const PlistDict& dict, const std::string& rootKey) override;
    /// Writes the archive bytes into the (temporary) file; false when not all were written.
    /// A seam for tests that make a write fail part-way. Runs on the writer thread, so a
    /// subclass that overrides it calls waitForSaves() in its own destructor.
    virtual bool writeContents(QIODevice& file, const QByteArray& bytes);

private:
    std::string filePath(const std::string& rootKey) const;
    std::optional<std::string> setAside(const std::string& path);
    /// "<path>.<label>-<UTC time>", or that with "-2" and on when taken; nothing past 99.
    std::optional<QString> freeName(const std::string& path, const std::string& label) const;
    void startWrite(PlistDict snapshot);
    void writeDone(std::uint64_t write, bool ok);
    /// The writer's part: encodes and writes the file; false when it could not.
    bool writeFile(const PlistDict& dict);

    std::string baseDir_;
    runtime::Scheduler& scheduler_;
    Debug& debug_;
    QByteArray loadedBytes_;

    // Main thread: the number of the write handed to the writer last, whether it is still being
    // written, and whether the content is to be written again once it is.
    std::uint64_t lastWrite_ = 0;
    bool writing_ = false;
    bool writeAgain_ = false;
    // Callers of whenSaved(), each with the number of the write it waits for.
    std::vector<std::pair<std::uint64_t, std::function<void(bool)>>> waiting_;
    // Set by the writer before it reports; read after waiting for it.
    std::atomic<bool> lastWriteOk_{true};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last member: destroyed first, after the destructor has waited, so its thread is gone
    // before anything it uses. None when the caller writes.
    std::unique_ptr<runtime::SerialQueue> writer_;
};

} // namespace murmurix::foundation
