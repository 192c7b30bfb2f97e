/*
 * Checks how StoragePath is stored and read back, which stored forms fromStorable refuses, that
 * equal paths hash alike so an unordered_set merges them, and how Filesize turns a byte count into
 * text. The table tests make one EXPECT per case and stream the case name or the byte count into
 * the failure message, so a failure shows which row broke.
 */
#include "foundation/Filesize.h"
#include "foundation/StoragePath.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace murmurix::foundation;

TEST(StoragePathTest, StorableFormIsExactlyPathExtAndKind)
{
    StoragePath path{"/788918400.25", "ogg", StoragePath::Kind::permanent};
    // The stored dictionary has exactly three keys, p, e and k, and the permanent kind is written
    // as the one-letter text p; the second EXPECT shows that this form reads back to an equal
    // path.
    EXPECT_EQ(path.toStorable(), PlistValue(PlistDict{{"p", "/788918400.25"}, {"e", "ogg"}, {"k", "p"}}));
    EXPECT_EQ(StoragePath::fromStorable(path.toStorable()), path);
}

TEST(StoragePathTest, ReadsBackOnlyACompleteFormWithAKnownKind)
{
    struct Case {
        const char* name;
        std::optional<PlistValue> form;
        bool reads;
    };
    // Only the first row reads back, because its extra key x is ignored. Any other kind letter, a
    // kind, path or extension that is missing or not a text, a null path, an array, a bare text or
    // no form at all each gives nullopt.
    const Case cases[] = {
        {"extra keys are ignored", PlistDict{{"p", "/1.5"}, {"e", "ogg"}, {"k", "p"}, {"x", 1}}, true},
        {"other kind", PlistDict{{"p", "/1.5"}, {"e", "ogg"}, {"k", "t"}}, false},
        {"kind not a text", PlistDict{{"p", "/1.5"}, {"e", "ogg"}, {"k", 1}}, false},
        {"no kind", PlistDict{{"p", "/1.5"}, {"e", "ogg"}}, false},
        {"no path", PlistDict{{"e", "ogg"}, {"k", "p"}}, false},
        {"no extension", PlistDict{{"p", "/1.5"}, {"k", "p"}}, false},
        {"path not a text", PlistDict{{"p", 1.5}, {"e", "ogg"}, {"k", "p"}}, false},
        {"null path", PlistDict{{"p", PlistNull{}}, {"e", "ogg"}, {"k", "p"}}, false},
        {"an array", PlistArray{"/1.5", "ogg", "p"}, false},
        {"a text", PlistValue("/1.5.ogg"), false},
        {"absent", std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoragePath::fromStorable(c.form).has_value(), c.reads) << c.name;
}

TEST(StoragePathTest, EqualPathsHashAlike)
{
    StoragePath a{"/1.5", "ogg"}, b{"/1.5", "ogg"}, otherExt{"/1.5", "wav"}, otherPath{"/2.5", "ogg"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<StoragePath>{}(a), std::hash<StoragePath>{}(b));
    EXPECT_NE(a, otherExt);
    EXPECT_NE(a, otherPath);
    std::unordered_set<StoragePath> set{a, b, otherExt, otherPath};
    // a and b are equal, so the four values fill only three slots, while a different extension or
    // a different path each counts as its own entry.
    EXPECT_EQ(set.size(), 3u);
}

TEST(FilesizeTest, TextUsesStepsOf1024WithTwoDecimals)
{
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // A unit step happens only above 1024 of the lower unit, so 1024 stays in bytes and 1025
    // becomes 1.00 KB. UINT64_MAX divided by 1024 six times is just under 16, which prints as
    // 16.00 EB.
    const Case cases[] = {
        {0, "0.00 bytes"},
        {1, "1.00 bytes"},
        {1024, "1024.00 bytes"},
        {1025, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},
        {5ULL * 1024 * 1024 * 1024, "5.00 GB"},
        {UINT64_MAX, "16.00 EB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Filesize{c.bytes}.text(), c.text) << c.bytes;
}
