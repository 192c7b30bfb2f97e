/*
 * Keeps app-analytics calls in memory: every method takes the one mutex for its whole body, event
 * names and errors go into deques trimmed to the newest capacity entries, and the readers copy
 * those deques into vectors so callers keep nothing that points into guarded state.
 */
#include "platform/analytics/LocalAppAnalyticsClient.h"

namespace murmurix::analytics {

namespace {

// Appends first, then pops from the front until at most capacity remain: with capacity 2, records
// a, b, c leave b, c; with capacity 0 every record is dropped at once.
template <typename T>
void keepNewest(std::deque<T>& records, T record, std::size_t capacity)
{
    records.push_back(std::move(record));
    while (records.size() > capacity)
        records.pop_front();
}

} // namespace

LocalAppAnalyticsClient::LocalAppAnalyticsClient(std::size_t capacity) : capacity_(capacity) {}

void LocalAppAnalyticsClient::configure()
{
    std::lock_guard lock(mutex_);
    configured_ = true;
}

std::optional<std::string> LocalAppAnalyticsClient::appInstanceId() const { return std::nullopt; }

void LocalAppAnalyticsClient::setUserId(const std::string& userId)
{
    std::lock_guard lock(mutex_);
    userId_ = userId;
}

void LocalAppAnalyticsClient::logEvent(const std::string& name)
{
    std::lock_guard lock(mutex_);
    keepNewest(events_, name, capacity_);
}

void LocalAppAnalyticsClient::recordError(const NonFatalError& error)
{
    std::lock_guard lock(mutex_);
    keepNewest(errors_, error, capacity_);
}

bool LocalAppAnalyticsClient::isConfigured() const
{
    std::lock_guard lock(mutex_);
    return configured_;
}

std::optional<std::string> LocalAppAnalyticsClient::userId() const
{
    std::lock_guard lock(mutex_);
    return userId_;
}

std::vector<std::string> LocalAppAnalyticsClient::loggedEvents() const
{
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
}

std::vector<NonFatalError> LocalAppAnalyticsClient::recordedErrors() const
{
    std::lock_guard lock(mutex_);
    return {errors_.begin(), errors_.end()};
}

} // namespace murmurix::analytics
