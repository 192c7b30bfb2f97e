#pragma once

#include "audio/AudioTrack.h"
#include "audio/AudioTrackQueue.h"
#include "foundation/FileStorageService.h"
#include "foundation/XStorageService.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/SerialQueue.h"
#include "server/api/ApiService.h"
#include "server/upload/AudioStorageManager.h"
#include "server/upload/StoredQueue.h"
#include "server/upload/UploadEventSink.h"
#include "server/upload/UploadRecords.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace murmurix::server {

/// The persistent queue of finished recordings. One item at a time, oldest first, goes through
/// the file upload, the start of its transcription and the creation of its thread; the queue is
/// saved in the key-value store at every change and resumes each item after its last completed
/// stage, also after a restart. The first failure pauses the whole queue until resume(), and so
/// does a store that cannot be written, found before anything is sent: at the start and after a
/// failed save by a write of its own, later by the save after each stage. An item whose
/// recording is gone when its turn comes is dropped.
///
/// The queue fills for one account, its owner (setOwner()); the items of any other account are
/// held apart until that account owns the queue again. The manager is the one place that knows
/// every recording an item refers to, held or not, and stores the owner, the queue and the held
/// items in one write.
///
/// The stored queue is read off the main thread when the manager is made (see StoredQueue);
/// until it is taken in nothing is processed or saved, and what happens meanwhile (recordings
/// enqueued, a new owner) is applied to it then.
///
/// Main thread only: state, queue, saves and signals all live there; the stages only wait for
/// network calls. The collaborators must outlive the manager.
class ThreadsUploadManager final : public QObject, public audio::AudioTrackQueue {
    Q_OBJECT

public:
    static constexpr const char* queueStorageKey = "ThreadsUploadManagerQueue";
    /// The items set aside for accounts that do not own the queue.
    static constexpr const char* heldStorageKey = "UploadQueueHeldRecordings";
    /// The account id the queue fills for.
    static constexpr const char* ownerStorageKey = "UploadQueueOwnerAccountId";

    /// Who reads the stored queue: a thread of the manager's own, or, for tests that run on
    /// virtual time, the thread that makes the manager (the result still arrives through the
    /// scheduler, as the thread's would).
    enum class Loader { ownThread, caller };

    ThreadsUploadManager(ApiServiceThreadsSync& api, foundation::FileStorageService& files,
                         foundation::XStorageService& storage, AudioStorageManager& audioStorage,
                         UploadEventSink& events, runtime::Scheduler& scheduler, std::int64_t maxRetries = 3,
                         Loader loader = Loader::ownThread);
    /// Stops the running pass (its results are dropped) and saves the queue.
    ~ThreadsUploadManager() override;

    /// Adds a recording (ignored when its track id is queued or held already) and starts
    /// processing when idle.
    void enqueue(const audio::AudioTrack& track) override;
    /// Retry: leaves `paused` and starts processing; nothing in any other state.
    void resume();
    /// Removes the item with that id. Removing the item a paused queue waits on resumes it.
    void removeItem(const std::string& id);
    /// Whether items may go to the server (true unless told otherwise). While false no pass
    /// starts, and a running pass stops before its next request: the item keeps the stages it
    /// completed, and a failure that arrives meanwhile counts no retry (the stage is redone
    /// later). True starts processing when there is work.
    void setProcessingAllowed(bool allowed);
    bool isProcessingAllowed() const { return processingAllowed_; }

    /// Makes `accountId` the account the queue fills for. The items of the previous owner are
    /// held for it with the stages they reached (a running pass stops before its next request,
    /// and a pause leaves with them); the items held for `accountId` come back, except one whose
    /// recording is gone, which is logged and dropped. A queue without an owner goes to the
    /// first one as it is.
    void setOwner(const std::string& accountId);
    const std::optional<std::string>& owner() const { return owner_; }
    const std::vector<HeldItem>& heldItems() const { return held_; }

    /// Whether the stored queue has been read and taken in.
    bool isLoaded() const { return loaded_; }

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
    /// How a pass over one item ended.
    struct Stopped {};
    using PassOutcome = std::variant<std::monostate, ServiceError, LocalFailure, Stopped>;

    /// Takes in the stored queue once it is read, tells of it and starts processing.
    void applyLoaded();
    /// Gives the stored queue as read the owners set since the start, joins what was enqueued
    /// or held meanwhile and saves the outcome; false when there is nothing to take in.
    bool takeIn();
    void saveQueue();
    /// Saves the queue; completes once the write is done, false when it did not reach the disk.
    Continuation<bool> saveAndWait();
    void sortQueue();
    /// Idle with items waiting.
    bool canProcess() const;
    void startProcessingIfNeeded();
    QCoro::Task<void> processQueue();
    /// Nothing when the item is done, else why its pass ended early. The pass stops once the
    /// stop requests no longer number `generation`.
    QCoro::Task<PassOutcome> process(UploadItem& item, std::uint64_t generation);
    /// Whether the pass begun at `generation` is to stop before its next request.
    bool isStopped(std::uint64_t generation) const { return generation != passGeneration_; }
    /// Makes the running pass stop before its next request.
    void stopPass();
    /// Ends a pass (queue empty or processing no longer allowed): idle, no item in work.
    void settleIdle();
    void pause(UploadFailure failure, const std::string& itemId);
    /// The item with that id, queued or held; null when it was removed.
    UploadItem* find(const std::string& id);
    void storeProgress(const UploadItem& item);
    /// Removes a finished or dropped item from the queue (and the held items) and saves.
    void forget(const UploadItem& item);
    /// Deletes the recording of a created thread; false when it is still there.
    bool deleteAudioFile(const audio::AudioTrack& track);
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
    std::vector<HeldItem> held_;
    std::optional<std::string> owner_;
    /// The owner stored at the start, and the owners set before the stored queue was taken in.
    std::optional<std::string> storedOwner_;
    std::vector<std::string> ownersWhileLoading_;
    std::optional<UploadItem> currentItem_;
    bool showSaveToast_ = false;
    /// The item whose failure paused the queue.
    std::optional<std::string> pausedItemId_;
    bool loaded_ = false;
    /// The last save the queue waited for reached the disk. Until one has (at the start, or after
    /// one failed), a pass saves the queue before it sends anything.
    bool writeConfirmed_ = false;

    bool processingAllowed_ = true;
    /// Counts stop requests; a pass stops once it differs from the value it began with.
    std::uint64_t passGeneration_ = 0;
    /// The recording of the item the running pass works on.
    std::optional<audio::AudioTrack> passTrack_;
    bool taskAlive_ = false;
    std::optional<QCoro::Task<void>> uploadTask_;
    // Cleared at destruction: a pass resumed later by a network callback ends without touching
    // the manager.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The stored queue as read, until the main thread takes it in; written by the reader.
    std::shared_ptr<std::optional<StoredQueue>> stored_ = std::make_shared<std::optional<StoredQueue>>();
    // Reads the stored queue; gone once it is taken in.
    std::unique_ptr<runtime::SerialQueue> loader_;
};

} // namespace murmurix::server
