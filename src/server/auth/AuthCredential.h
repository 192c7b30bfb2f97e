/*
 * Carries one sign-in credential as a variant of four cases, each holding just the strings its
 * call needs. The static factories build one from arguments taken by value and moved into the
 * case.
 */
#pragma once

#include <string>
#include <variant>

namespace murmurix::server {

/// What a sign-in exchanges for a token pair; each case selects its own sign-in call.
struct AuthCredential {
    struct Email {
        std::string email;
        std::string code;
    };
    struct EmailForAccount {
        std::string accountId;
        std::string code;
    };
    struct Apple {
        std::string identityToken;
    };
    struct Qr {
        std::string codeId;
    };

    static AuthCredential email(std::string email, std::string code) { return {Email{std::move(email), std::move(code)}}; }
    static AuthCredential emailForAccount(std::string accountId, std::string code)
    {
        return {EmailForAccount{std::move(accountId), std::move(code)}};
    }
    static AuthCredential apple(std::string identityToken) { return {Apple{std::move(identityToken)}}; }
    static AuthCredential qr(std::string codeId) { return {Qr{std::move(codeId)}}; }

    // Visited by the sign-in flow to choose the call that matches the case.
    std::variant<Email, EmailForAccount, Apple, Qr> value;
};

} // namespace murmurix::server
