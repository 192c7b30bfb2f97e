/*
 * Formats the values the client makes for a new thread: UTC timestamps to the millisecond,
 * lower-case random UUIDs, and the nested thread body joining a track, its uploaded file key and
 * its running transcription job.
 */
#include "server/upload/ThreadPayload.h"

#include <QDateTime>
#include <QUuid>

namespace murmurix::server {

std::string iso8601Milliseconds(runtime::Clock::WallTime time)
{
    // The cast truncates toward zero, dropping any part of a millisecond.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
        .toStdString();
}

std::string lowerUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

nlohmann::json threadPayload(const audio::AudioTrack& track, int index, const std::string& localId,
                             const std::optional<std::string>& remoteKey, const std::optional<ApiTranscribeJob>& job,
                             const runtime::Clock& clock)
{
    // With either value missing no UUID is made and the clock is not read.
    if (!remoteKey || !job)
        return nlohmann::json::object();
    // A new transcript id on every call, unlike the caller's localId.
    std::string transcriptId = lowerUuid();
    runtime::Clock::WallTime now = clock.wallNow();
    // The job's own value is checked where it is read; whatever reaches here still converts
    // without overflow.
    double predictedSec = plausibleDuration(job->predictedDuration.value_or(10.0)).value_or(10.0);
    auto predicted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(predictedSec));
    std::string start = iso8601Milliseconds(now);
    std::string end = iso8601Milliseconds(now + predicted);

    nlohmann::json transcript{
        {"id", transcriptId},
        {"content", {{"kind", "processing"}, {"jobId", job->id}, {"jobStartDate", start}, {"estimatedJobEndDate", end}}},
    };
    // The key is left out entirely when the job names no engine.
    if (job->engineId)
        transcript["engineId"] = *job->engineId;

    nlohmann::json thread{
        {"index", index},
        {"createDate", start},
        {"sourceContent",
         {{"contentType", "audioTrack"},
          {"content", {{"duration", track.duration}, {"source", "macRecorded"}, {"remoteKey", *remoteKey}}}}},
        {"settings", nlohmann::json::object()},
        {"transcript", transcript},
        {"rewrites", nlohmann::json::array()},
    };
    return nlohmann::json{{"localId", localId}, {"version", 1}, {"syncVersion", 4}, {"json", thread}};
}

} // namespace murmurix::server
