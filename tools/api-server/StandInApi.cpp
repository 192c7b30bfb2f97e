#include "api-server/StandInApi.h"

#include "api-server/Jwt.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>

namespace murmurix::apiserver {

using nlohmann::json;

HttpReply jsonReply(int status, const json& body)
{
    return {status, QByteArray::fromStdString(body.dump()), "application/json"};
}

HttpReply errorReply(int status, const std::string& message)
{
    return jsonReply(status, {{"error", {{"message", message}}}});
}

namespace {

HttpReply emptyReply(int status)
{
    return {status, {}, {}};
}

std::string newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return raw.toHex().toStdString();
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string quoted(const std::string& key)
{
    return "\"" + key + "\"";
}

/// The request's JSON object body, or the answer that refuses it.
struct JsonBody {
    json object;
    std::optional<HttpReply> failure;
};

JsonBody jsonBody(const HttpRequest& request)
{
    if (lowerCase(request.header("content-type")).rfind("application/json", 0) != 0)
        return {{}, errorReply(415, "expected a JSON body with the content type application/json")};
    json parsed = json::parse(request.body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return {{}, errorReply(400, "the body is not a JSON object")};
    return {std::move(parsed), std::nullopt};
}

// Control calls are made by test code, often with curl: no content type needed, no body means {}.
JsonBody controlBody(const HttpRequest& request)
{
    if (request.body.trimmed().isEmpty())
        return {json::object(), std::nullopt};
    json parsed = json::parse(request.body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return {{}, errorReply(400, "the body is not a JSON object")};
    return {std::move(parsed), std::nullopt};
}

std::optional<HttpReply> refuseBody(const HttpRequest& request)
{
    if (!request.body.isEmpty())
        return errorReply(400, "this call takes no body");
    return std::nullopt;
}

// Each check returns the problem to report, or nothing when the value is as required.
using Problem = std::optional<std::string>;

Problem needText(const json& object, const std::string& key, std::string& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return "missing key " + quoted(key);
    if (!it->is_string())
        return quoted(key) + " must be a string";
    out = it->get<std::string>();
    return std::nullopt;
}

Problem needNonEmptyText(const json& object, const std::string& key, std::string& out)
{
    if (auto problem = needText(object, key, out))
        return problem;
    if (out.empty())
        return quoted(key) + " must not be empty";
    return std::nullopt;
}

Problem needNumber(const json& object, const std::string& key, double& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return "missing key " + quoted(key);
    if (!it->is_number())
        return quoted(key) + " must be a number";
    out = it->get<double>();
    if (!std::isfinite(out))
        return quoted(key) + " must be a finite number";
    return std::nullopt;
}

Problem needInteger(const json& object, const std::string& key, std::int64_t& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return "missing key " + quoted(key);
    if (!it->is_number_integer())
        return quoted(key) + " must be an integer";
    out = it->get<std::int64_t>();
    return std::nullopt;
}

Problem needObject(const json& object, const std::string& key, const json*& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return "missing key " + quoted(key);
    if (!it->is_object())
        return quoted(key) + " must be an object";
    out = &*it;
    return std::nullopt;
}

Problem needEqualText(const json& object, const std::string& key, const std::string& expected)
{
    std::string value;
    if (auto problem = needText(object, key, value))
        return problem;
    if (value != expected)
        return quoted(key) + " must be " + quoted(expected);
    return std::nullopt;
}

Problem optionalText(const json& object, const std::string& key, std::optional<std::string>& out)
{
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (!it->is_string())
        return quoted(key) + " must be a string when present";
    out = it->get<std::string>();
    return std::nullopt;
}

bool isLowerCaseUuid(const std::string& text)
{
    static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    return std::regex_match(text, pattern);
}

// Internet date-time in UTC with milliseconds: 2026-01-01T12:00:00.000Z.
bool isTimestamp(const std::string& text)
{
    static const std::regex pattern(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
    return std::regex_match(text, pattern);
}

Problem needTimestamp(const json& object, const std::string& key, std::string& out)
{
    if (auto problem = needText(object, key, out))
        return problem;
    if (!isTimestamp(out))
        return quoted(key) + " must be a UTC date like 2026-01-01T12:00:00.000Z";
    return std::nullopt;
}

/// The ids a thread payload refers to, once its form has been checked.
struct ThreadRefs {
    std::string localId;
    std::string remoteKey;
    std::string jobId;
    double duration = 0;
    std::optional<std::string> engineId;
    std::string jobStartDate;
    std::string estimatedJobEndDate;
};

qint64 millisecondsBetween(const std::string& from, const std::string& to)
{
    const auto parse = [](const std::string& text) {
        return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    };
    return parse(from).msecsTo(parse(to));
}

Problem checkThreadPayload(const json& body, ThreadRefs& refs)
{
    std::int64_t number = 0;
    const json* thread = nullptr;
    const json* source = nullptr;
    const json* content = nullptr;
    const json* transcript = nullptr;
    const json* transcriptContent = nullptr;
    std::string createDate, transcriptId;
    std::string& jobStartDate = refs.jobStartDate;
    std::string& estimatedEnd = refs.estimatedJobEndDate;
    double& duration = refs.duration;
    std::optional<std::string>& engineId = refs.engineId;

    if (auto p = needText(body, "localId", refs.localId))
        return p;
    if (!isLowerCaseUuid(refs.localId))
        return "\"localId\" must be a lower-case UUID";
    if (auto p = needInteger(body, "version", number))
        return p;
    if (number != 1)
        return "\"version\" must be 1";
    if (auto p = needInteger(body, "syncVersion", number))
        return p;
    if (number != 4)
        return "\"syncVersion\" must be 4";
    if (auto p = needObject(body, "json", thread))
        return p;
    if (auto p = needInteger(*thread, "index", number))
        return "json: " + *p;
    if (number < 0)
        return "json: \"index\" must not be negative";
    if (auto p = needTimestamp(*thread, "createDate", createDate))
        return "json: " + *p;
    if (auto p = needObject(*thread, "sourceContent", source))
        return "json: " + *p;
    if (auto p = needEqualText(*source, "contentType", "audioTrack"))
        return "json.sourceContent: " + *p;
    if (auto p = needObject(*source, "content", content))
        return "json.sourceContent: " + *p;
    if (auto p = needNumber(*content, "duration", duration))
        return "json.sourceContent.content: " + *p;
    if (duration < 0)
        return "json.sourceContent.content: \"duration\" must not be negative";
    if (auto p = needEqualText(*content, "source", "macRecorded"))
        return "json.sourceContent.content: " + *p;
    if (auto p = needText(*content, "remoteKey", refs.remoteKey))
        return "json.sourceContent.content: " + *p;
    const json* settings = nullptr;
    if (auto p = needObject(*thread, "settings", settings))
        return "json: " + *p;
    auto rewrites = thread->find("rewrites");
    if (rewrites == thread->end() || !rewrites->is_array())
        return "json: \"rewrites\" must be an array";
    if (auto p = needObject(*thread, "transcript", transcript))
        return "json: " + *p;
    if (auto p = needText(*transcript, "id", transcriptId))
        return "json.transcript: " + *p;
    if (!isLowerCaseUuid(transcriptId))
        return "json.transcript: \"id\" must be a lower-case UUID";
    if (transcriptId == refs.localId)
        return "json.transcript: \"id\" must differ from \"localId\"";
    if (auto p = optionalText(*transcript, "engineId", engineId))
        return "json.transcript: " + *p;
    if (auto p = needObject(*transcript, "content", transcriptContent))
        return "json.transcript: " + *p;
    if (auto p = needEqualText(*transcriptContent, "kind", "processing"))
        return "json.transcript.content: " + *p;
    if (auto p = needNonEmptyText(*transcriptContent, "jobId", refs.jobId))
        return "json.transcript.content: " + *p;
    if (auto p = needTimestamp(*transcriptContent, "jobStartDate", jobStartDate))
        return "json.transcript.content: " + *p;
    if (auto p = needTimestamp(*transcriptContent, "estimatedJobEndDate", estimatedEnd))
        return "json.transcript.content: " + *p;
    if (jobStartDate != createDate)
        return "\"jobStartDate\" must equal \"createDate\"";
    // Same fixed-width form, so text order is time order.
    if (estimatedEnd < jobStartDate)
        return "\"estimatedJobEndDate\" must not be before \"jobStartDate\"";
    return std::nullopt;
}

} // namespace

StandInApi::StandInApi(const runtime::Clock& clock, ApiServerOptions options)
    : clock_(clock)
    , startOptions_(options)
    , options_(std::move(options))
{
    if (!options_.dataDir.isEmpty())
        QDir().mkpath(options_.dataDir);
}

double StandInApi::nowSeconds() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(clock_.wallNow().time_since_epoch()).count() / 1000.0;
}

// ---- authorization ----

StandInApi::Bearer StandInApi::bearer(const HttpRequest& request, TokenUse use, bool required) const
{
    const std::string header = request.header("authorization");
    if (header.empty()) {
        if (required)
            return {std::nullopt, errorReply(401, "missing bearer token")};
        return {};
    }
    static const std::string prefix = "Bearer ";
    if (header.rfind(prefix, 0) != 0 || header.size() == prefix.size())
        return {std::nullopt, errorReply(401, "the Authorization header must be \"Bearer <token>\"")};
    const auto verified = jwt::verify(header.substr(prefix.size()), options_.signingKey);
    if (!verified.claims) {
        return {std::nullopt,
                errorReply(401, verified.error == jwt::VerifyError::BadSignature ? "token signature is invalid"
                                                                                  : "token is malformed")};
    }
    const json& claims = *verified.claims;
    const std::string expectedType = use == TokenUse::Access ? "access" : "refresh";
    if (claims.value("type", json()) != expectedType)
        return {std::nullopt, errorReply(401, "expected " + std::string(use == TokenUse::Access ? "an access" : "a refresh") + " token")};
    const auto exp = claims.find("exp");
    if (exp == claims.end() || !exp->is_number() || exp->get<double>() <= nowSeconds())
        return {std::nullopt, errorReply(401, "token expired")};
    return {claims, std::nullopt};
}

std::optional<HttpReply> StandInApi::refuseAuthorization(const HttpRequest& request) const
{
    if (!request.header("authorization").empty())
        return errorReply(400, "this call takes no Authorization header");
    return std::nullopt;
}

std::string StandInApi::describeAuthorization(const HttpRequest& request) const
{
    const std::string header = request.header("authorization");
    if (header.empty())
        return "none";
    static const std::string prefix = "Bearer ";
    if (header.rfind(prefix, 0) != 0)
        return "invalid";
    const auto verified = jwt::verify(header.substr(prefix.size()), options_.signingKey);
    if (!verified.claims)
        return "invalid";
    const json type = verified.claims->value("type", json());
    return type.is_string() ? type.get<std::string>() : "invalid";
}

// ---- routing ----

HttpReply StandInApi::handle(const HttpRequest& request)
{
    const auto& s = request.segments;
    const std::string& path = request.path;
    const std::string& method = request.method;

    struct Route {
        const char* path;
        const char* method;
        HttpReply (StandInApi::*handler)(const HttpRequest&);
    };
    static const Route routes[] = {
        {"/v2/auth/qr/code/", "POST", &StandInApi::createQrCode},
        {"/v2/auth/qr", "POST", &StandInApi::exchangeQrCode},
        {"/v2/auth/refresh", "POST", &StandInApi::refresh},
        {"/v2/auth/email", "POST", &StandInApi::authEmail},
        {"/v2/auth/apple", "POST", &StandInApi::authApple},
        {"/v2/account", "GET", &StandInApi::account},
        {"/v2/storage/sign-upload", "POST", &StandInApi::signUpload},
        {"/v2/jobs/transcribe", "POST", &StandInApi::transcribe},
        {"/v2/threads", "POST", &StandInApi::createThread},
        {"/v2/feedback", "POST", &StandInApi::feedback},
    };
    for (const Route& route : routes) {
        if (path != route.path)
            continue;
        if (method != route.method)
            return errorReply(405, "use " + std::string(route.method) + " for " + path);
        return (this->*route.handler)(request);
    }
    // /v2/auth/qr/code/<id>/check
    if (s.size() == 7 && s[1] == "v2" && s[2] == "auth" && s[3] == "qr" && s[4] == "code" && s[6] == "check") {
        if (method != "POST")
            return errorReply(405, "use POST for " + path);
        return checkQrCode(request, s[5]);
    }
    // /upload/<token>
    if (s.size() == 3 && s[1] == "upload") {
        if (method != "PUT")
            return errorReply(405, "use PUT for an upload address");
        return receiveUpload(request, s[2]);
    }
    return errorReply(404, "no such endpoint: " + method + " " + path);
}

// ---- sign-in ----

HttpReply StandInApi::createQrCode(const HttpRequest& request)
{
    const Bearer auth = bearer(request, TokenUse::Access, false);
    if (auth.failure)
        return *auth.failure;
    JsonBody body = jsonBody(request);
    if (body.failure)
        return *body.failure;
    std::string title;
    if (auto problem = needText(body.object, "title", title))
        return errorReply(400, *problem);

    QrCode code;
    code.id = nextQrCodeId_.value_or(newUuid());
    nextQrCodeId_.reset();
    code.title = title;
    code.expiresAt = clock_.wallNow() + options_.qrCodeLifetime;
    qrCodes_.push_back(code);
    const double expireTime = nowSeconds() + static_cast<double>(options_.qrCodeLifetime.count());
    return jsonReply(200, {{"id", code.id}, {"title", code.title}, {"expireTime", expireTime}, {"isActive", true}});
}

HttpReply StandInApi::checkQrCode(const HttpRequest& request, const std::string& codeId)
{
    const Bearer auth = bearer(request, TokenUse::Access, false);
    if (auth.failure)
        return *auth.failure;
    if (auto refused = refuseBody(request))
        return *refused;
    QrCode* code = findQrCode(codeId);
    if (!code)
        return errorReply(404, "unknown QR code");
    if (code->state != QrState::Used && expired(*code))
        return errorReply(410, "QR code expired");
    const bool confirmed = code->state == QrState::Confirmed;
    const bool used = code->state == QrState::Used;
    return jsonReply(200, {{"isAttachedToAccount", confirmed || used},
                           {"isValidForAuth", confirmed},
                           {"wasAuthorized", used}});
}

HttpReply StandInApi::exchangeQrCode(const HttpRequest& request)
{
    if (auto refused = refuseAuthorization(request))
        return *refused;
    JsonBody body = jsonBody(request);
    if (body.failure)
        return *body.failure;
    std::string codeId;
    if (auto problem = needText(body.object, "codeId", codeId))
        return errorReply(400, *problem);
    QrCode* code = findQrCode(codeId);
    if (!code)
        return errorReply(404, "unknown QR code");
    if (code->state == QrState::Used)
        return errorReply(410, "QR code already used");
    if (expired(*code))
        return errorReply(410, "QR code expired");
    if (code->state != QrState::Confirmed)
        return errorReply(403, "QR code not confirmed yet");
    code->state = QrState::Used;
    return jsonReply(200, issueTokens(code->accountId, "qr"));
}

HttpReply StandInApi::refresh(const HttpRequest& request)
{
    const Bearer auth = bearer(request, TokenUse::Refresh, true);
    if (auth.failure)
        return *auth.failure;
    if (auto refused = refuseBody(request))
        return *refused;
    const json credential = auth.claims->value("credential", json());
    const json token = credential.is_object() ? credential.value("token", json()) : json();
    auto session = token.is_string() ? sessions_.find(token.get<std::string>()) : sessions_.end();
    if (session == sessions_.end())
        return errorReply(401, "session not found");
    const Account* found = findAccount(session->second.accountId);
    if (!found)
        return errorReply(401, "account not found");
    return jsonReply(200, {{"authToken", accessToken(*found, session->second.credentialKind)}});
}

HttpReply StandInApi::authEmail(const HttpRequest& request)
{
    const Bearer auth = bearer(request, TokenUse::Access, false);
    if (auth.failure)
        return *auth.failure;
    JsonBody body = jsonBody(request);
    if (body.failure)
        return *body.failure;
    std::string code;
    if (auto problem = needNonEmptyText(body.object, "code", code))
        return errorReply(400, *problem);
    const bool byEmail = body.object.contains("email");
    const bool byId = body.object.contains("id");
    if (byEmail == byId)
        return errorReply(400, "give either \"email\" or \"id\"");
    if (byEmail) {
        std::string email;
        if (auto problem = needNonEmptyText(body.object, "email", email))
            return errorReply(400, *problem);
        if (email.find('@') == std::string::npos)
            return errorReply(400, "\"email\" is not an e-mail address");
        auto found = std::find_if(accounts_.begin(), accounts_.end(),
                                  [&](const Account& a) { return a.email == email; });
        const std::string accountId = found != accounts_.end() ? found->id : accountFor(newUuid(), "user", email).id;
        return jsonReply(200, issueTokens(accountId, "email"));
    }
    std::string accountId;
    if (auto problem = needNonEmptyText(body.object, "id", accountId))
        return errorReply(400, *problem);
    if (!findAccount(accountId))
        return errorReply(404, "account not found");
    return jsonReply(200, issueTokens(accountId, "email"));
}

HttpReply StandInApi::authApple(const HttpRequest& request)
{
    if (auto refused = refuseAuthorization(request))
        return *refused;
    JsonBody body = jsonBody(request);
    if (body.failure)
        return *body.failure;
    std::string identityToken;
    if (auto problem = needNonEmptyText(body.object, "token", identityToken))
        return errorReply(400, *problem);
    // One account per identity token, so that signing in twice reaches the same account.
    const std::string accountId = "apple-" + QCryptographicHash::hash(QByteArray::fromStdString(identityToken),
                                                                      QCryptographicHash::Sha256)
                                                 .toHex()
                                                 .left(16)
                                                 .toStdString();
    accountFor(accountId, "user", std::nullopt);
    return jsonReply(200, issueTokens(accountId, "apple"));
}

HttpReply StandInApi::account(const HttpRequest& request)
{
    const Bearer auth = bearer(request, TokenUse::Access, true);
    if (auth.failure)
        return *auth.failure;
    if (auto refused = refuseBody(request))
        return *refused;
    const json id = auth.claims->value("id", json());
    const Account* found = id.is_string() ? findAccount(id.get<std::string>()) : nullptr;
    if (!found)
        return errorReply(404, "account not found");
    return jsonReply(200, {{"id", found->id}, {"kind", found->kind}, {"email", found->email ? json(*found->email) : json()}});
}

// ---- recordings ----

HttpReply StandInApi::signUpload(const HttpRequest& request)
{
    const Bearer auth = bearer(request, TokenUse::Access, true);
    if (auth.failure)
        return *auth.failure;
    JsonBody body = jsonBody(request);
    if (body.failure)
        return *body.failure;
    std::string extension;
    if (auto problem = needText(body.object, "fileExtension", extension))
        return errorReply(400, *problem);
    static const std::regex plainExtension("^[A-Za-z0-9]{1,16}$");
    if (!std::regex_match(extension, plainExtension))
        return errorReply(400, "\"fileExtension\" must be a file extension without its dot");

    Upload upload;
    upload.extension = extension;
    upload.fileKey = "recordings/" + newUuid() + "." + extension;
    upload.token = randomHex(16);
    upload.accountId = auth.claims->value("id", "");
    uploads_.push_back(upload);
    return jsonReply(200, {{"fileKey", upload.fileKey}, {"uploadUrl", baseUrl_ + "/upload/" + upload.token}});
}

HttpReply StandInApi::receiveUpload(const HttpRequest& request, const std::string& token)
{
    // A pre-signed address carries its own authority; a second one is refused, as storage hosts do.
    if (auto refused = refuseAuthorization(request))
        return *refused;
    auto upload = std::find_if(uploads_.begin(), uploads_.end(), [&](const Upload& u) { return u.token == token; });
    if (upload == uploads_.end())
        return errorReply(403, "unknown upload address");
    if (request.body.isEmpty())
        return errorReply(400, "the uploaded file is empty");
    if (upload->extension == "ogg" && !request.body.startsWith("OggS"))
        return errorReply(400, "the uploaded bytes are not an Ogg stream");

    if (!options_.dataDir.isEmpty()) {
        QFile file(QString::fromStdString(uploadPath(*upload)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(request.body) != request.body.size())
            return errorReply(500, "cannot store the upload: " + file.errorString().toStdString());
    } else {
        upload->bytes = request.body;
    }
    upload->received = true;
    upload->size = request.body.size();
    upload->sha256 = QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex().toStdString();
    ++upload->puts;
    return emptyReply(200);
}

HttpReply StandInApi::transcribe(const HttpRequest& request)
{
    const Bearer auth = bearer(request, TokenUse::Access, true);
    if (auth.failure)
        return *auth.failure;
    JsonBody body = jsonBody(request);
    if (body.failure)
        return *body.failure;
    Job job;
    if (auto problem = needText(body.object, "fileKey", job.fileKey))
        return errorReply(400, *problem);
    if (auto problem = needNumber(body.object, "fileDuration", job.fileDuration))
        return errorReply(400, *problem);
    if (job.fileDuration < 0)
        return errorReply(400, "\"fileDuration\" must not be negative");
    if (auto problem = optionalText(body.object, "engineId", job.engineId))
        return errorReply(400, *problem);
    const Upload* upload = findUploadByKey(job.fileKey);
    if (!upload || !upload->received)
        return errorReply(400, "no uploaded file under \"fileKey\"");

    job.id = newUuid();
    // Roughly what a transcription of that length takes.
    job.predictedDuration = std::round(job.fileDuration / 4.0 + 5.0);
    jobs_.push_back(job);
    json answer = {{"id", job.id}, {"state", "processing"}, {"predictedDuration", job.predictedDuration}};
    if (job.engineId)
        answer["engineId"] = *job.engineId;
    return jsonReply(200, answer);
}

HttpReply StandInApi::createThread(const HttpRequest& request)
{
    const Bearer auth = bearer(request, TokenUse::Access, true);
    if (auth.failure)
        return *auth.failure;
    JsonBody body = jsonBody(request);
    if (body.failure)
        return *body.failure;
    ThreadRefs refs;
    if (auto problem = checkThreadPayload(body.object, refs))
        return errorReply(400, *problem);
    const std::string accountId = auth.claims->value("id", "");
    // A repeated request (its first answer was lost) gets the thread the first one made.
    auto existing = std::find_if(threads_.begin(), threads_.end(), [&](const Thread& t) {
        return t.localId == refs.localId && t.accountId == accountId;
    });
    if (existing != threads_.end())
        return jsonReply(200, {{"id", existing->id}, {"localId", existing->localId}});
    const Upload* upload = findUploadByKey(refs.remoteKey);
    if (!upload || !upload->received)
        return errorReply(400, "no uploaded file under \"remoteKey\"");
    auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id == refs.jobId; });
    if (job == jobs_.end())
        return errorReply(400, "unknown \"jobId\"");
    if (job->fileKey != refs.remoteKey)
        return errorReply(400, "the job was started for another file");
    if (refs.engineId != job->engineId)
        return errorReply(400, "json.transcript: \"engineId\" must be present exactly when the job has one, and equal it");
    if (std::abs(refs.duration - job->fileDuration) > 1e-6)
        return errorReply(400, "the recording's duration differs from the one its job was started with");
    if (millisecondsBetween(refs.jobStartDate, refs.estimatedJobEndDate) != std::llround(job->predictedDuration * 1000))
        return errorReply(400, "\"estimatedJobEndDate\" must be \"jobStartDate\" plus the job's predicted duration");

    Thread thread{newUuid(), refs.localId, accountId, refs.remoteKey, refs.jobId, body.object};
    threads_.push_back(thread);
    return jsonReply(200, {{"id", thread.id}, {"localId", refs.localId}});
}

HttpReply StandInApi::feedback(const HttpRequest& request)
{
    const Bearer auth = bearer(request, TokenUse::Access, false);
    if (auth.failure)
        return *auth.failure;
    JsonBody body = jsonBody(request);
    if (body.failure)
        return *body.failure;
    Feedback entry;
    for (auto [key, field] : {std::pair{"userId", &entry.userId}, {"email", &entry.email},
                              {"content", &entry.content}, {"info", &entry.info}}) {
        if (auto problem = needText(body.object, key, *field))
            return errorReply(400, *problem);
    }
    feedback_.push_back(entry);
    return emptyReply(204);
}

// ---- helpers ----

json StandInApi::issueTokens(const std::string& accountId, const std::string& credentialKind)
{
    const Account* found = findAccount(accountId);
    const Account& account = found ? *found : accountFor(accountId, "user", std::nullopt);
    const std::string credentialToken = newUuid();
    sessions_[credentialToken] = Session{accountId, credentialKind};

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch());
    const json refreshClaims = {
        {"type", "refresh"},
        {"id", account.id},
        {"credential", {{"kind", credentialKind}, {"token", credentialToken}}},
        {"iat", now.count()},
        {"exp", (now + options_.refreshTokenLifetime).count()},
    };
    return {{"authToken", accessToken(account, credentialKind)},
            {"refreshToken", jwt::sign(refreshClaims, options_.signingKey)}};
}

std::string StandInApi::accessToken(const Account& account, const std::string& credentialKind) const
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch());
    const json claims = {
        {"type", "access"},
        {"id", account.id},
        // Tokens know only two kinds; an account of unknown kind is not a signed-up user.
        {"kind", account.kind == "user" ? "user" : "anonymous"},
        {"credential", {{"kind", credentialKind}}},
        {"iat", now.count()},
        {"exp", (now + options_.accessTokenLifetime).count()},
    };
    return jwt::sign(claims, options_.signingKey);
}

StandInApi::Account& StandInApi::accountFor(const std::string& id, const std::string& kind,
                                            std::optional<std::string> email)
{
    if (Account* found = findAccount(id)) {
        found->kind = kind;
        if (email)
            found->email = email;
        return *found;
    }
    accounts_.push_back(Account{id, kind, std::move(email)});
    return accounts_.back();
}

StandInApi::Account* StandInApi::findAccount(const std::string& id)
{
    auto found = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.id == id; });
    return found == accounts_.end() ? nullptr : &*found;
}

StandInApi::QrCode* StandInApi::findQrCode(const std::string& id)
{
    auto found = std::find_if(qrCodes_.begin(), qrCodes_.end(), [&](const QrCode& c) { return c.id == id; });
    return found == qrCodes_.end() ? nullptr : &*found;
}

bool StandInApi::expired(const QrCode& code) const
{
    return clock_.wallNow() >= code.expiresAt;
}

StandInApi::Upload* StandInApi::findUploadByKey(const std::string& fileKey)
{
    auto found = std::find_if(uploads_.begin(), uploads_.end(), [&](const Upload& u) { return u.fileKey == fileKey; });
    return found == uploads_.end() ? nullptr : &*found;
}

std::string StandInApi::uploadPath(const Upload& upload) const
{
    std::string name = upload.fileKey;
    std::replace(name.begin(), name.end(), '/', '_');
    return QDir(options_.dataDir).filePath(QString::fromStdString(name)).toStdString();
}

// ---- control ----

HttpReply StandInApi::handleControl(const HttpRequest& request)
{
    const std::string& path = request.path;
    if (path == "/__control/state" && request.method == "GET")
        return jsonReply(200, stateJson());
    if (request.method != "POST")
        return errorReply(405, "use POST for " + path);
    if (path == "/__control/qr/confirm")
        return controlConfirmQr(request);
    if (path == "/__control/qr/next-id")
        return controlNextQrId(request);
    if (path == "/__control/config")
        return controlConfig(request);
    if (path == "/__control/tokens")
        return controlTokens(request);
    return errorReply(404, "no such control call: " + path);
}

HttpReply StandInApi::controlConfirmQr(const HttpRequest& request)
{
    JsonBody body = controlBody(request);
    if (body.failure)
        return *body.failure;
    std::optional<std::string> codeId, accountId, email, kind;
    for (auto [key, field] : {std::pair{"codeId", &codeId}, {"accountId", &accountId}, {"email", &email}, {"kind", &kind}}) {
        if (auto problem = optionalText(body.object, key, *field))
            return errorReply(400, *problem);
    }
    if (kind && *kind != "user" && *kind != "anonymous" && *kind != "unknown")
        return errorReply(400, "\"kind\" must be \"user\", \"anonymous\" or \"unknown\"");
    QrCode* code = nullptr;
    if (codeId) {
        code = findQrCode(*codeId);
    } else {
        // The newest code still waiting: what the phone would have scanned from the screen.
        for (auto it = qrCodes_.rbegin(); it != qrCodes_.rend() && !code; ++it) {
            if (it->state == QrState::Pending && !expired(*it))
                code = &*it;
        }
    }
    if (!code)
        return errorReply(404, "no such QR code waiting");
    if (expired(*code))
        return errorReply(410, "QR code expired");
    if (code->state != QrState::Pending)
        return errorReply(409, "QR code already confirmed");
    const bool known = accountId && findAccount(*accountId);
    if (!email && !known)
        email = "user@example.com";
    const Account& account = accountFor(accountId.value_or(newUuid()), kind.value_or("user"), email);
    code->state = QrState::Confirmed;
    code->accountId = account.id;
    return jsonReply(200, {{"codeId", code->id}, {"accountId", account.id}});
}

HttpReply StandInApi::controlNextQrId(const HttpRequest& request)
{
    JsonBody body = controlBody(request);
    if (body.failure)
        return *body.failure;
    std::string id;
    if (auto problem = needNonEmptyText(body.object, "id", id))
        return errorReply(400, *problem);
    nextQrCodeId_ = id;
    return jsonReply(200, {{"id", id}});
}

HttpReply StandInApi::controlConfig(const HttpRequest& request)
{
    JsonBody body = controlBody(request);
    if (body.failure)
        return *body.failure;
    struct Setting {
        const char* key;
        std::chrono::seconds* value;
    };
    const Setting settings[] = {{"accessTokenLifetimeSec", &options_.accessTokenLifetime},
                                {"refreshTokenLifetimeSec", &options_.refreshTokenLifetime},
                                {"qrCodeLifetimeSec", &options_.qrCodeLifetime}};
    for (const Setting& setting : settings) {
        if (!body.object.contains(setting.key))
            continue;
        std::int64_t seconds = 0;
        if (auto problem = needInteger(body.object, setting.key, seconds))
            return errorReply(400, *problem);
    }
    for (const Setting& setting : settings) {
        if (body.object.contains(setting.key))
            *setting.value = std::chrono::seconds(body.object[setting.key].get<std::int64_t>());
    }
    return jsonReply(200, {{"accessTokenLifetimeSec", options_.accessTokenLifetime.count()},
                           {"refreshTokenLifetimeSec", options_.refreshTokenLifetime.count()},
                           {"qrCodeLifetimeSec", options_.qrCodeLifetime.count()}});
}

HttpReply StandInApi::controlTokens(const HttpRequest& request)
{
    JsonBody body = controlBody(request);
    if (body.failure)
        return *body.failure;
    std::optional<std::string> accountId, email, kind, credentialKind;
    for (auto [key, field] : {std::pair{"accountId", &accountId}, {"email", &email}, {"kind", &kind},
                              {"credentialKind", &credentialKind}}) {
        if (auto problem = optionalText(body.object, key, *field))
            return errorReply(400, *problem);
    }
    const Account& account = accountFor(accountId.value_or(newUuid()), kind.value_or("user"), email);
    json tokens = issueTokens(account.id, credentialKind.value_or("qr"));
    tokens["accountId"] = account.id;
    return jsonReply(200, tokens);
}

void StandInApi::logRequest(const HttpRequest& request, int status, const std::string& fault)
{
    json entry = {{"method", request.method},
                  {"path", request.path},
                  {"authorization", describeAuthorization(request)},
                  {"status", status},
                  {"size", request.body.size()}};
    if (!fault.empty())
        entry["fault"] = fault;
    if (request.method != "PUT" && !request.body.isEmpty()) {
        json body = json::parse(request.body.toStdString(), nullptr, false);
        entry["body"] = body.is_discarded() ? json(request.body.toStdString()) : body;
    }
    requestLog_.push_back(std::move(entry));
}

json StandInApi::stateJson() const
{
    json accounts = json::array();
    for (const Account& a : accounts_)
        accounts.push_back({{"id", a.id}, {"kind", a.kind}, {"email", a.email ? json(*a.email) : json()}});
    json codes = json::array();
    for (const QrCode& c : qrCodes_) {
        const char* stateName = c.state == QrState::Used ? "used"
            : expired(c)                                 ? "expired"
            : c.state == QrState::Confirmed              ? "confirmed"
                                                         : "pending";
        codes.push_back({{"id", c.id}, {"title", c.title}, {"state", stateName}, {"accountId", c.accountId}});
    }
    json sessions = json::array();
    for (const auto& [token, s] : sessions_)
        sessions.push_back({{"accountId", s.accountId}, {"credentialKind", s.credentialKind}});
    json uploads = json::array();
    for (const Upload& u : uploads_) {
        uploads.push_back({{"fileKey", u.fileKey},
                           {"extension", u.extension},
                           {"accountId", u.accountId},
                           {"received", u.received},
                           {"size", u.size},
                           {"sha256", u.sha256},
                           {"puts", u.puts}});
    }
    json jobs = json::array();
    for (const Job& j : jobs_) {
        json job = {{"id", j.id}, {"fileKey", j.fileKey}, {"fileDuration", j.fileDuration},
                    {"predictedDuration", j.predictedDuration}};
        if (j.engineId)
            job["engineId"] = *j.engineId;
        jobs.push_back(job);
    }
    json threads = json::array();
    for (const Thread& t : threads_) {
        threads.push_back({{"id", t.id}, {"localId", t.localId}, {"accountId", t.accountId}, {"remoteKey", t.remoteKey},
                           {"jobId", t.jobId}, {"payload", t.payload}});
    }
    json feedback = json::array();
    for (const Feedback& f : feedback_)
        feedback.push_back({{"userId", f.userId}, {"email", f.email}, {"content", f.content}, {"info", f.info}});
    return {{"accounts", accounts}, {"qrCodes", codes},   {"sessions", sessions}, {"uploads", uploads},
            {"jobs", jobs},         {"threads", threads}, {"feedback", feedback}, {"requests", requestLog_}};
}

void StandInApi::reset()
{
    if (!options_.dataDir.isEmpty()) {
        for (const Upload& upload : uploads_)
            QFile::remove(QString::fromStdString(uploadPath(upload)));
    }
    options_ = startOptions_;
    nextQrCodeId_.reset();
    accounts_.clear();
    sessions_.clear();
    qrCodes_.clear();
    uploads_.clear();
    jobs_.clear();
    threads_.clear();
    feedback_.clear();
    requestLog_ = json::array();
}

} // namespace murmurix::apiserver
