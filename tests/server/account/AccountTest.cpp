/*
 * Tests `Account` and `AccountKind` in their stored property-list form. Accounts written with
 * `toStorable` read back equal through `fromStorable`, and the email key is present only when
 * there is an email. Reading is strict about the kind text and about the id, with size bounds on
 * the id and email, but lenient about the email's type. The id is lower-cased as it is read.
 * Equality covers all three fields, so a missing email and an empty one differ.
 */
#include "server/account/Account.h"
#include "server/api/ApiModels.h"

#include <gtest/gtest.h>

using namespace murmurix;
using foundation::PlistDict;
using foundation::PlistValue;
using server::Account;
using server::AccountKind;
using server::maxEmailBytes;
using server::maxIdBytes;

namespace {

TEST(AccountTest, WrittenAndReadBackKeepsKindAndEmail)
{
    // The cases cover one account per kind, with and without an email, and include the offline
    // placeholder.
    const Account accounts[] = {
        {"3f2b0c1e-aaaa-4bbb-8ccc-000000000001", AccountKind::registered, "someone@example.com"},
        {"3f2b0c1e-aaaa-4bbb-8ccc-000000000002", AccountKind::anonymous, std::nullopt},
        Account::offline,
    };
    for (const Account& account : accounts) {
        SCOPED_TRACE(account.id);
        EXPECT_EQ(Account::fromStorable(account.toStorable()), account);
    }
}

TEST(AccountTest, StoredFormHasEmailOnlyWhenThereIsOne)
{
    Account with{"a", AccountKind::registered, "e@example.com"};
    EXPECT_EQ(with.toStorable(), PlistValue(PlistDict{{"id", "a"}, {"kind", "registered"}, {"email", "e@example.com"}}));
    Account without{"a", AccountKind::anonymous, std::nullopt};
    EXPECT_EQ(without.toStorable(), PlistValue(PlistDict{{"id", "a"}, {"kind", "anonymous"}}));
}

TEST(AccountTest, ReadingStoredForms)
{
    const struct {
        const char* name;
        std::optional<PlistValue> form;
        std::optional<Account> expected;
    } cases[] = {
        {"id in capitals is lower-cased", PlistDict{{"id", "ABC-DEF"}, {"kind", "registered"}},
         Account{"abc-def", AccountKind::registered, std::nullopt}},
        {"email kept", PlistDict{{"id", "a"}, {"kind", "offline"}, {"email", "x@y"}}, Account{"a", AccountKind::offline, "x@y"}},
        {"email not text is dropped", PlistDict{{"id", "a"}, {"kind", "anonymous"}, {"email", 7}},
         Account{"a", AccountKind::anonymous, std::nullopt}},
        {"server's word for the kind", PlistDict{{"id", "a"}, {"kind", "user"}}, std::nullopt},
        {"kind in capitals", PlistDict{{"id", "a"}, {"kind", "Registered"}}, std::nullopt},
        {"kind missing", PlistDict{{"id", "a"}}, std::nullopt},
        {"id missing", PlistDict{{"kind", "registered"}}, std::nullopt},
        {"id a number", PlistDict{{"id", 42}, {"kind", "registered"}}, std::nullopt},
        {"id at its bound", PlistDict{{"id", std::string(maxIdBytes, 'a')}, {"kind", "registered"}},
         Account{std::string(maxIdBytes, 'a'), AccountKind::registered, std::nullopt}},
        {"id past its bound", PlistDict{{"id", std::string(maxIdBytes + 1, 'a')}, {"kind", "registered"}}, std::nullopt},
        {"email past its bound",
         PlistDict{{"id", "a"}, {"kind", "registered"}, {"email", std::string(maxEmailBytes + 1, 'e')}}, std::nullopt},
        {"not a dictionary", PlistValue("a"), std::nullopt},
        {"null", PlistValue(), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Account::fromStorable(c.form), c.expected);
    }
}

TEST(AccountTest, OfflinePlaceholderEqualsOnlyItsExactCopy)
{
    // The second line differs from the placeholder in kind alone and the third in the email alone,
    // which shows that none of the fields is ignored.
    EXPECT_EQ(Account::offline, (Account{"00000000-0000-0000-0000-000000000000", AccountKind::offline, std::nullopt}));
    EXPECT_NE(Account::offline, (Account{"00000000-0000-0000-0000-000000000000", AccountKind::anonymous, std::nullopt}));
    EXPECT_NE(Account::offline, (Account{"00000000-0000-0000-0000-000000000000", AccountKind::offline, ""}));
    EXPECT_NE(Account::offline, (Account{"00000000-0000-0000-0000-000000000001", AccountKind::offline, std::nullopt}));
}

TEST(AccountKindTest, StoredAsItsRawTextAndReadOnlyFromIt)
{
    using Kind = foundation::Storable<AccountKind>;
    for (auto [kind, raw] : {std::pair{AccountKind::offline, "offline"}, std::pair{AccountKind::anonymous, "anonymous"},
                             std::pair{AccountKind::registered, "registered"}}) {
        EXPECT_EQ(Kind::toStorable(kind), PlistValue(raw));
        EXPECT_EQ(Kind::fromStorable(PlistValue(raw)), kind);
    }
    // Matching is exact: no case folding and no trimming. An empty string and a non-string value
    // are both rejected.
    for (const PlistValue& other : {PlistValue("Offline"), PlistValue(" offline"), PlistValue(""), PlistValue(1)})
        EXPECT_EQ(Kind::fromStorable(other), std::nullopt);
}

} // namespace
