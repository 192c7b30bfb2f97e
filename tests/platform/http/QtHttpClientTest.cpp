/*
 * Drives the Qt-based HTTP client against local scripted servers and checks both sides of each
 * exchange: the request line, headers and body the server received, and the status, value or typed
 * error the callback got. The client's timeouts run on a virtual scheduler, so every wait polls
 * until the callback has fired while running the scheduler's pending work between polls, and
 * timeout tests move that clock by hand. The cases cover parameter placement, decoding of answers,
 * refused, malformed and non-HTTP addresses, redirects limited to one origin, a size cap enforced
 * while the body streams in, and PUT uploads of a file.
 */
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
    // Sends and polls until the callback has run, running the scheduler's pending work between
    // polls; if it never runs, the failed expectation is recorded and an empty response is
    // returned for the caller's checks to fail on.
    HttpResponse sendAndWait(HttpRequest request)
    {
        std::optional<HttpResponse> response;
        client.send(std::move(request), [&](HttpResponse r) { response = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return response.has_value(); }, [&] { scheduler.runPending(); }));
        return response.value_or(HttpResponse{});
    }

    runtime::VirtualScheduler scheduler;
    // Five seconds on the virtual scheduler's clock, reached only when a test advances it.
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
    // The JSON body brings its content type with it, and the caller's header is passed through
    // beside it.
    EXPECT_NE(got.head.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(got.body), (nlohmann::json{{"k", "v"}}));
}

TEST_F(QtHttpClientTest, GetAndDeletePutParametersInTheQueryAndSendNoBody)
{
    // The space in a GET parameter goes into the query as %20; the POST has no parameters, so it
    // has no query either.
    sendAndWait({server.url("/q"), Method::get, nlohmann::json{{"a", "1 2"}}, {}});
    sendAndWait({server.url("/q"), Method::del, nlohmann::json{{"b", 3}}, {}});
    sendAndWait({server.url("/q"), Method::post, std::nullopt, {}});
    ASSERT_EQ(server.received().size(), 3u);
    EXPECT_EQ(server.received()[0].head.substr(0, 20), "GET /q?a=1%202 HTTP/");
    EXPECT_EQ(server.received()[1].head.substr(0, 20), "DELETE /q?b=3 HTTP/1");
    EXPECT_EQ(server.received()[2].head.substr(0, 12), "POST /q HTTP");
    // No request here has a body, the POST included, since it was given no parameters.
    for (const auto& got : server.received())
        EXPECT_EQ(got.body, "");
}

// status is empty when no status line arrived; urlError is checked only when an error is expected.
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
    // Compared on failures too, so a transport error after the head still keeps its status.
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

// A 4xx or 500 is no error by itself: JSON bodies decode to a value, and only an empty or non-JSON
// body fails. DroppedMidBody promises 100 bytes, sends five and closes, so it is a lost connection
// that keeps the 200 it had read; DroppedBeforeAnswer closes before any status.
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
    // Listening on port 0 takes a free port, and closing it leaves a port where nothing listens,
    // so the connect is refused.
    probe.listen(QHostAddress::LocalHost, 0);
    std::string url = "http://127.0.0.1:" + std::to_string(probe.serverPort()) + "/";
    probe.close();
    HttpResponse response = sendAndWait({url, Method::get, std::nullopt, {}});
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->urlError, UrlErrorCode::cannotConnectToHost);
    // No status, since no answer came.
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
    // Both file: and ftp: addresses end as unsupportedURL.
    for (const std::string& url : {"file://localhost" + dir.file("x.json"), std::string("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        HttpResponse response = sendAndWait({url, Method::get, std::nullopt, {}});
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->urlError, UrlErrorCode::unsupportedURL);
    }
}

TEST_F(QtHttpClientTest, SilentServerTimesOutOnTheSchedulersClock)
{
    // A reply that never answers, so only the timeout can end the exchange.
    server.reply({"", false, true});
    std::optional<HttpResponse> response;
    client.send({server.url("/slow"), Method::get, std::nullopt, {}}, [&](HttpResponse r) { response = r; });
    // Waiting for the request to arrive first makes the timer, not a request still in flight, what
    // ends the exchange.
    ASSERT_TRUE(waitUntil([&] { return server.received().size() == 1; }));
    scheduler.advance(4'999ms);
    // Lets Qt deliver anything already queued, so an early answer would show here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(response);
    // The last millisecond reaches the 5000 ms timeout.
    scheduler.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return response.has_value(); }));
    ASSERT_TRUE(response->error);
    EXPECT_EQ(response->error->kind, HttpError::Kind::transport);
    EXPECT_EQ(response->error->urlError, UrlErrorCode::timedOut);
}

// A redirect carries the request's headers along, the Authorization among them: a data request
// follows one only within its origin, and ends with its own error at any other.
class QtHttpClientRedirectTest : public QtHttpClientTest, public testing::WithParamInterface<int> {
protected:
    ScriptedServer elsewhere; // the same host on another port: another origin
};

TEST_P(QtHttpClientRedirectTest, ARedirectToAnotherOriginIsRefusedAndTheTokenStaysHome)
{
    const int status = GetParam();
    const std::string otherPort = elsewhere.url("/v2/auth/refresh");
    std::string port = server.url("");
    // port.substr(4) drops the leading http of the server's address, so this is the same host and
    // port over https: another origin.
    const std::string otherScheme = "https" + port.substr(4) + "/v2/auth/refresh";
    for (const std::string& target : {otherPort, otherScheme}) {
        SCOPED_TRACE(target);
        server.reply(ScriptedServer::redirect(status, target));
        HttpResponse response =
            sendAndWait({server.url("/v2/auth/refresh"), Method::post, std::nullopt, {{"Authorization", "Bearer R"}}});
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->kind, HttpError::Kind::redirected) << response.error->description();
        EXPECT_EQ(response.error->status, status);
        EXPECT_EQ(response.status, status);
        // The description names where the redirect pointed, as its origin only.
        EXPECT_NE(response.error->description().find(originText(target)), std::string::npos)
            << response.error->description();
    }
    EXPECT_EQ(server.received().size(), 2u) << "nothing followed to the same port over https";
    EXPECT_TRUE(elsewhere.received().empty());
}

TEST_P(QtHttpClientRedirectTest, ARedirectWithinTheOriginIsFollowedWithItsHeaders)
{
    const int status = GetParam();
    // The first hop is an absolute address within the origin, the second a relative path, and both
    // are followed.
    server.replyTo("/v2/account", ScriptedServer::redirect(status, server.url("/v2/moved")));
    server.replyTo("/v2/moved", ScriptedServer::redirect(status, "/v2/final"));
    server.replyTo("/v2/final", ScriptedServer::answer(200, R"({"id":"a1"})"));
    HttpResponse response = sendAndWait({server.url("/v2/account"), Method::get, std::nullopt, {{"Authorization", "Bearer A"}}});
    ASSERT_FALSE(response.error) << response.error->description();
    EXPECT_EQ(response.value, (nlohmann::json{{"id", "a1"}}));
    // Qt now and then sends a request again on a new connection; the hops are what count.
    std::vector<std::string> hops;
    // Consecutive identical request lines count as one hop, so resends on a new connection do not
    // change the list.
    for (const auto& received : server.received()) {
        const std::string line = received.head.substr(0, received.head.find(" HTTP/"));
        if (hops.empty() || hops.back() != line)
            hops.push_back(line);
        // Every received request, resends included, carries the Authorization header.
        EXPECT_NE(received.head.find("Authorization: Bearer A"), std::string::npos) << received.head;
    }
    EXPECT_EQ(hops, (std::vector<std::string>{"GET /v2/account", "GET /v2/moved", "GET /v2/final"}));
}

// The followed test uses GET, which all four statuses keep; the refused test posts and is refused
// whatever the status.
INSTANTIATE_TEST_SUITE_P(Statuses, QtHttpClientRedirectTest, testing::Values(301, 302, 307, 308));

// An answer larger than the API ever sends is refused while it arrives: the client stops reading
// and drops the connection instead of holding the whole body.
TEST_F(QtHttpClientTest, AnAnswerLargerThanTheCapIsRefusedWhileArriving)
{
    // 64 MiB, far over the cap; the server is told to stream this many bytes after the head.
    constexpr std::size_t sent = 64 * 1024 * 1024;
    const std::string withLength = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sent) + "\r\n\r\n";
    const std::string withoutLength = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    // With a Content-Length the size is known from the head; without one the body runs until the
    // server closes.
    for (const std::string& head : {withLength, withoutLength}) {
        SCOPED_TRACE(head);
        ScriptedServer large;
        large.reply({head, true, false, sent});
        HttpResponse response = sendAndWait({large.url("/v2/account"), Method::get, std::nullopt, {}});
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->kind, HttpError::Kind::tooLarge) << response.error->description();
        // The status from the head is kept on the size error.
        EXPECT_EQ(response.status, 200);
        // The server must have streamed less than a quarter, 16 MiB, before the client dropped the
        // connection.
        EXPECT_LT(large.streamed(), sent / 4) << "the client read on after the cap";
    }
}

TEST_F(QtHttpClientTest, AnAnswerOfExactlyTheCapIsTaken)
{
    // The two quotes make the body exactly maxResponseBytes.
    const std::string text(maxResponseBytes - 2, 'x');
    server.reply(ScriptedServer::answer(200, '"' + text + '"'));
    HttpResponse response = sendAndWait({server.url("/v2/x"), Method::get, std::nullopt, {}});
    ASSERT_FALSE(response.error) << response.error->description();
    EXPECT_EQ(response.value, text);
}

class QtHttpClientUploadTest : public QtHttpClientTest {
protected:
    // The signature's %2F in the query must reach the server unchanged; progress values are
    // collected only when a vector is given.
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
    // Byte i is i*7 cut to a char: 0, 7, 14 and on; as 7 is odd, any 256 bytes in a row hold every
    // value, so a reordering would show. Each call writes the same path anew.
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
    // %2F is kept as sent and not turned into a slash.
    EXPECT_EQ(server.received()[0].head.substr(0, 25), "PUT /put?sig=a%2Fb HTTP/1");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(server.received()[0].body, bytes);
    ASSERT_FALSE(progress.empty());
    // Progress ends at exactly 1.0 once all 50 000 bytes are out.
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
    // A 400 with a JSON error body is still unacceptableStatus; the body is not decoded as a
    // send's would be.
    server.reply(ScriptedServer::answer(400, R"({"error":{"message":"not ogg"}})"));
    UploadResult result = uploadAndWait(writeFile(10));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, HttpError::Kind::unacceptableStatus);
    EXPECT_EQ(result.status, 400);
}

// The pre-signed address is the one place the recording may go: not even a redirect to the same
// storage host is followed.
TEST_F(QtHttpClientUploadTest, AnUploadFollowsNoRedirect)
{
    ScriptedServer elsewhere;
    // A redirect to another port and one to another path of the same server are both refused.
    for (const std::string& target : {elsewhere.url("/put"), server.url("/other")}) {
        SCOPED_TRACE(target);
        server.reply(ScriptedServer::redirect(307, target));
        UploadResult result = uploadAndWait(writeFile(1000));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, HttpError::Kind::redirected);
        EXPECT_EQ(result.status, 307);
        EXPECT_NE(result.error->description().find(originText(target)), std::string::npos);
    }
    // One request per target: neither redirect was followed.
    EXPECT_EQ(server.received().size(), 2u);
    EXPECT_TRUE(elsewhere.received().empty());
}

TEST_F(QtHttpClientUploadTest, UploadToAFileAddressWritesNothing)
{
    std::string target = dir.file("written.ogg");
    std::optional<UploadResult> result;
    // The progress callback may be null; after the unsupportedURL error, the target file must not
    // exist.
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
