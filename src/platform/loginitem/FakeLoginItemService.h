#pragma once

#include "platform/loginitem/LoginItemService.h"

namespace murmurix::loginitem {

/// A login item for tests: remembers the registration; `refuseRegistration` makes registering
/// fail and leave the status unchanged.
class FakeLoginItemService final : public LoginItemService {
public:
    bool refuseRegistration = false;
    int registerCalls = 0;
    int unregisterCalls = 0;

    std::optional<LoginItemError> registerApp() override
    {
        ++registerCalls;
        if (refuseRegistration) {
            return LoginItemError{"registration refused"};
        }
        status_ = LoginItemStatus::enabled;
        return std::nullopt;
    }
    std::optional<LoginItemError> unregisterApp() override
    {
        ++unregisterCalls;
        status_ = LoginItemStatus::notRegistered;
        return std::nullopt;
    }
    LoginItemStatus status() const override { return status_; }

private:
    LoginItemStatus status_ = LoginItemStatus::notRegistered;
};

} // namespace murmurix::loginitem
