#pragma once

#include "platform/http/HttpClient.h"
#include "platform/runtime/Scheduler.h"
#include "server/api/ApiService.h"
#include "server/api/ApiServiceConfig.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmurix::server {

/// The one client of the maker's REST API: builds each request with at most one
/// "Authorization" header, sends it through the HTTP client, turns failures and non-2xx answers
/// into ApiError and hands results to the callbacks on the main thread. Use on the main thread;
/// the HTTP client, the token provider and the scheduler must outlive it.
class ApiServiceBase final : public ApiServiceAuth,
                             public ApiServiceAccount,
                             public ApiServiceS3Storage,
                             public ApiServiceThreadsSync,
                             public ApiServiceFeedback {
public:
    struct Options {
        /// Replaces the environment's base address (a stand-in server on a free port).
        std::optional<std::string> baseAddress;
        /// The configured transcription engine id; empty means "the server's default".
        std::function<std::string()> transcriptionEngineId;
    };

    ApiServiceBase(http::HttpClient& http, const ApiTokenProvider& tokens, runtime::Scheduler& scheduler,
                   ApiServiceConfig config, Options options = {});

    ApiServiceConfig config() const { return config_; }

    /// The base address followed by `path`, joined without a separator.
    std::string url(const std::string& path) const;
    /// One "Authorization: Bearer <token>" header, or nothing when the choice is `none` or the
    /// chosen token is absent.
    std::optional<std::vector<std::pair<std::string, std::string>>> headers(ApiTokenChoice token) const;

    /// Why a recording may not be sent to `uploadUrl`, or nothing when it may: only https, or
    /// plain http to this machine in the `local` environment (the stand-in). Pure.
    static std::optional<std::string> uploadAddressProblem(const std::string& uploadUrl, ApiServiceConfig config);

    void request(const std::string& path, std::optional<nlohmann::json> parameters, http::Method method,
                 ApiTokenChoice token, OnSuccess<JsonObject> onSuccess, OnFailure onFailure) override;

    /// Hands one decoded exchange to the caller: an error from mapError, else 204 as an empty
    /// object, a JSON object to onDictionary or an array to onArray (whichever is given), and
    /// any other shape as `malformedResponse`. Without either success callback any 2xx is a
    /// success: nothing is called.
    static void handleResponse(const http::HttpResponse& response, OnSuccess<JsonObject> onDictionary,
                               OnSuccess<nlohmann::json> onArray, OnFailure onFailure);

    void authApple(const std::string& token, OnSuccess<ApiAuthTokens> onSuccess, OnFailure onFailure) override;
    void authEmail(const std::string& email, const std::string& code, OnSuccess<ApiAuthTokens> onSuccess,
                   OnFailure onFailure) override;
    void authEmailById(const std::string& id, const std::string& code, OnSuccess<ApiAuthTokens> onSuccess,
                       OnFailure onFailure) override;
    void authQr(const std::string& codeId, OnSuccess<ApiAuthTokens> onSuccess, OnFailure onFailure) override;
    /// The code carries the time of the server's answer (ApiAuthQrCode::serverDate).
    void createQrCode(const std::string& title, OnSuccess<ApiAuthQrCode> onSuccess, OnFailure onFailure) override;
    /// Fails with `failedToFormRequest`, sending nothing, when the code id is no path segment.
    void checkQrCode(const std::string& codeId, OnSuccess<ApiAuthQrCheck> onSuccess, OnFailure onFailure) override;

    void signUpload(const std::string& fileExtension, OnSuccess<ApiSignedUpload> onSuccess,
                    OnFailure onFailure) override;
    void upload(const std::string& filePath, const std::string& url, std::function<void(double)> onProgress,
                std::function<void()> onSuccess, std::function<void(http::HttpError)> onFailure) override;

    QCoro::Task<runtime::Result<ApiTranscribeJob, ApiError>> startTranscribeJob(std::string fileKey,
                                                                               double fileDuration) override;

    void sendFeedback(const std::string& userId, const std::string& email, const std::string& content,
                      const std::string& info, OnSuccess<JsonObject> onSuccess, OnFailure onFailure) override;

private:
    /// Sends one request as request() does and hands over the whole answer, the Date included.
    void exchange(const std::string& path, std::optional<nlohmann::json> parameters, http::Method method,
                  ApiTokenChoice token, std::function<void(const http::HttpResponse&)> onResponse);

    http::HttpClient& http_;
    const ApiTokenProvider& tokens_;
    runtime::Scheduler& scheduler_;
    ApiServiceConfig config_;
    std::string baseAddress_;
    std::function<std::string()> transcriptionEngineId_;
};

} // namespace murmurix::server
