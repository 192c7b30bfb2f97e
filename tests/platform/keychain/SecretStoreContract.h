#pragma once

// The behaviour every SecretStore must show, run against the in-memory fake and against the
// real keyring so that the fake cannot drift from it. Include from exactly one file per test
// executable and instantiate with INSTANTIATE_TEST_SUITE_P(Name, SecretStoreContract, ...).

#include "platform/keychain/SecretStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>

namespace murmurix::test {

struct SecretStoreBackend {
    std::string name;
    std::function<std::unique_ptr<keychain::SecretStore>()> make;
};

inline void PrintTo(const SecretStoreBackend& backend, std::ostream* out)
{
    *out << backend.name;
}

inline std::string backendName(const testing::TestParamInfo<SecretStoreBackend>& info)
{
    return info.param.name;
}

class SecretStoreContract : public testing::TestWithParam<SecretStoreBackend> {
protected:
    void SetUp() override { store = GetParam().make(); }

    // Each run of each test gets its own service, so items of other tests never match, nor items
    // that an earlier run (another process, or a repeat in this one) left in the same keyring.
    std::string service() const
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        return std::string("murmurix-test.") + run_ + "." + info->name();
    }
    keychain::ItemKey key(const std::string& account) const { return {service(), account}; }

    std::unique_ptr<keychain::SecretStore> store;

private:
    const std::string run_ = std::to_string(std::random_device{}());
};

using keychain::KeychainStatus;

TEST_P(SecretStoreContract, MissingItemIsNotFound)
{
    auto copied = store->copyMatching(key("never-set"));
    EXPECT_EQ(copied.status, KeychainStatus::itemNotFound) << copied.message;
    EXPECT_EQ(store->deleteItem(key("never-set")).status, KeychainStatus::itemNotFound);
}

TEST_P(SecretStoreContract, StoredBytesReadBackUnchanged)
{
    const struct {
        const char* account;
        std::string data;
    } cases[] = {
        {"plain", "abc"},
        {"empty", ""},
        {"utf8", "p\xC3\xA4ss \xE2\x9C\x93 \xF0\x9F\x94\x91"},
        {"separators", "id|header.payload.signature|x"},
        {"nul-inside", std::string("before\0after", 12)},
        {"long", std::string(8192, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        auto added = store->addOrReplace(key(c.account), c.data);
        ASSERT_TRUE(added.ok()) << added.message;
        auto copied = store->copyMatching(key(c.account));
        ASSERT_TRUE(copied.ok()) << copied.message;
        EXPECT_EQ(copied.data, c.data);
    }
}

TEST_P(SecretStoreContract, AddReplacesTheItemWithTheSameKey)
{
    ASSERT_TRUE(store->addOrReplace(key("token"), "first").ok());
    ASSERT_TRUE(store->addOrReplace(key("token"), "second").ok());
    EXPECT_EQ(store->copyMatching(key("token")).data, "second");

    // Exactly one item was left: after deleting it nothing matches any more.
    EXPECT_TRUE(store->deleteItem(key("token")).ok());
    EXPECT_EQ(store->copyMatching(key("token")).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(store->deleteItem(key("token")).status, KeychainStatus::itemNotFound);
}

TEST_P(SecretStoreContract, ItemsAreAddressedByExactServiceAndAccount)
{
    ASSERT_TRUE(store->addOrReplace(key("auth_id"), "mine").ok());
    const keychain::ItemKey others[] = {
        key("AUTH_ID"), key("auth_id "), key("auth_i"), key(""), {service() + ".other", "auth_id"},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.service + " / " + other.account);
        EXPECT_EQ(store->copyMatching(other).status, KeychainStatus::itemNotFound);
    }

    ASSERT_TRUE(store->addOrReplace(key("AUTH_ID"), "theirs").ok());
    EXPECT_EQ(store->copyMatching(key("auth_id")).data, "mine");
    EXPECT_EQ(store->copyMatching(key("AUTH_ID")).data, "theirs");
}

TEST_P(SecretStoreContract, DeleteRemovesOnlyThatItem)
{
    ASSERT_TRUE(store->addOrReplace(key("a"), "1").ok());
    ASSERT_TRUE(store->addOrReplace(key("b"), "2").ok());
    EXPECT_TRUE(store->deleteItem(key("a")).ok());
    EXPECT_EQ(store->copyMatching(key("a")).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(store->copyMatching(key("b")).data, "2");
}

} // namespace murmurix::test
