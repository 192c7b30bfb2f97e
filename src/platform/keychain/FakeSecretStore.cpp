/*
 * Keeps items in a map and lets tests script failures. Every public method takes mutex_, and each
 * store operation first asks takeFailure whether to fail. An injected failure returns before the
 * map is touched, so it leaves the items unchanged. Calls and calling threads are recorded on
 * every store operation, failed or not, and heal() clears failures but not counts or items.
 */
#include "platform/keychain/FakeSecretStore.h"

namespace murmurix::keychain {

namespace {

std::string injectedMessage(KeychainStatus status)
{
    return "injected failure, status " + std::to_string(statusCode(status));
}

} // namespace

// Needs mutex_ held by the caller. failEverything_ wins over queued failures without using them
// up.
std::optional<KeychainStatus> FakeSecretStore::takeFailure(Operation operation)
{
    // operator[] starts a new count at zero, so the first call records one.
    ++calls_[operation];
    callingThreads_.insert(std::this_thread::get_id());
    if (failEverything_)
        return failEverything_;
    auto& queue = queuedFailures_[operation];
    if (queue.empty())
        return std::nullopt;
    KeychainStatus status = queue.front();
    queue.pop_front();
    return status;
}

KeychainResult FakeSecretStore::addOrReplace(const ItemKey& key, const std::string& data)
{
    std::lock_guard lock(mutex_);
    if (auto failure = takeFailure(Operation::addOrReplace))
        return {*failure, injectedMessage(*failure)};
    items_[key] = data;
    return {};
}

KeychainCopyResult FakeSecretStore::copyMatching(const ItemKey& key)
{
    std::lock_guard lock(mutex_);
    if (auto failure = takeFailure(Operation::copyMatching))
        return {*failure, injectedMessage(*failure), {}};
    auto it = items_.find(key);
    // A missing key is an ordinary itemNotFound result, not an injected failure, and it is still
    // counted as a call.
    if (it == items_.end())
        return {KeychainStatus::itemNotFound, "no item matches", {}};
    return {KeychainStatus::success, {}, it->second};
}

KeychainResult FakeSecretStore::deleteItem(const ItemKey& key)
{
    std::lock_guard lock(mutex_);
    if (auto failure = takeFailure(Operation::deleteItem))
        return {*failure, injectedMessage(*failure)};
    if (items_.erase(key) == 0)
        return {KeychainStatus::itemNotFound, "no item matches"};
    return {};
}

void FakeSecretStore::failNext(Operation operation, KeychainStatus status)
{
    std::lock_guard lock(mutex_);
    queuedFailures_[operation].push_back(status);
}

void FakeSecretStore::failEverything(KeychainStatus status)
{
    std::lock_guard lock(mutex_);
    failEverything_ = status;
}

void FakeSecretStore::heal()
{
    std::lock_guard lock(mutex_);
    failEverything_.reset();
    queuedFailures_.clear();
}

std::size_t FakeSecretStore::itemCount() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t FakeSecretStore::callCount(Operation operation) const
{
    std::lock_guard lock(mutex_);
    auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
}

std::set<std::thread::id> FakeSecretStore::callingThreads() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it after the lock is released.
    return callingThreads_;
}

} // namespace murmurix::keychain
