/*
 * Lists the sysfs-style interfaces that have a device link and type 1, and sorts them with
 * built-in ones first, each group by name. The first interface's address file is parsed into
 * bytes, and those bytes become a UUID by repeating their hex text to 32 digits.
 */
#include "foundation/DeviceIdentifier.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace murmurix::foundation {

namespace fs = std::filesystem;

namespace {

struct Interface {
    std::string name;
    bool builtIn = false;
    fs::path dir;
};

std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "0a:1b:2c:3d:4e:5f" -> its bytes; nothing when the text is not such a list.
std::optional<std::vector<std::uint8_t>> parseAddress(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    // After the first pair each pair must follow a colon, so "0a:" fails on the length check;
    // empty text gives an empty list, which deviceUUIDFromAddress turns into nothing.
    while (at < text.size()) {
        if (!bytes.empty()) {
            if (text[at] != ':')
                return std::nullopt;
            ++at;
        }
        if (at + 2 > text.size())
            return std::nullopt;
        int high = hexDigit(text[at]), low = hexDigit(text[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "0a" gives 0*16 + 10 = 10.
        bytes.push_back(std::uint8_t(high * 16 + low));
        at += 2;
    }
    return bytes;
}

// A device reached through a USB bus is a plug-in adapter; its resolved path passes through a
// "usbN" bus folder (/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0).
bool onUsbBus(const fs::path& device)
{
    std::error_code error;
    // A device path that cannot be resolved counts as not on USB, so its interface is treated as
    // built in.
    fs::path resolved = fs::canonical(device, error);
    if (error)
        return false;
    for (const fs::path& part : resolved) {
        std::string name = part.string();
        // At least one digit must follow "usb", so a bare "usb" part does not match.
        if (name.size() > 3 && name.compare(0, 3, "usb") == 0
            && std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

std::vector<Interface> physicalInterfaces(const fs::path& netDir)
{
    std::vector<Interface> found;
    std::error_code error;
    // With the error_code form, an unreadable folder yields an empty loop instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(netDir, error)) {
        fs::path dir = entry.path();
        std::error_code linkError;
        // The second check skips a device link whose target is missing.
        if (!fs::is_symlink(dir / "device", linkError) || !fs::exists(dir / "device", linkError))
            continue;
        if (firstLine(dir / "type") != "1")
            continue;
        found.push_back({dir.filename().string(), !onUsbBus(dir / "device"), dir});
    }
    // Returning a.builtIn when the flags differ puts built-in interfaces before plug-in ones.
    std::sort(found.begin(), found.end(), [](const Interface& a, const Interface& b) {
        if (a.builtIn != b.builtIn)
            return a.builtIn;
        return a.name < b.name;
    });
    return found;
}

} // namespace

std::optional<QUuid> deviceUUIDFromAddress(const std::vector<std::uint8_t>& address)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : address) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    if (hex.empty())
        return std::nullopt;
    // A 6-byte address gives 12 digits, which double to 24 and then 48; the first 32 are used.
    while (hex.size() < 32)
        hex += hex;
    std::string text = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4)
        + "-" + hex.substr(20, 12);
    QUuid uuid = QUuid::fromString(QString::fromLatin1(text.data(), qsizetype(text.size())));
    // fromString also returns the null UUID for invalid text, so a null result is kept only when
    // the text really is all zeros, as an all-zero address gives.
    if (uuid.isNull() && text != "00000000-0000-0000-0000-000000000000")
        return std::nullopt;
    return uuid;
}

std::optional<QUuid> macAddressDeviceUUID(const std::string& sysRoot)
{
    std::vector<Interface> interfaces = physicalInterfaces(fs::path(sysRoot) / "class" / "net");
    if (interfaces.empty())
        return std::nullopt;
    // Only the first interface is read; a bad address there gives nothing.
    auto address = parseAddress(firstLine(interfaces.front().dir / "address"));
    if (!address)
        return std::nullopt;
    return deviceUUIDFromAddress(*address);
}

std::string uuidText(const QUuid& uuid)
{
    // QUuid's text is lower case, so it is upper-cased to match the canonical form.
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

} // namespace murmurix::foundation
