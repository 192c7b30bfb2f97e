/*
 * Checks the Storable conversions between program types and PlistValue. toStorable stores each
 * type's own kind, and fromStorable accepts only certain kinds. bool and double take any number
 * kind, while int64 takes a number only when it holds an exact integer in range. Text takes only
 * text, and Date takes only a count of seconds that fits. Vectors drop elements that don't
 * convert, and storedField reads a null field like a missing one. Item is a small record used to
 * test vectors of records.
 */
#include "foundation/Storable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmurix::foundation;
using namespace std::chrono_literals;

namespace {

// A record with one required field, to check how arrays treat records that don't read back.
struct Item {
    std::string name;

    PlistValue toStorable() const { return PlistDict{{"name", name}}; }
    // Gives nothing when the form is absent, is not a dictionary, or has no name that reads as
    // text.
    static std::optional<Item> fromStorable(const std::optional<PlistValue>& form)
    {
        if (!form || !form->asDict())
            return std::nullopt;
        auto name = storedField<std::string>(*form->asDict(), "name");
        if (!name)
            return std::nullopt;
        return Item{*name};
    }
    bool operator==(const Item&) const = default;
};

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

} // namespace

// Checked at build time: these types convert, including Item and vectors of it, while int, float,
// optional text and a raw PlistDict are refused, so a plain int must be widened to int64_t first.
static_assert(StorableValue<bool> && StorableValue<std::int64_t> && StorableValue<double> && StorableValue<std::string>
              && StorableValue<Date> && StorableValue<Item> && StorableValue<std::vector<Item>>);
// Only the listed types convert: anything else must be refused when the program is built.
static_assert(!StorableValue<int> && !StorableValue<float> && !StorableValue<std::optional<std::string>>
              && !StorableValue<PlistDict>);

TEST(StorableTest, BooleanAcceptsAnyNumberOnly)
{
    struct Case {
        const char* name;
        std::optional<PlistValue> form;
        std::optional<bool> expected;
    };
    // Any number kind reads as true when nonzero, so -7 and 0.25 are true. Text, containers, null
    // and absence give nothing.
    const Case cases[] = {
        {"true", PlistValue(true), true},
        {"false", PlistValue(false), false},
        {"integer zero", PlistValue(0), false},
        {"integer non-zero", PlistValue(-7), true},
        {"double zero", PlistValue(0.0), false},
        {"double fraction", PlistValue(0.25), true},
        {"text true", PlistValue("true"), std::nullopt},
        {"array", PlistValue(PlistArray{true}), std::nullopt},
        {"dictionary", PlistValue(PlistDict{}), std::nullopt},
        {"null", PlistValue(PlistNull{}), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Storable<bool>::fromStorable(c.form), c.expected) << c.name;
}

TEST(StorableTest, IntegerAcceptsNumbersHoldingAnExactInteger)
{
    struct Case {
        const char* name;
        std::optional<PlistValue> form;
        std::optional<std::int64_t> expected;
    };
    // 2^63 as a double is one past the largest int64, so it is refused, while -2^63 is exactly the
    // smallest int64 and is accepted. A boolean reads as 0 or 1 and 3.0 as 3.
    const Case cases[] = {
        {"integer", PlistValue(std::int64_t(-42)), -42},
        {"largest", PlistValue(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
        {"smallest", PlistValue(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
        {"boolean", PlistValue(true), 1},
        {"whole double", PlistValue(3.0), 3},
        {"-2^63 as double", PlistValue(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
        {"2^63 as double", PlistValue(9223372036854775808.0), std::nullopt},
        {"fraction", PlistValue(2.5), std::nullopt},
        {"NaN", PlistValue(notANumber), std::nullopt},
        {"infinity", PlistValue(inf), std::nullopt},
        {"text", PlistValue("12"), std::nullopt},
        {"null", PlistValue(PlistNull{}), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Storable<std::int64_t>::fromStorable(c.form), c.expected) << c.name;
}

TEST(StorableTest, TextAndDoubleTakeOnlyTheirOwnKinds)
{
    EXPECT_EQ(Storable<std::string>::fromStorable(PlistValue("x")), "x");
    EXPECT_EQ(Storable<std::string>::fromStorable(PlistValue(1)), std::nullopt);
    EXPECT_EQ(Storable<std::string>::fromStorable(PlistValue(PlistNull{})), std::nullopt);
    // Double also takes integers and booleans: 2 reads as 2.0, false as 0.0.
    EXPECT_EQ(Storable<double>::fromStorable(PlistValue(2)), 2.0);
    EXPECT_EQ(Storable<double>::fromStorable(PlistValue(false)), 0.0);
    EXPECT_EQ(Storable<double>::fromStorable(PlistValue("2.0")), std::nullopt);
    // Each conversion stores the kind of its type, which the archive keeps.
    EXPECT_TRUE(Storable<bool>::toStorable(true).asBool());
    EXPECT_TRUE(Storable<std::int64_t>::toStorable(1).asInt());
    EXPECT_TRUE(Storable<double>::toStorable(1).asDouble());
}

TEST(StorableTest, DateIsSecondsSinceTheStartOf2001)
{
    EXPECT_EQ(Storable<Date>::toStorable(referenceDate), PlistValue(0.0));
    EXPECT_EQ(Storable<Date>::toStorable(referenceDate - 86400s), PlistValue(-86400.0));
    // 789,654,321,500 ms is 789,654,321.5 s, a fraction a double holds exactly enough for the
    // round trip to give the same instant.
    Date instant = referenceDate + 789'654'321'500ms;
    EXPECT_EQ(Storable<Date>::fromStorable(Storable<Date>::toStorable(instant)), instant);
    EXPECT_EQ(Storable<Date>::fromStorable(PlistValue(std::int64_t(60))), referenceDate + 60s);
}

TEST(StorableTest, DateRefusesNumbersNoInstantCanHold)
{
    // Converting such a number would overflow the clock's ticks rather than give a date.
    for (double seconds : {notANumber, inf, -inf, 1e300, -1e300, 1e10, -1e10})
        EXPECT_EQ(Storable<Date>::fromStorable(PlistValue(seconds)), std::nullopt) << seconds;
    // In the loop above, ±1e10 s is refused while 789,654,321.5 s reads back, so the accepted
    // range lies between them. A number written as text is refused like any text.
    EXPECT_EQ(Storable<Date>::fromStorable(PlistValue("0")), std::nullopt);
}

TEST(StorableTest, ArraysKeepOrderAndDropElementsThatDoNotConvert)
{
    using Items = std::vector<Item>;
    EXPECT_EQ(Storable<Items>::toStorable({}), PlistValue(PlistArray{}));
    EXPECT_EQ(Storable<Items>::fromStorable(PlistValue(PlistArray{})), Items{});

    PlistValue stored = PlistArray{Item{"a"}.toStorable(), PlistDict{{"other", "b"}}, Item{"c"}.toStorable()};
    // The middle element has no name, so it is dropped; a and c keep their order.
    EXPECT_EQ(Storable<Items>::fromStorable(stored), (Items{{"a"}, {"c"}}));

    auto texts = Storable<std::vector<std::string>>::toStorable({"x", "y"});
    EXPECT_EQ(texts, PlistValue(PlistArray{"x", "y"}));
    // Texts read as int64 drop every element, giving an empty vector rather than nothing; only a
    // form that is not an array gives nothing.
    EXPECT_EQ(Storable<std::vector<std::int64_t>>::fromStorable(texts), std::vector<std::int64_t>{});

    EXPECT_EQ(Storable<Items>::fromStorable(PlistValue(PlistDict{})), std::nullopt);
    EXPECT_EQ(Storable<Items>::fromStorable(std::nullopt), std::nullopt);
}

TEST(StorableTest, StoredFieldReadsNullAndMissingAsNothing)
{
    PlistDict record{{"present", 5}, {"cleared", PlistNull{}}};
    // A null field and a missing one both give nothing, while the present 5 reads as an integer.
    EXPECT_EQ(storedField<std::int64_t>(record, "present"), 5);
    EXPECT_EQ(storedField<std::int64_t>(record, "cleared"), std::nullopt);
    EXPECT_EQ(storedField<std::int64_t>(record, "missing"), std::nullopt);
}
