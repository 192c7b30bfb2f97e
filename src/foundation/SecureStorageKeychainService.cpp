/*
 * Keeps short secret texts as keychain items through a secret store, one item per key under a
 * fixed service name. Every value written or read is checked to be UTF-8. set() writes with a
 * single replacing call. get() is read() reduced to an optional. read() maps the store's statuses
 * onto found, missing or failed.
 */
#include "foundation/SecureStorageKeychainService.h"

#include "foundation/Debug.h"

namespace murmurix::foundation {

namespace {

void printLine(const std::string& text)
{
    Debug::shared().print(text);
}

} // namespace

SecureStorageKeychainService::SecureStorageKeychainService(keychain::SecretStore& store) : store_(store) {}

bool SecureStorageKeychainService::set(const std::optional<std::string>& value, const std::string& key)
{
    // An absent value is refused before any keychain call, so nothing is stored or removed.
    if (!value || !isValidUtf8(*value)) {
        printLine("SecureStorage: Failed to encode value to UTF8");
        return false;
    }
    // One replacing write: deleting first and then adding would lose the secret whenever the
    // add fails.
    keychain::KeychainResult result = store_.addOrReplace({service, key}, *value);
    if (!result.ok()) {
        // Only the numeric status is logged, never the value.
        printLine("SecureStorage: Failed to add item, status: " + std::to_string(keychain::statusCode(result.status)));
        return false;
    }
    return true;
}

std::optional<std::string> SecureStorageKeychainService::get(const std::string& key)
{
    SecureStorageRead result = read(key);
    if (result.outcome != SecureStorageRead::Outcome::found)
        return std::nullopt;
    return std::move(result.value);
}

SecureStorageRead SecureStorageKeychainService::read(const std::string& key)
{
    using Outcome = SecureStorageRead::Outcome;
    keychain::KeychainCopyResult result = store_.copyMatching({service, key});
    // Not-found is checked before ok(), so an absent item reads as missing rather than failed.
    if (result.status == keychain::KeychainStatus::itemNotFound)
        return {Outcome::missing, {}, {}};
    if (!result.ok()) {
        printLine("SecureStorage: Failed to read item, status: " + std::to_string(keychain::statusCode(result.status)));
        return {Outcome::failed, {}, std::move(result.message)};
    }
    // The read itself succeeded, so bytes that are not UTF-8 are reported as missing, not failed.
    if (!isValidUtf8(result.data)) {
        printLine("SecureStorage: Failed to decode retrieved data");
        return {Outcome::missing, {}, {}};
    }
    return {Outcome::found, std::move(result.data), {}};
}

bool isValidUtf8(const std::string& bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        std::uint32_t codePoint;
        // Lead bytes 0x80 to 0xC1 are either continuation bytes or would only begin overlong
        // two-byte forms, so they reach the else branch and fail.
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        // The whole sequence must fit in what is left before its continuation bytes are read.
        if (n - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by sequence length, this rejects overlong forms. E0 80 80 decodes to 0, below
        // 0x800, and fails. ED A0 80 decodes to 0xD800, a surrogate, and fails. F4 90 80 80
        // decodes to 0x110000, past the limit, and fails.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace murmurix::foundation
