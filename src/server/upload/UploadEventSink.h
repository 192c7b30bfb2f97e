#pragma once

#include "server/api/ApiError.h"

#include <cstdint>
#include <string>

namespace murmurix::server {

/// Where the queue reports its usage events (upload started, completed, failed). The
/// application connects it to the analytics manager; tests record the calls. `fileId` is the
/// queue item's id. Main thread.
class UploadEventSink {
public:
    virtual ~UploadEventSink() = default;
    virtual void uploadStarted(const std::string& fileId) = 0;
    virtual void uploadCompleted(const std::string& fileId, double durationSec) = 0;
    virtual void uploadFailed(const std::string& fileId, const ServiceError& error, std::int64_t retryCount) = 0;
};

} // namespace murmurix::server
