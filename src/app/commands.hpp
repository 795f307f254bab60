#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo {

class CommandTable;

// Fills the table with every command this build serves.
void register_all_commands(CommandTable& t);
void register_shell_commands(CommandTable& t);

// The shared state objects, registered in their start-up order; also creates the presence channel and
// starts the "discord-rpc" thread when start_presence is set.
void register_states(App& app, bool start_presence = true);

// The address "open_url" hands to the browser: an https address with a host and without white space
// or control characters, in the URL parser's normalised form; none for anything else.
std::optional<std::string> browser_url(std::string_view text);

}  // namespace dalvo
