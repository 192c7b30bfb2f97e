/*
 * Checks how RemoteConfigService reads the config cached under "config" in a storage service and
 * falls back to defaults of 6000.0 and an empty engine id. An entry is used only in the shape
 * entry builds: a missing field, or a field of the wrong kind, makes that key fall back on its
 * own. Stores are filled with setStorable, except in the last test, which reads a file the archive
 * tool wrote.
 */
#include "foundation/RemoteConfigService.h"
#include "foundation/XFileStorageService.h"
#include "platform/runtime/VirtualScheduler.h"

#include "ArchiveTool.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>

using namespace murmurix;
using namespace murmurix::foundation;

namespace {

// The shape a cached entry must have; the variants below remove a field or change its kind to see
// the entry refused.
PlistDict entry(double doubleValue, std::string stringValue = "")
{
    return PlistDict{{"stringValue", std::move(stringValue)}, {"intValue", 0}, {"doubleValue", doubleValue}, {"boolValue", false}};
}

PlistDict without(PlistDict dict, const std::string& key)
{
    dict.erase(key);
    return dict;
}

// insert_or_assign replaces a field already there, which is how a field's kind is changed, as with
// doubleValue given the text "3600".
PlistDict with(PlistDict dict, const std::string& key, PlistValue value)
{
    dict.insert_or_assign(key, std::move(value));
    return dict;
}

} // namespace

TEST(RemoteConfigServiceTest, CachedValuesAndTheirFallbacks)
{
    struct Case {
        const char* name;
        std::optional<PlistValue> config;
        double maxRecordDuration;
        std::string engineId;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A duration of 0, -1, infinity or NaN falls back, while 3600 and 90.5 are kept. A bad entry
    // loses only its own key, as the last case shows.
    const Case cases[] = {
        {"nothing cached", std::nullopt, 6000.0, ""},
        {"cached duration", PlistDict{{"max_record_duration_paid", entry(3600.0)}}, 3600.0, ""},
        {"entry without boolValue", PlistDict{{"max_record_duration_paid", without(entry(3600.0), "boolValue")}}, 6000.0, ""},
        {"doubleValue as text", PlistDict{{"max_record_duration_paid", with(entry(0), "doubleValue", "3600")}}, 6000.0, ""},
        {"stringValue as number", PlistDict{{"transcription_engine_id", with(entry(0), "stringValue", 5)}}, 6000.0, ""},
        {"empty dictionary", PlistDict{}, 6000.0, ""},
        {"config is an array", PlistArray{entry(3600.0)}, 6000.0, ""},
        {"config is a text", PlistValue("config"), 6000.0, ""},
        {"zero duration", PlistDict{{"max_record_duration_paid", entry(0.0)}}, 6000.0, ""},
        {"negative duration", PlistDict{{"max_record_duration_paid", entry(-1.0)}}, 6000.0, ""},
        {"infinite duration", PlistDict{{"max_record_duration_paid", entry(inf)}}, 6000.0, ""},
        {"NaN duration", PlistDict{{"max_record_duration_paid", entry(std::numeric_limits<double>::quiet_NaN())}}, 6000.0, ""},
        {"engine id",
         PlistDict{{"transcription_engine_id", entry(0, "engine-7")}, {"max_record_duration_paid", entry(90.5)}}, 90.5,
         "engine-7"},
        {"bad entry beside a good one",
         PlistDict{{"transcription_engine_id", entry(0, "engine-7")}, {"max_record_duration_paid", PlistDict{}}}, 6000.0,
         "engine-7"},
    };
    runtime::VirtualScheduler scheduler;
    for (const Case& c : cases) {
        XCachingStorageService store("remote", scheduler);
        if (c.config)
            store.setStorable(*c.config, "config");
        // Passing true as the second argument turns remote config off, as
        // DisabledRemoteConfigIgnoresTheCache shows; false lets the cache be read.
        RemoteConfigService service(store, false);
        EXPECT_EQ(service.maxRecordDuration(), c.maxRecordDuration) << c.name;
        EXPECT_EQ(service.transcriptionEngineId(), c.engineId) << c.name;
    }
}

TEST(RemoteConfigServiceTest, OnlyEntriesThatReadBackAreKept)
{
    runtime::VirtualScheduler scheduler;
    XCachingStorageService store("remote", scheduler);
    // max_jargons_count is read from intValue. ab_group is an empty dictionary and is dropped, so
    // one entry remains and abGroup gives its default "none".
    store.setStorable(PlistDict{{"max_jargons_count", with(entry(0), "intValue", 12)}, {"ab_group", PlistDict{}}}, "config");
    RemoteConfigService service(store, false);
    ASSERT_TRUE(service.currentConfigDict());
    EXPECT_EQ(service.currentConfigDict()->size(), 1u);
    EXPECT_EQ(service.value(RemoteConfigKeys::maxJargonsCount), 12);
    EXPECT_EQ(service.value(RemoteConfigKeys::abGroup), "none");
    // A cached empty text wins over a default that is not empty.
    XCachingStorageService emptyGroup("remote", scheduler);
    emptyGroup.setStorable(PlistDict{{"ab_group", entry(0, "")}}, "config");
    EXPECT_EQ(RemoteConfigService(emptyGroup, false).value(RemoteConfigKeys::abGroup), "");
}

TEST(RemoteConfigServiceTest, DisabledRemoteConfigIgnoresTheCache)
{
    runtime::VirtualScheduler scheduler;
    XCachingStorageService store("remote", scheduler);
    store.setStorable(PlistDict{{"max_record_duration_paid", entry(3600.0)}, {"transcription_engine_id", entry(0, "e")}}, "config");
    // With remote config off, currentConfigDict is empty and both values are their defaults, even
    // though good entries are cached.
    RemoteConfigService service(store, true);
    EXPECT_FALSE(service.currentConfigDict());
    EXPECT_EQ(service.maxRecordDuration(), 6000.0);
    EXPECT_EQ(service.transcriptionEngineId(), "");
}

TEST(RemoteConfigServiceTest, ReadsTheRemoteFileWrittenByPlistlib)
{
    runtime::VirtualScheduler scheduler;
    Debug debug(scheduler);
    test::TempDir dir;
    test::runArchiveTool("write", dir.file("remote.xstore"),
                         R"({"config":{"max_record_duration_paid":)"
                         R"({"stringValue":"","intValue":0,"doubleValue":3600.0,"boolValue":false}}})");
    // The store locates its file from rootKey and dir.path(), where the tool just wrote the
    // config.
    XFileStorageService store(RemoteConfigService::rootKey, dir.path(), scheduler, debug);
    EXPECT_EQ(RemoteConfigService(store, false).maxRecordDuration(), 3600.0);

    // A path that doesn't exist gives no cached config, and so the default 6000.0.
    XFileStorageService missing(RemoteConfigService::rootKey, dir.file("none"), scheduler, debug);
    EXPECT_EQ(RemoteConfigService(missing, false).maxRecordDuration(), 6000.0);
}
