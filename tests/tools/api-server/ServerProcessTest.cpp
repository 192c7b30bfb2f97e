#include "StandInFixture.h"

#include "support/TempDir.h"

#include <QFile>
#include <QProcess>

using namespace murmurix::apiserver;
using namespace murmurix::apiserver::test;

namespace {

/// The executable started as a child on a free port, as tests in other processes start it.
class ServerProcess {
public:
    explicit ServerProcess(const QStringList& arguments)
    {
        process_.start(MURMURIX_API_SERVER_EXE, QStringList{"--port", "0"} + arguments);
        // The wait also ends when the process exits, so a server that refuses its arguments does
        // not stall the test; firstLine_ then holds whatever it printed, possibly nothing.
        waitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; });
        firstLine_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~ServerProcess()
    {
        // Kill rather than a polite stop, so the state-folder test shows the sign-in survives an
        // abrupt end.
        process_.kill();
        process_.waitForFinished();
    }
    QString firstLine() const { return firstLine_; }
    QString baseUrl() const { return "http://" + firstLine_.section(' ', 1); }

private:
    QProcess process_;
    QString firstLine_;
};

} // namespace

TEST(ServerProcessTest, PrintsTheChosenPortFirstAndServesThere)
{
    ServerProcess server({"--access-token-lifetime", "90"});
    ASSERT_TRUE(server.firstLine().startsWith("listening 127.0.0.1:")) << server.firstLine().toStdString();
    Http http(server.baseUrl());

    const Response tokens = http.send("POST", "/__control/tokens", json::object());
    ASSERT_EQ(tokens.status, 200);
    const json access = claimsOf(tokens.bodyJson()["authToken"]);
    // The 90 s given on the command line must be exactly the gap between the token's issue and
    // expiry claims.
    EXPECT_EQ(access["exp"].get<std::int64_t>() - access["iat"].get<std::int64_t>(), 90);
    EXPECT_EQ(http.send("GET", "/v2/account", std::nullopt, tokens.bodyJson()["authToken"]).status, 200);
}

TEST(ServerProcessTest, KilledServerKeepsItsSignInsInTheStateFolder)
{
    murmurix::test::TempDir folder;
    const QStringList arguments{"--state", QString::fromStdString(folder.path())};
    std::string access;
    {
        // This server lives only inside the block, so it is killed before the second one starts on
        // the same folder.
        ServerProcess server(arguments);
        Http http(server.baseUrl());
        const Response tokens = http.send("POST", "/__control/tokens", json{{"email", "ann@example.com"}});
        ASSERT_EQ(tokens.status, 200);
        access = tokens.bodyJson()["authToken"];
    }
    ServerProcess server(arguments);
    Http http(server.baseUrl());
    const Response account = http.send("GET", "/v2/account", std::nullopt, access);
    EXPECT_EQ(account.status, 200) << account.body.toStdString();
    EXPECT_EQ(account.bodyJson()["email"], "ann@example.com");
}

TEST(ServerProcessTest, RefusesBadArguments)
{
    murmurix::test::TempDir damaged;
    QFile state(QString::fromStdString(damaged.file("state.json")));
    // The state file holds a single "{" byte, which cannot be parsed as state.
    ASSERT_TRUE(state.open(QIODevice::WriteOnly) && state.write("{") == 1);
    state.close();
    // One argument with an unusable value and one damaged state folder; in neither case may the
    // first line announce listening.
    for (const QStringList& arguments :
         {QStringList{"--qr-lifetime", "soon"}, QStringList{"--state", QString::fromStdString(damaged.path())}}) {
        ServerProcess server(arguments);
        EXPECT_FALSE(server.firstLine().startsWith("listening")) << server.firstLine().toStdString();
    }
}
