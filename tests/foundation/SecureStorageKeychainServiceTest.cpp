/*
 * Checks SecureStorageKeychainService against an in-memory FakeSecretStore, whose call counts and
 * forced failures show which store calls happen. Each key is one item under a fixed service name,
 * replaced in a single call. Values that are absent or not valid UTF-8 are refused before the
 * store is touched, failures print one status line on standard output, and read tells a found,
 * missing or failed item apart.
 */
#include "foundation/SecureStorageKeychainService.h"
#include "platform/keychain/FakeSecretStore.h"

#include <gtest/gtest.h>

using namespace murmurix;
using keychain::FakeSecretStore;
using keychain::KeychainStatus;
using Operation = FakeSecretStore::Operation;

namespace {

// Each test gets a new fake store and a service bound to it; storage must stay declared after
// store, since members are built in declaration order and it takes store in its initializer.
class SecureStorageKeychainServiceTest : public testing::Test {
protected:
    // Runs `body` and gives what it printed on standard output.
    template <typename Body>
    std::string printedBy(Body body)
    {
        testing::internal::CaptureStdout();
        body();
        return testing::internal::GetCapturedStdout();
    }

    FakeSecretStore store;
    foundation::SecureStorageKeychainService storage{store};
};

TEST_F(SecureStorageKeychainServiceTest, SetThenGetAndReplace)
{
    EXPECT_EQ(printedBy([&] {
                  EXPECT_TRUE(storage.set(std::string("abc"), "k"));
                  EXPECT_EQ(storage.get("k"), "abc");
                  EXPECT_TRUE(storage.set(std::string("def"), "k"));
                  EXPECT_EQ(storage.get("k"), "def");
              }),
              "");
    // The second set replaced the first item instead of adding another.
    EXPECT_EQ(store.itemCount(), 1u);
}

TEST_F(SecureStorageKeychainServiceTest, ItemIsTheServiceAndTheKeyAsGiven)
{
    // The key is used as given, space and # included, so the item is found under the service name
    // and that exact key.
    ASSERT_TRUE(storage.set(std::string("v"), "auth_id qR7#"));
    EXPECT_EQ(store.copyMatching({"murmurix-mac", "auth_id qR7#"}).data, "v");
}

TEST_F(SecureStorageKeychainServiceTest, MissingKeyGivesNothingAndPrintsNothing)
{
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(storage.get("never-set"), std::nullopt); }), "");
}

TEST_F(SecureStorageKeychainServiceTest, EmptyTextIsStoredAndReadBackAsEmpty)
{
    ASSERT_TRUE(storage.set(std::string(), "k"));
    EXPECT_EQ(store.copyMatching({"murmurix-mac", "k"}).data, "");
    // Empty data reads back as a present empty text, not as nothing.
    EXPECT_EQ(storage.get("k"), std::optional<std::string>(""));
}

TEST_F(SecureStorageKeychainServiceTest, UnencodableValueStoresNothingAndKeepsTheEarlierItem)
{
    const struct {
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"absent", std::nullopt},
        {"stray continuation byte", std::string("a\x80z")},
        {"truncated sequence", std::string("\xE2\x9C")},
        {"overlong slash", std::string("\xC0\xAF")},
        {"surrogate", std::string("\xED\xA0\x80")},
        {"past U+10FFFF", std::string("\xF4\x90\x80\x80")},
    };
    ASSERT_TRUE(storage.set(std::string("earlier"), "k"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An unchanged addOrReplace count shows the value was refused before the store was called.
        // The absent case prints the same message as bad bytes.
        std::size_t addsBefore = store.callCount(Operation::addOrReplace);
        EXPECT_EQ(printedBy([&] { EXPECT_FALSE(storage.set(c.value, "k")); }),
                  "SecureStorage: Failed to encode value to UTF8\n");
        EXPECT_EQ(store.callCount(Operation::addOrReplace), addsBefore);
        EXPECT_EQ(storage.get("k"), "earlier");
    }
}

TEST_F(SecureStorageKeychainServiceTest, FailedAddKeepsTheEarlierSecret)
{
    ASSERT_TRUE(storage.set(std::string("earlier"), "k"));
    // failNext makes only the next addOrReplace fail, with the given status, which the printed
    // line carries as a number.
    store.failNext(Operation::addOrReplace, KeychainStatus::timedOut);

    EXPECT_EQ(printedBy([&] { EXPECT_FALSE(storage.set(std::string("later"), "k")); }),
              "SecureStorage: Failed to add item, status: -1001\n");
    EXPECT_EQ(storage.get("k"), "earlier");
    // Replacing is one call: nothing is deleted on the way.
    EXPECT_EQ(store.callCount(Operation::deleteItem), 0u);
}

TEST_F(SecureStorageKeychainServiceTest, ReadFailurePrintsTheStatusAndGivesNothing)
{
    const struct {
        KeychainStatus status;
        const char* printed;
    } cases[] = {
        {KeychainStatus::serviceUnavailable, "SecureStorage: Failed to read item, status: -25291\n"},
        {KeychainStatus::locked, "SecureStorage: Failed to read item, status: -25308\n"},
        {KeychainStatus::timedOut, "SecureStorage: Failed to read item, status: -1001\n"},
        {KeychainStatus::failed, "SecureStorage: Failed to read item, status: -1000\n"},
    };
    // An item is stored first, so each failure comes from the forced status rather than a missing
    // key; each failNext applies to one copyMatching.
    ASSERT_TRUE(storage.set(std::string("v"), "k"));
    for (const auto& c : cases) {
        store.failNext(Operation::copyMatching, c.status);
        EXPECT_EQ(printedBy([&] { EXPECT_EQ(storage.get("k"), std::nullopt); }), c.printed);
    }
}

TEST_F(SecureStorageKeychainServiceTest, ReadTellsAMissingItemFromOneThatCouldNotBeRead)
{
    using Outcome = foundation::SecureStorageRead::Outcome;
    ASSERT_TRUE(storage.set(std::string("v"), "k"));
    EXPECT_EQ(storage.read("k").outcome, Outcome::found);
    EXPECT_EQ(storage.read("k").value, "v");
    EXPECT_EQ(storage.read("never-set").outcome, Outcome::missing);
    store.failNext(Operation::copyMatching, KeychainStatus::locked);
    // The failure line is still printed; capturing it keeps it out of the test output.
    testing::internal::CaptureStdout();
    const foundation::SecureStorageRead failed = storage.read("k");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed.outcome, Outcome::failed);
    EXPECT_NE(failed.failure.find("-25308"), std::string::npos) << failed.failure;
    EXPECT_EQ(failed.value, "");
}

TEST_F(SecureStorageKeychainServiceTest, StoredBytesThatAreNotUtf8GiveNothing)
{
    // Written by another program under our service name.
    ASSERT_TRUE(store.addOrReplace({"murmurix-mac", "k"}, std::string("\xFF\xFE", 2)).ok());
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(storage.get("k"), std::nullopt); }),
              "SecureStorage: Failed to decode retrieved data\n");
}

TEST(Utf8Test, AcceptsWellFormedText)
{
    for (std::string text : {"", "plain", "p\xC3\xA4ss", "\xE2\x9C\x93", "\xF0\x9F\x94\x91", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"})
        EXPECT_TRUE(foundation::isValidUtf8(text)) << text;
    // The length 10 keeps the NUL inside the string, and a NUL byte is valid UTF-8.
    EXPECT_TRUE(foundation::isValidUtf8(std::string("nul\0inside", 10)));
}

} // namespace
