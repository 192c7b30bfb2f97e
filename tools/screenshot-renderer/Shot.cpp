/*
 * Holds the shot registry in a function-local static, so registrations from other files' static
 * initialisers always find it built.
 */
#include "screenshot-renderer/Shot.h"

namespace murmurix::screenshots {

std::vector<Shot>& allShots()
{
    static std::vector<Shot> shots;
    return shots;
}

bool addShots(std::vector<Shot> shots)
{
    for (Shot& shot : shots)
        allShots().push_back(std::move(shot));
    return true;
}

} // namespace murmurix::screenshots
