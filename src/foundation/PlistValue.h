#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace murmurix::foundation {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;
/// The null value: an absent optional field inside a stored record.
struct PlistNull {
    bool operator==(const PlistNull&) const = default;
};

/// A property-list value, the form in which every stored value is kept: a dictionary with text
/// keys, an array, a text, a number that keeps its kind (integer, double, boolean), or null.
class PlistValue {
public:
    using Storage = std::variant<PlistNull, bool, std::int64_t, double, std::string, PlistArray, PlistDict>;

    PlistValue() = default;
    PlistValue(PlistNull) {}
    PlistValue(bool b) : value_(b) {}
    PlistValue(std::int64_t i) : value_(i) {}
    PlistValue(int i) : value_(std::int64_t(i)) {}
    PlistValue(double d) : value_(d) {}
    PlistValue(std::string s) : value_(std::move(s)) {}
    PlistValue(const char* s) : value_(std::string(s)) {}
    PlistValue(PlistArray a) : value_(std::move(a)) {}
    PlistValue(PlistDict d) : value_(std::move(d)) {}

    bool isNull() const { return std::holds_alternative<PlistNull>(value_); }
    bool isNumber() const { return asBool() || asInt() || asDouble(); }

    /// Each accessor gives the value only when it is held in exactly that kind.
    const bool* asBool() const { return std::get_if<bool>(&value_); }
    const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&value_); }
    const double* asDouble() const { return std::get_if<double>(&value_); }
    const std::string* asString() const { return std::get_if<std::string>(&value_); }
    const PlistArray* asArray() const { return std::get_if<PlistArray>(&value_); }
    const PlistDict* asDict() const { return std::get_if<PlistDict>(&value_); }

    /// Any number (boolean, integer or double) as a double.
    std::optional<double> numberAsDouble() const;

    const Storage& storage() const { return value_; }
    bool operator==(const PlistValue& other) const { return value_ == other.value_; }

private:
    Storage value_;
};

inline std::optional<double> PlistValue::numberAsDouble() const
{
    if (auto b = asBool())
        return *b ? 1.0 : 0.0;
    if (auto i = asInt())
        return double(*i);
    if (auto d = asDouble())
        return *d;
    return std::nullopt;
}

} // namespace murmurix::foundation
