#pragma once
// The road from "launch" to a running game.
// This folder is the launch: rules.cpp (library and argument rules, file plan), merge.cpp (profile
// merge), cmdline.cpp (command line and hooks), settings.cpp (launch settings), process.cpp and wait.cpp
// (the running game), launch.cpp (the whole road), commands.cpp (the launch commands).
#include <cstdint>
#include <optional>
#include <string>

#include "lib/app.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::game {

// Admits one launch at a time, prepares every file, starts the game and hands it to its readers and
// wait thread. Fails with the error text ("__cancelled" when cancelled).
void launch_game(App& app, const std::string& id, const std::optional<std::string>& server,
                 std::optional<std::uint32_t> ram_gb);

// Whether a launch is between its admission and its end.
bool launch_in_progress();

void register_launch_commands(CommandTable& t);

}  // namespace dalvo::game
