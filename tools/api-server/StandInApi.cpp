/*
 * Serves an in-memory imitation of the HTTP API. handle passes each request to route, which walks
 * a static route table. route enforces the HTTP method, the bearer-token kind, the body form and
 * the required fields, then calls the matching member handler with a Call. The handlers share
 * in-memory vectors of accounts, QR codes, uploads, jobs, threads and feedback, plus a map of
 * sessions. A recording must pass through the calls in order: sign-upload yields a fileKey and a
 * one-off upload address, and a PUT to that address stores the bytes. transcribe needs the
 * received upload, and thread creation cross-checks the upload, the job and its timing. Sign-in
 * handlers issue token pairs signed with options_.signingKey, and refresh finds the session named
 * inside the refresh token.
 */
#include "api-server/StandInApi.h"

#include "api-server/Jwt.h"
#include "api-server/RequestChecks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <regex>

namespace murmurix::apiserver {

using nlohmann::json;

namespace {

std::string newUuid()
{
    // Produces 36 characters without braces, in the lower-case form that isLowerCaseUuid accepts.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // The generator fills 32-bit words. With 16 bytes that is 4 words, giving 32 hex characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return raw.toHex().toStdString();
}

std::vector<std::string> split(const std::string& path)
{
    // Empty segments are kept. "/v2/threads" gives "", "v2", "threads", and a trailing slash adds
    // a final empty segment.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return out;
        start = slash + 1;
    }
}

// Whether the request's path fits a route's pattern; fills the variable segment ("{}").
bool pathMatches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments, std::string& param)
{
    // A pattern with a trailing slash therefore matches only paths that end with a slash too,
    // since segment counts must be equal.
    if (pattern.size() != segments.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == "{}") {
            // An empty variable segment, as in "/upload/", fails the match. Without another
            // matching route, the request ends in 404.
            if (segments[i].empty())
                return false;
            param = segments[i];
        } else if (pattern[i] != segments[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

StandInApi::StandInApi(const runtime::Clock& clock, ApiServerOptions options)
    : clock_(clock)
    , startOptions_(options)
    , options_(std::move(options))
{
    // The data directory is created up front so that receiveUpload can open files in it directly.
    if (!options_.dataDir.isEmpty())
        QDir().mkpath(options_.dataDir);
    if (!options_.stateDir.isEmpty())
        stateFile_.emplace(options_.stateDir);
}

double StandInApi::nowSeconds() const
{
    using namespace std::chrono;
    // The clock is truncated to whole milliseconds and expressed as fractional seconds, the unit
    // JWT "exp" uses.
    return duration_cast<milliseconds>(clock_.wallNow().time_since_epoch()).count() / 1000.0;
}

std::optional<std::string> StandInApi::Field::check(const json& body) const
{
    // The parsed outputs are thrown away. Only the problem text matters; handlers re-read the
    // values from the body.
    std::string text;
    double number = 0;
    std::optional<std::string> optional;
    switch (kind) {
    case Kind::text: return needText(body, key, text);
    case Kind::nonEmptyText: return needNonEmptyText(body, key, text);
    case Kind::nonNegativeNumber:
        if (auto problem = needNumber(body, key, number))
            return problem;
        // The message is built here because needNumber only checks finiteness, not sign.
        if (number < 0)
            return "\"" + std::string(key) + "\" must not be negative";
        return std::nullopt;
    case Kind::optionalText: return optionalText(body, key, optional);
    }
    return std::nullopt;
}

std::string StandInApi::Call::text(const char* key) const
{
    // A missing key yields an empty string. The route's field checks guarantee that listed keys
    // hold strings before a handler reads them.
    return body.is_object() ? body.value(key, std::string()) : std::string();
}

// ---- routing ----

const std::vector<StandInApi::Route>& StandInApi::routes()
{
    using K = Field::Kind;
    // The table is built once. Order matters: the first route whose path matches decides, and a
    // method mismatch answers 405 without trying later rows.
    static const std::vector<Route> table = {
        {"/v2/auth/qr/code/", "POST", Token::optionalAccess, Body::json, {{"title", K::text}}, &StandInApi::createQrCode},
        {"/v2/auth/qr/code/{}/check", "POST", Token::optionalAccess, Body::none, {}, &StandInApi::checkQrCode},
        {"/v2/auth/qr", "POST", Token::refused, Body::json, {{"codeId", K::text}}, &StandInApi::exchangeQrCode},
        {"/v2/auth/refresh", "POST", Token::refresh, Body::none, {}, &StandInApi::refresh},
        {"/v2/auth/email", "POST", Token::optionalAccess, Body::json, {{"code", K::nonEmptyText}},
         &StandInApi::authEmail},
        {"/v2/auth/apple", "POST", Token::refused, Body::json, {{"token", K::nonEmptyText}}, &StandInApi::authApple},
        {"/v2/account", "GET", Token::access, Body::none, {}, &StandInApi::account},
        {"/v2/storage/sign-upload", "POST", Token::access, Body::json, {{"fileExtension", K::text}},
         &StandInApi::signUpload},
        {"/upload/{}", "PUT", Token::refused, Body::bytes, {}, &StandInApi::receiveUpload},
        {"/v2/jobs/transcribe", "POST", Token::access, Body::json,
         {{"fileKey", K::text}, {"fileDuration", K::nonNegativeNumber}, {"engineId", K::optionalText}},
         &StandInApi::transcribe},
        {"/v2/threads", "POST", Token::access, Body::json, {}, &StandInApi::createThread},
        {"/v2/feedback", "POST", Token::optionalAccess, Body::json,
         {{"userId", K::text}, {"email", K::text}, {"content", K::text}, {"info", K::text}}, &StandInApi::feedback},
    };
    return table;
}

HttpReply StandInApi::handle(const HttpRequest& request)
{
    // Every reply passes through keepChanges before it is returned.
    return keepChanges(route(request));
}

HttpReply StandInApi::route(const HttpRequest& request)
{
    for (const Route& route : routes()) {
        std::string param;
        // Route patterns are split again on each request and compared with the request's segments.
        if (!pathMatches(split(route.path), request.segments, param))
            continue;
        if (request.method != route.method)
            return errorReply(405, "use " + std::string(route.method) + " for " + request.path);

        Bearer auth = bearer(request, route.token);
        if (auth.failure)
            return *auth.failure;
        json body;
        if (route.body == Body::json) {
            JsonBody parsed = jsonBody(request);
            // A body is parsed only for json routes. Routes marked bytes accept any body unread,
            // and routes marked none refuse a non-empty one.
            if (parsed.failure)
                return *parsed.failure;
            body = std::move(parsed.object);
        } else if (route.body == Body::none && !request.body.isEmpty()) {
            return errorReply(400, "this call takes no body");
        }
        // For non-json routes the body stays a JSON null. Those routes list no fields, so this
        // loop does nothing for them.
        for (const Field& field : route.fields) {
            if (auto problem = field.check(body))
                return errorReply(400, *problem);
        }
        // The handler is called through a member pointer. Call receives the verified claims, the
        // parsed body and the path variable by move.
        return (this->*route.handler)(Call{request, std::move(auth.claims), std::move(body), std::move(param)});
    }
    return errorReply(404, "no such endpoint: " + request.method + " " + request.path);
}

// ---- authorization ----

StandInApi::Bearer StandInApi::bearer(const HttpRequest& request, Token token) const
{
    // Returns the verified claims, or the reply that refuses the request. A refused result carries
    // null claims.
    const std::string header = request.header("authorization");
    if (token == Token::refused) {
        // A pre-signed address and the sign-in calls carry their own authority.
        if (!header.empty())
            return {nullptr, errorReply(400, "this call takes no Authorization header")};
        return {};
    }
    if (header.empty()) {
        // An optionalAccess route accepts a missing header. A header that is present must still
        // hold a valid access token.
        if (token != Token::optionalAccess)
            return {nullptr, errorReply(401, "missing bearer token")};
        return {};
    }
    static const std::string prefix = "Bearer ";
    // The prefix is case-sensitive, and "Bearer " with nothing after it is refused.
    if (header.rfind(prefix, 0) != 0 || header.size() == prefix.size())
        return {nullptr, errorReply(401, "the Authorization header must be \"Bearer <token>\"")};
    const auto verified = jwt::verify(header.substr(prefix.size()), options_.signingKey);
    if (!verified.claims) {
        return {nullptr, errorReply(401, verified.error == jwt::VerifyError::BadSignature ? "token signature is invalid"
                                                                                       : "token is malformed")};
    }
    const json& claims = *verified.claims;
    const bool refresh = token == Token::refresh;
    // Both access and optionalAccess require the type "access". Only refresh routes accept the
    // type "refresh".
    if (claims.value("type", json()) != (refresh ? "refresh" : "access"))
        return {nullptr, errorReply(401, std::string("expected ") + (refresh ? "a refresh" : "an access") + " token")};
    const auto exp = claims.find("exp");
    // A non-numeric or missing exp counts as expired. An exp equal to the current second also
    // fails, because the comparison is <=.
    if (exp == claims.end() || !exp->is_number() || exp->get<double>() <= nowSeconds())
        return {nullptr, errorReply(401, "token expired")};
    return {claims, std::nullopt};
}

std::string StandInApi::describeAuthorization(const HttpRequest& request) const
{
    // This never fails and ignores expiry. It reports "none", "invalid", or the token's type
    // claim, for describing a request rather than authorizing it.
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

// ---- sign-in ----

HttpReply StandInApi::createQrCode(const Call& call)
{
    QrCode code;
    // A preset id is used once and then cleared. Without one, a fresh UUID is used.
    code.id = nextQrCodeId_.value_or(newUuid());
    nextQrCodeId_.reset();
    code.title = call.text("title");
    code.expiresAt = clock_.wallNow() + options_.qrCodeLifetime;
    qrCodes_.push_back(code);
    // The lifetime's count is added to the current time in seconds, giving the expiry in the same
    // seconds-since-epoch unit.
    const double expireTime = nowSeconds() + static_cast<double>(options_.qrCodeLifetime.count());
    return jsonReply(200, {{"id", code.id}, {"title", code.title}, {"expireTime", expireTime}, {"isActive", true}});
}

HttpReply StandInApi::checkQrCode(const Call& call)
{
    QrCode* code = findQrCode(call.param);
    if (!code)
        return errorReply(404, "unknown QR code");
    // A used code keeps answering after expiry, so a poller can still see that it was authorized.
    if (code->state != QrState::Used && expired(*code))
        return errorReply(410, "QR code expired");
    // Unconfirmed gives all false. Confirmed gives attached and valid for auth. Used gives
    // attached and wasAuthorized, but no longer valid.
    const bool confirmed = code->state == QrState::Confirmed;
    const bool used = code->state == QrState::Used;
    return jsonReply(200, {{"isAttachedToAccount", confirmed || used},
                           {"isValidForAuth", confirmed},
                           {"wasAuthorized", used}});
}

HttpReply StandInApi::exchangeQrCode(const Call& call)
{
    QrCode* code = findQrCode(call.text("codeId"));
    if (!code)
        return errorReply(404, "unknown QR code");
    // The order gives distinct answers: already used first, then expired, then not yet confirmed
    // (403).
    if (code->state == QrState::Used)
        return errorReply(410, "QR code already used");
    if (expired(*code))
        return errorReply(410, "QR code expired");
    if (code->state != QrState::Confirmed)
        return errorReply(403, "QR code not confirmed yet");
    // Marking the code used makes any second exchange fail with 410.
    code->state = QrState::Used;
    return jsonReply(200, issueTokens(code->accountId, "qr"));
}

HttpReply StandInApi::refresh(const Call& call)
{
    // The signature and expiry were already checked by bearer. What remains is to find the session
    // named by credential.token.
    const json credential = call.claims.value("credential", json());
    const json token = credential.is_object() ? credential.value("token", json()) : json();
    auto session = token.is_string() ? sessions_.find(token.get<std::string>()) : sessions_.end();
    if (session == sessions_.end())
        return errorReply(401, "session not found");
    const Account* found = findAccount(session->second.accountId);
    if (!found)
        return errorReply(401, "account not found");
    // Only a new access token is returned, with the session's original credential kind. The
    // refresh token itself stays in use.
    return jsonReply(200, {{"authToken", accessToken(*found, session->second.credentialKind)}});
}

HttpReply StandInApi::authEmail(const Call& call)
{
    const bool byEmail = call.body.contains("email");
    const bool byId = call.body.contains("id");
    // Exactly one of the two keys must be present. Both or neither gives 400.
    if (byEmail == byId)
        return errorReply(400, "give either \"email\" or \"id\"");
    if (byEmail) {
        std::string email;
        if (auto problem = needNonEmptyText(call.body, "email", email))
            return errorReply(400, *problem);
        if (email.find('@') == std::string::npos)
            return errorReply(400, "\"email\" is not an e-mail address");
        auto found = std::find_if(accounts_.begin(), accounts_.end(),
                                  [&](const Account& a) { return a.email == email; });
        // An existing account with that email is reused. Otherwise a new "user" account with a
        // fresh UUID is created.
        const std::string accountId = found != accounts_.end() ? found->id : accountFor(newUuid(), "user", email).id;
        return jsonReply(200, issueTokens(accountId, "email"));
    }
    std::string accountId;
    if (auto problem = needNonEmptyText(call.body, "id", accountId))
        return errorReply(400, *problem);
    // Signing in by id never creates an account. An unknown id gets 404.
    if (!findAccount(accountId))
        return errorReply(404, "account not found");
    return jsonReply(200, issueTokens(accountId, "email"));
}

HttpReply StandInApi::authApple(const Call& call)
{
    // One account per identity token, so that signing in twice reaches the same account.
    const std::string accountId = "apple-" + QCryptographicHash::hash(QByteArray::fromStdString(call.text("token")),
                                                                      QCryptographicHash::Sha256)
                                                 .toHex()
                                                 .left(16)
                                                 .toStdString();
    // accountFor sets the kind to "user" even when the account already exists.
    accountFor(accountId, "user", std::nullopt);
    return jsonReply(200, issueTokens(accountId, "apple"));
}

HttpReply StandInApi::account(const Call& call)
{
    // The account is found by the token's id claim. If the account vanished after the token was
    // issued, the result is 404.
    const json id = call.claims.value("id", json());
    const Account* found = id.is_string() ? findAccount(id.get<std::string>()) : nullptr;
    if (!found)
        return errorReply(404, "account not found");
    // A missing email is sent as JSON null, not omitted.
    return jsonReply(200, {{"id", found->id}, {"kind", found->kind}, {"email", found->email ? json(*found->email) : json()}});
}

// ---- recordings ----

HttpReply StandInApi::signUpload(const Call& call)
{
    const std::string extension = call.text("fileExtension");
    static const std::regex plainExtension("^[A-Za-z0-9]{1,16}$");
    // One to sixteen ASCII letters or digits, so the fileKey and the file name derived from it
    // contain no extra dots or slashes.
    if (!std::regex_match(extension, plainExtension))
        return errorReply(400, "\"fileExtension\" must be a file extension without its dot");

    Upload upload;
    upload.extension = extension;
    upload.fileKey = "recordings/" + newUuid() + "." + extension;
    // This random hex token is the whole authority of the upload address, which is why that route
    // refuses an Authorization header.
    upload.token = randomHex(16);
    upload.accountId = call.claims.value("id", "");
    uploads_.push_back(upload);
    return jsonReply(200, {{"fileKey", upload.fileKey}, {"uploadUrl", baseUrl_ + "/upload/" + upload.token}});
}

HttpReply StandInApi::receiveUpload(const Call& call)
{
    const QByteArray& bytes = call.request.body;
    // The upload is found by the token in the path. Repeated PUTs to the same address are accepted
    // and overwrite the earlier bytes.
    auto upload = std::find_if(uploads_.begin(), uploads_.end(), [&](const Upload& u) { return u.token == call.param; });
    if (upload == uploads_.end())
        return errorReply(403, "unknown upload address");
    if (bytes.isEmpty())
        return errorReply(400, "the uploaded file is empty");
    // The magic-number check applies only to "ogg" uploads. Other extensions accept any non-empty
    // bytes.
    if (upload->extension == "ogg" && !bytes.startsWith("OggS"))
        return errorReply(400, "the uploaded bytes are not an Ogg stream");

    // With a data directory the bytes go to a file named by uploadPath. Otherwise they are kept in
    // memory.
    if (!options_.dataDir.isEmpty()) {
        QFile file(QString::fromStdString(uploadPath(*upload)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return errorReply(500, "cannot store the upload: " + file.errorString().toStdString());
    } else {
        upload->bytes = bytes;
    }
    upload->received = true;
    upload->size = bytes.size();
    // Size and hash describe the latest PUT, and puts counts how many were received.
    upload->sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    ++upload->puts;
    return emptyReply(200);
}

HttpReply StandInApi::transcribe(const Call& call)
{
    Job job;
    job.fileKey = call.text("fileKey");
    // at() cannot throw here, because the route's nonNegativeNumber check ran first.
    job.fileDuration = call.body.at("fileDuration").get<double>();
    // engineId is copied only when the key is present. optionalText has already refused a present
    // non-string value.
    if (call.body.contains("engineId"))
        job.engineId = call.text("engineId");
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

HttpReply StandInApi::createThread(const Call& call)
{
    ThreadRefs refs;
    // The payload's form is checked before any lookup, so a malformed retry is refused even if a
    // matching thread exists.
    if (auto problem = checkThreadPayload(call.body, refs))
        return errorReply(400, *problem);
    const std::string accountId = call.claims.value("id", "");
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
    // Two absent ids compare equal. One absent and one present, or two different values, fail.
    if (refs.engineId != job->engineId)
        return errorReply(400, "json.transcript: \"engineId\" must be present exactly when the job has one, and equal it");
    // A small tolerance absorbs floating-point noise between the two JSON numbers.
    if (std::abs(refs.duration - job->fileDuration) > 1e-6)
        return errorReply(400, "the recording's duration differs from the one its job was started with");
    // With a predicted duration of 20, the two timestamps must be exactly 20000 ms apart.
    if (millisecondsBetween(refs.jobStartDate, refs.estimatedJobEndDate) != std::llround(job->predictedDuration * 1000))
        return errorReply(400, "\"estimatedJobEndDate\" must be \"jobStartDate\" plus the job's predicted duration");

    // The whole request body is kept with the thread.
    Thread thread{newUuid(), refs.localId, accountId, refs.remoteKey, refs.jobId, call.body};
    threads_.push_back(thread);
    return jsonReply(200, {{"id", thread.id}, {"localId", refs.localId}});
}

HttpReply StandInApi::feedback(const Call& call)
{
    // Missing keys cannot occur here, because the route requires all four as strings. The reply is
    // 204 with no body.
    feedback_.push_back(Feedback{call.text("userId"), call.text("email"), call.text("content"), call.text("info")});
    return emptyReply(204);
}

// ---- helpers ----

json StandInApi::issueTokens(const std::string& accountId, const std::string& credentialKind)
{
    // A missing account is created as "user". A fresh credential token keys the new session and is
    // embedded in the refresh token, so refresh can find the session again.
    const Account* found = findAccount(accountId);
    const Account& account = found ? *found : accountFor(accountId, "user", std::nullopt);
    const std::string credentialToken = newUuid();
    sessions_[credentialToken] = Session{accountId, credentialKind};

    // JWT times are whole seconds since the epoch, truncated from the clock.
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
    // The access token carries the credential kind but not the session token, so it cannot be used
    // to refresh.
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
    // An existing account always takes the given kind. Its email is replaced only when one is
    // passed.
    if (Account* found = findAccount(id)) {
        found->kind = kind;
        if (email)
            found->email = email;
        return *found;
    }
    // push_back can reallocate accounts_, which invalidates any Account pointer or reference
    // obtained earlier.
    accounts_.push_back(Account{id, kind, std::move(email)});
    return accounts_.back();
}

StandInApi::Account* StandInApi::findAccount(const std::string& id)
{
    // Linear search, returning the first match or null.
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
    // A code counts as expired from the exact instant expiresAt is reached.
    return clock_.wallNow() >= code.expiresAt;
}

StandInApi::Upload* StandInApi::findUploadByKey(const std::string& fileKey)
{
    // Returns the first upload with that key. Keys carry a fresh UUID, so a repeat would not be
    // expected.
    auto found = std::find_if(uploads_.begin(), uploads_.end(), [&](const Upload& u) { return u.fileKey == fileKey; });
    return found == uploads_.end() ? nullptr : &*found;
}

std::string StandInApi::uploadPath(const Upload& upload) const
{
    std::string name = upload.fileKey;
    // Slashes become underscores so that every upload is a flat file in dataDir. For example,
    // "recordings/x.ogg" becomes "recordings_x.ogg".
    std::replace(name.begin(), name.end(), '/', '_');
    return QDir(options_.dataDir).filePath(QString::fromStdString(name)).toStdString();
}

} // namespace murmurix::apiserver
