#include "server/upload/ThreadsUploadManager.h"

#include "foundation/Debug.h"
#include "server/upload/ThreadPayload.h"

#include <QFileInfo>

#include <algorithm>
#include <set>

namespace murmurix::server {

namespace {

void logLine(const std::string& line)
{
    foundation::Debug::shared().print(line);
    foundation::Debug::shared().log(line);
}

bool recordingExists(const foundation::FileStorageService& files, const audio::AudioTrack& track)
{
    std::optional<std::string> full = files.fullPath(track.path);
    return full && QFileInfo::exists(QString::fromStdString(*full));
}

// The queue of `from` goes to its held items and the items held for `to` come back, but for
// those whose recording is gone; true when either list changed.
bool changeOwner(std::vector<UploadItem>& queue, std::vector<HeldItem>& held, const std::optional<std::string>& from,
                 const std::string& to, const foundation::FileStorageService& files)
{
    bool changed = false;
    if (from && *from != to && !queue.empty()) {
        logLine("Upload queue: " + std::to_string(queue.size()) + " recording(s) set aside for another account");
        for (UploadItem& item : queue)
            held.push_back({*from, std::move(item)});
        queue.clear();
        changed = true;
    }
    std::erase_if(held, [&](HeldItem& entry) {
        if (entry.accountId != to)
            return false;
        changed = true;
        if (!recordingExists(files, entry.item.audioTrack)) {
            logLine("Upload queue: dropped a held recording whose file is gone: "
                    + entry.item.audioTrack.path.withExtension());
            return true;
        }
        const std::string& trackId = entry.item.audioTrack.id;
        if (std::none_of(queue.begin(), queue.end(), [&](const UploadItem& item) { return item.audioTrack.id == trackId; }))
            queue.push_back(std::move(entry.item));
        return true;
    });
    return changed;
}

// A 4xx refusal of the transcription says the server has no usable file under the key (an
// upload whose answer was lost or empty); credentials and rate limits say nothing about the file.
bool refusesFileKey(const ApiError& error)
{
    int code = error.code();
    return error.kind() == ApiError::Kind::httpError && code >= 400 && code <= 499 && code != 401 && code != 408 &&
           code != 429;
}

} // namespace

ThreadsUploadManager::ThreadsUploadManager(ApiServiceThreadsSync& api, foundation::FileStorageService& files,
                                           foundation::XStorageService& storage, AudioStorageManager& audioStorage,
                                           UploadEventSink& events, runtime::Scheduler& scheduler,
                                           std::int64_t maxRetries, Loader loader)
    : api_(api),
      files_(files),
      storage_(storage),
      audioStorage_(audioStorage),
      events_(events),
      scheduler_(scheduler),
      maxRetries_(maxRetries),
      owner_(storage_.get<std::string>(ownerStorageKey)),
      storedOwner_(owner_)
{
    // The store is read here, on the main thread; the records are worked through off it.
    auto read = [&files = files_, &scheduler = scheduler_, alive = std::weak_ptr<bool>(alive_), this, slot = stored_,
                 queue = storage_.storable(queueStorageKey), held = storage_.storable(heldStorageKey),
                 now = scheduler_.wallNow()] {
        *slot = StoredQueue::read(queue, held, files, now);
        scheduler.post([this, alive] {
            if (auto live = alive.lock(); live && *live)
                applyLoaded();
        });
    };
    if (loader == Loader::caller) {
        read();
        return;
    }
    loader_ = std::make_unique<runtime::SerialQueue>("ThreadsUploadManager.loader", scheduler_);
    loader_->async(std::move(read));
}

ThreadsUploadManager::~ThreadsUploadManager()
{
    *alive_ = false;
    // A quit before the stored queue was taken in keeps it, and what was enqueued meanwhile.
    if (!loaded_) {
        loader_.reset(); // waits for the read
        takeIn();
    }
    saveQueue();
}

void ThreadsUploadManager::post()
{
    emit stateChanged();
}

void ThreadsUploadManager::saveQueue()
{
    // Until the stored queue is read, a save would write over it.
    if (!loaded_)
        return;
    foundation::PlistArray held;
    held.reserve(held_.size());
    for (const HeldItem& item : held_)
        held.push_back(item.toStorable());
    storage_.set(queue_, queueStorageKey);
    storage_.setStorable(foundation::PlistValue(std::move(held)), heldStorageKey);
    storage_.set(owner_, ownerStorageKey);
    storage_.sync();
}

Continuation<bool> ThreadsUploadManager::saveAndWait()
{
    saveQueue();
    Continuation<bool> saved;
    storage_.whenSaved([saved](bool written) { saved.resume(written); });
    return saved;
}

void ThreadsUploadManager::applyLoaded()
{
    loader_.reset();
    if (!takeIn())
        return;
    emit changed();
    startProcessingIfNeeded();
}

bool ThreadsUploadManager::takeIn()
{
    if (loaded_ || !*stored_)
        return false;
    StoredQueue stored = std::move(**stored_);
    stored_->reset();
    std::vector<UploadItem> liveQueue = std::move(queue_);
    std::vector<HeldItem> liveHeld = std::move(held_);
    queue_ = std::move(stored.items);
    held_ = std::move(stored.held);
    bool changed = stored.changed || !ownersWhileLoading_.empty();

    std::set<std::string> trackIds, files;
    auto known = [&](const audio::AudioTrack& track) {
        return trackIds.contains(track.id) || files.contains(track.path.withExtension());
    };
    auto remember = [&](const audio::AudioTrack& track) {
        trackIds.insert(track.id);
        files.insert(track.path.withExtension());
    };
    for (const UploadItem& item : queue_)
        remember(item.audioTrack);
    for (const HeldItem& held : held_)
        remember(held.item.audioTrack);
    std::set<std::string> liveFiles;
    for (const UploadItem& item : liveQueue)
        liveFiles.insert(item.audioTrack.path.withExtension());
    for (const HeldItem& held : liveHeld)
        liveFiles.insert(held.item.audioTrack.path.withExtension());
    // Found in the folder, they belonged to the queue as it was stored.
    for (const audio::AudioTrack& track : stored.unreferenced) {
        if (files.contains(track.path.withExtension()) || liveFiles.contains(track.path.withExtension()))
            continue;
        queue_.push_back(UploadItem::make(track, scheduler_.wallNow()));
        remember(track);
        logLine("Upload queue: queued again a recording that no item referred to: " + track.path.withExtension());
        changed = true;
    }
    // The stored items change hands as the live ones did.
    std::optional<std::string> owner = storedOwner_;
    for (const std::string& next : ownersWhileLoading_) {
        changeOwner(queue_, held_, owner, next, files_);
        owner = next;
    }
    ownersWhileLoading_.clear();
    for (HeldItem& held : liveHeld) {
        if (!known(held.item.audioTrack)) {
            remember(held.item.audioTrack);
            held_.push_back(std::move(held));
        }
    }
    for (UploadItem& item : liveQueue) {
        if (!known(item.audioTrack)) {
            remember(item.audioTrack);
            queue_.push_back(std::move(item));
            changed = true;
        }
    }
    if (changed)
        sortQueue();

    loaded_ = true;
    if (stored.unreadable) {
        std::optional<std::string> copy = storage_.keepLoadedCopy("unreadable-queue");
        logLine(copy ? "Upload queue: the store as it was is kept as " + *copy
                     : std::string("Upload queue: no copy of the store as it was could be kept"));
    }
    if (changed || stored.unreadable)
        saveQueue();
    return true;
}

void ThreadsUploadManager::sortQueue()
{
    std::stable_sort(queue_.begin(), queue_.end(),
                     [](const UploadItem& a, const UploadItem& b) { return a.createdAt < b.createdAt; });
}

void ThreadsUploadManager::enqueue(const audio::AudioTrack& track)
{
    auto same = [&track](const UploadItem& item) { return item.audioTrack.id == track.id; };
    if (std::any_of(queue_.begin(), queue_.end(), same) ||
        std::any_of(held_.begin(), held_.end(), [&same](const HeldItem& held) { return same(held.item); }))
        return;
    queue_.push_back(UploadItem::make(track, scheduler_.wallNow()));
    sortQueue();
    saveQueue();
    emit changed();
    post();
    if (state_.kind == UploadState::Kind::idle)
        startProcessingIfNeeded();
}

void ThreadsUploadManager::resume()
{
    if (state_.kind != UploadState::Kind::paused)
        return;
    state_ = UploadState::idle();
    pausedItemId_.reset();
    emit changed();
    post();
    startProcessingIfNeeded();
}

void ThreadsUploadManager::removeItem(const std::string& id)
{
    std::erase_if(queue_, [&id](const UploadItem& item) { return item.id == id; });
    saveQueue();
    emit changed();
    post();
    if (currentItem_ && currentItem_->id == id) {
        currentItem_.reset();
        emit changed();
    }
    // The queue waited on that item only; without it there is nothing to retry.
    if (state_.kind == UploadState::Kind::paused && pausedItemId_ == id)
        resume();
}

void ThreadsUploadManager::setProcessingAllowed(bool allowed)
{
    if (processingAllowed_ == allowed)
        return;
    processingAllowed_ = allowed;
    if (allowed)
        startProcessingIfNeeded();
    else
        stopPass();
}

void ThreadsUploadManager::setOwner(const std::string& accountId)
{
    const bool handOver = owner_ && *owner_ != accountId;
    if (handOver) {
        // The running pass works for the previous owner: nothing more goes out for it.
        stopPass();
        currentItem_.reset();
        if (state_.kind == UploadState::Kind::paused) {
            state_ = UploadState::idle();
            pausedItemId_.reset();
        }
    }
    const bool changed = changeOwner(queue_, held_, owner_, accountId, files_);
    owner_ = accountId;
    if (!loaded_)
        ownersWhileLoading_.push_back(accountId);
    if (changed)
        sortQueue();
    saveQueue();
    if (changed || handOver) {
        emit this->changed();
        post();
    }
    if (state_.kind == UploadState::Kind::idle)
        startProcessingIfNeeded();
}

void ThreadsUploadManager::setShowSaveToast(bool show)
{
    if (showSaveToast_ == show)
        return;
    showSaveToast_ = show;
    emit changed();
}

bool ThreadsUploadManager::isMaxRetriesReached() const
{
    return state_.kind == UploadState::Kind::paused && state_.error &&
           std::holds_alternative<UploadError>(*state_.error);
}

std::optional<std::string> ThreadsUploadManager::failedItemId() const
{
    if (!isMaxRetriesReached())
        return std::nullopt;
    return std::get<UploadError>(*state_.error).item.id;
}

bool ThreadsUploadManager::canProcess() const
{
    return loaded_ && processingAllowed_ && state_.kind == UploadState::Kind::idle && !queue_.empty();
}

void ThreadsUploadManager::startProcessingIfNeeded()
{
    if (!canProcess() || taskAlive_)
        return;
    taskAlive_ = true;
    uploadTask_.emplace(processQueue());
}

void ThreadsUploadManager::stopPass()
{
    ++passGeneration_;
    // An upload still waiting to be sent is not sent at all.
    if (passTrack_)
        audioStorage_.withdraw(*passTrack_);
}

QCoro::Task<void> ThreadsUploadManager::processQueue()
{
    std::shared_ptr<bool> alive = alive_;
    // The loop begins in a later turn of the main queue, so that work of the current turn
    // (a restored recording enqueued right after creation) is already in the queue.
    Continuation<bool> tick;
    scheduler_.post([tick] { tick.resume(true); });
    co_await tick;
    if (!*alive)
        co_return;

    while (true) {
        if (!processingAllowed_) {
            settleIdle();
            break;
        }
        if (queue_.empty()) {
            settleIdle();
            // A listener may have enqueued while this task still counted as alive.
            if (canProcess())
                continue;
            break;
        }
        UploadItem item = queue_.front();
        if (!recordingExists(files_, item.audioTrack)) {
            // Removed by hand while it waited: nothing of it can be sent, now or after a Retry.
            logLine("Upload queue: dropped an item whose recording is gone: " + item.audioTrack.path.withExtension());
            forget(item);
            continue;
        }
        // Taken before anyone hears of the pass: a listener may stop it at once.
        const std::uint64_t generation = passGeneration_;
        passTrack_ = item.audioTrack;
        state_ = UploadState::uploading();
        currentItem_ = item;
        emit changed();
        post();
        events_.uploadStarted(item.id);

        PassOutcome outcome = co_await process(item, generation);
        if (!*alive)
            co_return;
        passTrack_.reset();

        if (std::holds_alternative<std::monostate>(outcome)) {
            if (!deleteAudioFile(item.audioTrack)) {
                // Without its item the file would be queued again at the next start.
                logLine("Upload queue: the recording of a created thread could not be deleted; its item stays: "
                        + item.audioTrack.path.withExtension());
                pause(LocalFailure{LocalFailure::Kind::recordingNotDeleted}, item.id);
            } else {
                forget(item);
                setShowSaveToast(true);
                events_.uploadCompleted(item.id, item.audioTrack.duration);
                continue;
            }
        } else if (std::holds_alternative<Stopped>(outcome)) {
            settleIdle();
        } else if (const auto* local = std::get_if<LocalFailure>(&outcome)) {
            logLine("Upload queue: paused, the queue could not be saved; nothing more is sent for "
                    + item.audioTrack.path.withExtension() + " until it can");
            pause(*local, item.id);
        } else {
            const ServiceError& failure = std::get<ServiceError>(outcome);
            events_.uploadFailed(item.id, failure, item.retryCount);
            // Its recording went during the pass: the item is dropped at the top of the loop.
            if (!recordingExists(files_, item.audioTrack))
                continue;
            item.retryCount += 1;
            for (UploadItem& entry : queue_)
                if (entry.id == item.id)
                    entry = item;
            saveQueue();
            if (item.retryCount >= maxRetries_)
                pause(UploadError{item, failure}, item.id);
            else
                pause(std::visit([](const auto& e) { return UploadFailure(e); }, failure), item.id);
        }
        // A listener may have resumed, or another account's items may be waiting.
        if (canProcess())
            continue;
        break;
    }
    taskAlive_ = false;
}

void ThreadsUploadManager::settleIdle()
{
    state_ = UploadState::idle();
    currentItem_.reset();
    emit changed();
    post();
}

void ThreadsUploadManager::pause(UploadFailure failure, const std::string& itemId)
{
    state_ = UploadState::paused(std::move(failure));
    pausedItemId_ = itemId;
    currentItem_.reset();
    emit changed();
    post();
}

UploadItem* ThreadsUploadManager::find(const std::string& id)
{
    for (UploadItem& item : queue_)
        if (item.id == id)
            return &item;
    for (HeldItem& held : held_)
        if (held.item.id == id)
            return &held.item;
    return nullptr;
}

void ThreadsUploadManager::storeProgress(const UploadItem& item)
{
    if (UploadItem* entry = find(item.id)) {
        *entry = item;
        emit changed();
    }
}

QCoro::Task<ThreadsUploadManager::PassOutcome> ThreadsUploadManager::process(UploadItem& item, std::uint64_t generation)
{
    std::shared_ptr<bool> alive = alive_;
    // Nothing is sent until a write of the store is known to have worked: on a folder that cannot
    // be written the first result would be lost, and sent again at every start. The same write
    // puts progress that an earlier pass could not save on disk.
    if (!writeConfirmed_) {
        const bool written = co_await saveAndWait();
        if (!*alive)
            co_return PassOutcome(Stopped{});
        writeConfirmed_ = written;
        if (!written)
            co_return PassOutcome(LocalFailure{LocalFailure::Kind::queueNotSaved});
    }
    for (std::optional<UploadStage> stage = nextStage(item); stage; stage = nextStage(item)) {
        // Nothing more goes out once the pass is to stop: the account it began for may be gone.
        if (isStopped(generation))
            co_return PassOutcome(Stopped{});
        switch (*stage) {
        case UploadStage::getRemoteKey: {
            RemoteKeyResult key = co_await audioStorage_.upload(item.audioTrack);
            if (!*alive || (!key && isStopped(generation)))
                co_return PassOutcome(Stopped{});
            if (!key)
                co_return PassOutcome(key.error());
            item.remoteKey = key.value();
            item.completedStage = UploadStage::getRemoteKey;
            break;
        }
        case UploadStage::startTranscribeJob: {
            runtime::Result<ApiTranscribeJob, ApiError> job =
                co_await api_.startTranscribeJob(item.remoteKey.value_or(""), item.audioTrack.duration);
            if (!*alive || (!job && isStopped(generation)))
                co_return PassOutcome(Stopped{});
            if (!job) {
                if (refusesFileKey(job.error())) {
                    foundation::Debug::shared().print(
                        "Transcription refused the file key, the recording is uploaded again: " + job.error().debugDescription());
                    item.remoteKey.reset();
                    item.transcribeJob.reset();
                    item.completedStage.reset();
                }
                co_return PassOutcome(ServiceError(job.error()));
            }
            item.transcribeJob = job.value();
            item.completedStage = UploadStage::startTranscribeJob;
            break;
        }
        case UploadStage::uploadThread: {
            nlohmann::json payload = threadPayload(item.audioTrack, 0, item.localId, item.remoteKey, item.transcribeJob, scheduler_);
            runtime::Result<JsonObject, ApiError> answer =
                co_await requestAsync(api_, "/v2/threads", std::move(payload), http::Method::post, ApiTokenChoice::auth);
            // The answer's content is not used, but one that states an error made no thread: the
            // recording must not be deleted.
            if (answer)
                if (std::optional<ApiError> refused = errorInAnswer(answer.value()))
                    answer = *refused;
            if (!*alive || (!answer && isStopped(generation)))
                co_return PassOutcome(Stopped{});
            if (!answer) {
                foundation::Debug::shared().print("Upload failed: " + answer.error().debugDescription());
                co_return PassOutcome(ServiceError(answer.error()));
            }
            foundation::Debug::shared().print("Upload successful: " + http::abbreviated(answer.value().dump()));
            item.completedStage = UploadStage::uploadThread;
            break;
        }
        }
        // Each result is on disk before the next request: a crash or a quit meanwhile never
        // makes the server take, transcribe or thread the recording again. The main thread runs
        // on meanwhile.
        storeProgress(item);
        const bool written = co_await saveAndWait();
        if (!*alive)
            co_return PassOutcome(Stopped{});
        writeConfirmed_ = written;
        if (!written)
            co_return PassOutcome(LocalFailure{LocalFailure::Kind::queueNotSaved});
    }
    // Spelled out: a bare monostate would be taken for the task's own "no value yet".
    co_return PassOutcome(std::monostate{});
}

void ThreadsUploadManager::forget(const UploadItem& item)
{
    std::erase_if(queue_, [&item](const UploadItem& entry) { return entry.id == item.id; });
    std::erase_if(held_, [&item](const HeldItem& entry) { return entry.item.id == item.id; });
    currentItem_.reset();
    saveQueue();
    emit changed();
    post();
}

bool ThreadsUploadManager::deleteAudioFile(const audio::AudioTrack& track)
{
    if (!recordingExists(files_, track))
        return true;
    // The store prints why a deletion failed.
    if (!files_.deleteFile(track.path).ok())
        return false;
    foundation::Debug::shared().print("Deleted audio file: " + track.path.path);
    return true;
}

} // namespace murmurix::server
