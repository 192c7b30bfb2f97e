/*
 * Batches product-analytics events as JSON and posts them to the configured endpoint from a
 * dedicated worker thread. The public client checks its configuration and forwards to a shared
 * Core. The Core stamps each event, queues it, and starts a post when the queue reaches
 * flushQueueSize or the flush timer fires, with at most one post in flight. A sequence number ties
 * each post to its own timeout and completion, so stale callbacks are ignored. Failed batches go
 * back to the front of the queue, which is trimmed to maxQueuedEvents. shutdown() stops the
 * thread, and only its first call does anything.
 */
#include "platform/analytics/HttpProductAnalyticsClient.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <deque>
#include <mutex>
#include <stdexcept>

namespace murmurix::analytics {

using nlohmann::json;

namespace {

// Converts each variant alternative with nlohmann's own conversion for that type; an empty
// property set gives {}.
json toJson(const Properties& properties)
{
    json object = json::object();
    for (const auto& [key, value] : properties)
        std::visit([&object, &key](const auto& v) { object[key] = v; }, value);
    return object;
}

/// Lives on the client's worker thread and makes the posts there, one at a time.
class PostWorker final : public QObject {
public:
    /// Posts `body`; `done(ok)` runs on this thread once the answer (or the failure) is in.
    void post(const QUrl& url, const QByteArray& body, std::uint64_t sequence, std::function<void(bool)> done)
    {
        // Created lazily on the first post, which already runs on the worker thread, so the
        // manager belongs to that thread; parenting it to the worker deletes the two together.
        if (!network_)
            network_ = new QNetworkAccessManager(this);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = network_->post(request, body);
        // current_ is a QPointer, so it becomes null once the reply is deleted and abort() cannot
        // reach a freed reply.
        current_ = reply;
        currentSequence_ = sequence;
        // Using this as the context makes the handler run on the worker's thread.
        connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Both conditions are needed. For example, a reply that never got an HTTP status reads
            // as 0 and counts as a failure.
            const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
            // Cleared only if this reply is still the current one, so a newer reply is never
            // forgotten.
            if (current_ == reply)
                current_ = nullptr;
            reply->deleteLater();
            done(ok);
        });
    }

    /// Ends the post `sequence` as failed, when it is still the one in flight.
    void abort(std::uint64_t sequence)
    {
        // The sequence check keeps a late timeout from aborting a later post. An abort makes the
        // reply finish with an error, so done(false) runs.
        if (current_ && currentSequence_ == sequence)
            current_->abort();
    }

private:
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> current_;
    std::uint64_t currentSequence_ = 0;
};

} // namespace

// The shared state of one client. Scheduler and worker callbacks hold it weakly, so a callback
// that runs after the client is gone does nothing.
class HttpProductAnalyticsClient::Core : public std::enable_shared_from_this<Core> {
public:
    // The device id is a fresh random UUID for each Core, so it is not kept across clients or
    // launches.
    Core(ProductAnalyticsConfiguration configuration, runtime::Scheduler& scheduler)
        : configuration_(std::move(configuration))
        , scheduler_(scheduler)
        , url_(QString::fromStdString(configuration_.endpoint))
        , deviceId_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString())
        , worker_(new PostWorker)
    {
        // The worker has no parent, which is what allows it to move to the thread.
        worker_->moveToThread(&thread_);
        // The worker and its network manager must be deleted on their own thread.
        QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
        thread_.setObjectName(QStringLiteral("analytics-post"));
        thread_.start();
    }

    /// Stops the worker when the application object goes away first (a client that lives until
    /// the process ends): an event loop left running past it makes Qt complain at exit.
    void stopWithApplication()
    {
        if (QCoreApplication* application = QCoreApplication::instance()) {
            std::weak_ptr<Core> weak = weak_from_this();
            // Connected without a context object, so the lambda runs on whichever thread destroys
            // the application.
            QObject::connect(application, &QObject::destroyed, [weak] {
                if (auto core = weak.lock())
                    core->shutdown();
            });
        }
    }

    // Only the first call acts, because stopping_ is set under the lock. The thread is quit and
    // joined outside the lock: a finishing post's callback takes mutex_ on the worker thread, so
    // waiting while holding the lock could deadlock.
    void shutdown()
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            stopping_ = true;
            cancelTimerLocked(flushTimer_);
            cancelTimerLocked(timeoutTimer_);
        }
        // Ending the loop emits finished, which deletes the worker and its network manager on
        // their own thread.
        thread_.quit();
        thread_.wait();
    }

    void enqueue(json event)
    {
        // Stamped in milliseconds since the epoch from the scheduler's wall clock, before the lock
        // is taken.
        event["time"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                            scheduler_.wallNow().time_since_epoch())
                            .count();
        event["device_id"] = deviceId_;
        std::lock_guard lock(mutex_);
        if (stopping_)
            return; // the application is gone: nothing could be posted any more
        // The user id is attached at enqueue time, so events queued before setUserId() carry none,
        // and a later change does not rewrite events already queued.
        if (!userId_.empty())
            event["user_id"] = userId_;
        fresh_.push_back(std::move(event));
        // Trimmed before the flush decision, so the queue size checked below never exceeds
        // maxQueuedEvents.
        trimLocked();
        // For example, with flushQueueSize 30 the 30th queued event posts at once. If a post is
        // already in flight, flushWanted_ makes onPostFinished() start the next one.
        if (fresh_.size() >= configuration_.flushQueueSize) {
            if (posting_)
                flushWanted_ = true;
            else
                startPostLocked();
        } else if (!flushTimer_) {
            std::weak_ptr<Core> weak = weak_from_this();
            flushTimer_ = scheduler_.after(configuration_.flushInterval, [weak] {
                if (auto core = weak.lock())
                    core->onFlushTimer();
            });
        }
    }

    void setUserId(const std::string& userId)
    {
        std::lock_guard lock(mutex_);
        userId_ = userId;
    }

    // Counts waiting events only; a batch that is in flight is not included.
    std::size_t queuedEventCount() const
    {
        std::lock_guard lock(mutex_);
        return retained_.size() + fresh_.size();
    }

    bool isPosting() const
    {
        std::lock_guard lock(mutex_);
        return posting_;
    }

    const std::string& deviceId() const { return deviceId_; }

private:
    void onFlushTimer()
    {
        std::lock_guard lock(mutex_);
        // The timer has already fired, so its id is dropped without cancel().
        flushTimer_.reset();
        if (posting_)
            flushWanted_ = true;
        else
            startPostLocked();
    }

    void startPostLocked()
    {
        // Runs only under mutex_. A second call while a post is running does nothing, so at most
        // one batch is in flight.
        if (posting_ || stopping_)
            return;
        cancelTimerLocked(flushTimer_);
        flushWanted_ = false;
        // Retained events go first and fresh ones after, so events from a failed post keep their
        // place ahead of newer ones.
        inFlight_.assign(std::make_move_iterator(retained_.begin()), std::make_move_iterator(retained_.end()));
        inFlight_.insert(inFlight_.end(), std::make_move_iterator(fresh_.begin()), std::make_move_iterator(fresh_.end()));
        retained_.clear();
        fresh_.clear();
        // An empty batch or an empty URL ends here with posting_ still false, and the taken events
        // are discarded.
        if (inFlight_.empty() || url_.isEmpty()) {
            inFlight_.clear(); // no endpoint in this build: nowhere to deliver
            return;
        }
        posting_ = true;
        // Each post gets a new number. Its timeout and its completion carry that number and are
        // ignored once sequence_ has moved on.
        const std::uint64_t sequence = ++sequence_;
        std::weak_ptr<Core> weak = weak_from_this();
        // The timeout is armed before the post is queued to the worker, so it covers the wait for
        // the worker thread as well as the network.
        timeoutTimer_ = scheduler_.after(configuration_.requestTimeout, [weak, sequence] {
            if (auto core = weak.lock())
                core->onTimeout(sequence);
        });
        // The request body is {"api_key": key, "events": [...]}; the batch stays in inFlight_ so a
        // failure can put it back.
        json body = {{"api_key", configuration_.apiKey}, {"events", inFlight_}};
        // The pointer is copied into a local so the queued lambda carries the raw pointer without
        // touching Core. Qt::QueuedConnection then runs the lambda on the worker's thread.
        PostWorker* worker = worker_;
        QMetaObject::invokeMethod(
            worker,
            [worker, weak, sequence, url = url_, body = std::move(body)] {
                worker->post(url, QByteArray::fromStdString(body.dump()), sequence, [weak, sequence](bool ok) {
                    if (auto core = weak.lock())
                        core->onPostFinished(sequence, ok);
                });
            },
            Qt::QueuedConnection);
    }

    // Does not clear posting_ itself. The abort makes the reply finish with an error, and
    // onPostFinished(sequence, false) then re-queues the batch.
    void onTimeout(std::uint64_t sequence)
    {
        PostWorker* worker = worker_;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || !posting_ || sequence != sequence_)
                return;
            // Fired already, so the id is dropped without a cancel.
            timeoutTimer_.reset();
        }
        // Queued outside the lock to the worker, which checks the sequence again before it aborts.
        QMetaObject::invokeMethod(worker, [worker, sequence] { worker->abort(sequence); }, Qt::QueuedConnection);
    }

    void onPostFinished(std::uint64_t sequence, bool ok)
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !posting_ || sequence != sequence_)
            return;
        // Runs only for the current post; the checks above drop late or post-shutdown answers.
        posting_ = false;
        cancelTimerLocked(timeoutTimer_);
        if (!ok) {
            // Nothing is lost to a failed post: its events go first in the next batch.
            retained_.insert(retained_.begin(), std::make_move_iterator(inFlight_.begin()),
                             std::make_move_iterator(inFlight_.end()));
            // Trimming can drop events from the batch just put back, oldest first.
            trimLocked();
        }
        inFlight_.clear();
        // Starts the next post at once if a flush fell due during this one or enough events
        // arrived. Otherwise any waiting events stay on the flush timer that enqueue() armed.
        if (flushWanted_ || fresh_.size() >= configuration_.flushQueueSize)
            startPostLocked();
    }

    // Keeps memory bounded while the endpoint is unreachable: the oldest kept events go first.
    void trimLocked()
    {
        // For example, with maxQueuedEvents 3, two retained events and two fresh ones, the oldest
        // retained event is dropped and the four become three.
        while (retained_.size() + fresh_.size() > configuration_.maxQueuedEvents) {
            if (!retained_.empty())
                retained_.pop_front();
            else
                fresh_.pop_front();
        }
    }

    // Called only with mutex_ held. The optional is left empty in every case, so calling it twice
    // is harmless.
    void cancelTimerLocked(std::optional<runtime::TimerId>& timer)
    {
        if (timer)
            scheduler_.cancel(*timer);
        timer.reset();
    }

    const ProductAnalyticsConfiguration configuration_;
    runtime::Scheduler& scheduler_;
    const QUrl url_;
    const std::string deviceId_;

    mutable std::mutex mutex_;
    std::string userId_;
    std::deque<json> retained_; // from failed posts, oldest first
    std::deque<json> fresh_;    // queued since the last post started
    std::vector<json> inFlight_;
    bool posting_ = false;
    bool flushWanted_ = false; // a flush fell due while a post was in flight
    bool stopping_ = false;
    std::uint64_t sequence_ = 0;
    // Holds a value only while a flush timer is armed.
    std::optional<runtime::TimerId> flushTimer_;
    std::optional<runtime::TimerId> timeoutTimer_;

    QThread thread_;
    // A raw pointer that Core does not delete; the finished connection set up in the constructor
    // deletes the worker.
    PostWorker* worker_; // owned by its thread: deleted when the thread finishes
};

// The configuration is checked before Core exists, so an invalid one throws before any thread is
// started.
HttpProductAnalyticsClient::HttpProductAnalyticsClient(ProductAnalyticsConfiguration configuration,
                                                       runtime::Scheduler& scheduler)
{
    if (!ProductAnalyticsConfiguration::isValidApiKey(configuration.apiKey))
        throw std::invalid_argument("product-analytics API key must be 32 lower-case hexadecimal digits");
    // With a size of 0, every enqueue would reach the threshold and start a post.
    if (configuration.flushQueueSize == 0)
        throw std::invalid_argument("product-analytics flush queue size must be at least 1");
    core_ = std::make_shared<Core>(std::move(configuration), scheduler);
    core_->stopWithApplication();
}

// Joins the worker thread. Events still queued are not posted, because shutdown() cancels the
// flush timer and sets stopping_.
HttpProductAnalyticsClient::~HttpProductAnalyticsClient() { core_->shutdown(); }

void HttpProductAnalyticsClient::track(const std::string& eventType, const std::optional<Properties>& properties)
{
    // An event without properties gets no event_properties key at all, not an empty object.
    json event = {{"event_type", eventType}};
    if (properties)
        event["event_properties"] = toJson(*properties);
    core_->enqueue(std::move(event));
}

void HttpProductAnalyticsClient::identify(const Properties& userProperties)
{
    // Sent through the same queue as a "$identify" event whose user properties sit under "$set",
    // so it is batched and retried like any other event.
    core_->enqueue({{"event_type", "$identify"}, {"user_properties", {{"$set", toJson(userProperties)}}}});
}

void HttpProductAnalyticsClient::setUserId(const std::string& userId) { core_->setUserId(userId); }

std::size_t HttpProductAnalyticsClient::queuedEventCount() const { return core_->queuedEventCount(); }

bool HttpProductAnalyticsClient::isPosting() const { return core_->isPosting(); }

const std::string& HttpProductAnalyticsClient::deviceId() const { return core_->deviceId(); }

} // namespace murmurix::analytics
