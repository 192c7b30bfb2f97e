// Queue throughput against the stand-in on loopback: 200 recordings of 100 KB processed to
// threads, against the same requests sent back to back by a plain client in the same run; and
// the queue's cost per recording with 1,000 recordings queued at once, against 10 queued; and the
// share of a damaged store's load that holds the main thread.
// Diagnostic lines go to bench_queue.log beside the program; only the figures are printed.

#include "api-server/ApiServer.h"
#include "foundation/Debug.h"
#include "foundation/FileStorageServiceDefault.h"
#include "foundation/XFileStorageService.h"
#include "platform/http/QtHttpClient.h"
#include "platform/runtime/QtScheduler.h"
#include "platform/runtime/VirtualScheduler.h"
#include "server/api/ApiServiceBase.h"
#include "server/upload/AudioStorageManager.h"
#include "server/upload/ThreadPayload.h"
#include "server/upload/ThreadsUploadManager.h"
#include "support/StoreResult.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace murmurix;
using namespace murmurix::server;
using murmurix::test::storeResult;

namespace {

constexpr int recordingCount = 200;
constexpr std::size_t recordingBytes = 100 * 1024;

// Spins the Qt event loop in slices of at most 5 ms until `done` holds or 600 s have passed, then
// asks `done` once more, so a condition that comes true right at the deadline still counts;
// callers decide what a false result means.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 600'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Ignores every upload event, so the queue manager can be built without anything reacting to its
// progress during the timing.
class NoEvents final : public UploadEventSink {
public:
    void uploadStarted(const std::string&) override {}
    void uploadCompleted(const std::string&, double) override {}
    void uploadFailed(const std::string&, const ServiceError&, std::int64_t) override {}
};

struct Bench {
    runtime::VirtualScheduler serverClock;
    std::unique_ptr<apiserver::ApiServer> server;
    runtime::QtScheduler scheduler;
    http::QtHttpClient http{scheduler};
    ApiTokenStore tokens;
    std::unique_ptr<ApiServiceBase> api;
    QTemporaryDir dir;

    // Turns a callback-style API call into a blocking one: `start` receives a success and a
    // failure callback, and the loop runs until one fires. On failure, or when neither fires
    // within waitFor's limit, the whole program exits with 1, so callers never see an empty
    // result.
    template <typename T, typename Start>
    T call(Start start)
    {
        std::optional<T> value;
        bool failed = false;
        start([&](T v) { value = std::move(v); }, [&](ApiError e) {
            std::fprintf(stderr, "bench call failed: %s\n", e.debugDescription().c_str());
            failed = true;
        });
        waitFor([&] { return value.has_value() || failed; });
        if (!value)
            std::exit(1);
        return *value;
    }

    bool setUp()
    {
        apiserver::ApiServerOptions options;
        options.port = 0;
        options.dataDir = dir.path() + "/server";
        server = std::make_unique<apiserver::ApiServer>(serverClock, options);
        if (!server->start())
            return false;
        api = std::make_unique<ApiServiceBase>(http, tokens, scheduler, ApiServiceConfig::local,
                                               ApiServiceBase::Options{server->baseUrl().toStdString(), {}});
        auto code = call<ApiAuthQrCode>([&](auto ok, auto fail) { api->createQrCode("bench", ok, fail); });
        call<JsonObject>([&](auto ok, auto fail) {
            api->request("/__control/qr/confirm", nlohmann::json{{"codeId", code.id}}, http::Method::post,
                         ApiTokenChoice::none, ok, fail);
        });
        auto issued = call<ApiAuthTokens>([&](auto ok, auto fail) { api->authQr(code.id, ok, fail); });
        tokens.setAuthToken(issued.authToken);
        tokens.setRefreshToken(issued.refreshToken);
        return true;
    }

    // Each file is `tag` plus its index with the ogg extension, recordingBytes long and starting
    // with "OggS"; each becomes a 30-second track. Reusing a tag rewrites the same files, as the
    // two rawSeconds runs do.
    std::vector<audio::AudioTrack> makeRecordings(foundation::FileStorageServiceDefault& files, const std::string& tag,
                                                  int count = recordingCount)
    {
        std::vector<audio::AudioTrack> tracks;
        std::string bytes = "OggS" + std::string(recordingBytes - 4, 'a');
        for (int i = 0; i < count; ++i) {
            foundation::StoragePath path{"/" + tag + std::to_string(i), "ogg"};
            std::ofstream(*files.fullPath(path), std::ios::binary) << bytes;
            tracks.push_back(audio::AudioTrack::make(30.0, path));
        }
        return tracks;
    }

    // The same four calls per recording, one after another, with nothing around them.
    double rawSeconds(foundation::FileStorageServiceDefault& files)
    {
        auto tracks = makeRecordings(files, "raw");
        QElapsedTimer timer;
        timer.start();
        for (const auto& track : tracks) {
            auto slot = call<ApiSignedUpload>([&](auto ok, auto fail) { api->signUpload("ogg", ok, fail); });
            bool put = false;
            api->upload(*files.fullPath(track.path), slot.uploadUrl, nullptr, [&] { put = true; },
                        [](http::HttpError e) {
                            std::fprintf(stderr, "bench PUT failed: %s\n", e.description().c_str());
                            std::exit(1);
                        });
            waitFor([&] { return put; });
            std::optional<runtime::Result<ApiTranscribeJob, ApiError>> started;
            auto task = storeResult(api->startTranscribeJob(slot.fileKey, track.duration), started);
            waitFor([&] { return started.has_value(); });
            if (!started->ok())
                std::exit(1);
            std::optional<ApiTranscribeJob> job = started->value();
            nlohmann::json body = threadPayload(track, 0, QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                                                slot.fileKey, job, scheduler);
            call<JsonObject>([&](auto ok, auto fail) {
                api->request("/v2/threads", body, http::Method::post, ApiTokenChoice::auth, ok, fail);
            });
        }
        return timer.nsecsElapsed() / 1e9;
    }

    // From the first enqueue until the last of `count` recordings is a thread, with a store of
    // its own.
    double queueSeconds(foundation::FileStorageServiceDefault& files, const std::string& tag, int count = recordingCount)
    {
        auto tracks = makeRecordings(files, tag, count);
        foundation::Debug debug(scheduler);
        foundation::XFileStorageService storage("xStorage", dir.path().toStdString() + "/store-" + tag, scheduler, debug);
        AudioStorageManager audioStorage(files, *api, scheduler);
        NoEvents events;
        ThreadsUploadManager manager(*api, files, storage, audioStorage, events, scheduler);
        QElapsedTimer timer;
        timer.start();
        for (const auto& track : tracks)
            manager.enqueue(track);
        // The wait needs both an empty queue and an idle state; afterwards only the queue is
        // checked, and a queue that is still not empty at the time limit ends the program.
        waitFor([&] { return manager.queue().empty() && manager.state().kind == UploadState::Kind::idle; });
        double seconds = timer.nsecsElapsed() / 1e9;
        if (!manager.queue().empty()) {
            std::fprintf(stderr, "queue did not finish\n");
            std::exit(1);
        }
        return seconds;
    }

    // A store of `count` unreadable queue records: the time the main thread is held while the
    // queue is made, against the time until the queue has taken the store in.
    double damagedLoadMainThreadShare(int count)
    {
        // The damaged store is written and flushed in a scope of its own, so it is closed before
        // the manager opens the same folder.
        const std::string folder = dir.path().toStdString() + "/damaged";
        foundation::Debug debug(scheduler);
        {
            foundation::XFileStorageService store("xStorage", folder, scheduler, debug);
            store.setStorable(foundation::PlistArray(count, foundation::PlistValue(std::string("damaged"))),
                              ThreadsUploadManager::queueStorageKey);
            store.flush();
        }
        foundation::FileStorageServiceDefault files(folder + "/fileservice", scheduler);
        foundation::XFileStorageService storage("xStorage", folder, scheduler, debug);
        AudioStorageManager audioStorage(files, *api, scheduler);
        NoEvents events;
        QElapsedTimer timer;
        // `held` covers only the constructor on the main thread, and the divisor covers the wait
        // until isLoaded. For example, 0.02 s held against 2 s in all gives 0.010.
        timer.start();
        ThreadsUploadManager manager(*api, files, storage, audioStorage, events, scheduler);
        const double held = timer.nsecsElapsed() / 1e9;
        waitFor([&] { return manager.isLoaded(); });
        return held / (timer.nsecsElapsed() / 1e9);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Standard output, where diagnostic lines go, becomes the log; the figures keep the real one.
    std::FILE* figures = fdopen(dup(STDOUT_FILENO), "w");
    const std::string log = QCoreApplication::applicationDirPath().toStdString() + "/bench_queue.log";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!figures || logFd < 0 || dup2(logFd, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "cannot open %s\n", log.c_str());
        return 1;
    }
    // After dup2, descriptor 1 already refers to the log file, so the descriptor from open is no
    // longer needed.
    close(logFd);

    Bench bench;
    if (!bench.setUp()) {
        std::fprintf(stderr, "stand-in did not start\n");
        return 1;
    }
    foundation::FileStorageServiceDefault files(bench.dir.path().toStdString() + "/fileservice", bench.scheduler);
    // The first run's time is discarded; only the second is compared.
    bench.rawSeconds(files); // warm-up: connections, caches
    double raw = bench.rawSeconds(files);
    double queued = bench.queueSeconds(files, "queued");
    // For example, 200 recordings in 4 s gives 50.0; the overhead line above 1 means the queue is
    // slower than the back-to-back requests.
    std::fprintf(figures, "queue_recordings_per_s: %.1f\n", recordingCount / queued);
    std::fprintf(figures, "queue_overhead_vs_raw_http: %.3f\n", queued / raw);
    std::fflush(figures);

    // The cost at 10 queued is the mean of ten runs, against one run of 1,000.
    double tenSeconds = 0;
    for (int run = 0; run < 10; ++run)
        tenSeconds += bench.queueSeconds(files, "ten" + std::to_string(run), 10);
    // Ten runs of 10 recordings make 100 recordings, so dividing the total by 100 gives the mean
    // per recording: runs totalling 2 s give 0.02 s. A result of 1 means the cost per recording
    // does not grow with the queue's length.
    const double perRecordingAt10 = tenSeconds / 100;
    const double perRecordingAt1000 = bench.queueSeconds(files, "thousand", 1000) / 1000;
    std::fprintf(figures, "queue_item_cost_1000_vs_10: %.3f\n", perRecordingAt1000 / perRecordingAt10);
    std::fflush(figures);
    // One million unreadable records; this figure is printed last, after the others are flushed.
    std::fprintf(figures, "queue_damaged_load_main_thread_share: %.3f\n", bench.damagedLoadMainThreadShare(1'000'000));
    return 0;
}
