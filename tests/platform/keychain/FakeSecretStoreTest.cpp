/*
 * Runs the shared SecretStore contract against the in-memory FakeSecretStore, then tests its
 * failure injection. `failNext` queues a status for one operation, and queued statuses are used up
 * in order, one per call; `failEverything` makes every operation fail until `heal`. Injected
 * failures leave stored items untouched but still count as calls.
 */
#include "platform/keychain/FakeSecretStore.h"
#include "platform/keychain/SecretStoreContract.h"

#include <gtest/gtest.h>

using namespace murmurix::keychain;
using Operation = FakeSecretStore::Operation;

namespace murmurix::test {

// The factory makes a new fake for each test, so no test sees another's items; `backendName` names
// the instance after the backend.
INSTANTIATE_TEST_SUITE_P(Fake, SecretStoreContract,
                         testing::Values(SecretStoreBackend{"Fake", [] { return std::make_unique<FakeSecretStore>(); }}),
                         backendName);

} // namespace murmurix::test

TEST(FakeSecretStoreTest, InjectedFailureChangesNothingAndIsUsedUpInOrder)
{
    FakeSecretStore store;
    ASSERT_TRUE(store.addOrReplace({"s", "k"}, "old").ok());
    store.failNext(Operation::addOrReplace, KeychainStatus::locked);
    // Two failures queued for the same operation are used in the order they were queued.
    store.failNext(Operation::addOrReplace, KeychainStatus::timedOut);

    EXPECT_EQ(store.addOrReplace({"s", "k"}, "new").status, KeychainStatus::locked);
    EXPECT_EQ(store.addOrReplace({"s", "k"}, "new").status, KeychainStatus::timedOut);
    // Injection is per operation, so this read succeeds and still finds "old": neither failed
    // write changed the item.
    EXPECT_EQ(store.copyMatching({"s", "k"}).data, "old");
    EXPECT_TRUE(store.addOrReplace({"s", "k"}, "new").ok());
    EXPECT_EQ(store.copyMatching({"s", "k"}).data, "new");
    // Failed calls count too: one write before, two that failed and one after make 4.
    EXPECT_EQ(store.callCount(Operation::addOrReplace), 4u);
}

TEST(FakeSecretStoreTest, FailingEverythingLastsUntilHealed)
{
    FakeSecretStore store;
    ASSERT_TRUE(store.addOrReplace({"s", "k"}, "v").ok());
    store.failEverything(KeychainStatus::serviceUnavailable);
    EXPECT_EQ(store.copyMatching({"s", "k"}).status, KeychainStatus::serviceUnavailable);
    EXPECT_EQ(store.deleteItem({"s", "k"}).status, KeychainStatus::serviceUnavailable);
    EXPECT_EQ(store.addOrReplace({"s", "x"}, "v").status, KeychainStatus::serviceUnavailable);
    // The failed add of "x" stored nothing, so only the first item remains.
    EXPECT_EQ(store.itemCount(), 1u);

    store.heal();
    EXPECT_EQ(store.copyMatching({"s", "k"}).data, "v");
}
