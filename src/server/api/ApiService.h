#pragma once

#include "platform/http/HttpTypes.h"
#include "platform/runtime/Result.h"
#include "server/api/ApiError.h"
#include "server/api/ApiModels.h"
#include "server/api/ApiTokenChoice.h"
#include "server/api/Continuation.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

// The capabilities of the API client, one interface per kind of user. ApiServiceBase implements
// all of them; each user holds it through the one it needs. Every callback runs later on the
// main thread, and a call runs at most one of its callbacks, once. Nothing retries.

namespace murmurix::server {

template <typename T>
using OnSuccess = std::function<void(T)>;
using OnFailure = std::function<void(ApiError)>;
/// A decoded JSON object answer.
using JsonObject = nlohmann::json;

/// A marker shared by every capability.
class ApiService {
public:
    ApiService() = default;
    ApiService(const ApiService&) = delete;
    ApiService& operator=(const ApiService&) = delete;
    virtual ~ApiService() = default;
};

/// The general request: `parameters` go into the query for GET/DELETE and into a JSON body
/// otherwise; success receives the answer's JSON object (an empty one for 204).
class ApiRequesting {
public:
    virtual ~ApiRequesting() = default;
    virtual void request(const std::string& path, std::optional<nlohmann::json> parameters, http::Method method,
                         ApiTokenChoice token, OnSuccess<JsonObject> onSuccess, OnFailure onFailure) = 0;
};

class ApiServiceAuth : public ApiService, public virtual ApiRequesting {
public:
    virtual void authApple(const std::string& token, OnSuccess<ApiAuthTokens> onSuccess, OnFailure onFailure) = 0;
    virtual void authEmail(const std::string& email, const std::string& code, OnSuccess<ApiAuthTokens> onSuccess,
                           OnFailure onFailure) = 0;
    virtual void authEmailById(const std::string& id, const std::string& code, OnSuccess<ApiAuthTokens> onSuccess,
                               OnFailure onFailure) = 0;
    virtual void authQr(const std::string& codeId, OnSuccess<ApiAuthTokens> onSuccess, OnFailure onFailure) = 0;
    virtual void createQrCode(const std::string& title, OnSuccess<ApiAuthQrCode> onSuccess, OnFailure onFailure) = 0;
    virtual void checkQrCode(const std::string& codeId, OnSuccess<ApiAuthQrCheck> onSuccess, OnFailure onFailure) = 0;
};

class ApiServiceAccount : public ApiService, public virtual ApiRequesting {};

class ApiServiceS3Storage : public ApiService {
public:
    /// POST "/v2/storage/sign-upload"; a success whose body is the API's error fails with it
    /// (errorInAnswer).
    virtual void signUpload(const std::string& fileExtension, OnSuccess<ApiSignedUpload> onSuccess,
                            OnFailure onFailure) = 0;
    /// PUTs a local file to a pre-signed address (used unchanged). Fails with the HTTP client's
    /// own error, also when the storage host answers outside 2xx.
    virtual void upload(const std::string& filePath, const std::string& url, std::function<void(double)> onProgress,
                        std::function<void()> onSuccess, std::function<void(http::HttpError)> onFailure) = 0;
};

class ApiServiceThreadsSync : public ApiService, public virtual ApiRequesting {
public:
    /// POST "/v2/jobs/transcribe" with the file key, the duration in seconds and the configured
    /// engine id (when not empty); a success whose body is the API's error fails with it
    /// (errorInAnswer).
    virtual QCoro::Task<runtime::Result<ApiTranscribeJob, ApiError>>
    startTranscribeJob(std::string fileKey, double fileDuration) = 0;
};

class ApiServiceFeedback : public ApiService {
public:
    virtual void sendFeedback(const std::string& userId, const std::string& email, const std::string& content,
                              const std::string& info, OnSuccess<JsonObject> onSuccess, OnFailure onFailure) = 0;
};

/// The general request as a coroutine: completes with the answer's object or the error.
QCoro::Task<runtime::Result<JsonObject, ApiError>>
requestAsync(ApiRequesting& api, std::string path, std::optional<nlohmann::json> parameters, http::Method method,
             ApiTokenChoice token);

/// Response adapters for the general request.
OnSuccess<JsonObject> parseAccount(OnSuccess<ApiAccount> onSuccess, OnFailure onFailure);
OnSuccess<JsonObject> parseAuthToken(OnSuccess<std::string> onSuccess, OnFailure onFailure);

} // namespace murmurix::server
