/*
 * Tests the API server's recording road: a signed upload slot, a PUT of Ogg bytes to it, a
 * transcription job on the uploaded file, and a thread linking them. Each step is checked both in
 * the answers and in the server's state. Further tests cover resending a thread by localId,
 * uploads that were not signed for, the field-by-field checks on a thread payload, feedback,
 * reset, the request log, and writing uploaded bytes to a data folder.
 */
#include "StandInFixture.h"

#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QFile>

using namespace murmurix::apiserver;
using namespace murmurix::apiserver::test;

namespace {

class RecordingRoadTest : public StandInFixture {};

std::string sha256(const QByteArray& bytes)
{
    // A hex SHA-256, compared with the hash the server records for each upload to show it stored
    // exactly the bytes sent.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

} // namespace

TEST_F(RecordingRoadTest, SignedUploadThenTranscriptionThenThreadAreStoredAndLinked)
{
    const QByteArray bytes = oggBytes();
    const Response signedSlot = http->send("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, accessToken());
    ASSERT_EQ(signedSlot.status, 200) << signedSlot.body.toStdString();
    const std::string fileKey = signedSlot.bodyJson()["fileKey"];
    const std::string uploadUrl = signedSlot.bodyJson()["uploadUrl"];
    // rfind with position 0 tests for a prefix: the upload address must lie under the server's own
    // /upload/.
    EXPECT_EQ(uploadUrl.rfind(server->baseUrl().toStdString() + "/upload/", 0), 0u) << uploadUrl;
    // The fileKey ends with the extension that was asked for.
    EXPECT_EQ(fileKey.substr(fileKey.size() - 4), ".ogg");

    const Response put = http->put(uploadUrl, bytes);
    EXPECT_EQ(put.status, 200);
    EXPECT_TRUE(put.body.isEmpty());

    const Response job = http->send("POST", "/v2/jobs/transcribe",
                                    json{{"fileKey", fileKey}, {"fileDuration", 40.0}, {"engineId", "fast"}}, accessToken());
    ASSERT_EQ(job.status, 200) << job.body.toStdString();
    EXPECT_EQ(job.bodyJson()["state"], "processing");
    EXPECT_EQ(job.bodyJson()["engineId"], "fast");
    // The predicted duration checked here is for a 40-second file on the "fast" engine.
    EXPECT_EQ(job.bodyJson()["predictedDuration"], 15.0);
    const std::string jobId = job.bodyJson()["id"];
    // The same 40.0 duration is passed on, because a thread is refused when its duration differs
    // from the one its job was started with.
    const json payload = threadPayload(fileKey, job.bodyJson(), 40.0);

    const Response thread = http->send("POST", "/v2/threads", payload, accessToken());
    ASSERT_EQ(thread.status, 200) << thread.body.toStdString();
    EXPECT_EQ(thread.bodyJson()["localId"], payload["localId"]);

    const json s = state();
    ASSERT_EQ(s["uploads"].size(), 1u);
    EXPECT_EQ(s["uploads"][0]["fileKey"], fileKey);
    EXPECT_EQ(s["uploads"][0]["size"], bytes.size());
    EXPECT_EQ(s["uploads"][0]["sha256"], sha256(bytes));
    ASSERT_EQ(s["jobs"].size(), 1u);
    EXPECT_EQ(s["jobs"][0]["fileKey"], fileKey);
    EXPECT_EQ(s["jobs"][0]["fileDuration"], 40.0);
    ASSERT_EQ(s["threads"].size(), 1u);
    EXPECT_EQ(s["threads"][0]["jobId"], jobId);
    EXPECT_EQ(s["threads"][0]["remoteKey"], fileKey);
    // The thread stores the payload exactly as sent and links to its job by jobId and to the
    // upload by fileKey as remoteKey.
    EXPECT_EQ(s["threads"][0]["payload"], payload);
}

// A thread request sent again (its first answer was lost) is answered with the thread the first
// one made.
TEST_F(RecordingRoadTest, RepeatedLocalIdGetsTheThreadItAlreadyMade)
{
    const std::string fileKey = upload(oggBytes(64));
    const json payload = threadPayload(fileKey, startJob(fileKey));
    const Response first = http->send("POST", "/v2/threads", payload, accessToken());
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    const Response again = http->send("POST", "/v2/threads", payload, accessToken());
    ASSERT_EQ(again.status, 200) << again.body.toStdString();
    // The whole answer matches the first one, and only one thread is stored.
    EXPECT_EQ(again.bodyJson(), first.bodyJson());
    ASSERT_EQ(state()["threads"].size(), 1u);
    EXPECT_EQ(state()["threads"][0]["localId"], payload["localId"]);
}

TEST_F(RecordingRoadTest, JobWithoutEngineIdAnswersNone)
{
    const json job = startJob(upload(oggBytes(64)));
    // engineId is absent from both the answer and the stored job, rather than present as null.
    EXPECT_FALSE(job.contains("engineId"));
    EXPECT_EQ(state()["jobs"][0].contains("engineId"), false);
}

TEST_F(RecordingRoadTest, UploadAddressRefusesWhatWasNotSignedFor)
{
    const json slot = http->send("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, accessToken()).bodyJson();
    const std::string url = slot["uploadUrl"];
    struct Case {
        const char* name;
        std::string url;
        QByteArray bytes;
        int status;
    };
    // An empty body and non-Ogg bytes sent to the signed address get 400. An address the server
    // never signed gets 403.
    const Case cases[] = {
        {"empty file", url, QByteArray(), 400},
        {"bytes that are not Ogg", url, QByteArray(1000, 'x'), 400},
        {"address never signed", server->baseUrl().toStdString() + "/upload/0123", oggBytes(64), 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http->put(c.url, c.bytes).status, c.status);
    }
    // After all three refusals the slot is still not received, so a transcription job on its
    // fileKey is refused.
    EXPECT_EQ(state()["uploads"][0]["received"], false);
    const Response early = http->send("POST", "/v2/jobs/transcribe", json{{"fileKey", slot["fileKey"]}, {"fileDuration", 1}}, accessToken());
    EXPECT_EQ(early.status, 400);
    EXPECT_EQ(early.errorMessage(), "no uploaded file under \"fileKey\"");
}

TEST_F(RecordingRoadTest, ThreadPayloadIsCheckedFieldByField)
{
    const std::string fileKey = upload(oggBytes(64));
    const json job = startJob(fileKey);
    const std::string otherFile = upload(oggBytes(80));
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string message;
    };
    // Each case changes one field of an otherwise valid payload, and the message must match
    // exactly, including the path to the field. The first cases break shape, types and date
    // formats. The last ones break only the agreement with the upload and the job started above,
    // for example adding "fast" where that job has no engineId.
    const Case cases[] = {
        {"empty body", [](json& p) { p = json::object(); }, "missing key \"localId\""},
        {"upper-case local id", [](json& p) { p["localId"] = "5B0F3C1E-8D2A-4F7B-9C61-0A1B2C3D4E5F"; },
         "\"localId\" must be a lower-case UUID"},
        {"version 2", [](json& p) { p["version"] = 2; }, "\"version\" must be 1"},
        {"sync version as text", [](json& p) { p["syncVersion"] = "4"; }, "\"syncVersion\" must be an integer"},
        {"index as double", [](json& p) { p["json"]["index"] = 0.5; }, "json: \"index\" must be an integer"},
        {"date without milliseconds", [](json& p) { p["json"]["createDate"] = "2026-01-01T00:00:00Z"; },
         "json: \"createDate\" must be a UTC date like 2026-01-01T12:00:00.000Z"},
        {"other content type", [](json& p) { p["json"]["sourceContent"]["contentType"] = "video"; },
         "json.sourceContent: \"contentType\" must be \"audioTrack\""},
        {"duration missing", [](json& p) { p["json"]["sourceContent"]["content"].erase("duration"); },
         "json.sourceContent.content: missing key \"duration\""},
        {"rewrites not an array", [](json& p) { p["json"]["rewrites"] = json::object(); },
         "json: \"rewrites\" must be an array"},
        {"transcript id equal to local id", [](json& p) { p["json"]["transcript"]["id"] = p["localId"]; },
         "json.transcript: \"id\" must differ from \"localId\""},
        {"engine id not text", [](json& p) { p["json"]["transcript"]["engineId"] = 1; },
         "json.transcript: \"engineId\" must be a string when present"},
        {"empty job id", [](json& p) { p["json"]["transcript"]["content"]["jobId"] = ""; },
         "json.transcript.content: \"jobId\" must not be empty"},
        {"job start differs from creation",
         [](json& p) { p["json"]["transcript"]["content"]["jobStartDate"] = "2026-01-01T00:00:01.000Z"; },
         "\"jobStartDate\" must equal \"createDate\""},
        {"end before start",
         [](json& p) { p["json"]["transcript"]["content"]["estimatedJobEndDate"] = "2025-12-31T23:59:59.999Z"; },
         "\"estimatedJobEndDate\" must not be before \"jobStartDate\""},
        {"file never uploaded",
         [](json& p) { p["json"]["sourceContent"]["content"]["remoteKey"] = ""; },
         "no uploaded file under \"remoteKey\""},
        {"unknown job", [](json& p) { p["json"]["transcript"]["content"]["jobId"] = "job-x"; }, "unknown \"jobId\""},
        {"job of another file", [&](json& p) { p["json"]["sourceContent"]["content"]["remoteKey"] = otherFile; },
         "the job was started for another file"},
        {"engine id the job does not have", [](json& p) { p["json"]["transcript"]["engineId"] = "fast"; },
         "json.transcript: \"engineId\" must be present exactly when the job has one, and equal it"},
        {"duration other than the job's", [](json& p) { p["json"]["sourceContent"]["content"]["duration"] = 13.0; },
         "the recording's duration differs from the one its job was started with"},
        {"end estimated without the job's prediction",
         [](json& p) { p["json"]["transcript"]["content"]["estimatedJobEndDate"] = "2026-01-01T00:00:10.000Z"; },
         "\"estimatedJobEndDate\" must be \"jobStartDate\" plus the job's predicted duration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh payload for each case, so the changes do not build up from one case to the next.
        json payload = threadPayload(fileKey, job);
        c.change(payload);
        const Response r = http->send("POST", "/v2/threads", payload, accessToken());
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.errorMessage(), c.message);
    }
    EXPECT_TRUE(state()["threads"].empty());
    // No refused payload made a thread, and the unchanged payload is accepted, so each refusal
    // came from its own change alone.
    EXPECT_EQ(http->send("POST", "/v2/threads", threadPayload(fileKey, job), accessToken()).status, 200);
}

TEST_F(RecordingRoadTest, FeedbackIsStoredAndAnsweredWithNoContent)
{
    const json body = {{"userId", "acct-1"}, {"email", "a@b.c"}, {"content", "Works"}, {"info", "uid:-"}};
    const Response r = http->send("POST", "/v2/feedback", body, accessToken());
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.body.isEmpty());
    // The feedback is stored as a single entry, exactly as it was sent.
    EXPECT_EQ(state()["feedback"], json::array({body}));
}

TEST_F(RecordingRoadTest, ResetForgetsEverythingStored)
{
    const std::string fileKey = upload(oggBytes(64));
    startJob(fileKey);
    control("/__control/reset", json::object());
    const json s = state();
    // Reset empties every list, including the queued faults and the request log.
    for (const char* key : {"accounts", "qrCodes", "sessions", "uploads", "jobs", "threads", "feedback", "faults", "requests"})
        EXPECT_TRUE(s[key].empty()) << key;
}

TEST_F(RecordingRoadTest, RequestLogShowsWhichTokenEachCallCarried)
{
    const json tokens = signInByQr();
    http->send("POST", "/v2/auth/refresh", std::nullopt, tokens["refreshToken"]);
    http->send("GET", "/v2/account", std::nullopt, tokens["authToken"]);
    const json log = state()["requests"];
    // Four entries: the two sign-in calls, then the refresh and the account call.
    ASSERT_EQ(log.size(), 4u);
    // Each log entry records the path, which kind of token the call carried ("none", "refresh" or
    // "access"), the request body and the status.
    EXPECT_EQ(log[0]["path"], "/v2/auth/qr/code/");
    EXPECT_EQ(log[0]["authorization"], "none");
    EXPECT_EQ(log[0]["body"], (json{{"title", "desk"}}));
    EXPECT_EQ(log[1]["path"], "/v2/auth/qr");
    EXPECT_EQ(log[2]["authorization"], "refresh");
    EXPECT_EQ(log[3]["authorization"], "access");
    EXPECT_EQ(log[3]["status"], 200);
}

// Runs outside the fixture because it needs dataDir set before the server starts.
TEST(RecordingStorageTest, UploadsGoToTheDataFolderWhenOneIsGiven)
{
    murmurix::test::TempDir dir;
    murmurix::runtime::VirtualScheduler scheduler;
    ApiServerOptions options;
    options.port = 0;
    options.dataDir = QString::fromStdString(dir.file("uploads"));
    ApiServer server(scheduler, options);
    ASSERT_TRUE(server.start());
    Http http(server.baseUrl());

    // /__control/tokens gives an access token without going through the sign-in calls.
    const std::string token = http.send("POST", "/__control/tokens", json::object()).bodyJson()["authToken"];
    const json slot = http.send("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, token).bodyJson();
    // The bytes start with "OggS", the Ogg page marker, because bytes without it are refused as
    // not Ogg.
    QByteArray bytes = "OggS" + QByteArray(5000, 'a');
    ASSERT_EQ(http.put(slot["uploadUrl"], bytes).status, 200);

    std::string name = slot["fileKey"];
    // The stored file's name is the fileKey with each '/' replaced by '_', so a key "a/b.ogg"
    // would be stored as "a_b.ogg".
    std::replace(name.begin(), name.end(), '/', '_');
    QFile file(QString::fromStdString(dir.file("uploads/" + name)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}
