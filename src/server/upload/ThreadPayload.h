#pragma once

#include "audio/AudioTrack.h"
#include "platform/runtime/Clock.h"
#include "server/api/ApiModels.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace murmurix::server {

/// The body of POST "/v2/threads" for a recording: a thread whose source is the uploaded file
/// and whose transcript is the running job. `localId` is the recording's own (the same on every
/// attempt, so the server can tell a repeated request). An empty object when the file key or the
/// job is missing. Dates are now (read once from `clock`) in ISO 8601 UTC with milliseconds.
nlohmann::json threadPayload(const audio::AudioTrack& track, int index, const std::string& localId,
                             const std::optional<std::string>& remoteKey, const std::optional<ApiTranscribeJob>& job,
                             const runtime::Clock& clock);

/// "2026-01-01T00:00:00.000Z".
std::string iso8601Milliseconds(runtime::Clock::WallTime time);

/// A new random UUID in lower case, the only form the server takes for ids the client makes.
std::string lowerUuid();

} // namespace murmurix::server
