/*
 * Answers the test-only control calls under /__control/. handleControl runs control, which sends
 * each path to one of four handlers, and then passes the reply through keepChanges, so accounts
 * and sessions they create reach the state file before the answer goes out. GET /__control/state
 * only reads. Every other call must be a POST whose body controlBody accepts before the handler
 * sees it. The QR and token calls create or reuse accounts through accountFor, and the config call
 * changes the lifetimes in options_, which reset later puts back from startOptions_.
 */
#include "api-server/StandInApi.h"

#include "api-server/RequestChecks.h"

#include <QUuid>

namespace murmurix::apiserver {

using nlohmann::json;

namespace {

// A random UUID without braces, used as the id of a new account when a control call names none.
std::string newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

} // namespace

HttpReply StandInApi::handleControl(const HttpRequest& request)
{
    // keepChanges compares the records with the last kept state, so a call that changes no kept
    // record writes nothing.
    return keepChanges(control(request));
}

HttpReply StandInApi::control(const HttpRequest& request)
{
    const std::string& path = request.path;
    if (path == "/__control/state" && request.method == "GET")
        return jsonReply(200, stateJson());
    // This table is consulted only after the method check, so any method other than POST answers
    // 405 on every path, known or not, and an unknown path with POST answers 404.
    static const std::pair<const char*, HttpReply (StandInApi::*)(const nlohmann::json&)> calls[] = {
        {"/__control/qr/confirm", &StandInApi::controlConfirmQr},
        {"/__control/qr/next-id", &StandInApi::controlNextQrId},
        {"/__control/config", &StandInApi::controlConfig},
        {"/__control/tokens", &StandInApi::controlTokens},
    };
    if (request.method != "POST")
        return errorReply(405, "use POST for " + path);
    for (const auto& [callPath, handler] : calls) {
        if (path != callPath)
            continue;
        // The body is parsed and checked only once a path matched; its failure reply is returned
        // as controlBody made it.
        JsonBody body = controlBody(request);
        if (body.failure)
            return *body.failure;
        return (this->*handler)(body.object);
    }
    return errorReply(404, "no such control call: " + path);
}

HttpReply StandInApi::controlConfirmQr(const json& body)
{
    std::optional<std::string> codeId, accountId, email, kind;
    // The four keys are checked in this order, and the first problem optionalText reports answers
    // 400.
    for (auto [key, field] : {std::pair{"codeId", &codeId}, {"accountId", &accountId}, {"email", &email}, {"kind", &kind}}) {
        if (auto problem = optionalText(body, key, *field))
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
    // Expiry is checked before the state, so a confirmed code past its lifetime answers 410, not
    // 409; without codeId the search above already skipped expired codes.
    if (expired(*code))
        return errorReply(410, "QR code expired");
    if (code->state != QrState::Pending)
        return errorReply(409, "QR code already confirmed");
    // The default email is filled in only when the account named is not known, so confirming into
    // an existing account passes no email of its own to accountFor.
    const bool known = accountId && findAccount(*accountId);
    if (!email && !known)
        email = "user@example.com";
    // Without accountId a fresh UUID makes a new account; the kind defaults to "user".
    const Account& account = accountFor(accountId.value_or(newUuid()), kind.value_or("user"), email);
    code->state = QrState::Confirmed;
    code->accountId = account.id;
    return jsonReply(200, {{"codeId", code->id}, {"accountId", account.id}});
}

HttpReply StandInApi::controlNextQrId(const json& body)
{
    std::string id;
    if (auto problem = needNonEmptyText(body, "id", id))
        return errorReply(400, *problem);
    // Kept in nextQrCodeId_ for a later QR code to take as its id; reset clears it.
    nextQrCodeId_ = id;
    return jsonReply(200, {{"id", id}});
}

HttpReply StandInApi::controlConfig(const json& body)
{
    struct Setting {
        const char* key;
        std::chrono::seconds* value;
    };
    const Setting settings[] = {{"accessTokenLifetimeSec", &options_.accessTokenLifetime},
                                {"refreshTokenLifetimeSec", &options_.refreshTokenLifetime},
                                {"qrCodeLifetimeSec", &options_.qrCodeLifetime}};
    // Every key sent is checked before any is applied, so one bad value leaves all lifetimes as
    // they were: {"accessTokenLifetimeSec": 60, "qrCodeLifetimeSec": "x"} answers 400 and the
    // access lifetime is unchanged.
    for (const Setting& setting : settings) {
        if (!body.contains(setting.key))
            continue;
        std::int64_t seconds = 0;
        if (auto problem = needInteger(body, setting.key, seconds))
            return errorReply(400, *problem);
    }
    for (const Setting& setting : settings) {
        if (body.contains(setting.key))
            *setting.value = std::chrono::seconds(body[setting.key].get<std::int64_t>());
    }
    // The reply shows all three lifetimes, including those the body did not change.
    return jsonReply(200, {{"accessTokenLifetimeSec", options_.accessTokenLifetime.count()},
                           {"refreshTokenLifetimeSec", options_.refreshTokenLifetime.count()},
                           {"qrCodeLifetimeSec", options_.qrCodeLifetime.count()}});
}

HttpReply StandInApi::controlTokens(const json& body)
{
    std::optional<std::string> accountId, email, kind, credentialKind;
    for (auto [key, field] : {std::pair{"accountId", &accountId}, {"email", &email}, {"kind", &kind},
                              {"credentialKind", &credentialKind}}) {
        if (auto problem = optionalText(body, key, *field))
            return errorReply(400, *problem);
    }
    // Tokens are issued as if signed in with credentialKind, "qr" by default, and the account id
    // is added so the test knows which account they belong to.
    const Account& account = accountFor(accountId.value_or(newUuid()), kind.value_or("user"), email);
    json tokens = issueTokens(account.id, credentialKind.value_or("qr"));
    tokens["accountId"] = account.id;
    return jsonReply(200, tokens);
}

} // namespace murmurix::apiserver
