/*
 * Checks that KeyedArchive::write and KeyedArchive::read keep every kind of value, and that files
 * cross both ways with the external archive tool, compared as JSON text. richValue and
 * richValueJson describe the same content, so the in-memory round trip and both crossings share
 * one fixture. The other tests feed the reader truncated, damaged, non-plist, too deep, too shared
 * and doubling inputs. Each expects a specific KeyedArchiveError with a non-empty message, while
 * the root holds whatever part was readable or is left empty.
 */
#include "foundation/KeyedArchive.h"

#include "ArchiveTool.h"
#include "HostileArchives.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmurix;
using namespace murmurix::foundation;

namespace {

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions returning
// void; if the file can't be opened, the failure is recorded and the caller goes on with whatever
// readAll gives.
std::string readBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll().toStdString();
}

// A failing ASSERT here returns only from this helper, so the test that called it keeps running.
void writeBytes(const std::string& path, const std::string& bytes)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

// A store's content with every kind of value, including the ones a careless writer loses:
// negative and 64-bit integers, doubles that look like integers, nulls, a text that reads "$null".
PlistValue richValue()
{
    return PlistDict{
        {"flags", PlistArray{true, false}},
        {"ints", PlistArray{0, -1, std::int64_t(1) << 32, std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::min()}},
        {"doubles", PlistArray{3600.0, 0.1, -2.5, 1e300, 0.0}},
        {"texts", PlistArray{"", "$null", "h\xc3\xa9llo \xe2\x9c\x93"}},
        {"record", PlistDict{{"present", 1.0}, {"absent", PlistNull{}}, {"nested", PlistDict{}}}},
        {"withNull", PlistArray{PlistNull{}, PlistArray{}}},
    };
}

const char* richValueJson =
    R"({"doubles":[3600.0,0.1,-2.5,1e+300,0.0],"flags":[true,false],)"
    R"("ints":[0,-1,4294967296,9223372036854775807,-9223372036854775808],)"
    R"("record":{"absent":null,"nested":{},"present":1.0},)"
    R"("texts":["","$null","h\u00e9llo \u2713"],"withNull":[null,[]]})";

} // namespace

TEST(KeyedArchiveTest, RoundTripKeepsNumberKindsAndNulls)
{
    auto reading = KeyedArchive::read(KeyedArchive::write(richValue()));
    EXPECT_FALSE(reading.error) << reading.message;
    // The root is optional and is compared against a bare value, so an empty root fails this check
    // too.
    EXPECT_EQ(reading.root, richValue());

    // NaN never equals itself, so check it apart; -0.0 keeps its sign.
    auto special = KeyedArchive::read(KeyedArchive::write(PlistArray{std::numeric_limits<double>::quiet_NaN(), -0.0}));
    ASSERT_TRUE(special.root && special.root->asArray());
    const PlistArray& numbers = *special.root->asArray();
    ASSERT_EQ(numbers.size(), 2u);
    ASSERT_TRUE(numbers[0].asDouble() && numbers[1].asDouble());
    EXPECT_TRUE(std::isnan(*numbers[0].asDouble()));
    EXPECT_TRUE(std::signbit(*numbers[1].asDouble()));
}

// The tool reads the file we wrote and prints it as JSON; exact string equality means key order
// and number spelling must match, not just the values.
TEST(KeyedArchiveTest, PlistlibReadsWhatWeWrite)
{
    test::TempDir dir;
    writeBytes(dir.file("ours.xstore"), KeyedArchive::write(richValue()));
    EXPECT_EQ(test::runArchiveTool("read", dir.file("ours.xstore")), richValueJson);
}

TEST(KeyedArchiveTest, WeReadWhatPlistlibWrites)
{
    test::TempDir dir;
    test::runArchiveTool("write", dir.file("theirs.xstore"), richValueJson);
    auto reading = KeyedArchive::read(readBytes(dir.file("theirs.xstore")));
    EXPECT_FALSE(reading.error) << reading.message;
    EXPECT_EQ(reading.root, richValue());
}

// Past 255 and 65,535 objects references widen, and past 14 members or characters counts move
// out of the marker: a large store still crosses with plistlib both ways.
TEST(KeyedArchiveTest, LargeArchivesCrossWithPlistlib)
{
    // 8000 records, each with its own non-ASCII name, an integer, a negative, a fraction and a
    // boolean; the value and its expected JSON are built side by side in one loop.
    PlistArray records;
    std::string json = "[";
    for (int i = 0; i < 8000; ++i) {
        const std::string name = "recording n\xc2\xb0 " + std::to_string(i) + " of a long queue";
        PlistDict record;
        record["name"] = PlistValue(name);
        record["index"] = PlistValue(i);
        record["negative"] = PlistValue(-i);
        record["half"] = PlistValue(i + 0.5);
        record["odd"] = PlistValue(i % 2 == 1);
        records.push_back(std::move(record));
        // Fields are appended in sorted key order (half, index, name, negative, odd) to match the
        // tool, with a comma before every record but the first; i + 0.5 is always a fraction, so
        // for i = 3 both sides spell it 3.5.
        json += std::string(i ? "," : "") + R"({"half":)" + std::to_string(i) + R"(.5,"index":)" + std::to_string(i)
                + R"(,"name":"recording n\u00b0 )" + std::to_string(i) + R"( of a long queue","negative":)"
                + std::to_string(-i) + R"(,"odd":)" + (i % 2 == 1 ? "true" : "false") + "}";
    }
    json += "]";
    const PlistValue value = PlistDict{{"records", records}};
    json = R"({"records":)" + json + "}";

    test::TempDir dir;
    writeBytes(dir.file("ours.xstore"), KeyedArchive::write(value));
    EXPECT_EQ(test::runArchiveTool("read", dir.file("ours.xstore")), json);
    test::runArchiveTool("write", dir.file("theirs.xstore"), json);
    auto reading = KeyedArchive::read(readBytes(dir.file("theirs.xstore")));
    EXPECT_FALSE(reading.error) << reading.message;
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure doesn't print the whole 8000-record
    // value.
    EXPECT_TRUE(reading.root == value);
}

// Every proper prefix, from zero bytes to one byte short, must be an error; the root may still
// hold a readable part, so it is only required to differ from the full value.
TEST(KeyedArchiveTest, EveryTruncationIsReportedWithoutCrashing)
{
    std::string whole = KeyedArchive::write(richValue());
    for (std::size_t length = 0; length < whole.size(); ++length) {
        auto reading = KeyedArchive::read(whole.substr(0, length));
        EXPECT_TRUE(reading.error) << "cut at " << length;
        EXPECT_NE(reading.root, richValue()) << "cut at " << length;
    }
}

TEST(KeyedArchiveTest, DamagedArchivesGiveWhatIsReadable)
{
    struct Case {
        const char* name;
        const char* rawJson; // written by the tool as a plain binary property list
        std::optional<PlistValue> root;
        KeyedArchiveError error;
    };
    // Objects 1 and 2 are the texts "a" and "b"; 3 is the dictionary class.
    auto archive = [](const std::string& rootObject) {
        // rootObject becomes object 4, the one $top's root points at; object 3, the class, serves
        // every case.
        return R"({"$archiver":"NSKeyedArchiver","$version":100000,"$top":{"root":{"$uid":4}},"$objects":["$null","a","b",)"
               R"({"$classname":"NSDictionary","$classes":["NSDictionary","NSObject"]},)"
            + rootObject + "]}";
    };
    // Key b points at object 99, past the end of $objects: only that entry is dropped, leaving a
    // mapped to "a".
    std::string outside = archive(R"({"NS.keys":[{"$uid":1},{"$uid":2}],"NS.objects":[{"$uid":1},{"$uid":99}],"$class":{"$uid":3}})");
    // Key b's value is object 4, the dictionary itself, so that entry is dropped.
    std::string cycle = archive(R"({"NS.keys":[{"$uid":1},{"$uid":2}],"NS.objects":[{"$uid":2},{"$uid":4}],"$class":{"$uid":3}})");
    // The trailing 7 becomes object 5, making the second key a number; that entry is dropped with
    // unsupportedValue.
    std::string numberKey = archive(R"({"NS.keys":[{"$uid":1},{"$uid":5}],"NS.objects":[{"$uid":2},{"$uid":2}],"$class":{"$uid":3}},7)");
    // Without $class the root object can't be decoded at all, so the root is empty.
    std::string noClass = archive(R"({"NS.keys":[],"NS.objects":[]})");
    const Case cases[] = {
        {"reference outside $objects", outside.c_str(), PlistDict{{"a", "a"}}, KeyedArchiveError::badReference},
        {"dictionary containing itself", cycle.c_str(), PlistDict{{"a", "b"}}, KeyedArchiveError::badReference},
        {"key that is a number", numberKey.c_str(), PlistDict{{"a", "b"}}, KeyedArchiveError::unsupportedValue},
        {"object without class", noClass.c_str(), std::nullopt, KeyedArchiveError::badReference},
        {"plain dictionary", R"({"a":1})", std::nullopt, KeyedArchiveError::notKeyedArchive},
        {"objects not starting with $null",
         R"({"$archiver":"NSKeyedArchiver","$version":100000,"$top":{"root":{"$uid":0}},"$objects":["x"]})", std::nullopt,
         KeyedArchiveError::notKeyedArchive},
        {"no root", R"({"$archiver":"NSKeyedArchiver","$version":100000,"$top":{},"$objects":["$null"]})", std::nullopt,
         KeyedArchiveError::notKeyedArchive},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        test::runArchiveTool("raw", dir.file("damaged"), c.rawJson);
        auto reading = KeyedArchive::read(readBytes(dir.file("damaged")));
        EXPECT_EQ(reading.root, c.root) << c.name;
        EXPECT_EQ(reading.error, c.error) << c.name;
        EXPECT_FALSE(reading.message.empty()) << c.name;
    }
}

TEST(KeyedArchiveTest, GarbageIsNotAPropertyList)
{
    // Empty input, plain text, and bytes that start with the binary header but don't parse after
    // it all fail as notPropertyList, never as a later archive error.
    for (std::string bytes : {std::string(), std::string("garbage, not a property list"), std::string("bplist00") + std::string(40, '\xff')}) {
        auto reading = KeyedArchive::read(bytes);
        EXPECT_EQ(reading.root, std::nullopt);
        EXPECT_EQ(reading.error, KeyedArchiveError::notPropertyList);
    }
}

TEST(KeyedArchiveTest, PropertyListsTooDeepOrTooSharedAreRefusedBeforeParsing)
{
    struct Case {
        const char* name;
        std::string bytes;
        KeyedArchiveError error;
    };
    std::string selfContaining = test::nestedArrays(0, 0);
    selfContaining[8] = char(0xA1); // the one array now holds a reference to itself
    // The inserted zero byte is the member's reference; every byte after it, including the offset
    // table, now sits one byte later.
    selfContaining.insert(9, 1, '\0');
    selfContaining[selfContaining.size() - 1] += 1; // the offset table moved one byte on
    // nestedArrays(63, 1) is parsed whole and nestedArrays(64, 1) is refused, so the depth limit
    // lies between them. Doubled sharing is accepted over 4 levels and refused over 60. Inputs
    // that pass these checks still fail, because a plain array is not a keyed archive.
    const Case cases[] = {
        {"100,000 levels", test::nestedArrays(100'000, 1), KeyedArchiveError::tooLarge},
        {"65 levels", test::nestedArrays(64, 1), KeyedArchiveError::tooLarge},
        {"each of 60 levels shared twice", test::nestedArrays(60, 2), KeyedArchiveError::tooLarge},
        {"an array that contains itself", selfContaining, KeyedArchiveError::notPropertyList},
        // Parsed whole, then found not to be an archive.
        {"64 levels", test::nestedArrays(63, 1), KeyedArchiveError::notKeyedArchive},
        {"each of 4 levels shared twice", test::nestedArrays(4, 2), KeyedArchiveError::notKeyedArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reading = KeyedArchive::read(c.bytes);
        EXPECT_EQ(reading.root, std::nullopt);
        EXPECT_EQ(reading.error, c.error) << reading.message;
    }
}

TEST(KeyedArchiveTest, SharedObjectsAreDecodedOnceAndABombIsRefused)
{
    test::TempDir dir;
    // A file under 1 KB whose shared chain doubles at each of 26 levels: refused within its
    // budget, and the entry beside it is still read.
    test::runArchiveTool("raw", dir.file("bomb"), test::doublingArchive(26));
    const std::string bomb = readBytes(dir.file("bomb"));
    EXPECT_LT(bomb.size(), 1024u);
    // doublingArchive(3) reads as 8 texts below, so 26 levels would copy out to 2^26 = 67,108,864
    // texts; the reader stops with tooLarge yet keeps the root's other entry.
    auto reading = KeyedArchive::read(bomb);
    EXPECT_EQ(reading.error, KeyedArchiveError::tooLarge) << reading.message;
    ASSERT_TRUE(reading.root && reading.root->asDict());
    EXPECT_EQ(reading.root->asDict()->at("keep"), PlistValue("kept"));

    // Sharing within reason reads as copies: 3 levels are 8 texts.
    test::runArchiveTool("raw", dir.file("shared"), test::doublingArchive(3));
    reading = KeyedArchive::read(readBytes(dir.file("shared")));
    EXPECT_FALSE(reading.error) << reading.message;
    const PlistValue pair = PlistArray{"x", "x"};
    const PlistValue four = PlistArray{pair, pair};
    // Three levels: a pair of "x", a pair of pairs, and shared holding two of those, 2 × 2 × 2 = 8
    // texts.
    EXPECT_EQ(reading.root, PlistValue(PlistDict{{"keep", "kept"}, {"shared", PlistArray{four, four}}}));

    // A shared object is copied only where it still fits the nesting bound: a chain of 150 levels
    // sits at the top and again below 100 more levels.
    std::string objects = R"("$null",{"$classname":"NSArray","$classes":["NSArray","NSObject"]})";
    // Appends one array object whose $class is object 1; each call takes the next index, so the
    // first array is object 2.
    auto array = [](const std::string& members) { return R"(,{"NS.objects":[)" + members + R"(],"$class":{"$uid":1}})"; };
    auto ref = [](int uid) { return R"({"$uid":)" + std::to_string(uid) + "}"; };
    objects += array(""); // 2: the innermost level
    for (int uid = 3; uid <= 151; ++uid)
        objects += array(ref(uid - 1));
    objects += array(ref(151)); // 152: the 150 levels again, one level down
    for (int uid = 153; uid <= 251; ++uid)
        objects += array(ref(uid - 1));
    objects += array(ref(151) + "," + ref(251)); // 252: the top
    test::runArchiveTool("raw", dir.file("deep"), R"({"$archiver":"NSKeyedArchiver","$version":100000,)"
                                                  R"("$top":{"root":{"$uid":252}},"$objects":[)" + objects + "]}");
    reading = KeyedArchive::read(readBytes(dir.file("deep")));
    EXPECT_EQ(reading.error, KeyedArchiveError::tooLarge) << reading.message;
    ASSERT_TRUE(reading.root && reading.root->asArray());
    // Counts from the top's back member, object 251, as level 1, following front members until an
    // array is empty. Objects 251 down to 152 are 100 levels, and 152 comes back empty because its
    // copy of the chain would have passed the bound.
    std::size_t levels = 1;
    for (const PlistValue* level = &reading.root->asArray()->back(); !level->asArray()->empty();
         level = &level->asArray()->front())
        ++levels;
    EXPECT_EQ(levels, 100u) << "the copy that would pass the bound is left out";
}
