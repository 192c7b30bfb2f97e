/*
 * Stamps messages with the injected clock's wall time in UTC and appends them to a size-capped
 * text under a mutex. print() bypasses that text and writes straight to standard output under the
 * stream's own lock.
 */
#include "foundation/Debug.h"

#include "platform/runtime/SystemClock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace murmurix::foundation {

Debug::Debug(const runtime::Clock& clock, std::size_t capacityBytes) : clock_(clock), capacityBytes_(capacityBytes) {}

Debug& Debug::shared()
{
    static Debug instance(runtime::SystemClock::instance());
    return instance;
}

void Debug::log(const std::string& message)
{
    if (!isRemoteLogEnabled)
        return;
    // The stamp and line are built before locking, so the mutex covers only the append and trim.
    std::time_t now = std::chrono::system_clock::to_time_t(clock_.wallNow());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S +0000: ", &utc);
    std::string line = stamp + message + "\n";

    std::lock_guard lock(mutex_);
    remoteLog_ += line;
    if (remoteLog_.size() > capacityBytes_) {
        std::size_t excess = remoteLog_.size() - capacityBytes_;
        // Searching from excess-1 makes the cut end at or past the excess: with a cap of 10 and 14
        // bytes, the search starts at index 3, and a newline there drops 4 bytes. With no newline,
        // the whole log is cleared.
        std::size_t cut = remoteLog_.find('\n', excess - 1);
        remoteLog_.erase(0, cut == std::string::npos ? remoteLog_.size() : cut + 1);
    }
}

void Debug::print(const std::string& line)
{
    flockfile(stdout);
    fwrite_unlocked(line.data(), 1, line.size(), stdout);
    fputc_unlocked('\n', stdout);
    fflush_unlocked(stdout);
    funlockfile(stdout);
}

std::string Debug::remoteLog() const
{
    std::lock_guard lock(mutex_);
    return remoteLog_;
}

} // namespace murmurix::foundation
