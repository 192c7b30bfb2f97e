/*
 * Uploads a recording's file to remote storage in two steps, signing an upload for its extension
 * and then sending the file, and hands each caller the remote key or the failure. Requests for the
 * same full path share one transfer: every caller is kept in activeUploads_, and only the first
 * one posts a start. The start runs on a later scheduler turn, which lets withdraw call it off
 * through pendingStarts_ before anything is sent. Every posted task and network callback checks
 * the shared alive_ flag, so nothing touches the manager after it is destroyed.
 */
#include "server/upload/AudioStorageManager.h"

namespace murmurix::server {

AudioStorageManager::AudioStorageManager(foundation::FileStorageService& files, ApiServiceS3Storage& api,
                                         runtime::Scheduler& scheduler)
    : files_(files), api_(api), scheduler_(scheduler)
{
}

// Posted tasks and pending callbacks hold only weak references to this flag and return early once
// it is false.
AudioStorageManager::~AudioStorageManager() { *alive_ = false; }

void AudioStorageManager::upload(const audio::AudioTrack& track, Continuation<RemoteKeyResult> done)
{
    std::optional<std::string> fullPath = files_.fullPath(track.path);
    if (!fullPath) {
        // Stored data named a file outside the recordings folder: never read or send it.
        http::HttpError error{http::HttpError::Kind::transport, http::UrlErrorCode::fileDoesNotExist, 0,
                              "Recording path outside the recordings folder: " + track.path.path};
        // Failing on a later turn keeps the waiter from resuming inside its own call to upload.
        scheduler_.post([done, error] { done.resume(ServiceError(error)); });
        return;
    }
    bool running = false;
    for (const AudioStorageUpload& upload : activeUploads_)
        running = running || upload.localFilepath == *fullPath;
    activeUploads_.push_back({*fullPath, [done](std::string key) { done.resume(std::move(key)); },
                              [done](ServiceError error) { done.resume(std::move(error)); }});
    if (running)
        return;
    // The path's presence here means its start has not run yet; the posted task starts the upload
    // only if it can still remove the path.
    pendingStarts_.insert(*fullPath);
    std::weak_ptr<bool> alive = alive_;
    scheduler_.post([this, alive, path = *fullPath, ext = track.path.ext] {
        if (auto live = alive.lock(); live && *live && pendingStarts_.erase(path))
            startUpload(path, ext);
    });
}

void AudioStorageManager::withdraw(const audio::AudioTrack& track)
{
    std::optional<std::string> fullPath = files_.fullPath(track.path);
    // Once the start has run, the transfer goes on and withdrawing does nothing.
    if (!fullPath || !pendingStarts_.erase(*fullPath))
        return;
    // Completed on a later turn: a waiter resumed here would run inside its own caller.
    http::HttpError error{http::HttpError::Kind::transport, http::UrlErrorCode::cancelled, 0,
                          "The upload was withdrawn before it was sent"};
    std::weak_ptr<bool> alive = alive_;
    // Takes every waiter on the path, including other callers who joined it, and fails each one
    // with cancelled.
    scheduler_.post([alive, waiters = takeUploads(*fullPath), error] {
        if (auto live = alive.lock(); !live || !*live)
            return;
        for (const AudioStorageUpload& waiter : waiters)
            if (waiter.onFail)
                waiter.onFail(error);
    });
}

QCoro::Task<RemoteKeyResult> AudioStorageManager::upload(const audio::AudioTrack& track)
{
    Continuation<RemoteKeyResult> done;
    upload(track, done);
    co_return co_await done;
}

void AudioStorageManager::startUpload(const std::string& fullPath, const std::string& ext)
{
    std::weak_ptr<bool> alive = alive_;
    auto live = [alive] {
        auto flag = alive.lock();
        return flag && *flag;
    };
    api_.signUpload(
        ext,
        [this, live, fullPath](ApiSignedUpload signedUpload) {
            if (!live())
                return;
            api_.upload(
                fullPath, signedUpload.uploadUrl, nullptr,
                [this, live, fullPath, key = signedUpload.fileKey] {
                    if (live())
                        completeUploads(fullPath, key);
                },
                [this, live, fullPath](http::HttpError error) {
                    if (live())
                        failUploads(fullPath, error);
                });
        },
        [this, live, fullPath](ApiError error) {
            if (live())
                failUploads(fullPath, error);
        });
}

std::vector<AudioStorageManager::AudioStorageUpload> AudioStorageManager::takeUploads(const std::string& fullPath)
{
    std::vector<AudioStorageUpload> waiters;
    std::vector<AudioStorageUpload> others;
    for (AudioStorageUpload& upload : activeUploads_)
        (upload.localFilepath == fullPath ? waiters : others).push_back(std::move(upload));
    activeUploads_ = std::move(others);
    return waiters;
}

void AudioStorageManager::completeUploads(const std::string& fullPath, const std::string& remoteKey)
{
    // Entries are removed before any waiter resumes, so a later request for the same path starts a
    // new transfer.
    for (const AudioStorageUpload& waiter : takeUploads(fullPath))
        if (waiter.onSuccess)
            waiter.onSuccess(remoteKey);
}

void AudioStorageManager::failUploads(const std::string& fullPath, const ServiceError& error)
{
    for (const AudioStorageUpload& waiter : takeUploads(fullPath))
        if (waiter.onFail)
            waiter.onFail(error);
}

} // namespace murmurix::server
