/*
 * Maps each API environment to its raw name and base address, and picks the environment from a
 * process environment variable. Raw names go both ways through one constant table, so parsing and
 * printing share the same spellings. An unset or empty variable quietly means prod. An unknown
 * name is printed and logged before falling back to prod.
 */
#include "server/api/ApiServiceConfig.h"

#include "foundation/Debug.h"
#include "foundation/EnumTable.h"

#include <cstdlib>

namespace murmurix::server {

namespace {

constexpr auto configs = foundation::makeEnumTable<ApiServiceConfig, std::string_view>(
    {{ApiServiceConfig::prod, "prod"}, {ApiServiceConfig::staging, "staging"}, {ApiServiceConfig::local, "local"}});

} // namespace

std::string rawValue(ApiServiceConfig config)
{
    return std::string(configs.raw(config));
}

std::optional<ApiServiceConfig> apiServiceConfigFromRaw(const std::string& raw)
{
    return configs.fromRaw(raw);
}

std::string baseAddress(ApiServiceConfig config)
{
    switch (config) {
    case ApiServiceConfig::prod: return "https://api.murmurix.app";
    case ApiServiceConfig::staging: return "https://api.staging.murmurix.app";
    case ApiServiceConfig::local: return "http://127.0.0.1:3000";
    }
    // Reached only for a value outside the three enumerators, which then gets prod's address.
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
    foundation::Debug::shared().print(line);
    foundation::Debug::shared().log(line);
    return ApiServiceConfig::prod;
}

} // namespace murmurix::server
