#include "foundation/AppInfo.h"

#include <QSysInfo>
#include <QString>

#include <sys/utsname.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>

// Passed by the build; a build without them shows the empty version and build 0.
#ifndef MURMURIX_VERSION
#define MURMURIX_VERSION ""
#endif
#ifndef MURMURIX_BUILD_NUMBER
#define MURMURIX_BUILD_NUMBER ""
#endif

namespace murmurix::foundation {

namespace {

constexpr const char* fallbackName = "Mac";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The kernel, not the distribution, stands for the operating-system version: its release
// always carries major, minor and patch numbers, where a distribution's release number often has
// one ("12") or none at all (rolling releases), and it is what a report about audio or file
// behaviour needs.
std::string runningKernelRelease()
{
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return names.release;
}

std::string runningHostName()
{
    std::string name = QSysInfo::machineHostName().toStdString();
    return name.empty() ? fallbackName : name;
}

} // namespace

std::int64_t parseBuildNumber(std::string_view text)
{
    // from_chars takes a leading "-" but not "+"; a "+" must be followed by a digit.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || !isDigit(text.front()))
            return 0;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

std::string versionText(const std::string& shortVersion, const std::string& buildText)
{
    return "v" + shortVersion + " (" + std::to_string(parseBuildNumber(buildText)) + ")";
}

std::string osVersionFromKernelRelease(std::string_view release)
{
    std::string result;
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        std::uint64_t number = 0;
        bool present = at < release.size() && isDigit(release[at]);
        if (present) {
            auto [end, error] = std::from_chars(release.data() + at, release.data() + release.size(), number);
            if (error != std::errc())
                number = 0;
            at = std::size_t(end - release.data());
        }
        if (part > 0)
            result += '.';
        result += std::to_string(number);
        // Only "6.1.0-..." style separators continue the version; "-rc1" or "+" end it.
        if (present && at < release.size() && release[at] == '.')
            ++at;
        else
            at = release.size();
    }
    return result;
}

std::string hardwareModel(const std::string& sysRoot)
{
    std::ifstream file(sysRoot + "/class/dmi/id/product_name", std::ios::binary);
    if (!file)
        return fallbackName;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (auto nul = bytes.find('\0'); nul != std::string::npos)
        bytes.resize(nul);
    std::string model = QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).trimmed().toStdString();
    return model.empty() ? fallbackName : model;
}

AppInfo AppInfo::collect(const std::string& shortVersion, const std::string& buildText, const std::string& sysRoot)
{
    AppInfo info;
    info.build = parseBuildNumber(buildText);
    info.version = versionText(shortVersion, buildText);
    info.osVersion = osVersionFromKernelRelease(runningKernelRelease());
    info.model = hardwareModel(sysRoot);
    info.hostName = runningHostName();
    return info;
}

const AppInfo& AppInfo::shared()
{
    static const AppInfo info = collect(MURMURIX_VERSION, MURMURIX_BUILD_NUMBER, "/sys");
    return info;
}

} // namespace murmurix::foundation
