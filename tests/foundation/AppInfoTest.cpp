/*
 * Table-driven checks of the build-number parser, the version text built from it, the OS version
 * taken from a kernel release string, and the hardware model read from a DMI product-name file
 * under a given system root. A final check calls the shared record from two threads at once and
 * needs both to get the same object, whose fields must be filled in.
 */
#include "foundation/AppInfo.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

using namespace murmurix;
using foundation::AppInfo;

TEST(AppInfoTest, ParsesBuildNumbers)
{
    struct Case {
        const char* text;
        std::int64_t build;
    };
    // Only a whole decimal number with at most one leading sign that fits in 64 bits parses.
    // Surrounding spaces, fractions, a lone sign, a double sign and INT64_MAX plus one all give 0.
    const Case cases[] = {
        {"57", 57},
        {"57a", 0},
        {"", 0},
        {"+3", 3},
        {"-3", -3},
        {"1.2", 0},
        {"+", 0},
        {"-", 0},
        {"+-3", 0},
        {" 5", 0},
        {"5 ", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(foundation::parseBuildNumber(c.text), c.build) << '"' << c.text << '"';
}

TEST(AppInfoTest, VersionTextShowsTheParsedBuildNumber)
{
    EXPECT_EQ(foundation::versionText("1.4.2", "57"), "v1.4.2 (57)");
    // Both texts fail to parse, so the version shows build 0 instead of the raw text.
    EXPECT_EQ(foundation::versionText("1.4.2", "57a"), "v1.4.2 (0)");
    EXPECT_EQ(foundation::versionText("1.4.2", "57.1"), "v1.4.2 (0)");
    EXPECT_EQ(foundation::versionText("", ""), "v (0)");
}

TEST(AppInfoTest, OsVersionIsMajorMinorPatchOfTheKernelRelease)
{
    struct Case {
        const char* release;
        const char* version;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"6.8.12", "6.8.12"},
        {"5.15", "5.15.0"},
        {"6.9-rc1", "6.9.0"},
        {"4.19.0.1", "4.19.0"},
        {"", "0.0.0"},
        {"unknown", "0.0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(foundation::osVersionFromKernelRelease(c.release), c.version) << c.release;
}

TEST(AppInfoTest, ModelComesFromTheDmiProductNameElseMac)
{
    struct Case {
        const char* name;
        std::optional<std::string> content; // nothing: no file
        const char* model;
    };
    // The trailing newline is trimmed. A missing, empty or whitespace-only file falls back to the
    // default model. Reading stops at a NUL byte, and an invalid UTF-8 byte becomes the
    // replacement character.
    const Case cases[] = {
        {"plain", std::string("ThinkPad X1 Carbon\n"), "ThinkPad X1 Carbon"},
        {"missing", std::nullopt, "Mac"},
        {"empty", std::string(""), "Mac"},
        {"blank", std::string(" \n"), "Mac"},
        {"stops at NUL", std::string("Box\0junk\n", 9), "Box"},
        {"invalid UTF-8 replaced", std::string("A\xff" "B\n"), "A\xef\xbf\xbd" "B"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh temporary folder as the system root, so a file from one case
        // cannot leak into the next.
        test::TempDir sys;
        if (c.content) {
            std::filesystem::create_directories(sys.file("class/dmi/id"));
            std::ofstream(sys.file("class/dmi/id/product_name"), std::ios::binary) << *c.content;
        }
        EXPECT_EQ(foundation::hardwareModel(sys.path()), c.model) << c.name;
    }
}

TEST(AppInfoTest, SharedRecordCarriesTheBuildsVersionAndIsMadeOnce)
{
    const AppInfo* seen[2] = {};
    // Both threads may reach shared at the same moment; equal addresses show that one record was
    // made.
    std::thread first([&] { seen[0] = &AppInfo::shared(); });
    std::thread second([&] { seen[1] = &AppInfo::shared(); });
    first.join();
    second.join();
    ASSERT_EQ(seen[0], seen[1]);

    const AppInfo& info = *seen[0];
    // The project version and build number must reach the record: "v (0)" means they did not.
    EXPECT_TRUE(std::regex_match(info.version, std::regex(R"(v\d+\.\d+\.\d+ \(-?\d+\))"))) << info.version;
    // The number in parentheses must be the same build stored in the build field.
    EXPECT_NE(info.version.find("(" + std::to_string(info.build) + ")"), std::string::npos);
    EXPECT_TRUE(std::regex_match(info.osVersion, std::regex(R"(\d+\.\d+\.\d+)"))) << info.osVersion;
    EXPECT_FALSE(info.model.empty());
    EXPECT_FALSE(info.hostName.empty());
}
