#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace murmurix::foundation {

/// The raw values (stored, sent or reported texts, or numbers) of an enumeration's cases, each
/// case beside its value in one table, so the two directions cannot drift apart.
template <typename Enum, typename Raw, std::size_t N>
class EnumTable {
public:
    constexpr explicit EnumTable(const std::pair<Enum, Raw> (&entries)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            entries_[i] = entries[i];
    }

    /// The raw value of `value`; the first entry's for a value outside the enumeration.
    constexpr Raw raw(Enum value) const
    {
        for (const auto& [entry, raw] : entries_)
            if (entry == value)
                return raw;
        return entries_[0].second;
    }

    /// The case whose raw value equals `raw` exactly; nothing otherwise.
    template <typename Other>
    constexpr std::optional<Enum> fromRaw(const Other& raw) const
    {
        for (const auto& [entry, value] : entries_)
            if (value == raw)
                return entry;
        return std::nullopt;
    }

private:
    std::array<std::pair<Enum, Raw>, N> entries_{};
};

/// The table of `entries`: `makeEnumTable<Kind, std::string_view>({{Kind::a, "a"}, {Kind::b, "b"}})`.
template <typename Enum, typename Raw, std::size_t N>
constexpr EnumTable<Enum, Raw, N> makeEnumTable(const std::pair<Enum, Raw> (&entries)[N])
{
    return EnumTable<Enum, Raw, N>(entries);
}

} // namespace murmurix::foundation
