#pragma once

#include "audio/AudioTrack.h"
#include "audio/AudioTrackQueue.h"
#include "foundation/FileStorageService.h"
#include "foundation/XStorageService.h"
#include "platform/runtime/Scheduler.h"
#include "server/api/ApiService.h"
#include "server/upload/AudioStorageManager.h"
#include "server/upload/UploadEventSink.h"
#include "server/upload/UploadRecords.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurix::server {

/// The persistent queue of finished recordings. One item at a time, oldest first, goes through
/// the file upload, the start of its transcription and the creation of its thread; the queue is
/// saved in the key-value store at every change and resumes each item after its last completed
/// stage, also after a restart. The first failure pauses the whole queue until resume().
///
/// Main thread only: state, queue, saves and signals all live there; the stages only wait for
/// network calls. The collaborators must outlive the manager.
class ThreadsUploadManager final : public QObject, public audio::AudioTrackQueue {
    Q_OBJECT

public:
    static constexpr const char* queueStorageKey = "ThreadsUploadManagerQueue";

    ThreadsUploadManager(ApiServiceThreadsSync& api, foundation::FileStorageService& files,
                         foundation::XStorageService& storage, AudioStorageManager& audioStorage,
                         UploadEventSink& events, runtime::Scheduler& scheduler, std::int64_t maxRetries = 3);
    /// Stops the running pass (its results are dropped) and saves the queue.
    ~ThreadsUploadManager() override;

    /// Adds a recording (ignored when its track id is queued already) and starts processing
    /// when idle.
    void enqueue(const audio::AudioTrack& track) override;
    /// Retry: leaves `paused` and starts processing; nothing in any other state.
    void resume();
    /// Removes the item with that id. Removing the item a paused queue waits on resumes it.
    void removeItem(const std::string& id);
    /// Whether items may go to the server (true unless told otherwise). While false no pass
    /// starts, a running pass ends before its next item, and a failure that arrives meanwhile
    /// counts no retry (the stage is redone later); true starts processing when there is work.
    void setProcessingAllowed(bool allowed);
    bool isProcessingAllowed() const { return processingAllowed_; }

    const UploadState& state() const { return state_; }
    const std::vector<UploadItem>& queue() const { return queue_; }
    const std::optional<UploadItem>& currentItem() const { return currentItem_; }
    bool showSaveToast() const { return showSaveToast_; }
    void setShowSaveToast(bool show);

    /// Paused with UploadError.
    bool isMaxRetriesReached() const;
    /// The item inside that UploadError.
    std::optional<std::string> failedItemId() const;

signals:
    /// "ThreadsUploadManagerStateChanged": after an add or a removal, when an item's pass starts,
    /// after each completed or failed item, on Retry and when the queue runs empty.
    void stateChanged();
    /// Any observable value (state, queue, current item, toast flag) changed.
    void changed();

private:
    /// Reads the stored queue: unreadable records are logged and dropped (the store's file is
    /// kept as it was), items whose recording is gone are dropped, and every recording in the
    /// folder that no item refers to is queued again.
    void loadQueue();
    /// Queues each recording file no item refers to, with its duration from the file; true when
    /// any was.
    bool requeueUnreferencedRecordings();
    void saveQueue();
    void sortQueue();
    /// Idle with items waiting.
    bool canProcess() const;
    void startProcessingIfNeeded();
    QCoro::Task<void> processQueue();
    QCoro::Task<std::optional<ServiceError>> process(UploadItem& item);
    /// Ends a pass (queue empty or processing no longer allowed): idle, no item in work.
    void settleIdle();
    void storeProgress(const UploadItem& item);
    void deleteAudioFile(const audio::AudioTrack& track);
    void post();

    ApiServiceThreadsSync& api_;
    foundation::FileStorageService& files_;
    foundation::XStorageService& storage_;
    AudioStorageManager& audioStorage_;
    UploadEventSink& events_;
    runtime::Scheduler& scheduler_;
    std::int64_t maxRetries_;

    UploadState state_;
    std::vector<UploadItem> queue_;
    std::optional<UploadItem> currentItem_;
    bool showSaveToast_ = false;
    /// The item whose failure paused the queue.
    std::optional<std::string> pausedItemId_;

    bool processingAllowed_ = true;
    bool taskAlive_ = false;
    std::optional<QCoro::Task<void>> uploadTask_;
    // Cleared at destruction: a pass resumed later by a network callback ends without touching
    // the manager.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace murmurix::server
