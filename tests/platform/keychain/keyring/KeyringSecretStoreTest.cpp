// Runs against the Secret Service of the session bus: the unlocked GNOME Keyring that
// tools/with-services starts under a private bus.

#include "foundation/SecureStorageKeychainService.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "platform/keychain/SecretStoreContract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace murmurix;

namespace murmurix::test {

// Runs the same contract against the libsecret-backed store, so the fake's behaviour is checked
// against a real keyring.
INSTANTIATE_TEST_SUITE_P(GnomeKeyring, SecretStoreContract,
                         testing::Values(SecretStoreBackend{"GnomeKeyring",
                                                            [] { return std::make_unique<keychain::LibsecretSecretStore>(); }}),
                         backendName);

} // namespace murmurix::test

// A missing key reads as nullopt, while an empty stored value reads back as "", so the two must
// stay distinct.
TEST(KeyringSecureStorageTest, SetReplaceAndEmptyValueOnTheRealKeyring)
{
    keychain::LibsecretSecretStore store;
    foundation::SecureStorageKeychainService storage(store);
    const std::string key = "keyring-test_key";

    // This holds only if no earlier run left the item, which the delete at the end of this test
    // ensures.
    EXPECT_EQ(storage.get(key), std::nullopt);
    EXPECT_TRUE(storage.set(std::string("abc"), key));
    EXPECT_EQ(storage.get(key), "abc");
    EXPECT_TRUE(storage.set(std::string(""), key));
    EXPECT_EQ(storage.get(key), "");

    // Another store instance (a later launch) sees the same item under the same service.
    keychain::LibsecretSecretStore other;
    // A second store looks the item up directly, with service "murmurix-mac" and the storage key
    // as account.
    EXPECT_EQ(other.copyMatching({"murmurix-mac", key}).data, "");
    EXPECT_TRUE(other.deleteItem({"murmurix-mac", key}).ok());
}

TEST(KeyringSecureStorageTest, CallsFromSeveralThreadsAllComplete)
{
    keychain::LibsecretSecretStore store;
    std::vector<std::thread> threads;
    // Atomic because the four threads increment it concurrently.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                keychain::ItemKey key{"murmurix-test.threads", "t" + std::to_string(t)};
                std::string value = std::to_string(i);
                if (!store.addOrReplace(key, value).ok() || store.copyMatching(key).data != value)
                    ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
}
