#pragma once

#include "api-server/ApiServerOptions.h"
#include "api-server/HttpExchange.h"
#include "api-server/StateFile.h"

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
/// replace or drop answers around it. Main thread only. The endpoints are here, the control calls
/// in StandInControl.cpp and the request log, state dump and kept state in StandInState.cpp.
///
/// With a state folder (ApiServerOptions::stateDir), the accounts, sessions, uploads, jobs,
/// threads and feedback are also written to its state file after every call that changes them,
/// before the call is answered, so that a restarted stand-in still knows the tokens it signed.
class StandInApi {
public:
    StandInApi(const runtime::Clock& clock, ApiServerOptions options);
    StandInApi(const StandInApi&) = delete;
    StandInApi& operator=(const StandInApi&) = delete;

    /// Where the pre-signed upload addresses point: "http://127.0.0.1:PORT".
    void setPublicBaseUrl(std::string baseUrl) { baseUrl_ = std::move(baseUrl); }

    /// Reads what an earlier stand-in kept in the state folder; call it once, before the first
    /// request. The problem, or nothing when there is no state folder, nothing kept yet or all
    /// of it was read. A damaged file is left as it is.
    std::optional<std::string> loadKeptState();

    /// An API call or a PUT to a pre-signed address.
    HttpReply handle(const HttpRequest& request);
    /// A call under /__control/ other than the faults and reset, which the transport owns.
    HttpReply handleControl(const HttpRequest& request);

    /// Adds a line to the request log that the control state shows.
    void logRequest(const HttpRequest& request, int status, const std::string& fault);
    /// Everything stored, as the control state shows it.
    nlohmann::json stateJson() const;
    /// Forgets every account, session, code, upload, job, thread, feedback and logged request, and
    /// puts the lifetimes back to those the server started with. Answers like a control call.
    HttpReply reset();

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

    /// Which token a call takes in its "Authorization" header.
    enum class Token {
        refused,        ///< none: the call refuses the header
        optionalAccess, ///< none, or a valid access token
        access,         ///< a valid access token
        refresh,        ///< a valid refresh token
    };
    /// What a call takes as its body.
    enum class Body {
        none,  ///< nothing
        json,  ///< a JSON object ("application/json")
        bytes, ///< anything (a pre-signed upload)
    };
    /// One key a JSON body must (or may) hold.
    struct Field {
        enum class Kind { text, nonEmptyText, nonNegativeNumber, optionalText };
        const char* key;
        Kind kind;

        /// The problem with the key in `body`, or nothing.
        std::optional<std::string> check(const nlohmann::json& body) const;
    };
    /// A call that passed its route's checks.
    struct Call {
        const HttpRequest& request;
        nlohmann::json claims;  ///< the token's claims; null when the call carried none
        nlohmann::json body;    ///< the JSON object body; null for calls without one
        std::string param;      ///< the path's variable segment, when the route has one

        /// A checked text field (empty when an optional one is absent).
        std::string text(const char* key) const;
    };
    /// One endpoint: its path ("{}" for a variable segment), method, token, body and required
    /// keys, checked in that order before the handler runs.
    struct Route {
        const char* path;
        const char* method;
        Token token;
        Body body;
        std::vector<Field> fields;
        HttpReply (StandInApi::*handler)(const Call&);
    };
    static const std::vector<Route>& routes();

    /// The claims of the request's token as the route wants it, or the 401/400 to answer.
    struct Bearer {
        nlohmann::json claims;
        std::optional<HttpReply> failure;
    };
    Bearer bearer(const HttpRequest& request, Token token) const;
    std::string describeAuthorization(const HttpRequest& request) const;

    HttpReply route(const HttpRequest& request);
    HttpReply control(const HttpRequest& request);

    /// What a restart needs: every record but the QR codes (short-lived) and the request log,
    /// with the secrets that the control state leaves out.
    nlohmann::json keptState() const;
    /// Replaces the records with those of `kept`; the problem when it is not a kept state, in
    /// which case nothing changed.
    std::optional<std::string> restoreKeptState(const nlohmann::json& kept);
    /// Writes the records when `reply`'s call changed them. When they cannot be written, the
    /// change is undone and the call answers 500, so that no client relies on something a
    /// restart would not find.
    HttpReply keepChanges(HttpReply reply);

    HttpReply createQrCode(const Call& call);
    HttpReply checkQrCode(const Call& call);
    HttpReply exchangeQrCode(const Call& call);
    HttpReply refresh(const Call& call);
    HttpReply authEmail(const Call& call);
    HttpReply authApple(const Call& call);
    HttpReply account(const Call& call);
    HttpReply signUpload(const Call& call);
    HttpReply receiveUpload(const Call& call);
    HttpReply transcribe(const Call& call);
    HttpReply createThread(const Call& call);
    HttpReply feedback(const Call& call);

    HttpReply controlConfirmQr(const nlohmann::json& body);
    HttpReply controlNextQrId(const nlohmann::json& body);
    HttpReply controlConfig(const nlohmann::json& body);
    HttpReply controlTokens(const nlohmann::json& body);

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

    std::optional<StateFile> stateFile_;
    nlohmann::json keptState_;  // what the state file holds

    std::vector<Account> accounts_;
    std::map<std::string, Session> sessions_;  // by the refresh token's credential token
    std::vector<QrCode> qrCodes_;
    std::vector<Upload> uploads_;
    std::vector<Job> jobs_;
    std::vector<Thread> threads_;
    std::vector<Feedback> feedback_;
    nlohmann::json requestLog_ = nlohmann::json::array();
};

} // namespace murmurix::apiserver
