/*
 * Keeps a store's dictionary in one keyed-archive file under a base folder. The constructor loads
 * it through the caching base class. Each save hands a snapshot to startWrite, which encodes and
 * writes it either on the store's serial writer queue or inline. The result comes back through the
 * scheduler to writeDone, which clears writing_, starts one more write if a save arrived in the
 * meantime, and releases the whenSaved callers whose write number has been reached. A file that
 * fails to decode is renamed aside under a free timestamped name. The raw loaded bytes stay in
 * loadedBytes_ so that keepLoadedCopy can copy them later.
 */
#include "foundation/XFileStorageService.h"

#include "foundation/KeyedArchive.h"
#include "foundation/PrivateFolder.h"
#include "platform/files/DurableWrite.h"
#include "platform/runtime/QtScheduler.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace murmurix::foundation {

XFileStorageService::XFileStorageService(std::string rootKey, std::string baseDir, runtime::Scheduler& scheduler, Debug& debug,
                                         Writer writer)
    : XCachingStorageService(std::move(rootKey), scheduler),
      baseDir_(std::move(baseDir)),
      scheduler_(scheduler),
      debug_(debug),
      writer_(writer == Writer::ownThread ? std::make_unique<runtime::SerialQueue>("XFileStorageService.writer", scheduler)
                                          : nullptr)
{
    loadCache();
}

XFileStorageService::~XFileStorageService()
{
    // Queued jobs capture `this`, so every write must finish before members go away; writer_ is
    // destroyed only after this wait returns.
    waitForSaves();
}

XFileStorageService& XFileStorageService::shared()
{
    // Function-local statics are built on the first call. The scheduler is declared first, so it
    // is destroyed after the store, whose writer queue was made with it.
    static runtime::QtScheduler scheduler;
    static XFileStorageService store("xStorage", defaultBaseDir(), scheduler, Debug::shared());
    return store;
}

std::string XFileStorageService::defaultBaseDir()
{
    // writableLocation gives an empty string when no location is known; writeFile then refuses
    // every save instead of writing at the filesystem root.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

std::string XFileStorageService::filePath(const std::string& rootKey) const
{
    // For example, baseDir "/data" and rootKey "xStorage" give "/data/xStorage.xstore".
    return baseDir_ + "/" + rootKey + ".xstore";
}

std::optional<PlistDict> XFileStorageService::load(const std::string& rootKey)
{
    const std::string path = filePath(rootKey);
    QFile file(QString::fromStdString(path));
    // A missing file is the first-run case: nothing is logged or set aside, and the store starts
    // empty.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable is not damaged: leave the file where it is.
        debug_.log("XFileStorageService - cannot read " + path + ": " + file.errorString().toStdString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // The bytes are kept before decoding, so keepLoadedCopy can still write the original even when
    // the archive turns out to be damaged.
    loadedBytes_ = bytes;

    KeyedArchiveReading reading = KeyedArchive::read(bytes.toStdString());
    const PlistDict* dict = reading.root ? reading.root->asDict() : nullptr;
    // Only a fully clean read returns here. A read that reports an error but still has a
    // dictionary root falls through, is set aside, and its partial dictionary is then returned.
    if (dict && !reading.error)
        return *dict;

    std::string problem = reading.error ? reading.message : "its root object is not a dictionary";
    std::optional<std::string> aside = setAside(path);
    debug_.log("XFileStorageService - damaged store file " + path + " (" + problem + "); "
               + (aside ? "set aside as " + *aside : std::string("could not set it aside"))
               + (dict ? "; kept what was readable." : "; starting empty."));
    if (dict)
        return *dict;
    return std::nullopt;
}

std::optional<QString> XFileStorageService::freeName(const std::string& path, const std::string& label) const
{
    // Wall time from the scheduler, cut to whole seconds and formatted in UTC. Two names asked for
    // in the same second therefore collide, which is why the loop below adds numbered suffixes.
    const QString stamp = QDateTime::fromSecsSinceEpoch(
                              std::chrono::duration_cast<std::chrono::seconds>(scheduler_.wallNow().time_since_epoch()).count(),
                              Qt::UTC)
                              .toString("yyyyMMdd-HHmmss");
    const QString base = QString::fromStdString(path + "." + label + "-") + stamp;
    // For path "/d/x.xstore" and label "damaged", this tries "/d/x.xstore.damaged-<stamp>", then
    // "<that>-2", and so on up to "-99". If all 99 names are taken, it gives nothing.
    for (int n = 1; n < 100; ++n) {
        QString target = n == 1 ? base : base + "-" + QString::number(n);
        if (!QFile::exists(target))
            return target;
    }
    return std::nullopt;
}

std::optional<std::string> XFileStorageService::setAside(const std::string& path)
{
    std::optional<QString> target = freeName(path, "damaged");
    // rename() refuses an existing target, so an earlier damaged copy is never replaced.
    if (!target || !QFile::rename(QString::fromStdString(path), *target))
        return std::nullopt;
    return target->toStdString();
}

std::optional<std::string> XFileStorageService::keepLoadedCopy(const std::string& label)
{
    // filePath() with no argument is the current rootKey's file, so the copy sits beside the store
    // file.
    std::optional<QString> target = freeName(filePath(), label);
    if (!target)
        return std::nullopt;
    QFile copy(*target);
    // Unbuffered, so that a full disk fails the write below rather than the close.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)
        || !copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !files::writeAll(copy, loadedBytes_)) {
        debug_.log("XFileStorageService - could not keep a copy as " + target->toStdString() + ": "
                   + copy.errorString().toStdString());
        // A partly written copy is removed, so no truncated file is left under the label's name.
        copy.remove();
        return std::nullopt;
    }
    return target->toStdString();
}

bool XFileStorageService::writeContents(QIODevice& file, const QByteArray& bytes)
{
    return files::writeAll(file, bytes);
}

bool XFileStorageService::save(const PlistDict& dict, const std::string&)
{
    // Only one write is in flight at a time. A later save only raises writeAgain_ and ignores the
    // dict passed in, because writeDone takes a fresh cacheDic() afterwards. The true returned
    // means the request was accepted; a failed disk write is reported to saveFailed() later.
    if (writing_)
        writeAgain_ = true; // its content is taken when the write in progress is done
    else
        startWrite(dict);
    return true;
}

void XFileStorageService::startWrite(PlistDict snapshot)
{
    writing_ = true;
    // Every write gets a rising number; writeDone and the whenSaved waiters compare against it.
    const std::uint64_t write = ++lastWrite_;
    // The job owns its snapshot, so the writer thread never reads the live cache. `alive` is a
    // weak reference to alive_: once the store is destroyed, the posted report finds it expired
    // and does nothing.
    auto job = [this, snapshot = std::move(snapshot), write, alive = std::weak_ptr<int>(alive_)] {
        const bool ok = writeFile(snapshot);
        // This is set before posting, so waitForSaves can read the outcome right after draining
        // the queue without waiting for the posted report.
        lastWriteOk_ = ok;
        scheduler_.post([this, write, ok, alive] {
            if (!alive.expired())
                writeDone(write, ok);
        });
    };
    if (writer_)
        writer_->async(std::move(job));
    else
        job();
}

void XFileStorageService::writeDone(std::uint64_t write, bool ok)
{
    // waitForSaves() may have handled this write already.
    if (!writing_ || write != lastWrite_)
        return;
    writing_ = false;
    if (!ok)
        saveFailed();
    if (writeAgain_) {
        writeAgain_ = false;
        // The follow-up write starts before waiters are released. A waiter registered for
        // lastWrite_ + 1 therefore stays queued until that write reports.
        startWrite(cacheDic());
    }
    std::vector<std::function<void(bool)>> done;
    // Waiters whose number is at or below the finished write are released. For example, finishing
    // write 3 releases those waiting on 2 or 3 and keeps one waiting on 4.
    std::erase_if(waiting_, [&](auto& waiter) {
        if (waiter.first > write)
            return false;
        done.push_back(std::move(waiter.second));
        return true;
    });
    // Callbacks run only after the erase, so a callback that calls whenSaved again adds to
    // waiting_ without disturbing the loop above.
    for (auto& call : done)
        call(ok);
}

void XFileStorageService::whenSaved(std::function<void(bool written)> done)
{
    if (!writing_) {
        // Posted rather than called directly, so `done` runs later on the scheduler, not inside
        // this call.
        scheduler_.post([done = std::move(done), ok = lastWriteOk_.load()] { done(ok); });
        return;
    }
    // When another write is pending behind the current one, the waiter targets that next number,
    // so it covers the content as it was at this call.
    waiting_.emplace_back(writeAgain_ ? lastWrite_ + 1 : lastWrite_, std::move(done));
}

void XFileStorageService::waitForSaves()
{
    // Each pass blocks until the writer queue has run everything queued, then finishes the current
    // write by hand. writeDone may start the pending write, so the loop repeats until none is
    // left. With Writer::caller the job has already run inline, so only writeDone is needed.
    while (writing_) {
        if (writer_)
            writer_->sync([] {});
        writeDone(lastWrite_, lastWriteOk_);
    }
}

bool XFileStorageService::writeFile(const PlistDict& dict)
{
    const std::string path = filePath(rootKey());
    auto fail = [&](const QString& why) {
        debug_.log("XFileStorageService - could not save " + path + ": " + why.toStdString());
        return false;
    };
    // With an empty baseDir the path would be "/<rootKey>.xstore" at the filesystem root.
    if (baseDir_.empty())
        return fail("no data folder");
    if (!PrivateFolder::make(baseDir_))
        return fail("cannot create the folder or make it private");

    QSaveFile file(QString::fromStdString(path));
    // Unbuffered, so that a full disk fails a write instead of going unnoticed (files::writeAll).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    // The new file takes this mode when it replaces the old one.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // cancelWriting discards the temporary file, so the existing store file stays as it was.
        file.cancelWriting();
        return fail("cannot make the file private");
    }
    const QByteArray bytes = QByteArray::fromStdString(KeyedArchive::write(PlistValue(dict)));
    if (!writeContents(file, bytes)) {
        // The error text is read before cancelWriting; an empty text is replaced by a generic
        // reason.
        QString why = file.errorString();
        file.cancelWriting();
        return fail(why.isEmpty() ? QString("write failed") : why);
    }
    // Until the commit the old file is untouched.
    if (std::optional<QString> why = files::commitDurably(file))
        return fail(*why);
    debug_.log("XFileStorageService - saved.");
    return true;
}

} // namespace murmurix::foundation
