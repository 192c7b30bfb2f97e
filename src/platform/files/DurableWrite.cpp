/*
 * Writes whole files through QSaveFile so that a failed or short write becomes an error:
 * replaceFile opens the file unbuffered, writes through writeAll, then commits through
 * commitDurably, which syncs to disk before renaming.
 */
#include "platform/files/DurableWrite.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace murmurix::files {

bool writeAll(QIODevice& file, const QByteArray& bytes)
{
    for (qint64 written = 0; written < bytes.size();) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        // A zero or negative count ends the loop as a failure, so a device that accepts nothing
        // cannot spin forever.
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

std::optional<QString> commitDurably(QSaveFile& file)
{
    // A file system that took the bytes and fails to store them says so here; commit() would not.
    if (::fsync(file.handle()) != 0) {
        // errno is saved first, as cancelWriting() may change it.
        const int error = errno;
        file.cancelWriting();
        return QString::fromLocal8Bit(std::strerror(error));
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> replaceFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeAll(file, bytes))
        return file.errorString();
    return commitDurably(file);
}

} // namespace murmurix::files
