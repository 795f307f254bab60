#pragma once
// The launch session of the active account (the credential store it keeps its secrets in: platform/credentials.hpp).
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "platform/credentials.hpp"

namespace dalvo::accounts {

struct LaunchSession {
    std::string name;
    std::string uuid;          // 32 hex digits, no dashes
    std::string access_token;  // "0" for offline accounts
    std::string user_type;     // "msa", "mojang" or "legacy"
    bool ely = false;
};

// Fails with the error text. With account, the session is that account's and is made only while it is the
// active one: once another account is active or none is, fails with kAccountChanged before any request.
LaunchSession resolve_session(App& app, const std::optional<std::string>& account = std::nullopt);
inline constexpr const char* kAccountChanged = "Активний акаунт змінився — зміну не надіслано";
void clear_session_cache();

}  // namespace dalvo::accounts
