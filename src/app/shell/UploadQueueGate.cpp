/*
 * Starts the upload queue held, then follows sign-in: signing out holds it, and signing in makes
 * the account the owner before processing resumes.
 */
#include "app/shell/UploadQueueGate.h"

#include "server/upload/ThreadsUploadManager.h"

namespace murmurix::shell {

UploadQueueGate::UploadQueueGate(server::ThreadsUploadManager& uploads) : uploads_(uploads)
{
    uploads_.setProcessingAllowed(false);
}

void UploadQueueGate::signedInAccountChanged(const std::optional<std::string>& accountId)
{
    // A repeated id changes nothing, so the owner is not set again.
    if (accountId == account_)
        return;
    account_ = accountId;
    if (!accountId) {
        uploads_.setProcessingAllowed(false);
        return;
    }
    uploads_.setOwner(*accountId);
    uploads_.setProcessingAllowed(true);
}

} // namespace murmurix::shell
