#include "platform/http/QtHttpClient.h"
#include "platform/http/ScriptedServer.h"
#include "platform/runtime/VirtualScheduler.h"
#include "support/TempDir.h"

#include <QTcpServer>
#include <gtest/gtest.h>

#include <fstream>

using namespace murmurix::http;
using namespace murmurix;
using namespace std::chrono_literals;
using test::ScriptedServer;
using test::waitUntil;

namespace {

class QtHttpClientTest : public testing::Test {
protected:
    HttpResponse sendAndWait(HttpRequest request)
    {
        std::optional<HttpResponse> response;
        client.send(std::move(request), [&](HttpResponse r) { response = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return response.has_value(); }, [&] { scheduler.runPending(); }));
        return response.value_or(HttpResponse{});
    }

    runtime::VirtualScheduler scheduler;
    QtHttpClient client{scheduler, 5'000ms};
    ScriptedServer server;
};

TEST_F(QtHttpClientTest, PostSendsJsonBodyWithContentTypeAndHeaders)
{
    server.reply(ScriptedServer::answer(201, R"({"ok":true})"));
    HttpResponse response = sendAndWait(
        {server.url("/v2/x"), Method::post, nlohmann::json{{"k", "v"}}, {{"Authorization", "Bearer T"}}});
    ASSERT_FALSE(response.error) << response.error->description();
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.value, (nlohmann::json{{"ok", true}}));
    ASSERT_EQ(server.received().size(), 1u);
    const auto& got = server.received()[0];
    EXPECT_EQ(got.head.substr(0, got.head.find("\r\n")), "POST /v2/x HTTP/1.1");
    EXPECT_NE(got.head.find("Authorization: Bearer T"), std::string::npos);
    EXPECT_NE(got.head.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(got.body), (nlohmann::json{{"k", "v"}}));
}

TEST_F(QtHttpClientTest, GetAndDeletePutParametersInTheQueryAndSendNoBody)
{
    sendAndWait({server.url("/q"), Method::get, nlohmann::json{{"a", "1 2"}}, {}});
    sendAndWait({server.url("/q"), Method::del, nlohmann::json{{"b", 3}}, {}});
    sendAndWait({server.url("/q"), Method::post, std::nullopt, {}});
    ASSERT_EQ(server.received().size(), 3u);
    EXPECT_EQ(server.received()[0].head.substr(0, 20), "GET /q?a=1%202 HTTP/");
    EXPECT_EQ(server.received()[1].head.substr(0, 20), "DELETE /q?b=3 HTTP/1");
    EXPECT_EQ(server.received()[2].head.substr(0, 12), "POST /q HTTP");
    for (const auto& got : server.received())
        EXPECT_EQ(got.body, "");
}

struct ExchangeCase {
    const char* name;
    ScriptedServer::Reply reply;
    std::optional<int> status;
    std::optional<HttpError::Kind> error;
    std::optional<UrlErrorCode> urlError;
    nlohmann::json value;
};

class QtHttpClientExchangeTest : public QtHttpClientTest, public testing::WithParamInterface<ExchangeCase> {};

TEST_P(QtHttpClientExchangeTest, ReportsStatusValueOrError)
{
    const ExchangeCase& c = GetParam();
    // Qt resends once on a connection that closed before answering; every attempt gets the same.
    server.fallback(c.reply);
    HttpResponse response = sendAndWait({server.url("/e"), Method::post, nlohmann::json::object(), {}});
    EXPECT_EQ(response.status, c.status);
    if (c.error) {
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->kind, *c.error);
        EXPECT_EQ(response.error->urlError, c.urlError);
    } else {
        ASSERT_FALSE(response.error) << response.error->description();
        EXPECT_EQ(response.value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QtHttpClientExchangeTest,
    testing::Values(
        ExchangeCase{"NoContent", {"HTTP/1.1 204 No Content\r\n\r\n"}, 204, {}, {}, nullptr},
        ExchangeCase{"Fragment", ScriptedServer::answer(200, "7"), 200, {}, {}, 7},
        ExchangeCase{"EmptyOk", ScriptedServer::answer(200, ""), 200, HttpError::Kind::emptyBody, {}, nullptr},
        ExchangeCase{"ErrorWithJson", ScriptedServer::answer(401, R"({"error":{"message":"no"}})"), 401, {}, {},
                     nlohmann::json{{"error", {{"message", "no"}}}}},
        ExchangeCase{"ErrorWithoutBody", ScriptedServer::answer(401, ""), 401, HttpError::Kind::emptyBody, {},
                     nullptr},
        ExchangeCase{"BadRequestWithJson", ScriptedServer::answer(400, R"({"error":{"message":"bad"}})"), 400, {}, {},
                     nlohmann::json{{"error", {{"message", "bad"}}}}},
        ExchangeCase{"ServerErrorHtml", ScriptedServer::answer(500, "<b>x</b>"), 500, HttpError::Kind::invalidJson,
                     {}, nullptr},
        ExchangeCase{"DroppedMidBody",
                     {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":", true},
                     200,
                     HttpError::Kind::transport,
                     UrlErrorCode::networkConnectionLost,
                     nullptr},
        ExchangeCase{"DroppedBeforeAnswer", {"", true}, std::nullopt, HttpError::Kind::transport,
                     UrlErrorCode::networkConnectionLost, nullptr}),
    [](const testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

TEST_F(QtHttpClientTest, RefusedConnectionIsCannotConnectToHost)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    std::string url = "http://127.0.0.1:" + std::to_string(probe.serverPort()) + "/";
    probe.close();
    HttpResponse response = sendAndWait({url, Method::get, std::nullopt, {}});
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->urlError, UrlErrorCode::cannotConnectToHost);
    EXPECT_FALSE(response.status);
}

TEST_F(QtHttpClientTest, MalformedAddressFailsWithoutSending)
{
    HttpResponse response = sendAndWait({"not a url", Method::get, std::nullopt, {}});
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->urlError, UrlErrorCode::badURL);
}

// Qt also reads and writes local files for file: addresses; this client refuses every address
// that is not HTTP.
TEST_F(QtHttpClientTest, NonHttpAddressesAreRefused)
{
    test::TempDir dir;
    for (const std::string& url : {"file://localhost" + dir.file("x.json"), std::string("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        HttpResponse response = sendAndWait({url, Method::get, std::nullopt, {}});
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->urlError, UrlErrorCode::unsupportedURL);
    }
}

TEST_F(QtHttpClientTest, SilentServerTimesOutOnTheSchedulersClock)
{
    server.reply({"", false, true});
    std::optional<HttpResponse> response;
    client.send({server.url("/slow"), Method::get, std::nullopt, {}}, [&](HttpResponse r) { response = r; });
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 1; }));
    scheduler.advance(4'999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(response);
    scheduler.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return response.has_value(); }));
    ASSERT_TRUE(response->error);
    EXPECT_EQ(response->error->kind, HttpError::Kind::transport);
    EXPECT_EQ(response->error->urlError, UrlErrorCode::timedOut);
}

class QtHttpClientUploadTest : public QtHttpClientTest {
protected:
    UploadResult uploadAndWait(const std::string& path, std::vector<double>* progress = nullptr)
    {
        std::optional<UploadResult> result;
        client.upload(
            path, server.url("/put?sig=a%2Fb"),
            [&](double p) {
                if (progress)
                    progress->push_back(p);
            },
            [&](UploadResult r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, [&] { scheduler.runPending(); }));
        return result.value_or(UploadResult{});
    }
    std::string writeFile(std::size_t size)
    {
        std::string path = dir.file("rec.ogg");
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i)
            out.put(char(i * 7));
        return path;
    }
    test::TempDir dir;
};

TEST_F(QtHttpClientUploadTest, PutsTheFileBytesToTheAddressUnchanged)
{
    std::string path = writeFile(50'000);
    std::vector<double> progress;
    UploadResult result = uploadAndWait(path, &progress);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.status, 200);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].head.substr(0, 25), "PUT /put?sig=a%2Fb HTTP/1");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(server.received()[0].body, bytes);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(QtHttpClientUploadTest, NonSuccessStatusFailsTheUpload)
{
    server.reply(ScriptedServer::answer(403, "<Error/>"));
    UploadResult result = uploadAndWait(writeFile(10));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, HttpError::Kind::unacceptableStatus);
    EXPECT_EQ(result.error->status, 403);
}

TEST_F(QtHttpClientUploadTest, BadRequestIsAnUnacceptableStatusNotATransportFailure)
{
    server.reply(ScriptedServer::answer(400, R"({"error":{"message":"not ogg"}})"));
    UploadResult result = uploadAndWait(writeFile(10));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, HttpError::Kind::unacceptableStatus);
    EXPECT_EQ(result.status, 400);
}

TEST_F(QtHttpClientUploadTest, UploadToAFileAddressWritesNothing)
{
    std::string target = dir.file("written.ogg");
    std::optional<UploadResult> result;
    client.upload(writeFile(100), "file://localhost" + target, nullptr, [&](UploadResult r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, [&] { scheduler.runPending(); }));
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->urlError, UrlErrorCode::unsupportedURL);
    EXPECT_FALSE(std::ifstream(target).good());
}

TEST_F(QtHttpClientUploadTest, MissingFileFailsWithoutSending)
{
    UploadResult result = uploadAndWait(dir.file("absent.ogg"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->urlError, UrlErrorCode::fileDoesNotExist);
    EXPECT_TRUE(server.received().empty());
}

} // namespace
