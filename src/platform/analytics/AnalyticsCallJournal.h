#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace murmurix::analytics {

/// For tests: one ordered record of the calls that several recording clients receive, so a test
/// can see which client was called first. Thread-safe.
class AnalyticsCallJournal {
public:
    void append(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }

    std::vector<std::string> entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

} // namespace murmurix::analytics
