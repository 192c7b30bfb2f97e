#pragma once

#include "platform/http/HttpTypes.h"

#include <chrono>
#include <string>

namespace murmurix::http {

/// The application's HTTP client.
///
/// Call from the main thread. Every handler runs later on the main thread, exactly once, never
/// from inside the call that started the request. Status codes are not validated for data
/// requests (the caller decides what a 4xx means); a file upload fails unless its answer is 2xx.
/// Every request carries a timeout: when no progress is seen for that long, the exchange ends
/// with a transport failure `timedOut`, like any other failure.
///
/// A data request follows a redirect only within its own origin (scheme, host and port), since
/// its headers go along; a redirect elsewhere ends it with `redirected`. A file upload follows
/// no redirect at all. A data request's answer larger than maxResponseBytes ends with
/// `tooLarge` while it is still arriving.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{60'000};

    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    virtual ~HttpClient() = default;

    /// Sends a data request; the answer is decoded as JSON (see decodeResponse).
    virtual void send(HttpRequest request, ResponseHandler onResponse) = 0;

    /// PUTs the file at `filePath` to `url` (used unchanged). Progress is the fraction of the
    /// body sent so far.
    virtual void upload(std::string filePath, std::string url, ProgressHandler onProgress, UploadHandler onDone) = 0;
};

} // namespace murmurix::http
