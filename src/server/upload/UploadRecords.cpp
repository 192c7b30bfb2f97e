/*
 * Converts queue items and held items to and from the property-list form the queue store keeps,
 * and picks the stage a pass over an item starts with. read() checks the required fields in turn
 * and names the first one that fails, while optional fields that are absent or of another kind are
 * left empty; fromStorable() drops that reason. Each item read back gets a new id but keeps a
 * stored lower-case localId, so a repeated thread request stays recognisable across restarts. The
 * failure types turn each kind of pause into one description text.
 */
#include "server/upload/UploadRecords.h"

#include "server/upload/ThreadPayload.h"

#include <QUuid>

namespace murmurix::server {

using foundation::PlistDict;
using foundation::PlistNull;
using foundation::PlistValue;

std::optional<UploadStage> uploadStageFromRaw(std::int64_t raw)
{
    // Scanning the known stages instead of casting means a stored number outside 1–3 gives nothing
    // rather than an enumerator that names no stage.
    for (UploadStage stage : allUploadStages)
        if (static_cast<std::int64_t>(stage) == raw)
            return stage;
    return std::nullopt;
}

namespace {

std::string newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

const PlistValue* field(const PlistDict& dict, const char* key)
{
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

// The stored "localId" when it is a lower-case UUID, the only form the server accepts.
std::optional<std::string> storedLocalId(const PlistDict& dict)
{
    const PlistValue* value = field(dict, "localId");
    if (!value || !value->asString())
        return std::nullopt;
    const std::string& text = *value->asString();
    QUuid parsed = QUuid::fromString(QString::fromStdString(text));
    // Round trip: the text must print back unchanged as lower-case without braces. An upper-case
    // or braced UUID parses but prints differently, so it is refused and the reader falls back to
    // a new value.
    if (parsed.isNull() || parsed.toString(QUuid::WithoutBraces).toLower().toStdString() != text)
        return std::nullopt;
    return text;
}

} // namespace

UploadItem UploadItem::make(audio::AudioTrack track, foundation::Date now)
{
    // Fields go in declaration order: new id, the track, no remote key, no job, `now`, zero
    // retries, no completed stage, a fresh localId.
    return UploadItem{newId(), std::move(track), std::nullopt, std::nullopt, now, 0, std::nullopt, lowerUuid()};
}

PlistValue UploadItem::toStorable() const
{
    return PlistDict{
        {"id", id},
        {"audioTrack", audioTrack.toStorable()},
        {"createdAt", foundation::secondsSinceReferenceDate(createdAt)},
        {"retryCount", retryCount},
        {"remoteKey", remoteKey ? PlistValue(*remoteKey) : PlistValue(PlistNull{})},
        {"completedStage",
         completedStage ? PlistValue(static_cast<std::int64_t>(*completedStage)) : PlistValue(PlistNull{})},
        {"transcribeJob", transcribeJob ? transcribeJob->toStorable() : PlistValue(PlistNull{})},
        {"localId", localId},
    };
}

std::optional<UploadItem> UploadItem::fromStorable(const std::optional<PlistValue>& form)
{
    if (!form)
        return std::nullopt;
    auto item = read(*form);
    if (!item)
        return std::nullopt;
    return std::move(item).value();
}

runtime::Result<UploadItem, std::string> UploadItem::read(const PlistValue& form)
{
    using Reading = runtime::Result<UploadItem, std::string>;
    if (!form.asDict())
        return Reading(std::string("not a dictionary"));
    const PlistDict& dict = *form.asDict();
    auto field = [&dict](const char* key) { return server::field(dict, key); };
    const PlistValue* id = field("id");
    if (!id || !id->asString())
        return Reading(std::string("\"id\" is missing or not a text"));
    const PlistValue* trackForm = field("audioTrack");
    if (!trackForm)
        return Reading(std::string("\"audioTrack\" is missing"));
    auto track = audio::AudioTrack::fromStorable(*trackForm);
    if (!track)
        return Reading(std::string("\"audioTrack\" is not a readable recording"));
    const PlistValue* createdAt = field("createdAt");
    // Either a double or an integer is accepted, so a time written as a whole number still reads;
    // the conversion below can still refuse a value a Date cannot hold.
    if (!createdAt || !(createdAt->asDouble() || createdAt->asInt()))
        return Reading(std::string("\"createdAt\" is missing or not a number"));
    auto date = foundation::Storable<foundation::Date>::fromStorable(*createdAt);
    if (!date)
        return Reading(std::string("\"createdAt\" is not a time a date can hold"));
    const PlistValue* retryCount = field("retryCount");
    if (!retryCount || !retryCount->asInt())
        return Reading(std::string("\"retryCount\" is missing or not an integer"));

    // The stored "id" only has to be present text; the item gets a new one. localId falls back to
    // a new lower-case UUID when the stored one is unusable.
    UploadItem item{newId(),       *track, std::nullopt, std::nullopt, *date, *retryCount->asInt(), std::nullopt,
                    storedLocalId(dict).value_or(lowerUuid())};
    if (const PlistValue* key = field("remoteKey"); key && key->asString())
        item.remoteKey = *key->asString();
    // An integer outside 1–3 leaves completedStage empty, so nextStage() starts the item over at
    // getRemoteKey.
    if (const PlistValue* stage = field("completedStage"); stage && stage->asInt())
        item.completedStage = uploadStageFromRaw(*stage->asInt());
    if (const PlistValue* job = field("transcribeJob"))
        item.transcribeJob = ApiTranscribeJob::fromStorable(*job);
    return item;
}

bool UploadItem::lacksLocalId(const PlistValue& form)
{
    // A record that is not a dictionary gives false: read() refuses it anyway, so no new localId
    // would need storing.
    return form.asDict() && !storedLocalId(*form.asDict());
}

std::optional<UploadStage> nextStage(const UploadItem& item)
{
    // Trace: a record marked uploadThread with key and job is done (nothing); the same record
    // without the job returns startTranscribeJob; without the key this check returns getRemoteKey
    // whatever the stage says.
    if (!item.completedStage || !item.remoteKey)
        return UploadStage::getRemoteKey;
    switch (*item.completedStage) {
    case UploadStage::getRemoteKey: return UploadStage::startTranscribeJob;
    case UploadStage::startTranscribeJob:
        return item.transcribeJob ? UploadStage::uploadThread : UploadStage::startTranscribeJob;
    case UploadStage::uploadThread:
        return item.transcribeJob ? std::nullopt : std::optional(UploadStage::startTranscribeJob);
    }
    // Reached only for a completedStage value outside the three enumerators, which the switch
    // covers.
    return UploadStage::getRemoteKey;
}

PlistValue HeldItem::toStorable() const
{
    return PlistDict{{"accountId", accountId}, {"audioTrack", item.audioTrack.toStorable()}, {"item", item.toStorable()}};
}

runtime::Result<HeldItem, std::string> HeldItem::read(const PlistValue& form, foundation::Date now)
{
    using Reading = runtime::Result<HeldItem, std::string>;
    if (!form.asDict())
        return Reading(std::string("not a dictionary"));
    const PlistDict& dict = *form.asDict();
    const PlistValue* accountId = field(dict, "accountId");
    if (!accountId || !accountId->asString())
        return Reading(std::string("\"accountId\" is missing or not a text"));
    // A readable "item" wins and keeps every stage. If it is missing or unreadable, its reason is
    // discarded and the bare "audioTrack" becomes a new item created at `now`.
    if (const PlistValue* item = field(dict, "item"))
        if (auto read = UploadItem::read(*item))
            return HeldItem{*accountId->asString(), std::move(read).value()};
    const PlistValue* trackForm = field(dict, "audioTrack");
    auto track = trackForm ? audio::AudioTrack::fromStorable(*trackForm) : std::nullopt;
    if (!track)
        return Reading(std::string("\"audioTrack\" is missing or not a readable recording"));
    return HeldItem{*accountId->asString(), UploadItem::make(*track, now)};
}

std::string LocalFailure::description() const
{
    switch (kind) {
    case Kind::queueNotSaved: return "The upload queue could not be saved";
    case Kind::recordingNotDeleted: return "A sent recording could not be deleted";
    }
    return {};
}

std::string UploadError::errorDescription() const
{
    // The attempt count is the retryCount held in the error's copy of the item.
    return "Failed to upload '" + item.audioTrack.id + "' after " + std::to_string(item.retryCount) +
           " attempts. Original error: " + localizedDescription(originalError);
}

std::string localizedDescription(const UploadFailure& failure)
{
    if (auto api = std::get_if<ApiError>(&failure))
        return api->localizedDescription();
    if (auto httpError = std::get_if<http::HttpError>(&failure))
        return httpError->description();
    if (auto local = std::get_if<LocalFailure>(&failure))
        return local->description();
    // The variant has four alternatives and three are handled above, so only UploadError remains
    // here.
    return std::get<UploadError>(failure).errorDescription();
}

} // namespace murmurix::server
