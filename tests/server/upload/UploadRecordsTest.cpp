/*
 * Checks how upload records are written to and read back from their plist form, and how an item
 * decides which upload stage to resume. A record whose required field is missing or has the wrong
 * kind is skipped. A bad optional field is read as absent, and a missing or malformed local id is
 * replaced. Arrays of records keep only the readable ones, in order. Held items and old held
 * records, stage raw values, item equality and the upload error text are checked too.
 */
#include "foundation/Storable.h"
#include "server/upload/UploadRecords.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace murmurix;
using namespace murmurix::server;
using foundation::PlistArray;
using foundation::PlistDict;
using foundation::PlistNull;
using foundation::PlistValue;

namespace {

// The same track on every call, so values read back can be compared with a fresh `track()`.
audio::AudioTrack track() { return audio::AudioTrack{"TRACK-1", 12.5, {"/788918400.25", "ogg"}}; }

PlistDict record()
{
    // Each call makes a new item, created 100 s after the reference date, and takes its stored
    // form as a dict to edit.
    return *UploadItem::make(track(), foundation::referenceDate + std::chrono::seconds(100)).toStorable().asDict();
}

TEST(AudioTrackStorableTest, RoundTripsAndRejectsWrongKinds)
{
    EXPECT_EQ(audio::AudioTrack::fromStorable(track().toStorable()), track());
    PlistDict form = *track().toStorable().asDict();
    // Exactly three keys, one for each of the track's fields.
    EXPECT_EQ(form.size(), 3u);
    PlistDict textDuration = form;
    textDuration["duration"] = "12.5";
    PlistDict noPath = form;
    noPath.erase("path");
    PlistDict extra = form;
    extra["other"] = 1;
    EXPECT_FALSE(audio::AudioTrack::fromStorable(PlistValue(textDuration)));
    EXPECT_FALSE(audio::AudioTrack::fromStorable(PlistValue(noPath)));
    EXPECT_TRUE(audio::AudioTrack::fromStorable(PlistValue(extra)));
}

TEST(UploadItemStorableTest, RoundTripKeepsEverythingButTheIdAndKeepsTheJob)
{
    // 123'456'789 ms is 123456.789 s, so the stored date must keep its fraction of a second.
    UploadItem item = UploadItem::make(track(), foundation::referenceDate + std::chrono::milliseconds(123'456'789));
    item.remoteKey = "key-1";
    item.retryCount = 2;
    item.completedStage = UploadStage::startTranscribeJob;
    item.transcribeJob = ApiTranscribeJob{"job-1", ApiTranscribeJob::State::processing, {}, {}, {}, 4.0, "eng"};
    auto back = UploadItem::fromStorable(item.toStorable());
    ASSERT_TRUE(back);
    // The id is not stored, so the item read back gets a new one and is not equal to the original
    // (see EqualById).
    EXPECT_NE(back->id, item.id);
    EXPECT_EQ(back->audioTrack, item.audioTrack);
    EXPECT_DOUBLE_EQ(foundation::secondsSinceReferenceDate(back->createdAt),
                     foundation::secondsSinceReferenceDate(item.createdAt));
    EXPECT_EQ(back->retryCount, 2);
    EXPECT_EQ(back->remoteKey, "key-1");
    EXPECT_EQ(back->completedStage, UploadStage::startTranscribeJob);
    EXPECT_EQ(back->transcribeJob, item.transcribeJob);
    // Unlike `id`, `localId` survives the round trip.
    EXPECT_EQ(back->localId, item.localId);
}

TEST(UploadItemLocalIdTest, MadeWithTheItemAndAStoredOneWithoutAUsableIdGetsANewOne)
{
    UploadItem item = UploadItem::make(track(), foundation::referenceDate);
    // A made local id must parse as a UUID and be written lower case without braces; each new item
    // gets a different one.
    const QUuid made = QUuid::fromString(QString::fromStdString(item.localId));
    EXPECT_FALSE(made.isNull());
    EXPECT_EQ(made.toString(QUuid::WithoutBraces).toLower().toStdString(), item.localId) << "lower case";
    EXPECT_NE(UploadItem::make(track(), foundation::referenceDate).localId, item.localId);
    EXPECT_FALSE(UploadItem::lacksLocalId(item.toStorable()));

    struct Case {
        const char* name;
        std::optional<PlistValue> stored; // nothing: no key at all
    };
    // Each of these values counts as lacking, even an upper-case or braced form of a real UUID.
    const Case cases[] = {
        {"missing", std::nullopt},
        {"number", PlistValue(7)},
        {"null", PlistValue(PlistNull{})},
        {"empty", PlistValue("")},
        {"upper case", PlistValue(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString())},
        {"braces", PlistValue(QUuid::createUuid().toString().toStdString())},
        {"not a UUID", PlistValue("local-1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlistDict form = record();
        form.erase("localId");
        if (c.stored)
            form["localId"] = *c.stored;
        // The record is flagged as lacking, yet it is still read, and the item read back carries a
        // usable id.
        EXPECT_TRUE(UploadItem::lacksLocalId(PlistValue(form)));
        auto read = UploadItem::fromStorable(PlistValue(form));
        ASSERT_TRUE(read) << "the record is kept";
        EXPECT_FALSE(UploadItem::lacksLocalId(read->toStorable()));
    }
}

// Absent optionals are written as explicit nulls, not left out.
TEST(UploadItemStorableTest, AbsentValuesAreWrittenAsNull)
{
    PlistDict form = record();
    EXPECT_TRUE(form.at("remoteKey").isNull());
    EXPECT_TRUE(form.at("completedStage").isNull());
    EXPECT_TRUE(form.at("transcribeJob").isNull());
    // retryCount must read as an integer and createdAt as a double.
    EXPECT_TRUE(form.at("retryCount").asInt());
    EXPECT_TRUE(form.at("createdAt").asDouble());
}

// `reads` says whether the edited record yields an item; `stage` and `remoteKey` are what that
// item must then hold.
struct RecordCase {
    const char* name;
    std::function<void(PlistDict&)> edit;
    bool reads;
    std::optional<UploadStage> stage;
    std::optional<std::string> remoteKey;
};

class UploadItemReadTest : public testing::TestWithParam<RecordCase> {};

TEST_P(UploadItemReadTest, ReadsOrSkips)
{
    PlistDict form = record();
    GetParam().edit(form);
    auto item = UploadItem::fromStorable(PlistValue(form));
    ASSERT_EQ(item.has_value(), GetParam().reads);
    if (item) {
        EXPECT_EQ(item->completedStage, GetParam().stage);
        EXPECT_EQ(item->remoteKey, GetParam().remoteKey);
    }
}

// A wrong kind of id, a missing track, a text date or a fractional retry count skips the whole
// record. A bad stage or key only reads as absent. Stage 0 and 4 fall outside 1 to 3, and text "2"
// is not a number, so all three read as none, while 2 reads as startTranscribeJob.
INSTANTIATE_TEST_SUITE_P(
    Records, UploadItemReadTest,
    testing::Values(
        RecordCase{"Plain", [](PlistDict&) {}, true, std::nullopt, std::nullopt},
        RecordCase{"NumericIdIsSkipped", [](PlistDict& d) { d["id"] = 5; }, false, {}, {}},
        RecordCase{"MissingTrack", [](PlistDict& d) { d.erase("audioTrack"); }, false, {}, {}},
        RecordCase{"TextDate", [](PlistDict& d) { d["createdAt"] = "now"; }, false, {}, {}},
        RecordCase{"DoubleRetryCount", [](PlistDict& d) { d["retryCount"] = 1.5; }, false, {}, {}},
        RecordCase{"StageZero", [](PlistDict& d) { d["completedStage"] = 0; }, true, std::nullopt, std::nullopt},
        RecordCase{"StageFour", [](PlistDict& d) { d["completedStage"] = 4; }, true, std::nullopt, std::nullopt},
        RecordCase{"StageTwo", [](PlistDict& d) { d["completedStage"] = 2; }, true, UploadStage::startTranscribeJob,
                   std::nullopt},
        RecordCase{"StageAsText", [](PlistDict& d) { d["completedStage"] = "2"; }, true, std::nullopt, std::nullopt},
        RecordCase{"KeyNull", [](PlistDict& d) { d["remoteKey"] = PlistNull{}; }, true, std::nullopt, std::nullopt},
        RecordCase{"KeyNumber", [](PlistDict& d) { d["remoteKey"] = 7; }, true, std::nullopt, std::nullopt},
        RecordCase{"Key", [](PlistDict& d) { d["remoteKey"] = "k"; }, true, std::nullopt, std::string("k")}),
    [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// The middle element is unreadable and is dropped; a single dict instead of an array fails as a
// whole.
TEST(UploadItemStorableTest, ArrayKeepsTheReadableRecordsInOrder)
{
    PlistDict first = record(), second = record();
    first["remoteKey"] = "first";
    second["remoteKey"] = "second";
    PlistValue stored = PlistArray{first, PlistDict{{"id", 1}}, second};
    auto items = foundation::Storable<std::vector<UploadItem>>::fromStorable(stored);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].remoteKey, "first");
    EXPECT_EQ((*items)[1].remoteKey, "second");
    EXPECT_FALSE(foundation::Storable<std::vector<UploadItem>>::fromStorable(PlistValue(first)));
}

// Items are equal by id alone, so a different retry count still compares equal, while two made
// items never do.
TEST(UploadItemTest, EqualById)
{
    UploadItem a = UploadItem::make(track(), foundation::referenceDate);
    UploadItem b = a;
    b.retryCount = 9;
    EXPECT_EQ(a, b);
    EXPECT_NE(a, UploadItem::make(track(), foundation::referenceDate));
}

// Only 1 to 3 map to stages; 0, 4 and negative values give none.
TEST(UploadStageTest, RawValues)
{
    EXPECT_EQ(uploadStageFromRaw(1), UploadStage::getRemoteKey);
    EXPECT_EQ(uploadStageFromRaw(2), UploadStage::startTranscribeJob);
    EXPECT_EQ(uploadStageFromRaw(3), UploadStage::uploadThread);
    for (std::int64_t raw : {0, 4, -1})
        EXPECT_FALSE(uploadStageFromRaw(raw));
}

struct StageCase {
    const char* name;
    std::optional<UploadStage> completed;
    bool hasKey;
    bool hasJob;
    std::optional<UploadStage> next;
};

class NextStageTest : public testing::TestWithParam<StageCase> {};

// Sets up an item with the given completed stage and optional key and job, and checks which stage
// `nextStage` resumes at.
TEST_P(NextStageTest, ResumesAfterTheLastCompletedStageWhoseResultIsKept)
{
    const StageCase& c = GetParam();
    UploadItem item = UploadItem::make(track(), foundation::referenceDate);
    item.completedStage = c.completed;
    if (c.hasKey)
        item.remoteKey = "k";
    if (c.hasJob)
        item.transcribeJob = ApiTranscribeJob{"j", ApiTranscribeJob::State::processing, {}, {}, {}, {}, {}};
    EXPECT_EQ(nextStage(item), c.next);
}

// Resumption falls back to the earliest stage whose result is missing. A missing key always sends
// the item to getRemoteKey, and a missing job sends it to startTranscribeJob. For example,
// uploadThread completed with a key but no job resumes at startTranscribeJob. Only uploadThread
// with both a key and a job is done.
INSTANTIATE_TEST_SUITE_P(
    Stages, NextStageTest,
    testing::Values(
        StageCase{"New", std::nullopt, false, false, UploadStage::getRemoteKey},
        StageCase{"Uploaded", UploadStage::getRemoteKey, true, false, UploadStage::startTranscribeJob},
        StageCase{"UploadedWithoutKey", UploadStage::getRemoteKey, false, false, UploadStage::getRemoteKey},
        StageCase{"Transcribing", UploadStage::startTranscribeJob, true, true, UploadStage::uploadThread},
        StageCase{"TranscribingWithoutJob", UploadStage::startTranscribeJob, true, false,
                  UploadStage::startTranscribeJob},
        StageCase{"TranscribingWithoutKey", UploadStage::startTranscribeJob, false, true, UploadStage::getRemoteKey},
        StageCase{"ThreadCreatedIsDone", UploadStage::uploadThread, true, true, std::nullopt},
        StageCase{"ThreadClaimedWithoutJob", UploadStage::uploadThread, true, false, UploadStage::startTranscribeJob},
        StageCase{"ThreadClaimedWithoutKey", UploadStage::uploadThread, false, true, UploadStage::getRemoteKey}),
    [](const testing::TestParamInfo<StageCase>& info) { return info.param.name; });

// A held item keeps its stages; a record written before held items kept them is the recording
// alone, which starts from the beginning.
TEST(HeldItemStorableTest, KeepsTheStagesAndReadsTheRecordingAlone)
{
    UploadItem item = UploadItem::make(track(), foundation::referenceDate + std::chrono::seconds(100));
    item.remoteKey = "key";
    item.completedStage = UploadStage::getRemoteKey;
    item.retryCount = 2;
    // A round trip keeps the account, the stages, the retry count and the local id.
    auto read = HeldItem::read(HeldItem{"A", item}.toStorable(), foundation::referenceDate);
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value().accountId, "A");
    EXPECT_EQ(read.value().item.remoteKey, "key");
    EXPECT_EQ(read.value().item.completedStage, UploadStage::getRemoteKey);
    EXPECT_EQ(read.value().item.retryCount, 2);
    EXPECT_EQ(read.value().item.localId, item.localId);

    const foundation::Date now = foundation::referenceDate + std::chrono::seconds(500);
    // An old record holds only the account and the track, so its date is the `now` passed in and
    // it has no completed stage.
    auto old = HeldItem::read(PlistDict{{"accountId", "A"}, {"audioTrack", track().toStorable()}}, now);
    ASSERT_TRUE(old);
    EXPECT_EQ(old.value().item.audioTrack, track());
    EXPECT_FALSE(old.value().item.completedStage);
    EXPECT_EQ(old.value().item.createdAt, now);

    // Both accountId and audioTrack are required.
    EXPECT_FALSE(HeldItem::read(PlistDict{{"audioTrack", track().toStorable()}}, now));
    EXPECT_FALSE(HeldItem::read(PlistDict{{"accountId", "A"}}, now));
}

TEST(UploadErrorTest, DescriptionNamesTrackCountAndOriginalError)
{
    UploadItem item = UploadItem::make(track(), foundation::referenceDate);
    item.retryCount = 3;
    UploadError api{item, ServiceError(ApiError(ApiError::Kind::notConnected))};
    // The count is the item's retry count, and the text of the original error comes after the
    // prefix.
    EXPECT_EQ(api.errorDescription(), "Failed to upload 'TRACK-1' after 3 attempts. Original error: ");
    http::HttpError put{http::HttpError::Kind::unacceptableStatus, std::nullopt, 403, {}};
    UploadError storage{item, ServiceError(put)};
    EXPECT_EQ(storage.errorDescription(),
              "Failed to upload 'TRACK-1' after 3 attempts. Original error: " + put.description());
}

} // namespace
