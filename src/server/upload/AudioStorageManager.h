#pragma once

#include "audio/AudioTrack.h"
#include "foundation/FileStorageService.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/Scheduler.h"
#include "server/api/ApiService.h"
#include "server/api/Continuation.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace murmurix::server {

using RemoteKeyResult = runtime::Result<std::string, ServiceError>;

/// Puts recording files into the server's storage: a pre-signed address from sign-upload, then
/// a PUT of the file. Requests for a file whose upload is running join it and receive the same
/// outcome. Main thread only; the collaborators must outlive it.
class AudioStorageManager {
public:
    AudioStorageManager(foundation::FileStorageService& files, ApiServiceS3Storage& api, runtime::Scheduler& scheduler);
    ~AudioStorageManager();
    AudioStorageManager(const AudioStorageManager&) = delete;
    AudioStorageManager& operator=(const AudioStorageManager&) = delete;

    /// Uploads the track's file; `done` is completed later, once, with the file key or the
    /// error. A non-2xx answer to the PUT is a failure.
    void upload(const audio::AudioTrack& track, Continuation<RemoteKeyResult> done);
    /// The same, awaited.
    QCoro::Task<RemoteKeyResult> upload(const audio::AudioTrack& track);
    /// Withdraws the requests for the track's file whose sign-upload has not been sent yet:
    /// nothing is sent for them, and they complete later with a cancelled transport error. An
    /// upload already sent runs on and completes its requests as usual.
    void withdraw(const audio::AudioTrack& track);

    /// Waiting callers, for tests.
    std::size_t waiterCount() const { return activeUploads_.size(); }

private:
    struct AudioStorageUpload {
        std::string localFilepath;
        std::function<void(std::string)> onSuccess;
        std::function<void(ServiceError)> onFail;
    };

    void startUpload(const std::string& fullPath, const std::string& ext);
    /// Removes the uploads waiting on `fullPath` from the active ones and returns them.
    std::vector<AudioStorageUpload> takeUploads(const std::string& fullPath);
    void completeUploads(const std::string& fullPath, const std::string& remoteKey);
    void failUploads(const std::string& fullPath, const ServiceError& error);

    foundation::FileStorageService& files_;
    ApiServiceS3Storage& api_;
    runtime::Scheduler& scheduler_;
    std::vector<AudioStorageUpload> activeUploads_;
    /// Files whose upload is queued to start on the main queue and has sent nothing yet.
    std::set<std::string> pendingStarts_;
    // Callbacks check it so that none runs on a destroyed manager.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace murmurix::server
