#include "server/api/ApiServiceConfig.h"

#include "foundation/Debug.h"

#include <cstdlib>
#include <iostream>

namespace murmurix::server {

std::string rawValue(ApiServiceConfig config)
{
    switch (config) {
    case ApiServiceConfig::prod: return "prod";
    case ApiServiceConfig::staging: return "staging";
    case ApiServiceConfig::local: return "local";
    }
    return "prod";
}

std::optional<ApiServiceConfig> apiServiceConfigFromRaw(const std::string& raw)
{
    for (ApiServiceConfig config : allApiServiceConfigs)
        if (rawValue(config) == raw)
            return config;
    return std::nullopt;
}

std::string baseAddress(ApiServiceConfig config)
{
    switch (config) {
    case ApiServiceConfig::prod: return "https://api.murmurix.app";
    case ApiServiceConfig::staging: return "https://api.staging.murmurix.app";
    case ApiServiceConfig::local: return "http://127.0.0.1:3000";
    }
    return "https://api.murmurix.app";
}

ApiServiceConfig apiServiceConfigFromEnvironment()
{
    const char* raw = std::getenv("MURMURIX_API_ENV");
    if (!raw || !*raw)
        return ApiServiceConfig::prod;
    if (auto config = apiServiceConfigFromRaw(raw))
        return *config;
    std::string line = std::string("Unknown MURMURIX_API_ENV \"") + raw + "\", using prod";
    std::cout << line << std::endl;
    foundation::Debug::shared().log(line);
    return ApiServiceConfig::prod;
}

} // namespace murmurix::server
