/*
 * Converts an account and its kind to and from stored property-list form. The kind is kept as
 * fixed text, through one lookup table that serves both directions.
 */
#include "server/account/Account.h"

#include "foundation/EnumTable.h"
#include "server/api/ApiModels.h"

#include <QString>

namespace murmurix::server {

namespace {

// One table for both directions, so a kind written by rawValue always reads back through
// accountKindFromRaw.
constexpr auto accountKinds = foundation::makeEnumTable<AccountKind, std::string_view>(
    {{AccountKind::offline, "offline"}, {AccountKind::anonymous, "anonymous"}, {AccountKind::registered, "registered"}});

} // namespace

std::string_view rawValue(AccountKind kind)
{
    return accountKinds.raw(kind);
}

std::optional<AccountKind> accountKindFromRaw(std::string_view raw)
{
    return accountKinds.fromRaw(raw);
}

const Account Account::offline{"00000000-0000-0000-0000-000000000000", AccountKind::offline, std::nullopt};

foundation::PlistValue Account::toStorable() const
{
    foundation::PlistDict dict{
        {"id", id},
        {"kind", foundation::Storable<AccountKind>::toStorable(kind)},
    };
    if (email)
        dict.emplace("email", *email);
    return dict;
}

std::optional<Account> Account::fromStorable(const std::optional<foundation::PlistValue>& form)
{
    const foundation::PlistDict* dict = form ? form->asDict() : nullptr;
    if (!dict)
        return std::nullopt;
    auto id = foundation::storedField<std::string>(*dict, "id");
    auto kind = foundation::storedField<AccountKind>(*dict, "kind");
    auto email = foundation::storedField<std::string>(*dict, "email");
    // An over-long id or e-mail discards the whole record instead of cutting it; a missing or
    // non-text e-mail simply stays absent.
    if (!id || !kind || id->size() > maxIdBytes || (email && email->size() > maxEmailBytes))
        return std::nullopt;
    // Lower-casing goes through QString, so "ABC-Def" is stored as "abc-def" and two spellings of
    // one id compare equal.
    return Account{QString::fromStdString(*id).toLower().toStdString(), *kind, std::move(email)};
}

} // namespace murmurix::server
