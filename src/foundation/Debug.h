#pragma once

#include "platform/runtime/Clock.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace murmurix::foundation {

/// Diagnostic switches, the in-memory diagnostic log and the one stream diagnostic lines are
/// printed to.
///
/// log() and print() may be called from any thread: one mutex guards the log's text, and a line
/// is printed whole under the stream's own lock. The log keeps at most `capacityBytes`; when a
/// line would pass that, whole lines are dropped from the front.
class Debug {
public:
    enum class TutorialState { show, hide };

    explicit Debug(const runtime::Clock& clock, std::size_t capacityBytes = 1024 * 1024);
    Debug(const Debug&) = delete;
    Debug& operator=(const Debug&) = delete;

    /// The process-wide instance, on the real clock.
    static Debug& shared();

    const std::optional<TutorialState> forcedTutorialState;
    const bool isRemoteConfigDisabled = false;
    const bool forceShowReviewCat = false;
    const bool keepImportedFilesForDebug = false;
    const bool isDevModeEnabledByDefault = false;
    const bool forceShowWhatsnew = false;
    const bool isRemoteLogEnabled = true;

    /// Appends "yyyy-MM-dd HH:mm:ss +0000: <message>\n" (UTC).
    void log(const std::string& message);
    /// A copy of the log, oldest line first.
    std::string remoteLog() const;

    /// Prints `line` and a line break to standard output, the one stream of diagnostic lines,
    /// and flushes it. Allocates nothing, so the audio threads may report through it.
    void print(const std::string& line);

private:
    const runtime::Clock& clock_;
    const std::size_t capacityBytes_;
    mutable std::mutex mutex_;
    std::string remoteLog_;
};

} // namespace murmurix::foundation
