/*
 * Tests the file store on a temporary folder and a virtual clock. It makes new storage paths named
 * after seconds since a reference date, optionally in subfolders it creates. It joins paths to
 * full file names and moves and deletes files, refusing to replace or reach outside the store. It
 * also measures files, refuses everything when given no folder, and keeps its folders private.
 * Failed operations return an error kind and print their message as one line, which the tests
 * capture from standard output.
 */
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/Storable.h"
#include "platform/runtime/VirtualScheduler.h"

#include "support/TempDir.h"
#include "support/Umask.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace murmurix;
using namespace std::chrono_literals;
using foundation::FileStoreError;
using foundation::StoragePath;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps content byte for byte, so sizes and NUL-free comparisons are exact.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Members initialise in order: base comes from temp, and store is built on base at fixture
// creation, which is when the store makes its folder.
class FileStoreTest : public testing::Test {
protected:
    test::TempDir temp;
    runtime::VirtualScheduler clock; // 2026-01-01 00:00:00 UTC = 788918400 s after 2001-01-01
    std::string base = temp.file("data/fileservice");
    foundation::FileStorageServiceDefault store{base, clock};

    std::string inBase(const std::string& name) const { return base + "/" + name; }
};

} // namespace

TEST(ShortestDecimalTextTest, GivesTheShortestTextThatReadsBackTheSameDouble)
{
    struct Case {
        double value;
        const char* text;
    };
    // Integral values still end in ".0"; 0.1 + 0.2 needs all seventeen digits to read back; 1e21
    // is written out in full, without an exponent.
    const Case cases[] = {
        {788918400.0, "788918400.0"},
        {788918400.25, "788918400.25"},
        {788918400.123, "788918400.123"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1000000000000000000000.0"},
        {-1.5, "-1.5"},
        {0.0, "0.0"},
    };
    for (const Case& c : cases) {
        std::string text = foundation::shortestDecimalText(c.value);
        EXPECT_EQ(text, c.text);
        // Parsing the text back must give the same double bit for bit, which is what "shortest"
        // relies on.
        EXPECT_EQ(std::stod(text), c.value) << text;
    }
}

TEST_F(FileStoreTest, CreatesItsFolderWithParentsAndEndsItWithASlash)
{
    EXPECT_TRUE(fs::is_directory(base));
    // The documents path is the base with one slash appended.
    EXPECT_EQ(store.documentsDirectoryPath(), base + "/");
}

TEST_F(FileStoreTest, DefaultFolderIsFileserviceInTheApplicationDataFolder)
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_FALSE(data.isEmpty());
    EXPECT_EQ(foundation::FileStorageServiceDefault::defaultBaseFolder(), data.toStdString() + "/fileservice/");
}

TEST_F(FileStoreTest, NamesNewPathsAfterSecondsSince2001)
{
    // With no folder the path is a slash plus the seconds text, and no extension is folded into
    // it.
    StoragePath first = store.makePath(std::nullopt, "ogg");
    EXPECT_EQ(first, (StoragePath{"/788918400.0", "ogg"}));
    EXPECT_EQ(first.kind, StoragePath::Kind::permanent);

    // A quarter of a second later the name becomes 788918400.25.
    clock.advance(250ms);
    EXPECT_EQ(store.makePath(std::nullopt, "ogg").path, "/788918400.25");

    // One more millisecond gives 788918400.251, so two paths made a millisecond apart differ.
    clock.advance(1ms);
    StoragePath later = store.makePath(std::nullopt, "ogg");
    EXPECT_NE(later, first);
    EXPECT_EQ(std::stod(later.path.substr(1)), foundation::secondsSinceReferenceDate(clock.wallNow()));
    EXPECT_FALSE(fs::exists(*store.fullPath(later))) << "making a path creates no file";
}

TEST_F(FileStoreTest, MakesPathsInAFolderAndCreatesIt)
{
    // The folder goes between the leading slash and the seconds text, and is created on disk.
    StoragePath path = store.makePath("imports", "ogg");
    EXPECT_EQ(path.path, "/imports/788918400.0");
    EXPECT_TRUE(fs::is_directory(inBase("imports")));

    store.makePath("a/b", "ogg");
    EXPECT_TRUE(fs::is_directory(inBase("a/b")));
}

TEST_F(FileStoreTest, DoesNotCreateAFolderOutsideTheStore)
{
    // The folder argument holds parent steps, so the store makes nothing above its base.
    store.makePath("../../escaped", "ogg");
    EXPECT_FALSE(fs::exists(temp.file("escaped")));
}

TEST_F(FileStoreTest, FullPathJoinsBasePathAndExtension)
{
    // Full paths are base, a slash, the stored path, a dot and the extension, so a path that
    // begins with a slash gives a double slash.
    EXPECT_EQ(store.fullPath({"/788918400.25", "ogg"}), base + "//788918400.25.ogg");
    EXPECT_EQ(store.fullPath({"last-recording", "ogg"}), base + "/last-recording.ogg");
}

TEST_F(FileStoreTest, MovesAFile)
{
    writeFile(inBase("last-recording.ogg"), "audio");
    auto result = store.move({"last-recording", "ogg"}, {"/1.5", "ogg"});
    EXPECT_TRUE(result.ok()) << result.message;
    EXPECT_FALSE(fs::exists(inBase("last-recording.ogg")));
    EXPECT_EQ(readFile(inBase("1.5.ogg")), "audio");
}

// The move must fail rather than overwrite. Both files keep their content, and exactly the
// returned message is printed with a newline, including the system error text.
TEST_F(FileStoreTest, MoveNeverReplacesAnExistingFile)
{
    writeFile(inBase("new.ogg"), "new");
    writeFile(inBase("old.ogg"), "old");
    testing::internal::CaptureStdout();
    auto result = store.move({"new", "ogg"}, {"old", "ogg"});
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result.error, FileStoreError::destinationExists);
    EXPECT_EQ(readFile(inBase("old.ogg")), "old");
    EXPECT_EQ(readFile(inBase("new.ogg")), "new");
    EXPECT_EQ(printed, result.message + "\n");
    EXPECT_NE(printed.find("File exists"), std::string::npos) << printed;
}

// A missing source is reported as not found whether or not the destination exists, and in the
// second move no destination file appears.
TEST_F(FileStoreTest, MoveOfAMissingSourcePrintsAndLeavesTheDestination)
{
    writeFile(inBase("kept.ogg"), "kept");
    testing::internal::CaptureStdout();
    auto result = store.move({"missing", "ogg"}, {"kept", "ogg"});
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result.error, FileStoreError::notFound);
    EXPECT_EQ(readFile(inBase("kept.ogg")), "kept");
    EXPECT_EQ(printed, result.message + "\n");
    EXPECT_NE(printed.find("No such file or directory"), std::string::npos) << printed;

    testing::internal::CaptureStdout();
    result = store.move({"missing", "ogg"}, {"absent", "ogg"});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.error, FileStoreError::notFound);
    EXPECT_FALSE(fs::exists(inBase("absent.ogg")));
}

// Deleting a file twice, or one in a folder that does not exist, still succeeds and prints
// nothing; only the named file goes.
TEST_F(FileStoreTest, DeletesAFileAndIsSilentWhenItIsMissing)
{
    writeFile(inBase("1.5.ogg"), "audio");
    writeFile(inBase("other.ogg"), "other");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.deleteFile({"/1.5", "ogg"}).ok());
    EXPECT_TRUE(store.deleteFile({"/1.5", "ogg"}).ok());
    EXPECT_TRUE(store.deleteFile({"/no-folder/2.5", "ogg"}).ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(inBase("1.5.ogg")));
    EXPECT_EQ(readFile(inBase("other.ogg")), "other");
}

// fileSize takes a full file name, not a storage path, and gives no value for a missing file but 0
// for an empty one.
TEST_F(FileStoreTest, MeasuresFiles)
{
    writeFile(inBase("1.5.ogg"), std::string(1536, 'x'));
    EXPECT_EQ(store.fileSize(inBase("1.5.ogg")), 1536u);
    writeFile(inBase("empty.ogg"), "");
    EXPECT_EQ(store.fileSize(inBase("empty.ogg")), 0u);
    EXPECT_EQ(store.fileSize(inBase("missing.ogg")), std::nullopt);
}

// Stored paths come from files on disk; whatever they hold, nothing outside the store's folder
// may be read, moved or deleted through them.
TEST_F(FileStoreTest, RefusesPathsThatLeadOutOfTheStore)
{
    // The tree holds a folder link and a file link leading outside, plus a folder link that stays
    // inside, for the cases below.
    std::string outside = temp.file("outside");
    fs::create_directories(outside);
    fs::create_directories(inBase("inner"));
    fs::create_directory_symlink(outside, inBase("linked-out"));
    fs::create_symlink(outside + "/victim.txt", inBase("victim.txt"));
    fs::create_directory_symlink(inBase("inner"), inBase("linked-in"));

    struct Case {
        const char* name;
        StoragePath path;
        bool refused;
    };
    // Any parent step is refused, even one that comes back inside, and so is one hidden in the
    // extension. An empty path or a lone slash names the store folder itself and is refused, as
    // are a NUL or a line break. A path that looks absolute is simply appended below the base and
    // stays inside.
    const Case cases[] = {
        {"parent folder", {"/../../outside/victim", "txt"}, true},
        {"parent folder without a leading slash", {"../../outside/victim", "txt"}, true},
        {"a parent step that comes back inside", {"/inner/../keep", "txt"}, true},
        {"parent folder inside the extension", {"/x", "txt/../../../outside/victim.txt"}, true},
        {"folder link leading out", {"/linked-out/victim", "txt"}, true},
        {"file link leading out", {"/victim", "txt"}, true},
        {"the store folder itself", {"", ""}, true},
        {"the store folder as a slash and a dot", {"/", ""}, true},
        {"a NUL character", {std::string("/x\0/../../../outside/victim", 27), "txt"}, true},
        {"a line break", {"/x\n/../../../outside/victim", "txt"}, true},
        {"an absolute-looking path stays inside", {"/" + outside + "/victim", "txt"}, false},
        {"a link that stays inside", {"/linked-in/victim", "txt"}, false},
        {"a plain file", {"/victim2", "txt"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files are rewritten each round so an earlier case that did move or delete something
        // cannot make a later case pass.
        writeFile(outside + "/victim.txt", "outside");
        writeFile(inBase("inner/victim.txt"), "inner");
        writeFile(inBase("keep.txt"), "keep");

        auto full = store.fullPath(c.path);
        EXPECT_EQ(full.has_value(), !c.refused);
        if (full) {
            // An accepted full path must start with the store's own folder.
            EXPECT_EQ(full->rfind(store.documentsDirectoryPath(), 0), 0u) << *full;
        }
        if (!c.refused)
            continue;

        testing::internal::CaptureStdout();
        auto deleted = store.deleteFile(c.path);
        auto movedFrom = store.move(c.path, {"/moved", "txt"});
        // The refused path is tried both as source and as destination of a move.
        auto movedTo = store.move({"/keep", "txt"}, c.path);
        std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_EQ(deleted.error, FileStoreError::outsideStore);
        EXPECT_EQ(movedFrom.error, FileStoreError::outsideStore);
        EXPECT_EQ(movedTo.error, FileStoreError::outsideStore);
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << "one line each";
        EXPECT_EQ(printed, deleted.message + "\n" + movedFrom.message + "\n" + movedTo.message + "\n");
        EXPECT_EQ(readFile(outside + "/victim.txt"), "outside");
        EXPECT_EQ(readFile(inBase("keep.txt")), "keep");
        EXPECT_FALSE(fs::exists(inBase("moved.txt")));
        // The outside folder must still hold only victim.txt, so nothing was moved into it.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
}

TEST(FileStoreWithoutFolderTest, RefusesEveryPath)
{
    runtime::VirtualScheduler clock;
    // With an empty base the store has no folder, so no path resolves and each operation reports
    // that and prints one line.
    foundation::FileStorageServiceDefault store("", clock);
    EXPECT_EQ(store.fullPath({"/1.5", "ogg"}), std::nullopt);
    testing::internal::CaptureStdout();
    EXPECT_EQ(store.deleteFile({"/1.5", "ogg"}).error, FileStoreError::noStoreFolder);
    EXPECT_EQ(store.move({"/1.5", "ogg"}, {"/2.5", "ogg"}).error, FileStoreError::noStoreFolder);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
}

TEST(FileStorePrivacyTest, FoldersArePrivateWhateverTheUmask)
{
    // Under umask 022 and 000 alike, each folder the store makes must end up 0700.
    for (mode_t mask : {mode_t(022), mode_t(000)}) {
        SCOPED_TRACE(mask);
        test::Umask umask(mask);
        test::TempDir temp;
        runtime::VirtualScheduler clock;
        foundation::FileStorageServiceDefault store(temp.file("data/fileservice"), clock);
        store.makePath("imports", "ogg");
        for (const char* folder : {"data", "data/fileservice", "data/fileservice/imports"})
            EXPECT_EQ(test::modeOf(temp.file(folder).c_str()), 0700u) << folder;

        // A folder an earlier run left readable to others is closed too.
        fs::create_directories(temp.file("open"));
        fs::permissions(temp.file("open"), fs::perms(0755));
        // Opening a store on an existing 0755 folder tightens it to 0700 during construction.
        foundation::FileStorageServiceDefault reopened(temp.file("open"), clock);
        EXPECT_EQ(test::modeOf(temp.file("open").c_str()), 0700u);
    }
}
