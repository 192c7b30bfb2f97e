#pragma once

#include "api-server/ApiServer.h"
#include "api-server/Jwt.h"

#include "platform/runtime/VirtualScheduler.h"

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace murmurix::apiserver::test {

using nlohmann::json;

/// What came back over the wire.
struct Response {
    int status = 0;  ///< 0 when no HTTP answer arrived
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    bool finished = false;

    json bodyJson() const
    {
        // With exceptions turned off, any body that is not JSON (an empty one included) parses to
        // a discarded value, which comes back as a null json, so callers can test the result
        // without try/catch.
        json parsed = json::parse(body.toStdString(), nullptr, false);
        return parsed.is_discarded() ? json() : parsed;
    }
    std::string errorMessage() const
    {
        const json parsed = bodyJson();
        // Text comes back only for the {"error": {"message": ...}} shape; any other body, or an
        // error object without "message", gives an empty string.
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object())
            return parsed["error"].value("message", "");
        return {};
    }
};

/// Waits until `done` holds, running the event loop; fails the test after a bounded wait.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    // Nothing else would quit the loop when the condition becomes true, so this 1 ms timer
    // re-checks it between event batches.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // A condition that already holds returns at once, without running the event loop or starting
    // either timer.
    if (done())
        return true;
    deadline.start(limit);
    poll.start(1);
    loop.exec();
    // Checked again because the loop also ends when the deadline fires; ADD_FAILURE does not abort
    // the test, so callers see false and carry on.
    if (!done()) {
        ADD_FAILURE() << "timed out waiting for the server";
        return false;
    }
    return true;
}

/// A plain HTTP client over QNetworkAccessManager, as the app's client talks to the server.
class Http {
public:
    explicit Http(QString baseUrl) : base_(std::move(baseUrl)) {}

    /// Starts a call; `path` is appended to the base address unless it is a full address.
    std::shared_ptr<Response> start(const std::string& method, const std::string& path,
                                    const std::optional<json>& body = std::nullopt, const std::string& token = {},
                                    const QByteArray& rawBody = {}, const QByteArray& contentType = {})
    {
        const QString target = QString::fromStdString(path);
        // A path that starts with "http", such as an upload address the server handed out, is used
        // as given; anything else is joined to the base address, e.g. "/v2/jobs/transcribe".
        QNetworkRequest request(QUrl(target.startsWith("http") ? target : base_ + target));
        if (!token.empty())
            request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(token));
        // A JSON body replaces rawBody entirely, so passing both sends only the JSON.
        QByteArray data = rawBody;
        if (body) {
            data = QByteArray::fromStdString(body->dump());
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType.isEmpty() ? "application/json" : contentType);
        } else if (!contentType.isEmpty()) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        }
        // Qt knows a HEAD answer has no body only when the call is made as head().
        QNetworkReply* reply = method == "HEAD"                  ? nam_.head(request)
            : data.isEmpty() && method != "PUT"
            ? nam_.sendCustomRequest(request, QByteArray::fromStdString(method))
            : nam_.sendCustomRequest(request, QByteArray::fromStdString(method), data);
        // Shared so that the reply handler can still fill it after the caller has let go of its
        // copy.
        auto response = std::make_shared<Response>();
        // The reply is the context object, so the connection goes away with it, and deleteLater
        // frees it only after this handler returns.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, response] {
            // With no HTTP status (a refused or dropped connection), the attribute is invalid and
            // toInt gives 0.
            response->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            response->error = reply->error();
            response->body = reply->readAll();
            response->finished = true;
            reply->deleteLater();
        });
        return response;
    }

    Response send(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt,
                  const std::string& token = {})
    {
        auto response = start(method, path, body, token);
        // Blocks until the reply finishes; on a timeout, it returns the unfinished Response with
        // status 0 and a recorded test failure.
        waitUntil([&] { return response->finished; });
        return *response;
    }

    Response put(const std::string& url, const QByteArray& bytes, const std::string& token = {})
    {
        // Sends the raw bytes with no Content-Type; a PUT always goes through the overload that
        // carries data, even when bytes is empty.
        auto response = start("PUT", url, std::nullopt, token, bytes);
        waitUntil([&] { return response->finished; });
        return *response;
    }

private:
    QString base_;
    QNetworkAccessManager nam_;
};

/// A stand-in running in this process on a free port, on virtual time (wall time starts at
/// 2026-01-01), with the helpers most tests need.
class StandInFixture : public ::testing::Test {
protected:
    void SetUp() override { startServer(ApiServerOptions{}); }

    void startServer(ApiServerOptions options)
    {
        // The requested port is always overridden, so parallel tests never compete for a fixed
        // port.
        options.port = 0;
        // The server keeps a reference to scheduler; members are destroyed in reverse order (http,
        // server, scheduler), so the scheduler outlives the server, whose destructor cancels
        // timers on it.
        server = std::make_unique<ApiServer>(scheduler, options);
        QString error;
        // On failure, ASSERT_TRUE returns from this function early, which leaves http null.
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        http = std::make_unique<Http>(server->baseUrl());
    }

    json state() { return http->send("GET", "/__control/state").bodyJson(); }

    void control(const std::string& path, const json& body)
    {
        const Response r = http->send("POST", path, body);
        ASSERT_EQ(r.status, 200) << path << ": " << r.body.toStdString();
    }

    void injectFault(const json& fault) { control("/__control/faults", fault); }

    /// Signs in as the phone and the app would together; returns {authToken, refreshToken}.
    json signInByQr()
    {
        const json code = http->send("POST", "/v2/auth/qr/code/", json{{"title", "desk"}}).bodyJson();
        // The control call stands in for the phone approving the code; without it, the token
        // exchange below would not find a confirmed code.
        control("/__control/qr/confirm", {{"codeId", code["id"]}});
        const Response tokens = http->send("POST", "/v2/auth/qr", json{{"codeId", code["id"]}});
        EXPECT_EQ(tokens.status, 200) << tokens.body.toStdString();
        return tokens.bodyJson();
    }

    std::string accessToken()
    {
        // Signs in once per fixture instance; later calls reuse the token, even after startServer
        // is called again.
        if (access_.empty())
            access_ = signInByQr()["authToken"].get<std::string>();
        return access_;
    }

    /// Signs an upload slot and puts `bytes` there; returns the file key.
    std::string upload(const QByteArray& bytes)
    {
        // Needs a signed-in account, so this may trigger the QR sign-in through accessToken().
        const json slot = http->send("POST", "/v2/storage/sign-upload", json{{"fileExtension", "ogg"}}, accessToken()).bodyJson();
        // The upload address is a full address, so it is used without the base prefix and is sent
        // without a bearer token.
        const Response put = http->put(slot["uploadUrl"].get<std::string>(), bytes);
        EXPECT_EQ(put.status, 200) << put.body.toStdString();
        return slot["fileKey"].get<std::string>();
    }

    json startJob(const std::string& fileKey, double durationSec = 12.5)
    {
        return http->send("POST", "/v2/jobs/transcribe", json{{"fileKey", fileKey}, {"fileDuration", durationSec}}, accessToken())
            .bodyJson();
    }

    /// The body of a thread creation, as a recording of `durationSec` whose `job` was started
    /// sends it, made at 2026-01-01T00:00:00.000Z.
    static json threadPayload(const std::string& remoteKey, const json& job, double durationSec = 12.5)
    {
        const QDateTime start = QDateTime::fromString("2026-01-01T00:00:00.000Z", Qt::ISODateWithMs);
        // The predicted duration is in seconds, defaulting to 10.0 when the job lacks it; 10.0
        // gives 10000 ms, so the estimated end is 10 s after the fixed start.
        const auto predictedMs = static_cast<qint64>(job.value("predictedDuration", 10.0) * 1000);
        const std::string end = start.addMSecs(predictedMs).toString(Qt::ISODateWithMs).toStdString();
        json transcript = {{"id", "9e8d7c6b-5a49-4382-b716-a5f4e3d2c1b0"},
                           {"content",
                            {{"kind", "processing"},
                             {"jobId", job.value("id", "")},
                             {"jobStartDate", "2026-01-01T00:00:00.000Z"},
                             {"estimatedJobEndDate", end}}}};
        // engineId is copied only when the job reported one, so the transcript has no such key
        // otherwise.
        if (job.contains("engineId"))
            transcript["engineId"] = job["engineId"];
        return {{"localId", "5b0f3c1e-8d2a-4f7b-9c61-0a1b2c3d4e5f"},
                {"version", 1},
                {"syncVersion", 4},
                {"json",
                 {{"index", 0},
                  {"createDate", "2026-01-01T00:00:00.000Z"},
                  {"sourceContent",
                   {{"contentType", "audioTrack"},
                    {"content", {{"duration", durationSec}, {"source", "macRecorded"}, {"remoteKey", remoteKey}}}}},
                  {"settings", json::object()},
                  {"transcript", transcript},
                  {"rewrites", json::array()}}}};
    }

    static QByteArray oggBytes(int size = 100 * 1024)
    {
        QByteArray bytes = "OggS";
        // Growing keeps the 4-byte "OggS" prefix, and the loop fills the rest with a fixed
        // function of the index, so the content is the same on every run; a size under 4 truncates
        // the prefix and skips the loop.
        bytes.resize(size);
        for (int i = 4; i < size; ++i)
            bytes[i] = static_cast<char>(i * 31 % 251);
        return bytes;
    }

    runtime::VirtualScheduler scheduler;
    std::unique_ptr<ApiServer> server;
    std::unique_ptr<Http> http;

private:
    std::string access_;
};

/// The claims of a token the stand-in signed; fails the test when the signature does not hold.
inline json claimsOf(const std::string& token)
{
    // A server started with a different signingKey produces tokens that fail here; failure is
    // recorded non-fatally and a null json is returned.
    const auto verified = jwt::verify(token, developmentSigningKey());
    EXPECT_TRUE(verified.claims.has_value()) << "not a token signed with the development key: " << token;
    return verified.claims.value_or(json());
}

} // namespace murmurix::apiserver::test
