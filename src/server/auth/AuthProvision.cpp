/*
 * Builds, stores and restores the signed-in token pair. fromTokens decodes both tokens and gives
 * the pair a fresh id. serialized() joins the id and both tokens with '|', and fromSerialized
 * splits that text back and decodes the tokens again, so a stored pair whose token no longer
 * decodes reads back as nothing.
 */
#include "server/auth/AuthProvision.h"

#include <QUuid>

#include <vector>

namespace murmurix::server {

namespace {

constexpr char separator = '|';

// Empty parts are kept: "a||b" gives three parts and "" gives one, so only a text with exactly two
// separators passes fromSerialized.
std::vector<std::string> splitAtSeparator(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

} // namespace

std::optional<AuthProvision> AuthProvision::fromTokens(const std::string& authJwt, const std::string& refreshJwt)
{
    auto refreshInfo = AuthRefreshInfo::fromJwt(refreshJwt);
    if (!refreshInfo)
        return std::nullopt;
    auto authInfo = AuthAuthInfo::fromJwt(authJwt);
    if (!authInfo)
        return std::nullopt;
    // The id is made only after both tokens decode, as an upper-case UUID without braces.
    std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return AuthProvision{std::move(id), std::move(*refreshInfo), std::move(*authInfo)};
}

std::optional<AuthProvision> AuthProvision::fromSerialized(const std::string& serialized)
{
    std::vector<std::string> parts = splitAtSeparator(serialized);
    if (parts.size() != 3)
        return std::nullopt;
    auto refreshInfo = AuthRefreshInfo::fromJwt(parts[1]);
    if (!refreshInfo)
        return std::nullopt;
    auto authInfo = AuthAuthInfo::fromJwt(parts[2]);
    if (!authInfo)
        return std::nullopt;
    return AuthProvision{std::move(parts[0]), std::move(*refreshInfo), std::move(*authInfo)};
}

std::string AuthProvision::serialized() const
{
    return id + separator + refreshInfo.jwt + separator + authInfo.jwt;
}

} // namespace murmurix::server
