/*
 * Builds the API's answer models from JSON objects. Each fromJson returns nothing for an answer
 * whose required members are missing, of the wrong JSON type, unknown, or longer than the API's
 * bounds. Small getters read one member and treat a non-object, an absent key or a wrong type
 * alike as absent. Enum members go through lookup tables shared by both directions. A
 * transcription job also round-trips through property-list storage, with the same duration check
 * on the way back in.
 */
#include "server/api/ApiModels.h"

#include "foundation/Debug.h"
#include "foundation/EnumTable.h"
#include "foundation/Storable.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace murmurix::server {

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    // A non-object body, e.g. an array or null, has no members, so every field reads as absent.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    // A number or null under a text key reads as absent, so {"id": 42} has no id.
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

// Whether the text under `key`, when there is one, is longer than `maxBytes`: such an answer is
// refused as a whole, also when the key is optional.
bool tooLong(const nlohmann::json& object, const char* key, std::size_t maxBytes)
{
    const nlohmann::json* value = member(object, key);
    // get_ref measures the string in place without copying it.
    return value && value->is_string() && value->get_ref<const std::string&>().size() > maxBytes;
}

std::optional<double> number(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    // Integer and floating JSON numbers both read as double, so 30 gives 30.0.
    if (value && value->is_number())
        return value->get<double>();
    return std::nullopt;
}

std::optional<bool> boolean(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    if (value && value->is_boolean())
        return value->get<bool>();
    return std::nullopt;
}

// A predicted duration the job model can use; an implausible one is dropped with a log line,
// so that the job still serves (with the default estimate) instead of failing for good.
std::optional<double> predictedDurationFrom(std::optional<double> seconds)
{
    // plausibleDuration returns an optional, so a plausible 0 s is kept because its result holds a
    // value even though that value is zero. Example: 120 is kept, while -5 or 1e9 is dropped and
    // logged.
    if (!seconds || plausibleDuration(*seconds))
        return seconds;
    std::ostringstream line;
    line << "Transcription job: ignored an implausible predicted duration: " << *seconds;
    foundation::Debug::shared().print(line.str());
    // Written both to the console and to the log.
    foundation::Debug::shared().log(line.str());
    return std::nullopt;
}

} // namespace

bool isPathSegment(const std::string& value)
{
    // Emptiness, length and dot segments are refused first. Example: "abc_1.x" passes, while
    // "a/b", "a%2Fb" and "" fail.
    if (value.empty() || value.size() > maxIdBytes || value == "." || value == "..")
        return false;
    // Only characters that mean the same escaped or not: no proxy that decodes escapes on the
    // way can turn the value into a "/" or a dot segment.
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    });
}

std::optional<double> plausibleDuration(double seconds)
{
    constexpr double weekSec = 7.0 * 24 * 3600;
    // The bound is 604800 s; NaN and infinities fail the finiteness test before the comparisons,
    // which would both be false for NaN.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > weekSec)
        return std::nullopt;
    return seconds;
}

namespace {

// "unknown" is itself a recognised raw kind, distinct from a text not in the table, which fails
// parsing.
constexpr auto accountKinds = foundation::makeEnumTable<ApiAccount::Kind, std::string_view>(
    {{ApiAccount::Kind::unknown, "unknown"}, {ApiAccount::Kind::anonymous, "anonymous"}, {ApiAccount::Kind::user, "user"}});

constexpr auto jobStates = foundation::makeEnumTable<ApiTranscribeJob::State, std::string_view>(
    {{ApiTranscribeJob::State::done, "done"},
     {ApiTranscribeJob::State::error, "error"},
     {ApiTranscribeJob::State::processing, "processing"}});

} // namespace

std::optional<ApiAccount::Kind> apiAccountKindFromRaw(const std::string& raw)
{
    return accountKinds.fromRaw(raw);
}

std::string rawValue(ApiAccount::Kind kind)
{
    return std::string(accountKinds.raw(kind));
}

std::optional<ApiAccount> ApiAccount::fromJson(const nlohmann::json& object)
{
    auto id = text(object, "id");
    auto kindText = text(object, "kind");
    // A too-long e-mail refuses the whole account even though the e-mail is optional; a missing or
    // non-text e-mail is simply absent.
    if (!id || !kindText || id->size() > maxIdBytes || tooLong(object, "email", maxEmailBytes))
        return std::nullopt;
    auto kind = apiAccountKindFromRaw(*kindText);
    // A kind text outside the table, such as "admin", refuses the answer.
    if (!kind)
        return std::nullopt;
    return ApiAccount{*id, *kind, text(object, "email")};
}

std::optional<ApiAuthTokens> ApiAuthTokens::fromJson(const nlohmann::json& object)
{
    auto authToken = text(object, "authToken");
    auto refreshToken = text(object, "refreshToken");
    // Both tokens are required; one alone gives nothing.
    if (!authToken || !refreshToken || authToken->size() > maxTokenBytes || refreshToken->size() > maxTokenBytes)
        return std::nullopt;
    return ApiAuthTokens{*authToken, *refreshToken};
}

std::optional<ApiAuthShort> ApiAuthShort::fromJson(const nlohmann::json& object)
{
    auto authToken = text(object, "authToken");
    if (!authToken || authToken->size() > maxTokenBytes)
        return std::nullopt;
    return ApiAuthShort{*authToken};
}

std::optional<ApiAuthQrCode> ApiAuthQrCode::fromJson(const nlohmann::json& object)
{
    auto id = text(object, "id");
    auto title = text(object, "title");
    auto expireTime = number(object, "expireTime");
    auto isActive = boolean(object, "isActive");
    // The id must pass isPathSegment, expireTime may be any JSON number, and isActive must be a
    // true JSON boolean, so "true" as text refuses the code.
    if (!id || !title || !expireTime || !isActive || !isPathSegment(*id))
        return std::nullopt;
    // The last member is always empty when built from JSON.
    return ApiAuthQrCode{*id, *title, *expireTime, *isActive, std::nullopt};
}

std::optional<ApiAuthQrCheck> ApiAuthQrCheck::fromJson(const nlohmann::json& object)
{
    auto attached = boolean(object, "isAttachedToAccount");
    auto valid = boolean(object, "isValidForAuth");
    auto authorized = boolean(object, "wasAuthorized");
    // All three flags are required as JSON booleans.
    if (!attached || !valid || !authorized)
        return std::nullopt;
    return ApiAuthQrCheck{*attached, *valid, *authorized};
}

std::optional<ApiSignedUpload> ApiSignedUpload::fromJson(const nlohmann::json& object)
{
    auto fileKey = text(object, "fileKey");
    auto uploadUrl = text(object, "uploadUrl");
    if (!fileKey || !uploadUrl)
        return std::nullopt;
    return ApiSignedUpload{*fileKey, *uploadUrl};
}

std::optional<ApiTranscribeJob::State> apiTranscribeJobStateFromRaw(const std::string& raw)
{
    return jobStates.fromRaw(raw);
}

std::string rawValue(ApiTranscribeJob::State state)
{
    return std::string(jobStates.raw(state));
}

std::optional<ApiTranscribeJob> ApiTranscribeJob::fromJson(const nlohmann::json& object)
{
    auto id = text(object, "id");
    auto stateText = text(object, "state");
    // Only id and state are required; each result field, the predicted duration and the engine id
    // are kept only when present with the right type.
    if (!id || !stateText)
        return std::nullopt;
    auto state = apiTranscribeJobStateFromRaw(*stateText);
    if (!state)
        return std::nullopt;
    return ApiTranscribeJob{*id,
                            *state,
                            text(object, "resultText"),
                            text(object, "resultTitle"),
                            text(object, "resultLanguage"),
                            predictedDurationFrom(number(object, "predictedDuration")),
                            text(object, "engineId")};
}

namespace {

foundation::PlistValue orNull(const std::optional<std::string>& value)
{
    return value ? foundation::PlistValue(*value) : foundation::PlistValue(foundation::PlistNull{});
}

} // namespace

foundation::PlistValue ApiTranscribeJob::toStorable() const
{
    using foundation::PlistValue;
    // Absent optionals are written as explicit nulls, so every key is present in the stored
    // dictionary.
    return foundation::PlistDict{
        {"id", id},
        {"state", rawValue(state)},
        {"resultText", orNull(resultText)},
        {"resultTitle", orNull(resultTitle)},
        {"resultLanguage", orNull(resultLanguage)},
        {"predictedDuration", predictedDuration ? PlistValue(*predictedDuration) : PlistValue(foundation::PlistNull{})},
        {"engineId", orNull(engineId)},
    };
}

std::optional<ApiTranscribeJob> ApiTranscribeJob::fromStorable(const std::optional<foundation::PlistValue>& form)
{
    using foundation::storedField;
    if (!form || !form->asDict())
        return std::nullopt;
    const foundation::PlistDict& dict = *form->asDict();
    auto id = storedField<std::string>(dict, "id");
    auto stateText = storedField<std::string>(dict, "state");
    if (!id || !stateText)
        return std::nullopt;
    auto state = apiTranscribeJobStateFromRaw(*stateText);
    if (!state)
        return std::nullopt;
    // A stored duration is checked again, so one outside the bounds reads back as absent instead
    // of failing the whole job.
    return ApiTranscribeJob{*id,
                            *state,
                            storedField<std::string>(dict, "resultText"),
                            storedField<std::string>(dict, "resultTitle"),
                            storedField<std::string>(dict, "resultLanguage"),
                            predictedDurationFrom(storedField<double>(dict, "predictedDuration")),
                            storedField<std::string>(dict, "engineId")};
}

} // namespace murmurix::server
