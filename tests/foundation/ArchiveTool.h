#pragma once

#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace murmurix::test {

/// Runs the independent plistlib-based archive tool of tests/fixtures/storage; gives its output.
/// A failing run fails the test. Bounded wait: the tool never waits on anything.
inline std::string runArchiveTool(const std::string& command, const std::string& path, const std::string& input = {})
{
    QProcess process;
    process.start("python3", {MURMURIX_FIXTURES_DIR "/storage/keyed_archive.py", QString::fromStdString(command),
                              QString::fromStdString(path)});
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    process.write(input.data(), qint64(input.size()));
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << "archive tool " << command << " failed: " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed().toStdString();
}

} // namespace murmurix::test
