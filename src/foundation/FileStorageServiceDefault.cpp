#include "foundation/FileStorageServiceDefault.h"

#include "foundation/Debug.h"
#include "foundation/PrivateFolder.h"
#include "foundation/Storable.h"
#include "platform/runtime/SystemClock.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace murmurix::foundation {

namespace fs = std::filesystem;

namespace {

// A failure is printed as one line: control characters in a stored path (a NUL, a line break)
// are shown escaped instead of cutting or splitting that line.
std::string printableQuoted(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string result = "\"";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            result += "\\x";
            result += digits[c >> 4];
            result += digits[c & 0xf];
        } else {
            result += char(c);
        }
    }
    return result + "\"";
}

std::string errorText(int error)
{
    return std::generic_category().message(error);
}

FileStoreResult report(FileStoreError error, std::string message)
{
    Debug::shared().print(message);
    return {error, std::move(message)};
}

FileStoreResult printed(const FileStoreResult& failure)
{
    return report(failure.error, failure.message);
}

// True when `inner` lies strictly below `outer` (both resolved, no "." or ".." left).
bool isStrictlyInside(const fs::path& inner, const fs::path& outer)
{
    std::string folder = outer.string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder != "/")
        folder += '/';
    std::string path = inner.string();
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
        && path.find_first_not_of('/', folder.size()) != std::string::npos;
}

// Moves without ever replacing `to`. renameat2 with RENAME_NOREPLACE does this atomically; file
// systems that don't know the flag answer EINVAL, and there a hard link (which fails on an
// existing name) followed by removing the old name does the same. Where neither works (no hard
// links, as on FAT) the move fails: plain rename() would silently replace the destination.
int moveWithoutReplacing(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (unlink(from.c_str()) != 0) {
        error = errno;
        unlink(to.c_str()); // undo: the file stays where it was
        return error;
    }
    return 0;
}

} // namespace

std::string shortestDecimalText(double value)
{
    // Fixed notation of the shortest round-trip digits: present-day times carry no exponent.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc())
        return std::to_string(value);
    std::string text(buffer, end);
    if (text.find_first_of(".na") == std::string::npos) // keep "nan" and "inf" as they are
        text += ".0";
    return text;
}

FileStorageServiceDefault::FileStorageServiceDefault(std::string baseFolder, const runtime::Clock& clock)
    : base_(std::move(baseFolder)), clock_(clock)
{
    if (base_.empty())
        return;
    if (base_.back() != '/')
        base_ += '/';
    PrivateFolder::make(base_);
}

FileStorageServiceDefault& FileStorageServiceDefault::shared()
{
    static FileStorageServiceDefault store(defaultBaseFolder(), runtime::SystemClock::instance());
    return store;
}

std::string FileStorageServiceDefault::defaultBaseFolder()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty())
        return {};
    return data.toStdString() + "/fileservice/";
}

FileStorageServiceDefault::Located FileStorageServiceDefault::locate(const std::string& relative) const
{
    auto refuse = [&](FileStoreError error, std::string why) {
        return Located{{}, {error, "Refused " + printableQuoted(relative) + ": " + why}};
    };
    if (base_.empty())
        return refuse(FileStoreError::noStoreFolder, "the file store has no folder");
    if (relative.find('\0') != std::string::npos)
        return refuse(FileStoreError::outsideStore, "the path holds a NUL character");

    // Stored paths are relative to the base even when they begin with "/"; ".." is the only
    // component that can climb out lexically.
    bool namesSomething = false;
    for (const fs::path& part : fs::path(relative)) {
        if (part == "..")
            return refuse(FileStoreError::outsideStore, "the path leads outside the file store folder");
        if (!part.empty() && part != "." && part != "/")
            namesSomething = true;
    }
    if (!namesSomething)
        return refuse(FileStoreError::outsideStore, "the path names the file store folder itself");

    std::string full = base_ + relative;
    // Links are followed as far as the path exists, so a link that leads out is caught.
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(full, error);
    if (error)
        return refuse(FileStoreError::ioFailure, error.message());
    fs::path root = fs::weakly_canonical(base_, error);
    if (error)
        return refuse(FileStoreError::ioFailure, error.message());
    if (!isStrictlyInside(resolved, root))
        return refuse(FileStoreError::outsideStore, "the path leads outside the file store folder");
    return {full, {}};
}

StoragePath FileStorageServiceDefault::makePath(const std::optional<std::string>& folder, const std::string& ext)
{
    std::string prefix = folder ? "/" + *folder + "/" : "/";
    if (folder) {
        // A folder that would lie outside the store is not created; the path made with it is
        // then refused by every other operation.
        Located located = locate(prefix);
        if (located.failure.ok())
            PrivateFolder::make(located.fullPath);
    }
    std::string name = shortestDecimalText(secondsSinceReferenceDate(clock_.wallNow()));
    return StoragePath{prefix + name, ext, StoragePath::Kind::permanent};
}

std::optional<std::string> FileStorageServiceDefault::fullPath(const StoragePath& path) const
{
    Located located = locate(path.withExtension());
    if (!located.failure.ok())
        return std::nullopt;
    return located.fullPath;
}

FileStoreResult FileStorageServiceDefault::deleteFile(const StoragePath& path)
{
    Located located = locate(path.withExtension());
    if (!located.failure.ok())
        return printed(located.failure);
    struct stat info {};
    if (lstat(located.fullPath.c_str(), &info) != 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return {};
        return report(FileStoreError::ioFailure, "Could not delete " + printableQuoted(located.fullPath) + ": " + errorText(error));
    }
    std::error_code error;
    fs::remove_all(located.fullPath, error);
    if (error)
        return report(FileStoreError::ioFailure, "Could not delete " + printableQuoted(located.fullPath) + ": " + error.message());
    return {};
}

FileStoreResult FileStorageServiceDefault::move(const StoragePath& from, const StoragePath& to)
{
    Located source = locate(from.withExtension());
    if (!source.failure.ok())
        return printed(source.failure);
    Located destination = locate(to.withExtension());
    if (!destination.failure.ok())
        return printed(destination.failure);

    int error = moveWithoutReplacing(source.fullPath, destination.fullPath);
    if (error == 0)
        return {};
    FileStoreError kind = FileStoreError::ioFailure;
    struct stat info {};
    if (error == EEXIST)
        kind = FileStoreError::destinationExists;
    else if (error == ENOENT && lstat(source.fullPath.c_str(), &info) != 0)
        kind = FileStoreError::notFound;
    return report(kind,
        "Could not move " + printableQuoted(source.fullPath) + " to " + printableQuoted(destination.fullPath) + ": " + errorText(error));
}

std::optional<std::uint64_t> FileStorageServiceDefault::fileSize(const std::string& fullPath) const
{
    struct stat info {};
    if (stat(fullPath.c_str(), &info) != 0)
        return std::nullopt;
    return std::uint64_t(info.st_size);
}

std::vector<StoragePath> FileStorageServiceDefault::files(const std::string& ext) const
{
    std::vector<StoragePath> found;
    if (base_.empty())
        return found;
    const std::string suffix = "." + ext;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(base_, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError) || name.size() <= suffix.size()
            || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        found.push_back(StoragePath{"/" + name.substr(0, name.size() - suffix.size()), ext, StoragePath::Kind::permanent});
    }
    std::sort(found.begin(), found.end(), [](const StoragePath& a, const StoragePath& b) { return a.path < b.path; });
    return found;
}

} // namespace murmurix::foundation
