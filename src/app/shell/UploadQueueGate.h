#pragma once

#include <optional>
#include <string>

namespace murmurix::server {
class ThreadsUploadManager;
}

namespace murmurix::shell {

/// Lets the upload queue reach the server only for the account its recordings belong to.
///
/// Signed out, the queue is held: nothing is sent (a request would only fail with 401 and use
/// up the item's retries) and the items stay, to go out after the next sign-in. A sign-in makes
/// the account the queue's owner: the items waiting for the previous owner are set aside, not
/// sent, and given back when that account signs in again. Nothing is deleted: the recordings
/// stay in the recordings folder throughout.
///
/// Main thread only; the queue must outlive the gate.
class UploadQueueGate {
public:
    /// Holds the queue until the first signedInAccountChanged() with an account.
    explicit UploadQueueGate(server::ThreadsUploadManager& uploads);

    /// The signed-in account's id, or nothing while signed out.
    void signedInAccountChanged(const std::optional<std::string>& accountId);

private:
    server::ThreadsUploadManager& uploads_;
    std::optional<std::string> account_;
};

} // namespace murmurix::shell
