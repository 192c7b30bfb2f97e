#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace murmurix::foundation {

/// Facts about the running application and the computer, sent with feedback and shown as the
/// title of a sign-in code.
struct AppInfo {
    /// The build number; also part of `version`.
    std::int64_t build = 0;
    /// "v", the short version, a blank and the build number in parentheses: "v0.1.0 (57)".
    std::string version;
    /// The running kernel's version as major.minor.patch, for example "6.1.0".
    std::string osVersion;
    /// The hardware model, or "Mac" when it cannot be read.
    std::string model;
    /// The computer's name, or "Mac" when it has none.
    std::string hostName;

    /// The process-wide record: computed on the first call (on the caller's thread, once even
    /// when two threads call at the same time) and never changed afterwards.
    static const AppInfo& shared();

    /// Builds the record from the version texts of a build, reading the model below `sysRoot`
    /// and the kernel and host name of the running system.
    static AppInfo collect(const std::string& shortVersion, const std::string& buildText, const std::string& sysRoot);
};

/// The build number in a build text: an optional "+" or "-", then decimal digits only, within
/// the signed 64-bit range. Any other text, and the empty text, give 0.
std::int64_t parseBuildNumber(std::string_view buildText);

/// "v" + shortVersion + " (" + the parsed build number + ")".
std::string versionText(const std::string& shortVersion, const std::string& buildText);

/// major.minor.patch from a kernel release text such as "6.1.0-18-amd64"; a missing number is 0.
std::string osVersionFromKernelRelease(std::string_view release);

/// The hardware model from `<sysRoot>/class/dmi/id/product_name` (up to the first NUL byte,
/// trailing blanks removed, invalid UTF-8 replaced), or "Mac" when it is missing or empty.
std::string hardwareModel(const std::string& sysRoot);

} // namespace murmurix::foundation
