#pragma once

#include "platform/keychain/SecretStore.h"

#include <chrono>
#include <memory>

namespace murmurix::keychain {

/// The secret store on the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
///
/// An item is a Secret Service item in the default collection with the attributes "service" and
/// "account"; its secret is the data's bytes. Storing replaces an item with the same attributes
/// in one step, so a failed store leaves the old secret in place.
///
/// Every call is bounded by `timeout`: the Secret Service is another process that may be absent,
/// hung, or waiting for the user to unlock the keyring; at the deadline the call is cancelled
/// (a pending unlock prompt is dismissed) and gives `timedOut`. The limit is a real-time bound on
/// a wait for another process, so it is not taken from the application's scheduler.
///
/// Storing into a locked keyring asks it to unlock, which shows the desktop's own prompt. With no
/// session bus (see sessionBusMissing()) no bus is started: every call gives `serviceUnavailable`.
///
/// Calls may come from any thread; they are serialised on one private GLib main context, which
/// is iterated only inside a call. A caller waiting for another thread's call counts that wait
/// against its own deadline.
class LibsecretSecretStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{10000};

    explicit LibsecretSecretStore(std::chrono::milliseconds timeout = defaultTimeout);
    ~LibsecretSecretStore() override;

    KeychainResult addOrReplace(const ItemKey& key, const std::string& data) override;
    KeychainCopyResult copyMatching(const ItemKey& key) override;
    KeychainResult deleteItem(const ItemKey& key) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace murmurix::keychain
