#include "server/upload/ThreadsUploadManager.h"

#include "audio/AudioRecorder.h"
#include "foundation/Debug.h"
#include "platform/opus/OpusFileEncoder.h"
#include "server/upload/ThreadPayload.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace murmurix::server {

namespace {

bool fileExists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

void logLine(const std::string& line)
{
    foundation::Debug::shared().print(line);
    foundation::Debug::shared().log(line);
}

// Records stored before items kept their thread's local id get one when read; it is stored at
// once so that every attempt, also after a restart, sends the same one.
bool madeLocalIds(const std::optional<foundation::PlistValue>& stored)
{
    const foundation::PlistArray* records = stored ? stored->asArray() : nullptr;
    return records && std::any_of(records->begin(), records->end(), &UploadItem::lacksLocalId);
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
                                           std::int64_t maxRetries)
    : api_(api),
      files_(files),
      storage_(storage),
      audioStorage_(audioStorage),
      events_(events),
      scheduler_(scheduler),
      maxRetries_(maxRetries)
{
    loadQueue();
    if (!queue_.empty())
        startProcessingIfNeeded();
}

ThreadsUploadManager::~ThreadsUploadManager()
{
    *alive_ = false;
    saveQueue();
}

void ThreadsUploadManager::post()
{
    emit stateChanged();
}

void ThreadsUploadManager::saveQueue()
{
    storage_.set(queue_, queueStorageKey);
    storage_.sync();
}

void ThreadsUploadManager::loadQueue()
{
    const std::optional<foundation::PlistValue> stored = storage_.storable(queueStorageKey);
    bool dropped = false; // records that could not be read: the store's file is kept as it was
    bool changed = false; // the queue kept differs from the stored one
    if (stored && stored->asArray()) {
        const foundation::PlistArray& records = *stored->asArray();
        for (std::size_t i = 0; i < records.size(); ++i) {
            auto item = UploadItem::read(records[i]);
            if (!item) {
                logLine("Upload queue: dropped record " + std::to_string(i + 1) + " of " + std::to_string(records.size())
                        + ", which cannot be read: " + item.error());
                dropped = true;
                continue;
            }
            const foundation::StoragePath& path = item.value().audioTrack.path;
            std::optional<std::string> full = files_.fullPath(path);
            if (!full)
                logLine("Upload queue: dropped a recording outside the recordings folder: " + path.path + "." + path.ext);
            if (full && fileExists(*full))
                queue_.push_back(std::move(item).value());
            else
                changed = true;
        }
    } else if (stored) {
        logLine("Upload queue: dropped the stored queue, which is not a list");
        dropped = true;
    }
    if (dropped) {
        std::optional<std::string> copy = storage_.keepLoadedCopy("unreadable-queue");
        logLine(copy ? "Upload queue: the store as it was is kept as " + *copy
                     : std::string("Upload queue: no copy of the store as it was could be kept"));
    }
    changed = requeueUnreferencedRecordings() || changed;
    if (dropped || changed || madeLocalIds(stored))
        saveQueue();
}

bool ThreadsUploadManager::requeueUnreferencedRecordings()
{
    auto normal = [](const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); };
    std::set<std::string> referenced;
    for (const UploadItem& item : queue_)
        if (std::optional<std::string> full = files_.fullPath(item.audioTrack.path))
            referenced.insert(normal(*full));
    // The recorder owns its file in progress and restores it itself.
    if (std::optional<std::string> inProgress = files_.fullPath(audio::AudioRecorder::storagePath))
        referenced.insert(normal(*inProgress));

    bool added = false;
    for (const foundation::StoragePath& path : files_.files(audio::AudioRecorder::storagePath.ext)) {
        std::optional<std::string> full = files_.fullPath(path);
        if (!full || referenced.contains(normal(*full)))
            continue;
        const std::string name = path.path + "." + path.ext;
        std::optional<double> duration = opus::opusDuration(*full);
        if (!duration || !std::isfinite(*duration) || *duration <= 0) {
            logLine("Upload queue: left alone a file that is not a recording: " + name);
            continue;
        }
        queue_.push_back(UploadItem::make(audio::AudioTrack::make(*duration, path), scheduler_.wallNow()));
        logLine("Upload queue: queued again a recording that no item referred to: " + name);
        added = true;
    }
    return added;
}

void ThreadsUploadManager::sortQueue()
{
    std::stable_sort(queue_.begin(), queue_.end(),
                     [](const UploadItem& a, const UploadItem& b) { return a.createdAt < b.createdAt; });
}

void ThreadsUploadManager::enqueue(const audio::AudioTrack& track)
{
    for (const UploadItem& item : queue_)
        if (item.audioTrack.id == track.id)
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
    return processingAllowed_ && state_.kind == UploadState::Kind::idle && !queue_.empty();
}

void ThreadsUploadManager::startProcessingIfNeeded()
{
    if (!canProcess() || taskAlive_)
        return;
    taskAlive_ = true;
    uploadTask_.emplace(processQueue());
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
        state_ = UploadState::uploading();
        currentItem_ = item;
        emit changed();
        post();
        events_.uploadStarted(item.id);

        std::optional<ServiceError> failure = co_await process(item);
        if (!*alive)
            co_return;

        if (!failure) {
            deleteAudioFile(item.audioTrack);
            std::erase_if(queue_, [&item](const UploadItem& entry) { return entry.id == item.id; });
            currentItem_.reset();
            saveQueue();
            emit changed();
            post();
            setShowSaveToast(true);
            events_.uploadCompleted(item.id, item.audioTrack.duration);
            continue;
        }

        if (!processingAllowed_) {
            settleIdle();
            break;
        }
        events_.uploadFailed(item.id, *failure, item.retryCount);
        item.retryCount += 1;
        for (UploadItem& entry : queue_)
            if (entry.id == item.id)
                entry = item;
        saveQueue();
        if (item.retryCount >= maxRetries_)
            state_ = UploadState::paused(UploadError{item, *failure});
        else
            state_ = std::visit([](const auto& e) { return UploadState::paused(UploadFailure(e)); }, *failure);
        pausedItemId_ = item.id;
        currentItem_.reset();
        emit changed();
        post();
        // A listener may have resumed while this task still counted as alive.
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

void ThreadsUploadManager::storeProgress(const UploadItem& item)
{
    bool present = false;
    for (UploadItem& entry : queue_) {
        if (entry.id == item.id) {
            entry = item;
            present = true;
        }
    }
    if (present) {
        saveQueue();
        emit changed();
    }
}

QCoro::Task<std::optional<ServiceError>> ThreadsUploadManager::process(UploadItem& item)
{
    std::shared_ptr<bool> alive = alive_;
    for (std::optional<UploadStage> stage = nextStage(item); stage; stage = nextStage(item)) {
        switch (*stage) {
        case UploadStage::getRemoteKey: {
            RemoteKeyResult key = co_await audioStorage_.upload(item.audioTrack);
            if (!*alive || !key)
                co_return key ? std::nullopt : std::optional<ServiceError>(key.error());
            item.remoteKey = key.value();
            item.completedStage = UploadStage::getRemoteKey;
            break;
        }
        case UploadStage::startTranscribeJob: {
            runtime::Result<ApiTranscribeJob, ApiError> job =
                co_await api_.startTranscribeJob(item.remoteKey.value_or(""), item.audioTrack.duration);
            if (!*alive)
                co_return std::nullopt;
            if (!job) {
                if (refusesFileKey(job.error())) {
                    foundation::Debug::shared().print(
                        "Transcription refused the file key, the recording is uploaded again: " + job.error().debugDescription());
                    item.remoteKey.reset();
                    item.transcribeJob.reset();
                    item.completedStage.reset();
                }
                co_return ServiceError(job.error());
            }
            item.transcribeJob = job.value();
            item.completedStage = UploadStage::startTranscribeJob;
            break;
        }
        case UploadStage::uploadThread: {
            nlohmann::json payload = threadPayload(item.audioTrack, 0, item.localId, item.remoteKey, item.transcribeJob, scheduler_);
            runtime::Result<JsonObject, ApiError> answer =
                co_await requestAsync(api_, "/v2/threads", std::move(payload), http::Method::post, ApiTokenChoice::auth);
            if (!*alive)
                co_return std::nullopt;
            if (!answer) {
                foundation::Debug::shared().print("Upload failed: " + answer.error().debugDescription());
                co_return ServiceError(answer.error());
            }
            foundation::Debug::shared().print("Upload successful: " + http::abbreviated(answer.value().dump()));
            item.completedStage = UploadStage::uploadThread;
            break;
        }
        }
        storeProgress(item);
        if (*stage == UploadStage::uploadThread)
            break;
        if (nextStage(item) == UploadStage::uploadThread) {
            // The file key and the job are on disk before the thread request, which may wait
            // long: a crash meanwhile does not make the server take and transcribe the recording
            // again (a repeated thread request is harmless, it carries the same local id). One
            // wait per recording; the main thread runs on meanwhile.
            Continuation<bool> saved;
            storage_.whenSaved([saved] { saved.resume(true); });
            co_await saved;
            if (!*alive)
                co_return std::nullopt;
        }
    }
    co_return std::nullopt;
}

void ThreadsUploadManager::deleteAudioFile(const audio::AudioTrack& track)
{
    std::optional<std::string> path = files_.fullPath(track.path);
    if (!path || !fileExists(*path))
        return;
    files_.deleteFile(track.path);
    foundation::Debug::shared().print("Deleted audio file: " + track.path.path);
}

} // namespace murmurix::server
