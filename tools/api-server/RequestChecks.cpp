#include "api-server/RequestChecks.h"

#include "platform/jsonlimit/JsonNesting.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>

namespace murmurix::apiserver {

using nlohmann::json;

namespace {

// This is byte-wise ASCII lower-casing. The cast to unsigned char keeps std::tolower defined for
// bytes above 127.
std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string quoted(const std::string& key)
{
    return "\"" + key + "\"";
}

// Shared by both body readers. Any failure, whether bad JSON, too deep nesting or a non-object,
// becomes the same 400 reply.
JsonBody objectBody(const QByteArray& body)
{
    json parsed = parseBounded(body);
    if (parsed.is_discarded() || !parsed.is_object())
        return {{}, errorReply(400, "the body is not a JSON object")};
    return {std::move(parsed), std::nullopt};
}

} // namespace

json parseBounded(const QByteArray& body)
{
    const std::string text = body.toStdString();
    // The nesting limit is checked on the raw text before parsing, so a deeply nested body never
    // reaches the recursive parser.
    if (!jsonlimit::nestingWithin(text))
        return json(json::value_t::discarded);
    // With no callback and exceptions off, invalid JSON comes back as a discarded value instead of
    // throwing. Callers test is_discarded().
    return json::parse(text, nullptr, false);
}

JsonBody jsonBody(const HttpRequest& request)
{
    // The header is lower-cased and then tested as a prefix, so "Application/JSON; charset=utf-8"
    // passes and "text/plain" gets 415.
    if (lowerCase(request.header("content-type")).rfind("application/json", 0) != 0)
        return {{}, errorReply(415, "expected a JSON body with the content type application/json")};
    return objectBody(request.body);
}

JsonBody controlBody(const HttpRequest& request)
{
    // A body of only whitespace counts as empty and becomes {}, so a plain curl POST needs no
    // body.
    if (request.body.trimmed().isEmpty())
        return {json::object(), std::nullopt};
    return objectBody(request.body);
}

Problem needText(const json& object, const std::string& key, std::string& out)
{
    auto it = object.find(key);
    // An explicit null is reported exactly like an absent key.
    if (it == object.end() || it->is_null())
        return "missing key " + quoted(key);
    if (!it->is_string())
        return quoted(key) + " must be a string";
    // out is written only after the type check passes. On failure the caller's variable keeps its
    // earlier value.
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
    // The finiteness check guards against a number that does not fit a double, which would
    // otherwise reach callers as infinity.
    if (!std::isfinite(out))
        return quoted(key) + " must be a finite number";
    return std::nullopt;
}

Problem needInteger(const json& object, const std::string& key, std::int64_t& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return "missing key " + quoted(key);
    // The integer test is strict: 1.0 is a float in JSON terms and is refused here even though its
    // value is whole.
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
    // The pointer refers into `object` itself. It stays usable only while that JSON value lives
    // and is not modified.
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
    // Unlike the need* checks, a present null is not treated as absent. It fails the string test
    // below.
    if (it == object.end())
        return std::nullopt;
    if (!it->is_string())
        return quoted(key) + " must be a string when present";
    out = it->get<std::string>();
    return std::nullopt;
}

bool isLowerCaseUuid(const std::string& text)
{
    // The static regex is built once on first call. The pattern accepts only hex digits a-f in
    // lower case, in the 8-4-4-4-12 grouping.
    static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    return std::regex_match(text, pattern);
}

bool isTimestamp(const std::string& text)
{
    // Only the shape is checked: exactly three fraction digits and a literal Z. Out-of-range
    // fields such as month 13 still match.
    static const std::regex pattern(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
    return std::regex_match(text, pattern);
}

namespace {

Problem needTimestamp(const json& object, const std::string& key, std::string& out)
{
    if (auto problem = needText(object, key, out))
        return problem;
    if (!isTimestamp(out))
        return quoted(key) + " must be a UTC date like 2026-01-01T12:00:00.000Z";
    return std::nullopt;
}

} // namespace

qint64 millisecondsBetween(const std::string& from, const std::string& to)
{
    const auto parse = [](const std::string& text) {
        // Inputs are expected to have passed isTimestamp. ISODateWithMs reads the trailing Z as
        // UTC, so both ends are compared in the same zone.
        return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    };
    return parse(from).msecsTo(parse(to));
}

Problem checkThreadPayload(const json& body, ThreadRefs& refs)
{
    // number is reused for each integer key in turn. Each value is compared before the next read
    // overwrites it.
    std::int64_t number = 0;
    const json* thread = nullptr;
    const json* source = nullptr;
    const json* content = nullptr;
    const json* transcript = nullptr;
    const json* transcriptContent = nullptr;
    std::string createDate, transcriptId;
    // These references alias fields of refs, so the checks below write straight into the caller's
    // result. On an early return, refs is left partly filled.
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
    // Only the exact versions the app sends are accepted: version 1 and syncVersion 4.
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
    // settings must be an object, but its contents are not inspected.
    const json* settings = nullptr;
    if (auto p = needObject(*thread, "settings", settings))
        return "json: " + *p;
    // rewrites must be present as an array. Its elements are not checked.
    auto rewrites = thread->find("rewrites");
    if (rewrites == thread->end() || !rewrites->is_array())
        return "json: \"rewrites\" must be an array";
    if (auto p = needObject(*thread, "transcript", transcript))
        return "json: " + *p;
    if (auto p = needText(*transcript, "id", transcriptId))
        return "json.transcript: " + *p;
    if (!isLowerCaseUuid(transcriptId))
        return "json.transcript: \"id\" must be a lower-case UUID";
    // The thread's localId and its transcript id must be two distinct UUIDs.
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
    // This is an exact text comparison, so two spellings of the same instant do not match.
    if (jobStartDate != createDate)
        return "\"jobStartDate\" must equal \"createDate\"";
    // Same fixed-width form, so text order is time order.
    if (estimatedEnd < jobStartDate)
        return "\"estimatedJobEndDate\" must not be before \"jobStartDate\"";
    return std::nullopt;
}

} // namespace murmurix::apiserver
