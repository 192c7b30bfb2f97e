#pragma once

#include "audio/AudioTrack.h"
#include "foundation/PlistValue.h"
#include "foundation/Storable.h"
#include "platform/runtime/Result.h"
#include "server/api/ApiError.h"
#include "server/api/ApiModels.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace murmurix::server {

/// The stages a queued recording passes through, in order; the raw values are stored.
enum class UploadStage : std::int64_t { getRemoteKey = 1, startTranscribeJob = 2, uploadThread = 3 };

inline constexpr std::array<UploadStage, 3> allUploadStages{UploadStage::getRemoteKey, UploadStage::startTranscribeJob,
                                                            UploadStage::uploadThread};

/// 1, 2 and 3 give a stage; any other number gives none.
std::optional<UploadStage> uploadStageFromRaw(std::int64_t raw);

/// One finished recording waiting for upload. Equal by `id`.
struct UploadItem {
    /// Upper-case UUID text; new when created and whenever read back from storage.
    std::string id;
    audio::AudioTrack audioTrack;
    std::optional<std::string> remoteKey;
    /// Kept (and stored) with the item: the thread can only be created from it.
    std::optional<ApiTranscribeJob> transcribeJob;
    foundation::Date createdAt;
    std::int64_t retryCount = 0;
    std::optional<UploadStage> completedStage;
    /// Lower-case UUID text sent as the thread's "localId" on every attempt, so that the server
    /// answers a repeated thread request with the thread it already made. Made with the item and
    /// stored with it; a stored record without one gets a new one when read.
    std::string localId;

    static UploadItem make(audio::AudioTrack track, foundation::Date now);

    bool operator==(const UploadItem& other) const { return id == other.id; }

    /// {"id", "audioTrack", "createdAt", "retryCount", "remoteKey", "completedStage",
    /// "transcribeJob", "localId"}, absent values as null.
    foundation::PlistValue toStorable() const;
    static std::optional<UploadItem> fromStorable(const std::optional<foundation::PlistValue>& form);
    /// As fromStorable(), saying why a record gives no item.
    static runtime::Result<UploadItem, std::string> read(const foundation::PlistValue& form);
    /// Whether a stored record lacks a usable "localId", so that reading it makes a new one that
    /// must be stored before it is sent.
    static bool lacksLocalId(const foundation::PlistValue& form);
};

/// The stage a pass over `item` starts with, or nothing when the item is done (its thread was
/// created). A stage whose input is missing from the item is redone: no file key means upload
/// again, no job means start the transcription again, so no thread is created without both. A
/// record that claims a created thread without the key and the job it was made from goes back to
/// the first of them it lacks: it is never taken as done.
std::optional<UploadStage> nextStage(const UploadItem& item);

/// A queued item set aside for the account that made it while another account is signed in,
/// with every stage it has reached.
struct HeldItem {
    std::string accountId;
    UploadItem item;

    /// {"accountId", "audioTrack", "item"}: the track stays beside the item for records written
    /// before held items kept their stages.
    foundation::PlistValue toStorable() const;
    /// A record without a readable "item" is taken as a recording that has reached no stage yet,
    /// created `now`.
    static runtime::Result<HeldItem, std::string> read(const foundation::PlistValue& form, foundation::Date now);
};

/// The item that failed too often, with the failure of its last pass.
struct UploadError {
    UploadItem item; // as it stood after the failure, retryCount already increased
    ServiceError originalError;

    /// "Failed to upload '<track id>' after <n> attempts. Original error: <description>".
    std::string errorDescription() const;
};

/// A failure of this computer, not of the server: the queue cannot keep its word until it is
/// mended, so the queue pauses on it.
struct LocalFailure {
    enum class Kind {
        /// The queue could not be saved: a stage's result would be lost, and the stage redone
        /// after a restart.
        queueNotSaved,
        /// The recording of a created thread could not be deleted; its item stays, so that a
        /// restart does not send it again.
        recordingNotDeleted,
    };
    Kind kind;

    std::string description() const;
};

/// What a paused queue carries: the failed stage's error, or UploadError once the item has
/// failed `maxRetries` times, or a local failure.
using UploadFailure = std::variant<ApiError, http::HttpError, UploadError, LocalFailure>;

std::string localizedDescription(const UploadFailure& failure);

/// The state of the whole queue.
struct UploadState {
    enum class Kind { idle, uploading, paused };
    Kind kind = Kind::idle;
    std::optional<UploadFailure> error; // only when paused

    static UploadState idle() { return {}; }
    static UploadState uploading() { return {Kind::uploading, std::nullopt}; }
    static UploadState paused(UploadFailure error) { return {Kind::paused, std::move(error)}; }
};

} // namespace murmurix::server
