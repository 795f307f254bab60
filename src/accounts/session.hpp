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

LaunchSession resolve_session(App& app);  // fails with the error text
void clear_session_cache();

}  // namespace dalvo::accounts
