#pragma once

#include "audio/AudioTrack.h"
#include "foundation/PlistValue.h"

#include <optional>
#include <string>
#include <vector>

namespace murmurix::foundation {
class XStorageService;
}
namespace murmurix::server {
class ThreadsUploadManager;
}

namespace murmurix::shell {

/// Lets the upload queue reach the server only for the account its recordings belong to.
///
/// Signed out, the queue is held: nothing is sent (a request would only fail with 401 and use
/// up the item's retries) and the items stay, to go out after the next sign-in. The queue
/// remembers the account it fills for; when a different account signs in, the items waiting for
/// the previous one are set aside, not sent, and given back to the queue when that account signs
/// in again. Nothing is deleted: the recordings stay in the recordings folder throughout.
///
/// Main thread only; the queue and the store must outlive the gate.
class UploadQueueGate {
public:
    /// The account id the queue fills for.
    static constexpr const char* ownerKey = "UploadQueueOwnerAccountId";
    /// The recordings set aside for accounts that are not signed in.
    static constexpr const char* heldKey = "UploadQueueHeldRecordings";

    /// A recording set aside for the account that made it.
    struct HeldRecording {
        std::string accountId;
        audio::AudioTrack audioTrack;

        foundation::PlistValue toStorable() const;
        static std::optional<HeldRecording> fromStorable(const std::optional<foundation::PlistValue>& form);
    };

    /// Holds the queue until the first signedInAccountChanged() with an account.
    UploadQueueGate(server::ThreadsUploadManager& uploads, foundation::XStorageService& storage);

    /// The signed-in account's id, or nothing while signed out.
    void signedInAccountChanged(const std::optional<std::string>& accountId);

    std::vector<HeldRecording> heldRecordings() const;

private:
    void setAside(const std::string& ownerId);
    void giveBack(const std::string& accountId);

    server::ThreadsUploadManager& uploads_;
    foundation::XStorageService& storage_;
    std::optional<std::string> account_;
};

} // namespace murmurix::shell
