#pragma once

#include <functional>

namespace murmurix::tcc {

/// Asks for system-audio capture. A platform without such a request offers no object of this
/// kind, and the request is then not made.
class SystemAudioAccess {
public:
    SystemAudioAccess() = default;
    SystemAudioAccess(const SystemAudioAccess&) = delete;
    SystemAudioAccess& operator=(const SystemAudioAccess&) = delete;
    virtual ~SystemAudioAccess() = default;

    /// Asks for system-audio capture; `completion` receives whether it was granted, once, on
    /// any thread (possibly the caller's, before this returns).
    virtual void requestSystemAudioAccess(std::function<void(bool granted)> completion) = 0;
};

} // namespace murmurix::tcc
