#pragma once

#include "api-server/HttpExchange.h"

#include <nlohmann/json.hpp>

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <string>

// What the stand-in checks in a request before it acts on it. Pure functions: each check returns
// the problem to report, or nothing when the value is as required (and then fills its output).

namespace murmurix::apiserver {

using Problem = std::optional<std::string>;

/// A request's JSON object body, or the answer that refuses it.
struct JsonBody {
    nlohmann::json object;
    std::optional<HttpReply> failure;
};

/// The body of an API call: content type "application/json" (415 otherwise) and a JSON object,
/// nested no deeper than the app's own parser accepts (400 otherwise).
JsonBody jsonBody(const HttpRequest& request);
/// The body of a control call, made by test code (often curl): no content type needed, and no
/// body means {}.
JsonBody controlBody(const HttpRequest& request);
/// `body` parsed as JSON, or a discarded value when it is not JSON or nested too deeply.
nlohmann::json parseBounded(const QByteArray& body);

Problem needText(const nlohmann::json& object, const std::string& key, std::string& out);
Problem needNonEmptyText(const nlohmann::json& object, const std::string& key, std::string& out);
/// A finite number.
Problem needNumber(const nlohmann::json& object, const std::string& key, double& out);
Problem needInteger(const nlohmann::json& object, const std::string& key, std::int64_t& out);
Problem needObject(const nlohmann::json& object, const std::string& key, const nlohmann::json*& out);
Problem needEqualText(const nlohmann::json& object, const std::string& key, const std::string& expected);
/// Absent is fine; present must be text.
Problem optionalText(const nlohmann::json& object, const std::string& key, std::optional<std::string>& out);

bool isLowerCaseUuid(const std::string& text);
/// Internet date-time in UTC with milliseconds: 2026-01-01T12:00:00.000Z.
bool isTimestamp(const std::string& text);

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

/// The form of a thread creation's body, key by key, as the app builds it.
Problem checkThreadPayload(const nlohmann::json& body, ThreadRefs& refs);

/// Milliseconds from one timestamp (as isTimestamp) to another.
qint64 millisecondsBetween(const std::string& from, const std::string& to);

} // namespace murmurix::apiserver
