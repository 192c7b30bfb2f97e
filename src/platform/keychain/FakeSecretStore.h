#pragma once

#include "platform/keychain/SecretStore.h"

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace murmurix::keychain {

/// An in-memory secret store for tests, with failure injection. Thread-safe.
class FakeSecretStore final : public SecretStore {
public:
    enum class Operation { addOrReplace, copyMatching, deleteItem };

    KeychainResult addOrReplace(const ItemKey& key, const std::string& data) override;
    KeychainCopyResult copyMatching(const ItemKey& key) override;
    KeychainResult deleteItem(const ItemKey& key) override;

    /// The next call of `operation` fails with `status` and changes nothing; queued failures are
    /// used up in order.
    void failNext(Operation operation, KeychainStatus status);
    /// Every call fails with `status` until heal(), as a keyring that is gone or locked.
    void failEverything(KeychainStatus status);
    /// Forgets every injected failure.
    void heal();

    /// Number of items held.
    std::size_t itemCount() const;
    /// Number of calls of `operation` so far, failed ones included.
    std::size_t callCount(Operation operation) const;
    /// The threads the calls so far came from.
    std::set<std::thread::id> callingThreads() const;

private:
    std::optional<KeychainStatus> takeFailure(Operation operation);

    mutable std::mutex mutex_;
    std::map<ItemKey, std::string> items_;
    std::map<Operation, std::deque<KeychainStatus>> queuedFailures_;
    std::optional<KeychainStatus> failEverything_;
    std::map<Operation, std::size_t> calls_;
    std::set<std::thread::id> callingThreads_;
};

} // namespace murmurix::keychain
