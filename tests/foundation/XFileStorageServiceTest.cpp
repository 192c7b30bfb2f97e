/*
 * Runs XFileStorageService against a virtual scheduler and temporary folders to check debounced
 * saves, sync and flush, reading back after a restart, handling of damaged files, failed and short
 * writes, quit and release, file modes and the background writer. Two subclasses override the
 * protected writeContents hook: one writes half the bytes and reports failure, the other holds
 * each write at a gate until the test opens it. The fixture counts successful saves from the Debug
 * remote log. Tests therefore advance the clock, call waitForSaves so that any background write
 * has finished, and only then compare saves() or read the file.
 */
#include "foundation/KeyedArchive.h"
#include "foundation/XFileStorageService.h"
#include "platform/runtime/VirtualScheduler.h"

#include "ArchiveTool.h"
#include "HostileArchives.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"
#include "support/Umask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace murmurix;
using namespace murmurix::foundation;
using namespace std::chrono_literals;

namespace {

// Gives an empty string when the file cannot be opened, so a missing file reads the same as an
// empty one.
std::string readBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    QFile file(QString::fromStdString(path));
    // An ASSERT in this void helper returns only from the helper, so the calling test goes on
    // after a fatal failure here.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

QStringList filesIn(const std::string& dir)
{
    // Hidden is included so that files starting with a dot are counted too. The list is sorted by
    // name, which the expected lists in the tests rely on.
    return QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A store whose writes can be made to fail half-way, as a full disk or a crash would.
class FailingWriteStore : public XFileStorageService {
public:
    using XFileStorageService::XFileStorageService;
    // Waits for saves before the subclass part of the object is destroyed, so a save still running
    // cannot reach this override after it is gone.
    ~FailingWriteStore() override { waitForSaves(); }
    bool failWrites = false;

protected:
    bool writeContents(QIODevice& file, const QByteArray& bytes) override
    {
        if (!failWrites)
            return XFileStorageService::writeContents(file, bytes);
        // Writes only the first half of the bytes and reports failure, leaving the file as a write
        // cut short would.
        file.write(bytes.left(bytes.size() / 2));
        return false;
    }
};

// A store whose writer waits at a gate before each write, so a test can hold a save in flight.
class GatedWriteStore : public XFileStorageService {
public:
    using XFileStorageService::XFileStorageService;
    ~GatedWriteStore() override { waitForSaves(); }

    // Lets the held writer and every later one through, because nothing ever closes the gate
    // again.
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    /// Blocks until the writer stands at the gate.
    void waitForWriterAtGate()
    {
        std::unique_lock lock(mutex_);
        atGate_.wait(lock, [this] { return waiting_; });
    }
    // Returns a copy taken under the lock, because writer threads append to the list.
    std::vector<std::thread::id> writerThreads() const
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

protected:
    // Records the calling thread, marks that a writer is waiting, wakes waitForWriterAtGate and
    // then blocks until open(). The lock is released before the real write, so open() and the test
    // can run while the write goes on.
    bool writeContents(QIODevice& file, const QByteArray& bytes) override
    {
        {
            std::unique_lock lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
            waiting_ = true;
            atGate_.notify_all();
            opened_.wait(lock, [this] { return open_; });
        }
        return XFileStorageService::writeContents(file, bytes);
    }

private:
    // Mutable so that the const writerThreads can lock it.
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    std::condition_variable atGate_;
    // Neither flag is ever cleared, so once the first writer has reached the gate, later calls to
    // waitForWriterAtGate return at once.
    bool open_ = false;
    bool waiting_ = false;
    std::vector<std::thread::id> threads_;
};

class XFileStorageServiceTest : public testing::Test {
protected:
    // The root key names the file, as rootKey.xstore in the data folder; storeFile shows this for
    // the default key.
    std::unique_ptr<XFileStorageService> makeStore(const std::string& rootKey = "xStorage")
    {
        return std::make_unique<XFileStorageService>(rootKey, dir.path(), scheduler, debug);
    }
    std::string storeFile() const { return dir.file("xStorage.xstore"); }
    // Every successful save writes this line, and only a save does.
    int saves() const
    {
        std::string log = debug.remoteLog();
        int count = 0;
        // Counts every occurrence of the line by searching again from one character past each hit.
        for (std::size_t at = log.find("XFileStorageService - saved.\n"); at != std::string::npos;
             at = log.find("XFileStorageService - saved.\n", at + 1))
            ++count;
        return count;
    }

    // Declared first because debug is built from it.
    runtime::VirtualScheduler scheduler;
    Debug debug{scheduler};
    test::TempDir dir;
};

} // namespace

// The save time is fixed by the first change of a burst, one second after it, and later changes
// join that save instead of pushing it back.
TEST_F(XFileStorageServiceTest, BurstOfChangesIsSavedOnceASecondAfterTheFirst)
{
    auto store = makeStore();
    for (std::int64_t i = 0; i < 10; ++i) {
        store->set(i, "counter");
        // Ten steps of 50 ms bring the clock to 500 ms. The 400 ms below brings it to 900 ms and
        // the 99 ms after the late change to 999 ms.
        scheduler.advance(50ms); // ten changes within half a second
    }
    scheduler.advance(400ms); // 0.9 s after the first change
    store->set(std::string("late"), "text");
    scheduler.advance(99ms);
    store->waitForSaves();
    // At 999 ms nothing has been written and the file does not exist yet, even after waitForSaves.
    EXPECT_EQ(saves(), 0);
    EXPECT_TRUE(store->isSyncScheduled());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(storeFile())));

    scheduler.advance(1ms); // 1.0 s after the first: the late change did not move the save
    store->waitForSaves();
    EXPECT_EQ(saves(), 1);
    EXPECT_FALSE(store->isSyncScheduled());
    scheduler.advance(10s);
    store->waitForSaves();
    EXPECT_EQ(saves(), 1);
    auto saved = KeyedArchive::read(readBytes(storeFile()));
    // The one save holds both the last counter value, 9, and the late text.
    EXPECT_EQ(saved.root, PlistValue(PlistDict{{"counter", 9}, {"text", "late"}}));

    // A change after the save is a new burst with a save of its own.
    store->set(true, "flag");
    scheduler.advance(1s);
    store->waitForSaves();
    EXPECT_EQ(saves(), 2);
}

TEST_F(XFileStorageServiceTest, SetThenSyncWritesNowAndOnceMoreASecondLater)
{
    auto store = makeStore();
    store->set(1.5, "value");
    // sync writes at once but leaves the save that was due one second after the set. That is why a
    // second save follows at exactly 1000 ms and not at 999 ms.
    store->sync();
    store->waitForSaves();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(KeyedArchive::read(readBytes(storeFile())).root, PlistValue(PlistDict{{"value", 1.5}}));
    scheduler.advance(999ms);
    store->waitForSaves();
    EXPECT_EQ(saves(), 1);
    scheduler.advance(1ms);
    store->waitForSaves();
    EXPECT_EQ(saves(), 2);
}

TEST_F(XFileStorageServiceTest, RestartReadsEveryValueBack)
{
    // Date is built as an offset from referenceDate, so the round trip below compares the same
    // point in time.
    const Date when = referenceDate + 800'000'000s;
    {
        auto store = makeStore();
        EXPECT_TRUE(store->cacheDic().empty());
        store->set(true, "bool");
        store->set(std::int64_t(-5), "int");
        store->set(0.25, "double");
        store->set(std::string("text"), "text");
        store->set(when, "date");
        store->set(std::vector<std::string>{"a", "b"}, "texts");
        // Setting an empty optional stores no key, so only six keys load back.
        store->set(std::optional<std::string>(std::nullopt), "neverSet");
        scheduler.advance(1s);
    }
    auto store = makeStore();
    EXPECT_EQ(store->get<bool>("bool"), true);
    EXPECT_EQ(store->get<std::int64_t>("int"), -5);
    EXPECT_EQ(store->get<double>("double"), 0.25);
    EXPECT_EQ(store->get<std::string>("text"), "text");
    EXPECT_EQ(store->get<Date>("date"), when);
    EXPECT_EQ(store->get<std::vector<std::string>>("texts"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store->cacheDic().size(), 6u);
    // The wrong type gives nothing and leaves the value alone.
    EXPECT_EQ(store->get<std::string>("int"), std::nullopt);
    EXPECT_EQ(store->get<std::int64_t>("int"), -5);
}

TEST_F(XFileStorageServiceTest, SettingNothingRemovesTheKey)
{
    auto store = makeStore();
    store->set(std::string("a"), "keep");
    store->set(std::string("b"), "drop");
    store->sync();
    // Setting nullopt removes drop, and removing neverThere, which was never stored, changes
    // nothing. The file therefore holds only keep.
    store->set(std::nullopt, "drop");
    store->set(std::nullopt, "neverThere");
    store->sync();
    store->waitForSaves();
    EXPECT_EQ(test::runArchiveTool("read", storeFile()), R"({"keep":"a"})");
    EXPECT_EQ(makeStore()->get<std::string>("drop"), std::nullopt);
}

TEST_F(XFileStorageServiceTest, FilesCrossWithPlistlib)
{
    // The file is written by the external archive tool, so the store must read a file it did not
    // write, and write one the tool can read back. JSON null arrives as PlistNull and 3.0 as a
    // double. The tool's output lists keys in sorted order.
    test::runArchiveTool("write", storeFile(), R"({"ThreadsUploadManagerQueue":[{"id":"x","stage":2,"gone":null}],"n":3.0})");
    auto store = makeStore();
    EXPECT_EQ(store->storable("ThreadsUploadManagerQueue"),
              PlistValue(PlistArray{PlistDict{{"id", "x"}, {"stage", 2}, {"gone", PlistNull{}}}}));
    EXPECT_EQ(store->get<double>("n"), 3.0);
    store->set(std::int64_t(7), "added");
    // The file is read right after flush, with no waitForSaves, so flush has finished the write by
    // the time it returns.
    store->flush();
    EXPECT_EQ(test::runArchiveTool("read", storeFile()),
              R"({"ThreadsUploadManagerQueue":[{"gone":null,"id":"x","stage":2}],"added":7,"n":3.0})");
}

TEST_F(XFileStorageServiceTest, MissingFolderIsCreatedAtTheFirstSave)
{
    // All three levels of the data folder are missing; flush has to create each of them for the
    // file to appear.
    XFileStorageService store("xStorage", dir.file("not/yet/there"), scheduler, debug);
    EXPECT_TRUE(store.cacheDic().empty());
    store.set(std::string("v"), "k");
    store.flush();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("not/yet/there/xStorage.xstore"))));
}

TEST_F(XFileStorageServiceTest, NoDataFolderSavesNothingAndSaysSo)
{
    // With an empty data folder the save is refused and logged as could not save. Nothing is
    // written at the file system root, and the value is still readable in memory.
    XFileStorageService store("murmurix-store-without-folder", "", scheduler, debug);
    store.set(true, "k");
    store.sync();
    store.waitForSaves();
    EXPECT_EQ(saves(), 0);
    EXPECT_FALSE(QFile::exists("/murmurix-store-without-folder.xstore"));
    EXPECT_NE(debug.remoteLog().find("could not save"), std::string::npos);
    EXPECT_EQ(store.get<bool>("k"), true);
}

TEST_F(XFileStorageServiceTest, DamagedFileIsSetAsideAndLoadsWhatIsReadable)
{
    const std::string good = KeyedArchive::write(PlistDict{{"a", 1}, {"b", "two"}});
    test::runArchiveTool("raw", dir.file("plain"), R"({"a":1})");
    const std::string plainPlist = readBytes(dir.file("plain"));
    struct Case {
        const char* name;
        std::string bytes;
        PlistDict loaded;
    };
    // A file cut short, bytes that are no property list, an empty file, an archive whose root is
    // an array, a plain property list without the keyed-archive wrapping, and a very deep nesting
    // of arrays: each loads as an empty map.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() - 20), {}},
        {"garbage", "\x01\x02 this is not a property list", {}},
        {"empty", "", {}},
        {"array at the root", KeyedArchive::write(PlistArray{1, 2}), {}},
        {"plain property list", plainPlist, {}},
        {"property list nested 100,000 levels", test::nestedArrays(100'000, 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so its aside copy is the only file in it.
        test::TempDir caseDir;
        writeBytes(caseDir.file("xStorage.xstore"), c.bytes);
        XFileStorageService store("xStorage", caseDir.path(), scheduler, debug);
        EXPECT_EQ(store.cacheDic(), c.loaded);
        // Loading moves the damaged file aside under a name stamped with the virtual clock's time.
        // The clock is not advanced in this loop, so every case gets the same name in its own
        // folder, with the bytes kept unchanged.
        const QString aside = "xStorage.xstore.damaged-20260101-000000";
        EXPECT_EQ(filesIn(caseDir.path()), QStringList{aside});
        EXPECT_EQ(readBytes(caseDir.file(aside.toStdString())), c.bytes);

        // The next save writes a fresh file and leaves the damaged copy alone.
        store.set(std::string("new"), "k");
        store.flush();
        // The live file sorts before its aside copy because its name is a prefix of the copy's
        // name.
        EXPECT_EQ(filesIn(caseDir.path()), (QStringList{"xStorage.xstore", aside}));
        EXPECT_EQ(readBytes(caseDir.file(aside.toStdString())), c.bytes);
    }
    EXPECT_NE(debug.remoteLog().find("damaged store file"), std::string::npos);
}

TEST_F(XFileStorageServiceTest, PartlyDamagedFileKeepsTheReadableEntries)
{
    // The second value refers past the end of $objects.
    test::runArchiveTool("raw", storeFile(),
                         R"({"$archiver":"NSKeyedArchiver","$version":100000,"$top":{"root":{"$uid":4}},)"
                         R"("$objects":["$null","a","b",{"$classname":"NSDictionary","$classes":["NSDictionary","NSObject"]},)"
                         R"({"NS.keys":[{"$uid":1},{"$uid":2}],"NS.objects":[{"$uid":2},{"$uid":40}],"$class":{"$uid":3}}]})");
    const std::string original = readBytes(storeFile());
    // Advancing 61 s before loading changes the time part of the aside name from 000000 to 000101,
    // so the stamp follows the scheduler's clock.
    scheduler.advance(61s);
    auto store = makeStore();
    // Only the entry whose key and value both resolve is kept: key uid 1 gives a and value uid 2
    // gives b.
    EXPECT_EQ(store->cacheDic(), (PlistDict{{"a", "b"}}));
    EXPECT_EQ(readBytes(dir.file("xStorage.xstore.damaged-20260101-000101")), original);
}

TEST_F(XFileStorageServiceTest, FileWhoseSharedObjectsExplodeIsSetAsideKeepingTheRest)
{
    // The archive's shared objects grow too much when expanded. The readable key keep is still
    // loaded, and the file is set aside like any other damaged file.
    test::runArchiveTool("raw", storeFile(), test::doublingArchive(26));
    const std::string original = readBytes(storeFile());
    auto store = makeStore();
    EXPECT_EQ(store->get<std::string>("keep"), "kept");
    EXPECT_EQ(readBytes(dir.file("xStorage.xstore.damaged-20260101-000000")), original);
    EXPECT_NE(debug.remoteLog().find("damaged store file"), std::string::npos);
}

TEST_F(XFileStorageServiceTest, SecondDamageInTheSameSecondKeepsBothCopies)
{
    // The store made by makeStore is destroyed at once; it is only needed for the load, which sets
    // the file aside.
    writeBytes(storeFile(), "first");
    makeStore();
    writeBytes(storeFile(), "second");
    makeStore();
    EXPECT_EQ(readBytes(dir.file("xStorage.xstore.damaged-20260101-000000")), "first");
    // A second aside copy in the same clock second gets the suffix -2, so the first copy is not
    // overwritten.
    EXPECT_EQ(readBytes(dir.file("xStorage.xstore.damaged-20260101-000000-2")), "second");
}

TEST_F(XFileStorageServiceTest, FailedWriteLeavesTheOldFileWhole)
{
    FailingWriteStore store("xStorage", dir.path(), scheduler, debug);
    store.set(std::string("old"), "k");
    store.flush();
    const std::string before = readBytes(storeFile());

    store.failWrites = true;
    store.set(std::string("new value that is not saved"), "k");
    store.sync();
    store.waitForSaves();
    // After the failed write the old file is unchanged, byte for byte, and no other file is left
    // in the folder.
    EXPECT_EQ(readBytes(storeFile()), before);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"xStorage.xstore"}) << "no temporary file may be left behind";
    EXPECT_NE(debug.remoteLog().find("could not save"), std::string::npos);
    // saves() stays at 1 because the failed save logs could not save instead of the saved line.
    EXPECT_EQ(saves(), 1);

    // The value stays in memory and goes out with the next save that works.
    store.failWrites = false;
    // flush writes the value even though nothing changed after the failed save, so a failed save
    // leaves the store marked as changed.
    store.flush();
    EXPECT_EQ(KeyedArchive::read(readBytes(storeFile())).root, PlistValue(PlistDict{{"k", "new value that is not saved"}}));
}

// The real writer against a file system that refuses bytes past a size: the bytes it takes
// before refusing must not replace the store.
TEST_F(XFileStorageServiceTest, SaveOntoAFullDiskFailsAndTheOldFileStaysUntilThereIsRoom)
{
    // A 300-byte value under the 200-byte file size limit below makes the write fail part way.
    const std::string value(300, 'n');
    struct Case {
        const char* name;
        bool earlierFile;
    };
    for (const Case& c : {Case{"over an earlier file", true}, Case{"first save", false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir caseDir;
        const std::string file = caseDir.file("xStorage.xstore");
        Debug caseDebug{scheduler};
        // With Writer::caller the save runs inside scheduler.runPending, so the whenSaved callback
        // has fired by the time the inner block ends.
        XFileStorageService store("xStorage", caseDir.path(), scheduler, caseDebug, XFileStorageService::Writer::caller);
        if (c.earlierFile) {
            store.set(std::string("old"), "k");
            store.flush();
        }
        const std::string before = readBytes(file);
        std::vector<bool> told;
        {
            // The size limit holds only inside this block; leaving it gives back the room the
            // flush below needs.
            test::FileSizeLimit full(200);
            store.set(value, "k");
            store.sync();
            store.whenSaved([&told](bool written) { told.push_back(written); });
            scheduler.runPending();
        }
        EXPECT_EQ(told, std::vector<bool>{false});
        EXPECT_EQ(readBytes(file), before);
        // For a first save nothing is left at all, not even an empty or partly written file.
        EXPECT_EQ(filesIn(caseDir.path()), c.earlierFile ? QStringList{"xStorage.xstore"} : QStringList{});
        const std::string log = caseDebug.remoteLog();
        // The log names the file and the system's reason once, and no saved line follows it.
        const std::size_t failed = log.find("could not save " + file + ": File too large\n");
        EXPECT_NE(failed, std::string::npos) << log;
        EXPECT_EQ(log.find("could not save", failed + 1), std::string::npos) << "one line per failed save";
        EXPECT_EQ(log.find("saved.", failed), std::string::npos);

        // Once there is room, the next save writes what the failed one could not.
        store.flush();
        XFileStorageService reopened("xStorage", caseDir.path(), scheduler, caseDebug);
        EXPECT_EQ(reopened.get<std::string>("k"), value);
    }
}

TEST_F(XFileStorageServiceTest, CopyOfTheLoadedFileThatDoesNotFitIsNotKept)
{
    writeBytes(storeFile(), KeyedArchive::write(PlistDict{{"k", std::string(300, 'n')}}));
    auto store = makeStore();
    {
        test::FileSizeLimit full(200);
        // A copy that cannot be written whole gives nullopt, and no partial copy is left in the
        // folder.
        EXPECT_EQ(store->keepLoadedCopy("unreadable-queue"), std::nullopt);
    }
    EXPECT_EQ(filesIn(dir.path()), QStringList{"xStorage.xstore"});
    EXPECT_NE(debug.remoteLog().find("File too large"), std::string::npos) << debug.remoteLog();
}

// A caller that waits for its save is told whether it reached the disk.
TEST_F(XFileStorageServiceTest, WhenSavedTellsWhetherTheWriteReachedTheDisk)
{
    FailingWriteStore store("xStorage", dir.path(), scheduler, debug, XFileStorageService::Writer::caller);
    std::vector<bool> told;
    // Each call stores a different value so that every set marks the store as changed and sync has
    // a save to make.
    auto saveAndWait = [&](bool fail) {
        store.failWrites = fail;
        store.set(std::string(fail ? "lost" : "kept"), "k");
        store.sync();
        store.whenSaved([&told](bool written) { told.push_back(written); });
        scheduler.runPending();
    };
    saveAndWait(false);
    saveAndWait(true);
    saveAndWait(false);
    // Each whenSaved callback reports only its own save, so the failure in the middle does not
    // affect the saves before or after it.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

TEST_F(XFileStorageServiceTest, QuittingWritesChangesNotYetSaved)
{
    auto store = makeStore();
    store->set(std::string("v"), "k");
    // aboutToQuit is emitted directly on the application object. The store writes during the
    // emission, so saves() is already 1 without advancing the clock.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(makeStore()->get<std::string>("k"), "v");

    // A clean store writes nothing more.
    store->flush();
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    // After flush there are no unsaved changes, so a second quit writes nothing.
    EXPECT_EQ(saves(), 1);
}

TEST_F(XFileStorageServiceTest, ReleasedStoreCancelsItsPendingSave)
{
    auto store = makeStore();
    store->set(true, "k");
    // runPending handles the posted change and so schedules the save. Resetting the store must
    // drop that save before the clock reaches it.
    scheduler.runPending();
    store.reset();
    scheduler.advance(2s);
    EXPECT_EQ(saves(), 0);

    // Also when it goes before the posted change was handled.
    store = makeStore();
    store->set(true, "k");
    // This time the store is released before runPending, while the change is still posted.
    store.reset();
    scheduler.advance(2s);
    EXPECT_EQ(saves(), 0);
}

TEST_F(XFileStorageServiceTest, FolderAndFileArePrivateWhateverTheUmask)
{
    // Under umask 022 and under 000 alike, the folder must end up 0700 and the file 0600.
    for (mode_t mask : {mode_t(022), mode_t(000)}) {
        SCOPED_TRACE(mask);
        test::Umask umask(mask);
        test::TempDir caseDir;
        const std::string folder = caseDir.file("data");
        XFileStorageService store("xStorage", folder, scheduler, debug);
        store.set(std::string("v"), "k");
        store.flush();
        EXPECT_EQ(test::modeOf(folder.c_str()), 0700u);
        EXPECT_EQ(test::modeOf((folder + "/xStorage.xstore").c_str()), 0600u);

        // A file and folder an earlier run left readable to others are closed at the next save.
        QFile::setPermissions(QString::fromStdString(folder + "/xStorage.xstore"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // The file is opened to 0644 and the folder to 0705, and the next save must bring both
        // back to owner-only access.
        QFile::setPermissions(QString::fromStdString(folder), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
        store.set(std::string("w"), "k");
        store.flush();
        EXPECT_EQ(test::modeOf(folder.c_str()), 0700u);
        EXPECT_EQ(test::modeOf((folder + "/xStorage.xstore").c_str()), 0600u);
    }
}

TEST_F(XFileStorageServiceTest, SavesAreWrittenOffTheMainThreadInOrderAndTheLastStateWins)
{
    GatedWriteStore store("xStorage", dir.path(), scheduler, debug);
    store.set(std::int64_t(1), "n");
    store.sync();
    // The first sync starts a write that blocks at the gate, and waitForWriterAtGate returns once
    // it is there, which shows that sync returned without waiting for the write.
    store.waitForWriterAtGate(); // sync() returned while its write waits

    // Saves asked for meanwhile collapse into one, written after the first with the last state.
    for (std::int64_t n = 2; n <= 5; ++n) {
        store.set(n, "n");
        store.sync();
    }
    store.open();
    store.waitForSaves();
    // Exactly two saves are made: the one that was held, and one more that writes n = 5.
    EXPECT_EQ(saves(), 2);
    EXPECT_EQ(KeyedArchive::read(readBytes(storeFile())).root, PlistValue(PlistDict{{"n", 5}}));
    // Every writeContents call ran on a thread other than the test's.
    for (std::thread::id writer : store.writerThreads())
        EXPECT_NE(writer, std::this_thread::get_id());
}

TEST_F(XFileStorageServiceTest, SavesInFlightAtQuitOrReleaseAreCompleted)
{
    // Runs once ending with a quit signal and once ending only with the store's destruction at the
    // end of the block.
    for (bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit" : "release");
        test::TempDir caseDir;
        {
            GatedWriteStore store("xStorage", caseDir.path(), scheduler, debug);
            store.set(std::string("first"), "k");
            store.sync();
            store.waitForWriterAtGate();
            store.set(std::string("last"), "k"); // to be written after the one in flight
            store.sync();
            // The gate is opened before the store goes, so both the held write and the one queued
            // behind it can finish during quit or destruction.
            store.open();
            if (quit) {
                ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
            }
        }
        // A store opened afresh on the same folder must read the last value, so the queued write
        // was not dropped.
        XFileStorageService reopened("xStorage", caseDir.path(), scheduler, debug);
        EXPECT_EQ(reopened.get<std::string>("k"), "last");
    }
}
