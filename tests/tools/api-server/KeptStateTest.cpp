/*
 * Tests an API server that keeps its state in a folder. The fixture starts the server with
 * stateDir set to a temporary folder, and restart() destroys it and starts a new one on the same
 * folder. The tests check that sign-ins, uploads, jobs and threads survive a restart and that a
 * reset is kept as well. They also check that a change which cannot be written is undone and
 * answered 500 with the file left unchanged, and that a damaged state file stops the server from
 * starting.
 */
#include "StandInFixture.h"

#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <memory>

using namespace murmurix::apiserver;
using namespace murmurix::apiserver::test;

namespace {

/// A stand-in that keeps its state in a folder, and can be restarted on it.
class KeptStateTest : public StandInFixture {
protected:
    // Replaces the fixture's default start so that state is kept on disk from the very first call.
    void SetUp() override { startServer(keptOptions()); }

    ApiServerOptions keptOptions() const
    {
        ApiServerOptions options;
        options.stateDir = stateDir();
        return options;
    }
    QString stateDir() const { return QString::fromStdString(folder.path()); }
    QString stateFile() const { return QString::fromStdString(folder.file("state.json")); }

    void restart()
    {
        // The old server is destroyed before a new one is started on the same folder.
        server.reset();
        startServer(keptOptions());
    }

    // The folder belongs to the fixture, so it outlives every restart and is removed only when the
    // test ends.
    murmurix::test::TempDir folder;
};

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // Returns empty bytes when the file cannot be opened, so a comparison with the kept content
    // then fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // ASSERT inside a void helper ends only this helper, not the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST_F(KeptStateTest, RestartFindsTheSignInAndTheRecordingsOnTheirWay)
{
    const json tokens = signInByQr();
    const std::string access = tokens["authToken"];
    const std::string sentKey = upload(oggBytes());
    const json sentJob = startJob(sentKey);
    const json sent = threadPayload(sentKey, sentJob);
    const Response first = http->send("POST", "/v2/threads", sent, access);
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    // A second recording whose thread the app creates only after the restart.
    const std::string waitingKey = upload(oggBytes(2048));
    json waiting = threadPayload(waitingKey, startJob(waitingKey));
    // Its own localId makes this a second thread rather than a repeat of the first.
    waiting["localId"] = "0c6f1d2e-3b4a-4c5d-8e9f-a0b1c2d3e4f5";

    restart();

    // The refresh token issued before the restart is still accepted, so the session was kept.
    const Response refreshed = http->send("POST", "/v2/auth/refresh", std::nullopt, tokens["refreshToken"]);
    EXPECT_EQ(refreshed.status, 200) << refreshed.body.toStdString();
    const Response account = http->send("GET", "/v2/account", std::nullopt, access);
    ASSERT_EQ(account.status, 200) << account.body.toStdString();
    EXPECT_EQ(account.bodyJson()["email"], "user@example.com");
    const Response created = http->send("POST", "/v2/threads", waiting, access);
    EXPECT_EQ(created.status, 200) << created.body.toStdString();
    // Sending the first thread again after the restart returns the same id, so the thread and its
    // localId were kept.
    const Response repeated = http->send("POST", "/v2/threads", sent, access);
    ASSERT_EQ(repeated.status, 200) << repeated.body.toStdString();
    EXPECT_EQ(repeated.bodyJson()["id"], first.bodyJson()["id"]);

    const json s = state();
    EXPECT_EQ(s["uploads"].size(), 2u);
    EXPECT_EQ(s["jobs"].size(), 2u);
    EXPECT_EQ(s["threads"].size(), 2u);
}

TEST_F(KeptStateTest, ResetForgetsWhatWasKept)
{
    const json tokens = signInByQr();
    // The reset is written to disk too: after the restart the refresh token gets 401 and no
    // account is left.
    control("/__control/reset", json::object());

    restart();

    EXPECT_EQ(http->send("POST", "/v2/auth/refresh", std::nullopt, tokens["refreshToken"]).status, 401);
    EXPECT_TRUE(state()["accounts"].empty());
}

TEST_F(KeptStateTest, ChangeThatCannotBeWrittenIsUndoneAndAnswered500)
{
    const std::string access = accessToken();
    // The file as it was written after sign-in. Every failed write must leave it byte for byte
    // like this.
    const QByteArray kept = contentOf(stateFile());
    ASSERT_FALSE(kept.isEmpty());
    const struct {
        const char* name;
        std::function<std::shared_ptr<void>()> breakDisk; // the disk is whole again when it is let go
        const char* reason;
    } cases[] = {
        {"a folder where the file goes",
         [&] {
             // The real file is moved aside and a folder takes its place, so the write fails. The
             // returned deleter removes the folder and moves the file back when it is released.
             EXPECT_TRUE(QFile::rename(stateFile(), stateFile() + ".aside"));
             EXPECT_TRUE(QDir().mkdir(stateFile()));
             return std::shared_ptr<void>(nullptr, [&](void*) {
                 EXPECT_TRUE(QDir().rmdir(stateFile()));
                 EXPECT_TRUE(QFile::rename(stateFile() + ".aside", stateFile()));
             });
         },
         ""},
        // Room for the file as it is, not for one more upload.
        {"a full disk", [&] { return std::make_shared<murmurix::test::FileSizeLimit>(kept.size() + 8); },
         "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Held only inside this block, so the disk is whole again before the checks that
            // follow.
            const auto broken = c.breakDisk();
            const Response refused =
                http->send("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, access);
            EXPECT_EQ(refused.status, 500);
            EXPECT_NE(refused.errorMessage().find("cannot keep the stand-in's state"), std::string::npos)
                << refused.errorMessage();
            // The folder case has an empty reason, which any message contains, so only the generic
            // text is checked there.
            EXPECT_NE(refused.errorMessage().find(c.reason), std::string::npos) << refused.errorMessage();
        }
        // The refused sign-upload is undone in memory as well: there is no upload, the account is
        // still there, and the file is unchanged.
        EXPECT_TRUE(state()["uploads"].empty());
        EXPECT_EQ(state()["accounts"].size(), 1u);
        EXPECT_EQ(contentOf(stateFile()), kept);
        // The restart reads the unchanged file and still finds the one account.
        restart();
        EXPECT_EQ(state()["accounts"].size(), 1u);
    }

    // With the disk whole again, the same call succeeds and its upload survives a restart, so the
    // failed writes left nothing behind.
    EXPECT_EQ(http->send("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, access).status, 200);
    restart();
    EXPECT_EQ(state()["uploads"].size(), 1u);
}

// Runs outside the fixture because each case needs its own folder with a prepared file before the
// server starts.
TEST(KeptStateFileTest, DamagedStateStopsTheStartAndStaysAsItWas)
{
    // A well-formed state with its six lists. Each case below damages one part of it.
    const json valid = {{"accounts", json::array()}, {"sessions", json::array()}, {"uploads", json::array()},
                        {"jobs", json::array()},     {"threads", json::array()},  {"feedback", json::array()}};
    json notAList = valid;
    notAList["accounts"] = json::object();
    json missingField = valid;
    missingField["sessions"] = json::array({{{"accountId", "a"}, {"credentialKind", "qr"}}});
    json wrongType = valid;
    wrongType["accounts"] = json::array({{{"id", "a"}, {"kind", "user"}, {"email", 7}}});
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"cut short", R"({"accounts": [)"},
        {"not an object", "[]"},
        {"a list that is not one", QByteArray::fromStdString(notAList.dump())},
        {"a record without its token", QByteArray::fromStdString(missingField.dump())},
        {"a field of the wrong type", QByteArray::fromStdString(wrongType.dump())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        murmurix::test::TempDir folder;
        const QString path = QString::fromStdString(folder.file("state.json"));
        write(path, c.content);
        murmurix::runtime::VirtualScheduler scheduler;
        ApiServerOptions options;
        options.port = 0;
        options.stateDir = QString::fromStdString(folder.path());
        ApiServer server(scheduler, options);

        QString error;
        EXPECT_FALSE(server.start(&error));
        // The error names the file, and the damaged content is left exactly as it was.
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_EQ(contentOf(path), c.content);
    }
}
