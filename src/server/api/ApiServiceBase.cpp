/*
 * Implements the API client. Each call builds a path and a JSON body and sends them through
 * exchange(), which adds the base address and an optional bearer header. handleResponse() then
 * sorts each answer into an ApiError or a JSON object. The adapters parsed() and unlessRefused()
 * wrap success callbacks so that an object becomes a typed value or a failure. Coroutine calls
 * bridge the callbacks through a Continuation that is resumed by whichever callback runs.
 * createQrCode uses exchange() directly so it can keep the answer's Date header.
 */
#include "server/api/ApiServiceBase.h"

#include "foundation/Debug.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace murmurix::server {

namespace {

// Parses a successful answer into T, or fails with `parseError`.
template <typename T>
OnSuccess<JsonObject> parsed(OnSuccess<T> onSuccess, OnFailure onFailure, ApiError::Kind parseError)
{
    // The caller picks which error kind a parse failure reports: sign-in answers use
    // malformedResponse, while the upload slot and the transcription job use parsingFailed. A null
    // callback drops that outcome without notice.
    return [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure), parseError](JsonObject object) {
        if (auto value = T::fromJson(object)) {
            if (onSuccess)
                onSuccess(std::move(*value));
        } else if (onFailure) {
            onFailure(ApiError(parseError));
        }
    };
}

// Hands a successful answer on unless its body states a failure (errorInAnswer).
OnSuccess<JsonObject> unlessRefused(OnSuccess<JsonObject> onSuccess, OnFailure onFailure)
{
    return [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](JsonObject object) {
        // The error check runs before onSuccess, so a body that states an error is a failure even
        // if it would also parse as the expected type.
        if (auto refused = errorInAnswer(object)) {
            if (onFailure)
                onFailure(*refused);
        } else {
            onSuccess(std::move(object));
        }
    };
}

std::string trimmed(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}

// A refused redirect or answer, for the diagnostic log: what was asked and why it failed. The
// error names only the origin it was sent to, never the whole address.
void reportRefusal(const std::string& what, const http::HttpError& error)
{
    // Only refused redirects and oversized answers are logged here. Any other error still reaches
    // the caller through mapError, just without a log line.
    if (error.kind != http::HttpError::Kind::redirected && error.kind != http::HttpError::Kind::tooLarge)
        return;
    const std::string line = what + ": " + error.description();
    foundation::Debug::shared().print(line);
    foundation::Debug::shared().log(line);
}

} // namespace

QCoro::Task<runtime::Result<JsonObject, ApiError>>
requestAsync(ApiRequesting& api, std::string path, std::optional<nlohmann::json> parameters, http::Method method,
             ApiTokenChoice token)
{
    // Both callbacks hold copies of the same Continuation. Since request runs at most one of them,
    // once, the awaiting coroutine is resumed a single time with either the object or the error.
    Continuation<runtime::Result<JsonObject, ApiError>> done;
    api.request(
        path, std::move(parameters), method, token, [done](JsonObject object) { done.resume(std::move(object)); },
        [done](ApiError error) { done.resume(std::move(error)); });
    co_return co_await done;
}

OnSuccess<JsonObject> parseAccount(OnSuccess<ApiAccount> onSuccess, OnFailure onFailure)
{
    return parsed<ApiAccount>(std::move(onSuccess), std::move(onFailure), ApiError::Kind::malformedResponse);
}

OnSuccess<JsonObject> parseAuthToken(OnSuccess<std::string> onSuccess, OnFailure onFailure)
{
    return [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](JsonObject object) {
        if (auto value = ApiAuthShort::fromJson(object)) {
            if (onSuccess)
                onSuccess(value->authToken);
        } else if (onFailure) {
            onFailure(ApiError(ApiError::Kind::malformedResponse));
        }
    };
}

ApiServiceBase::ApiServiceBase(http::HttpClient& http, const ApiTokenProvider& tokens, runtime::Scheduler& scheduler,
                               ApiServiceConfig config, Options options)
    : http_(http),
      tokens_(tokens),
      scheduler_(scheduler),
      config_(config),
      baseAddress_(options.baseAddress.value_or(baseAddress(config))),
      transcriptionEngineId_(std::move(options.transcriptionEngineId))
{
}

// No slash is inserted between the parts. A base ending in "/api" plus "/v2/feedback" gives
// ".../api/v2/feedback", and a base that already ends in "/" would give a doubled slash.
std::string ApiServiceBase::url(const std::string& path) const { return baseAddress_ + path; }

std::optional<std::vector<std::pair<std::string, std::string>>> ApiServiceBase::headers(ApiTokenChoice token) const
{
    // With ApiTokenChoice::none, value stays empty, so the result is nothing, the same as when the
    // chosen token is absent.
    std::optional<std::string> value;
    if (token == ApiTokenChoice::auth)
        value = tokens_.authToken();
    else if (token == ApiTokenChoice::refresh)
        value = tokens_.refreshToken();
    if (!value)
        return std::nullopt;
    return std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + *value}};
}

void ApiServiceBase::handleResponse(const http::HttpResponse& response, OnSuccess<JsonObject> onDictionary,
                                    OnSuccess<nlohmann::json> onArray, OnFailure onFailure)
{
    // mapError gets the body only when it is a JSON object, which lets it read error details from
    // such a body.
    const nlohmann::json* object = response.value.is_object() ? &response.value : nullptr;
    if (auto error = mapError(response.error, response.status, object)) {
        if (onFailure)
            onFailure(*error);
        return;
    }
    // A caller that takes no result has succeeded with any 2xx, whatever its body.
    if (!onDictionary && !onArray)
        return;
    // A 204 is checked before the body's shape because it carries no body. This way a caller
    // expecting an object still succeeds.
    if (response.status == 204) {
        if (onDictionary)
            onDictionary(JsonObject::object());
        else if (onArray)
            onArray(nlohmann::json::array());
        return;
    }
    if (onDictionary && response.value.is_object()) {
        onDictionary(response.value);
        return;
    }
    // If both callbacks are given, onDictionary takes priority. An array answer then falls through
    // to malformedResponse instead of reaching onArray.
    if (!onDictionary && onArray && response.value.is_array()) {
        onArray(response.value);
        return;
    }
    if (onFailure)
        onFailure(ApiError(ApiError::Kind::malformedResponse));
}

void ApiServiceBase::request(const std::string& path, std::optional<nlohmann::json> parameters, http::Method method,
                             ApiTokenChoice token, OnSuccess<JsonObject> onSuccess, OnFailure onFailure)
{
    exchange(path, std::move(parameters), method, token,
             [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](const http::HttpResponse& response) {
                 // No onArray is passed, so a plain request only ever delivers an object. An array
                 // answer fails as malformedResponse.
                 handleResponse(response, onSuccess, nullptr, onFailure);
             });
}

void ApiServiceBase::exchange(const std::string& path, std::optional<nlohmann::json> parameters, http::Method method,
                              ApiTokenChoice token, std::function<void(const http::HttpResponse&)> onResponse)
{
    // When there is no token, the request is still sent, just without an Authorization header,
    // rather than failing locally.
    http::HttpRequest request{url(path), method, std::move(parameters), headers(token).value_or(
                                                                           std::vector<std::pair<std::string, std::string>>{})};
    // The label is the method name plus the path, not the whole address, so only these two appear
    // in a refusal log line.
    http_.send(std::move(request), [what = http::methodName(method) + " " + path,
                                     onResponse = std::move(onResponse)](http::HttpResponse response) {
        if (response.error)
            reportRefusal(what, *response.error);
        onResponse(response);
    });
}

void ApiServiceBase::authApple(const std::string& token, OnSuccess<ApiAuthTokens> onSuccess, OnFailure onFailure)
{
    request("/v2/auth/apple", nlohmann::json{{"token", token}}, http::Method::post, ApiTokenChoice::none,
            parsed<ApiAuthTokens>(std::move(onSuccess), onFailure, ApiError::Kind::malformedResponse), onFailure);
}

void ApiServiceBase::authEmail(const std::string& email, const std::string& code, OnSuccess<ApiAuthTokens> onSuccess,
                               OnFailure onFailure)
{
    // onFailure is copied here rather than moved because the request call below needs it as well.
    auto parse = parsed<ApiAuthTokens>(std::move(onSuccess), onFailure, ApiError::Kind::malformedResponse);
    request(
        "/v2/auth/email", nlohmann::json{{"code", code}, {"email", email}}, http::Method::post, ApiTokenChoice::auth,
        [parse](JsonObject object) {
            // The answer carries both tokens: print its shape, never their values.
            JsonObject shown = object;
            // Only the printed copy is redacted. The untouched object is what gets parsed.
            for (const char* key : {"authToken", "refreshToken"})
                if (shown.contains(key))
                    shown[key] = "<redacted>";
            foundation::Debug::shared().print(shown.dump());
            parse(std::move(object));
        },
        onFailure);
}

void ApiServiceBase::authEmailById(const std::string& id, const std::string& code, OnSuccess<ApiAuthTokens> onSuccess,
                                   OnFailure onFailure)
{
    // This hits the same endpoint as authEmail but identifies the account by "id" instead of
    // "email".
    request("/v2/auth/email", nlohmann::json{{"code", code}, {"id", id}}, http::Method::post, ApiTokenChoice::auth,
            parsed<ApiAuthTokens>(std::move(onSuccess), onFailure, ApiError::Kind::malformedResponse), onFailure);
}

void ApiServiceBase::authQr(const std::string& codeId, OnSuccess<ApiAuthTokens> onSuccess, OnFailure onFailure)
{
    request("/v2/auth/qr", nlohmann::json{{"codeId", codeId}}, http::Method::post, ApiTokenChoice::none,
            parsed<ApiAuthTokens>(std::move(onSuccess), onFailure, ApiError::Kind::malformedResponse), onFailure);
}

void ApiServiceBase::createQrCode(const std::string& title, OnSuccess<ApiAuthQrCode> onSuccess, OnFailure onFailure)
{
    exchange("/v2/auth/qr/code/", nlohmann::json{{"title", title}}, http::Method::post, ApiTokenChoice::auth,
             [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](const http::HttpResponse& response) {
                 // The date is copied from the response before parsing. A parsed code gets it as
                 // serverDate, which stays empty when the answer had no usable Date.
                 auto dated = [onSuccess, date = response.date](ApiAuthQrCode code) {
                     code.serverDate = date;
                     if (onSuccess)
                         onSuccess(std::move(code));
                 };
                 handleResponse(response,
                                parsed<ApiAuthQrCode>(std::move(dated), onFailure, ApiError::Kind::malformedResponse),
                                nullptr, onFailure);
             });
}

void ApiServiceBase::checkQrCode(const std::string& codeId, OnSuccess<ApiAuthQrCheck> onSuccess, OnFailure onFailure)
{
    // The id is pasted into the path, so it must be a single safe segment. A value such as "../x"
    // is refused here and never sent.
    if (!isPathSegment(codeId)) {
        foundation::Debug::shared().print("QR code check: refused the code id " +
                                          http::abbreviated(codeId, maxPrintedValueBytes));
        // The failure is posted through the scheduler rather than called directly. That way it
        // runs later, like every other callback, and never inside checkQrCode itself.
        scheduler_.post([onFailure = std::move(onFailure)] {
            if (onFailure)
                onFailure(ApiError(ApiError::Kind::failedToFormRequest));
        });
        return;
    }
    request("/v2/auth/qr/code/" + codeId + "/check", std::nullopt, http::Method::post,
            ApiTokenChoice::auth,
            parsed<ApiAuthQrCheck>(std::move(onSuccess), onFailure, ApiError::Kind::malformedResponse), onFailure);
}

std::optional<std::string> ApiServiceBase::uploadAddressProblem(const std::string& uploadUrl, ApiServiceConfig config)
{
    // StrictMode rejects addresses with malformed parts. The host check also refuses addresses
    // without one, such as a bare path.
    QUrl url(QString::fromStdString(uploadUrl), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::string("not a valid address");
    if (url.scheme() == "https")
        return std::nullopt;
    if (url.scheme() == "http" && config == ApiServiceConfig::local &&
        (url.host() == "localhost" || QHostAddress(url.host()).isLoopback()))
        return std::nullopt;
    return "the scheme \"" + url.scheme().toStdString() + "\" is not allowed here";
}

void ApiServiceBase::signUpload(const std::string& fileExtension, OnSuccess<ApiSignedUpload> onSuccess,
                                OnFailure onFailure)
{
    // An address the recording may not go to makes the answer as unusable as a missing one.
    auto checked = [onSuccess = std::move(onSuccess), onFailure, config = config_](ApiSignedUpload slot) {
        // A refused address is reported as parsingFailed, the same kind as an answer that failed
        // to parse.
        if (auto problem = uploadAddressProblem(slot.uploadUrl, config)) {
            foundation::Debug::shared().print("Sign-upload: refused the upload address: " +
                                              http::abbreviated(*problem, maxPrintedValueBytes));
            if (onFailure)
                onFailure(ApiError(ApiError::Kind::parsingFailed));
            return;
        }
        if (onSuccess)
            onSuccess(std::move(slot));
    };
    // The wrappers run from the outside in: an error stated in the body is caught first, then the
    // body is parsed, and then the address is checked.
    request("/v2/storage/sign-upload", nlohmann::json{{"fileExtension", fileExtension}}, http::Method::post,
            ApiTokenChoice::auth,
            unlessRefused(parsed<ApiSignedUpload>(std::move(checked), onFailure, ApiError::Kind::parsingFailed),
                          onFailure),
            onFailure);
}

void ApiServiceBase::upload(const std::string& filePath, const std::string& url,
                            std::function<void(double)> onProgress, std::function<void()> onSuccess,
                            std::function<void(http::HttpError)> onFailure)
{
    // Progress values are forwarded exactly as the HTTP client reports them.
    http_.upload(filePath, url, std::move(onProgress),
                 [onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](http::UploadResult result) {
                     if (result.error) {
                         reportRefusal("Upload", *result.error);
                         if (onFailure)
                             onFailure(*result.error);
                     } else if (onSuccess) {
                         onSuccess();
                     }
                 });
}

QCoro::Task<runtime::Result<ApiTranscribeJob, ApiError>>
ApiServiceBase::startTranscribeJob(std::string fileKey, double fileDuration)
{
    // The duration is sent as given. No plausibility check is applied to it here.
    nlohmann::json body{{"fileKey", fileKey}, {"fileDuration", fileDuration}};
    // The engine id is read on each call, so a changed setting applies to the next job. An empty
    // id leaves the key out.
    std::string engineId = transcriptionEngineId_ ? transcriptionEngineId_() : std::string();
    if (!engineId.empty())
        body["engineId"] = engineId;
    Continuation<runtime::Result<ApiTranscribeJob, ApiError>> done;
    // One failure path serves three cases: a transport or status error, an error stated in the
    // body, and an unparsable job.
    auto fail = [done](ApiError error) { done.resume(std::move(error)); };
    request("/v2/jobs/transcribe", std::move(body), http::Method::post, ApiTokenChoice::auth,
            unlessRefused(parsed<ApiTranscribeJob>([done](ApiTranscribeJob job) { done.resume(std::move(job)); }, fail,
                                                   ApiError::Kind::parsingFailed),
                          fail),
            fail);
    co_return co_await done;
}

void ApiServiceBase::sendFeedback(const std::string& userId, const std::string& email, const std::string& content,
                                  const std::string& info, OnSuccess<JsonObject> onSuccess, OnFailure onFailure)
{
    // The e-mail and content are trimmed, while userId and info are sent exactly as passed.
    nlohmann::json body{{"userId", userId}, {"email", trimmed(email)}, {"content", trimmed(content)}, {"info", info}};
    request("/v2/feedback", std::move(body), http::Method::post, ApiTokenChoice::auth, std::move(onSuccess),
            std::move(onFailure));
}

} // namespace murmurix::server
