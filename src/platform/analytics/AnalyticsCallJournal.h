#pragma once

#include <memory>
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

/// For tests: the calls one recording client received, in order; each is also appended to the
/// shared journal when the client has one. Thread-safe.
template <typename Call>
class RecordedCalls {
public:
    explicit RecordedCalls(std::shared_ptr<AnalyticsCallJournal> journal) : journal_(std::move(journal)) { }

    void record(Call call, std::string entry)
    {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        if (journal_)
            journal_->append(std::move(entry));
    }

    std::vector<Call> all() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    const std::shared_ptr<AnalyticsCallJournal> journal_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace murmurix::analytics
