#include "foundation/PrivateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace murmurix::foundation::PrivateFolder {

namespace fs = std::filesystem;

namespace {

constexpr mode_t folderMode = 0700;

// chmod after mkdir: the umask may have taken bits from the mode mkdir was given.
bool makeOne(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST)
        return false;
    return ::chmod(folder.c_str(), folderMode) == 0;
}

} // namespace

bool make(const std::string& path)
{
    if (path.empty())
        return false;
    fs::path target = fs::path(path).lexically_normal();
    if (!target.has_filename())
        target = target.parent_path(); // "a/b/" names the folder "a/b"

    // The missing folders, innermost first.
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path folder = target; !folder.empty() && !fs::exists(folder, error); folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!makeOne(*it))
            return false;
    return fs::is_directory(target, error) && ::chmod(target.c_str(), folderMode) == 0;
}

} // namespace murmurix::foundation::PrivateFolder
