/*
 * Converts a StoragePath to and from its stored dictionary form and hashes it for unordered
 * containers. The kind's text comes from a one-entry enum table, which both conversions and the
 * hash use.
 */
#include "foundation/StoragePath.h"

#include "foundation/EnumTable.h"
#include "foundation/Storable.h"

#include <functional>

namespace murmurix::foundation {

namespace {

constexpr auto kinds = makeEnumTable<StoragePath::Kind, std::string_view>({{StoragePath::Kind::permanent, "p"}});

} // namespace

std::string StoragePath::rawValue(Kind kind)
{
    return std::string(kinds.raw(kind));
}

std::optional<StoragePath::Kind> StoragePath::kindFromRawValue(const std::string& raw)
{
    return kinds.fromRaw(raw);
}

PlistValue StoragePath::toStorable() const
{
    return PlistDict{{"p", path}, {"e", ext}, {"k", rawValue(kind)}};
}

std::optional<StoragePath> StoragePath::fromStorable(const std::optional<PlistValue>& form)
{
    if (!form || !form->asDict())
        return std::nullopt;
    const PlistDict& dict = *form->asDict();
    auto raw = storedField<std::string>(dict, "k");
    // An unknown kind text makes the whole path unreadable, as does a missing or non-text "p" or
    // "e".
    auto kind = raw ? kindFromRawValue(*raw) : std::nullopt;
    auto path = storedField<std::string>(dict, "p");
    auto ext = storedField<std::string>(dict, "e");
    if (!kind || !path || !ext)
        return std::nullopt;
    return StoragePath{*path, *ext, *kind};
}

} // namespace murmurix::foundation

std::size_t std::hash<murmurix::foundation::StoragePath>::operator()(
    const murmurix::foundation::StoragePath& value) const noexcept
{
    std::hash<std::string> hashText;
    std::size_t seed = 0;
    // The hash also mixes in the kind, which equality ignores. With only one kind, equal paths
    // still hash alike.
    for (const std::string& part : {value.path, value.ext, murmurix::foundation::StoragePath::rawValue(value.kind)})
        seed ^= hashText(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
