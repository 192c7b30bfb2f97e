/*
 * Tests threadPayload, which builds the JSON body that creates a thread from a recording, its
 * index, local id, remote key and transcription job, with dates from the given scheduler's wall
 * clock. The body has a fixed set of top-level keys and nests the thread under "json". Its
 * transcript holds the job's start and an estimated end, and the engine id only when the job has
 * one. A missing key or job gives an empty object. The parameter cases pin how the predicted
 * duration becomes the end date, including the values that fall back to ten seconds.
 */
#include "platform/runtime/VirtualScheduler.h"
#include "server/upload/ThreadPayload.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>

using namespace murmurix;
using namespace murmurix::server;
using nlohmann::json;

namespace {

class ThreadPayloadTest : public testing::Test {
protected:
    // Builds a processing job with id job-1 and the given prediction and engine id. The middle
    // strings do not appear in any expected payload.
    static ApiTranscribeJob job(std::optional<double> predicted, std::optional<std::string> engineId)
    {
        return ApiTranscribeJob{"job-1", ApiTranscribeJob::State::processing, "ignored", "ignored", "en",
                                predicted, std::move(engineId)};
    }
    // Collects an object's top-level keys into a set, so a test can assert the exact key set with
    // nothing missing or extra.
    static std::set<std::string> keys(const json& object)
    {
        std::set<std::string> out;
        for (const auto& [key, value] : object.items())
            out.insert(key);
        return out;
    }

    runtime::VirtualScheduler clock; // wall time 2026-01-01T00:00:00Z
    // The track's own id is a fixed uppercase id, so the test can check that it appears nowhere in
    // the body. Only the lowercase local id is sent.
    audio::AudioTrack track{"3F2B1C4D-0000-4000-8000-00000000ABCD", 42.5, {"/788918400.25", "ogg"}};
    std::string localId = "0b7e6d2a-5c1f-4e8b-9a3d-2f4c6e8a0b1c";
};

TEST_F(ThreadPayloadTest, BuildsTheThreadWithExactlyTheExpectedKeys)
{
    json body = threadPayload(track, 0, localId, std::string("key-1"), job(30.0, "eng-1"), clock);
    EXPECT_EQ(keys(body), (std::set<std::string>{"localId", "version", "syncVersion", "json"}));
    EXPECT_EQ(body["version"], 1);
    EXPECT_EQ(body["syncVersion"], 4);
    const json& thread = body["json"];
    EXPECT_EQ(keys(thread),
              (std::set<std::string>{"index", "createDate", "sourceContent", "settings", "transcript", "rewrites"}));
    EXPECT_EQ(thread["index"], 0);
    EXPECT_EQ(thread["createDate"], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(thread["settings"], json::object());
    EXPECT_EQ(thread["rewrites"], json::array());
    EXPECT_EQ(thread["sourceContent"],
              (json{{"contentType", "audioTrack"},
                    {"content", {{"duration", 42.5}, {"source", "macRecorded"}, {"remoteKey", "key-1"}}}}));
    const json& transcript = thread["transcript"];
    EXPECT_EQ(keys(transcript), (std::set<std::string>{"id", "content", "engineId"}));
    EXPECT_EQ(transcript["engineId"], "eng-1");
    // The start date is the scheduler's wall time at millisecond precision with a Z. The end date
    // adds the 30-second prediction: 00:00:00 plus 30 gives 00:00:30.000.
    EXPECT_EQ(transcript["content"], (json{{"kind", "processing"},
                                           {"jobId", "job-1"},
                                           {"jobStartDate", "2026-01-01T00:00:00.000Z"},
                                           {"estimatedJobEndDate", "2026-01-01T00:00:30.000Z"}}));

    EXPECT_EQ(body["localId"], localId) << "the recording's own local id, the same on every attempt";
    std::string transcriptId = transcript["id"];
    // The transcript gets an id of its own, different from the local id. Both are checked to be 36
    // characters long with no uppercase letter.
    EXPECT_NE(localId, transcriptId);
    for (const std::string& id : {localId, transcriptId}) {
        EXPECT_EQ(id.size(), 36u);
        for (char c : id)
            EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << id;
    }
    EXPECT_EQ(body.dump().find(track.id), std::string::npos) << "the track's own id is not sent";
}

TEST_F(ThreadPayloadTest, MissingKeyOrJobGivesAnEmptyBody)
{
    // Either input missing yields an empty object, never a partial body.
    EXPECT_EQ(threadPayload(track, 0, localId, std::nullopt, job(1.0, {}), clock), json::object());
    EXPECT_EQ(threadPayload(track, 0, localId, std::string("k"), std::nullopt, clock), json::object());
}

// One prediction case: the predicted seconds and engine id given to the job, the end date
// expected, and whether an engineId key must appear.
struct EstimateCase {
    const char* name;
    std::optional<double> predicted;
    std::optional<std::string> engineId;
    const char* end;
    bool hasEngine;
};

class ThreadPayloadEstimateTest : public ThreadPayloadTest, public testing::WithParamInterface<EstimateCase> {};

TEST_P(ThreadPayloadEstimateTest, EndDateAndEngine)
{
    const EstimateCase& c = GetParam();
    // An empty remote key is passed on purpose: the body is still built and carries the empty key.
    json body = threadPayload(track, 0, localId, std::string(""), job(c.predicted, c.engineId), clock);
    const json& transcript = body["json"]["transcript"];
    EXPECT_EQ(transcript["content"]["estimatedJobEndDate"], c.end);
    EXPECT_EQ(transcript.contains("engineId"), c.hasEngine);
    if (c.hasEngine) {
        EXPECT_EQ(transcript["engineId"], *c.engineId);
    }
    EXPECT_EQ(body["json"]["sourceContent"]["content"]["remoteKey"], "") << "an empty key is still a key";
}

// No prediction gives 00:00:10, and 0 gives the start time itself. 1.2345 s keeps three decimals,
// giving 00:00:01.234, and a week lands seven days on at midnight. Huge, infinite, NaN and
// negative predictions all fall back to the ten-second default. The zero case also shows that an
// empty engine id is still written.
INSTANTIATE_TEST_SUITE_P(
    Jobs, ThreadPayloadEstimateTest,
    testing::Values(EstimateCase{"NoPredictionMeansTenSeconds", std::nullopt, std::nullopt, "2026-01-01T00:00:10.000Z",
                                 false},
                    EstimateCase{"ZeroPrediction", 0.0, std::string(""), "2026-01-01T00:00:00.000Z", true},
                    EstimateCase{"FractionalPrediction", 1.2345, std::nullopt, "2026-01-01T00:00:01.234Z", false},
                    EstimateCase{"AWeek", 7 * 86400.0, std::nullopt, "2026-01-08T00:00:00.000Z", false},
                    // Values no job answer passes on still convert without overflow: the default.
                    EstimateCase{"Huge", 1e308, std::nullopt, "2026-01-01T00:00:10.000Z", false},
                    EstimateCase{"HugeNegative", -1e308, std::nullopt, "2026-01-01T00:00:10.000Z", false},
                    EstimateCase{"Infinite", std::numeric_limits<double>::infinity(), std::nullopt,
                                 "2026-01-01T00:00:10.000Z", false},
                    EstimateCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), std::nullopt,
                                 "2026-01-01T00:00:10.000Z", false},
                    EstimateCase{"Negative", -1.0, std::nullopt, "2026-01-01T00:00:10.000Z", false}),
    [](const testing::TestParamInfo<EstimateCase>& info) { return info.param.name; });

} // namespace
