#pragma once

#include <array>
#include <optional>
#include <string>

namespace murmurix::server {

/// The API environment. The shipped application uses `prod`; MURMURIX_API_ENV picks another.
enum class ApiServiceConfig { prod, staging, local };

inline constexpr std::array<ApiServiceConfig, 3> allApiServiceConfigs{ApiServiceConfig::prod, ApiServiceConfig::staging,
                                                                      ApiServiceConfig::local};

std::string rawValue(ApiServiceConfig config);
/// Exactly "prod", "staging" or "local".
std::optional<ApiServiceConfig> apiServiceConfigFromRaw(const std::string& raw);
/// The base address, without a trailing slash.
std::string baseAddress(ApiServiceConfig config);
/// The environment named by MURMURIX_API_ENV; `prod` when unset. An unknown name is logged and
/// gives `prod`.
ApiServiceConfig apiServiceConfigFromEnvironment();

} // namespace murmurix::server
