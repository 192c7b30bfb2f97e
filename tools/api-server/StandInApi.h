#pragma once

#include "api-server/ApiServerOptions.h"
#include "api-server/HttpExchange.h"

#include "platform/runtime/Clock.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmurix::apiserver {

/// The endpoints of the API and the test-only control calls, with everything they keep in memory.
///
/// Plain request-to-reply logic with no networking, so that the transport (ApiServer) can delay,
/// replace or drop answers around it. Main thread only.
class StandInApi {
public:
    StandInApi(const runtime::Clock& clock, ApiServerOptions options);
    StandInApi(const StandInApi&) = delete;
    StandInApi& operator=(const StandInApi&) = delete;

    /// Where the pre-signed upload addresses point: "http://127.0.0.1:PORT".
    void setPublicBaseUrl(std::string baseUrl) { baseUrl_ = std::move(baseUrl); }

    /// An API call or a PUT to a pre-signed address.
    HttpReply handle(const HttpRequest& request);
    /// A call under /__control/ other than the faults and reset, which the transport owns.
    HttpReply handleControl(const HttpRequest& request);

    /// Adds a line to the request log that the control state shows.
    void logRequest(const HttpRequest& request, int status, const std::string& fault);
    /// Everything stored, as the control state shows it.
    nlohmann::json stateJson() const;
    /// Forgets every account, session, code, upload, job, thread, feedback and logged request, and
    /// puts the lifetimes back to those the server started with.
    void reset();

private:
    struct Account {
        std::string id;
        std::string kind;  // "user", "anonymous" or "unknown"
        std::optional<std::string> email;
    };
    struct Session {
        std::string accountId;
        std::string credentialKind;
    };
    enum class QrState { Pending, Confirmed, Used };
    struct QrCode {
        std::string id;
        std::string title;
        runtime::Clock::WallTime expiresAt;
        QrState state = QrState::Pending;
        std::string accountId;
    };
    struct Upload {
        std::string fileKey;
        std::string extension;
        std::string token;
        std::string accountId;
        bool received = false;
        qint64 size = 0;
        std::string sha256;
        int puts = 0;
        QByteArray bytes;  // empty when kept on disk
    };
    struct Job {
        std::string id;
        std::string fileKey;
        double fileDuration = 0;
        std::optional<std::string> engineId;
        double predictedDuration = 0;
    };
    struct Thread {
        std::string id;
        std::string localId;
        std::string accountId;
        std::string remoteKey;
        std::string jobId;
        nlohmann::json payload;
    };
    struct Feedback {
        std::string userId, email, content, info;
    };

    enum class TokenUse { Access, Refresh };
    /// The verified claims of the request's bearer token, or the 401/400 to answer.
    struct Bearer {
        std::optional<nlohmann::json> claims;
        std::optional<HttpReply> failure;
    };
    Bearer bearer(const HttpRequest& request, TokenUse use, bool required) const;
    std::optional<HttpReply> refuseAuthorization(const HttpRequest& request) const;
    std::string describeAuthorization(const HttpRequest& request) const;

    HttpReply createQrCode(const HttpRequest& request);
    HttpReply checkQrCode(const HttpRequest& request, const std::string& codeId);
    HttpReply exchangeQrCode(const HttpRequest& request);
    HttpReply refresh(const HttpRequest& request);
    HttpReply authEmail(const HttpRequest& request);
    HttpReply authApple(const HttpRequest& request);
    HttpReply account(const HttpRequest& request);
    HttpReply signUpload(const HttpRequest& request);
    HttpReply receiveUpload(const HttpRequest& request, const std::string& token);
    HttpReply transcribe(const HttpRequest& request);
    HttpReply createThread(const HttpRequest& request);
    HttpReply feedback(const HttpRequest& request);

    HttpReply controlConfirmQr(const HttpRequest& request);
    HttpReply controlNextQrId(const HttpRequest& request);
    HttpReply controlConfig(const HttpRequest& request);
    HttpReply controlTokens(const HttpRequest& request);

    nlohmann::json issueTokens(const std::string& accountId, const std::string& credentialKind);
    std::string accessToken(const Account& account, const std::string& credentialKind) const;
    Account& accountFor(const std::string& id, const std::string& kind, std::optional<std::string> email);
    Account* findAccount(const std::string& id);
    QrCode* findQrCode(const std::string& id);
    bool expired(const QrCode& code) const;
    Upload* findUploadByKey(const std::string& fileKey);
    std::string uploadPath(const Upload& upload) const;
    double nowSeconds() const;

    const runtime::Clock& clock_;
    const ApiServerOptions startOptions_;
    ApiServerOptions options_;
    std::string baseUrl_;
    std::optional<std::string> nextQrCodeId_;

    std::vector<Account> accounts_;
    std::map<std::string, Session> sessions_;  // by the refresh token's credential token
    std::vector<QrCode> qrCodes_;
    std::vector<Upload> uploads_;
    std::vector<Job> jobs_;
    std::vector<Thread> threads_;
    std::vector<Feedback> feedback_;
    nlohmann::json requestLog_ = nlohmann::json::array();
};

/// A JSON answer with the given status.
HttpReply jsonReply(int status, const nlohmann::json& body);
/// The error answer the client reads: {"error": {"message": message}}.
HttpReply errorReply(int status, const std::string& message);

} // namespace murmurix::apiserver
