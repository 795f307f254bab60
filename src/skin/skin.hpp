#pragma once
// A licensed player's skin by nickname, for the page to show, and the helpers the look-ups share.
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::skin {

// Mojang's services (nickname to id, id to the profile with its texture properties).
std::string mojang_api_base();
std::string mojang_session_base();

// The url with its first "http://" replaced by "https://".
std::string force_https(std::string_view url);
// Every "http://" replaced by "https://".
std::string force_https_all(std::string_view url);

// Whether c may stand in a nickname (ASCII letters, digits and "_").
bool is_nick_char(char c);

// The decoder's words for why a text is not padded standard Base64.
std::string base64_fault_text(std::string_view text);
// The client's words for a body that is not the JSON document expected.
std::string decode_error_text(const std::string& detail);

// A PNG data URL of the player's skin, null when the player or the skin does not exist; fails with
// the error text.
Json fetch_skin(const std::string& username);

void register_skin_commands(CommandTable& t);

}  // namespace dalvo::skin
