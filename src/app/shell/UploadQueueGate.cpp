#include "app/shell/UploadQueueGate.h"

#include "foundation/Debug.h"
#include "foundation/Storable.h"
#include "foundation/XStorageService.h"
#include "server/upload/ThreadsUploadManager.h"

namespace murmurix::shell {

foundation::PlistValue UploadQueueGate::HeldRecording::toStorable() const
{
    return foundation::PlistDict{{"accountId", accountId}, {"audioTrack", audioTrack.toStorable()}};
}

std::optional<UploadQueueGate::HeldRecording>
UploadQueueGate::HeldRecording::fromStorable(const std::optional<foundation::PlistValue>& form)
{
    if (!form || !form->asDict())
        return std::nullopt;
    const foundation::PlistDict& dict = *form->asDict();
    auto accountId = foundation::storedField<std::string>(dict, "accountId");
    auto track = dict.find("audioTrack");
    if (!accountId || track == dict.end())
        return std::nullopt;
    auto audioTrack = audio::AudioTrack::fromStorable(track->second);
    if (!audioTrack)
        return std::nullopt;
    return HeldRecording{*accountId, *audioTrack};
}

UploadQueueGate::UploadQueueGate(server::ThreadsUploadManager& uploads, foundation::XStorageService& storage)
    : uploads_(uploads), storage_(storage)
{
    uploads_.setProcessingAllowed(false);
}

std::vector<UploadQueueGate::HeldRecording> UploadQueueGate::heldRecordings() const
{
    return storage_.get<std::vector<HeldRecording>>(heldKey).value_or(std::vector<HeldRecording>{});
}

void UploadQueueGate::signedInAccountChanged(const std::optional<std::string>& accountId)
{
    if (accountId == account_)
        return;
    account_ = accountId;
    if (!accountId) {
        uploads_.setProcessingAllowed(false);
        return;
    }
    std::optional<std::string> owner = storage_.get<std::string>(ownerKey);
    if (owner && *owner != *accountId)
        setAside(*owner);
    giveBack(*accountId);
    storage_.set(*accountId, ownerKey);
    storage_.sync();
    uploads_.setProcessingAllowed(true);
}

void UploadQueueGate::setAside(const std::string& ownerId)
{
    std::vector<server::UploadItem> items = uploads_.queue();
    if (items.empty())
        return;
    std::vector<HeldRecording> held = heldRecordings();
    for (const server::UploadItem& item : items)
        held.push_back({ownerId, item.audioTrack});
    // Stored before the queue lets go of them, so a crash in between loses nothing.
    storage_.set(held, heldKey);
    storage_.sync();
    for (const server::UploadItem& item : items)
        uploads_.removeItem(item.id);
    std::string line = "Upload queue: " + std::to_string(items.size()) + " recording(s) set aside for another account";
    foundation::Debug::shared().print(line);
    foundation::Debug::shared().log(line);
}

void UploadQueueGate::giveBack(const std::string& accountId)
{
    std::vector<HeldRecording> held = heldRecordings();
    std::vector<HeldRecording> kept;
    std::vector<audio::AudioTrack> returning;
    for (HeldRecording& recording : held) {
        if (recording.accountId == accountId)
            returning.push_back(std::move(recording.audioTrack));
        else
            kept.push_back(std::move(recording));
    }
    if (returning.empty())
        return;
    for (const audio::AudioTrack& track : returning)
        uploads_.enqueue(track);
    storage_.set(kept, heldKey);
    storage_.sync();
}

} // namespace murmurix::shell
