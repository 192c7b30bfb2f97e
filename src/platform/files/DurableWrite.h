#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QSaveFile>
#include <QString>

#include <optional>

namespace murmurix::files {

// Writing a whole file so that a full disk is told, never taken for success. QSaveFile alone
// does not: a buffered write meets a full disk only inside commit(), which ignores the error and
// still puts the short file in place of the old one. So the file is opened with
// QIODevice::Unbuffered, every byte is written through writeAll(), and commitDurably() replaces
// the old file; replaceFile() does all three. Blocking; any thread.

/// Writes all of `bytes`, going on after a short write so that a full disk gives its reason
/// ("No space left on device") in the device's errorString().
bool writeAll(QIODevice& file, const QByteArray& bytes);

/// Has the bytes written to `file` stored on the disk, then renames it over the old file. On
/// failure the temporary file is dropped, the old file stays whole and the reason is returned.
std::optional<QString> commitDurably(QSaveFile& file);

/// Puts `bytes` in place of the file at `path` (whose folder exists) in those three steps. On
/// failure the old file stays whole and the reason is returned.
std::optional<QString> replaceFile(const QString& path, const QByteArray& bytes);

} // namespace murmurix::files
