#pragma once
// The proof of a Microsoft game account's identity to the maker's servers, the statistics panel of the
// web site and the administration panel of the authentication service (tokens only in memory), and the
// usage event.
#include <functional>
#include <string>

#include "lib/app.hpp"
#include "net/http.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::admin {

// The published session service of the game ("mojang_session").
std::string mojang_session_origin();

struct Identity {
    std::string name;       // the player name
    std::string server_id;  // the challenge that Mojang's session service now knows the player joined
};

// The words of one service for the proof.
struct ProofTexts {
    std::string wrong_account;   // the active account is not a Microsoft account
    std::string no_challenge;    // the challenge could not be sent
    std::string mojang_refused;  // Mojang answered outside 2xx
    std::function<Json(const net::HttpResponse&)> check;  // the service's reply check
};
ProofTexts admin_proof_texts();

// Challenge, Mojang session join, then (player name, server id); fails with the texts above, "Немає
// зв'язку з Mojang", "Дивна відповідь сервера" or the launch session's text. The join carries the game's
// access token: `client` must follow no redirect.
Identity prove_game_identity(App& app, const net::HttpClient& client, const std::string& challenge_url,
                             const ProofTexts& texts);

// The body of a panel reply as JSON (null when not JSON), or the panel's failure text.
Json check_admin_reply(const net::HttpResponse& r);

void register_admin_commands(CommandTable& t);

}  // namespace dalvo::admin
