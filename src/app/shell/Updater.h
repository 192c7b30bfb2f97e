#pragma once

namespace murmurix::shell {

/// The software updater: started at launch, it checks on its own schedule; a check can also be
/// asked for by the user. Main thread.
class Updater {
public:
    Updater() = default;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;
    virtual ~Updater() = default;

    virtual void start() = 0;
    virtual void checkForUpdates() = 0;
};

} // namespace murmurix::shell
