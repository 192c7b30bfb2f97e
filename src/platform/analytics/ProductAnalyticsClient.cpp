/*
 * Supplies the configuration's build-time default endpoint and the API-key shape check.
 */
#include "platform/analytics/ProductAnalyticsClient.h"

#include <algorithm>

namespace murmurix::analytics {

std::string ProductAnalyticsConfiguration::defaultEndpoint()
{
    return MURMURIX_PRODUCT_ANALYTICS_ENDPOINT;
}

bool ProductAnalyticsConfiguration::isValidApiKey(const std::string& key)
{
    // Upper-case hex digits fail, as does any length but 32, the empty key included.
    return key.size() == 32
        && std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace murmurix::analytics
