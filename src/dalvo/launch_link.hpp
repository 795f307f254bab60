#pragma once
// What a launch and the game console need of the link service: which player plays which instance,
// the stored link key of a player name, and the login confirmation on the maker's game server.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "lib/app.hpp"

namespace dalvo::link {

// Remembers the player name an instance was launched under (nothing when the state is not registered).
void record_player(App& app, const std::string& instance_id, const std::string& name);
// The player name recorded for an instance.
std::optional<std::string> recorded_player(App& app, const std::string& instance_id);
// The stored link key of a linked player name; none when there is none or on any failure.
std::optional<std::string> read_link_key(const std::string& name);

// The login-confirmation task: "dalvo-auth" {id, name, state} "waiting", then one of "verified",
// "unlinked", "offline", "timeout"; the instance id always leaves the confirming set at the end.
void confirm_server_join(App& app, const std::string& instance_id, const std::string& name, const std::string& key);

// The waits between confirmation attempts (25 × 300 ms, then 15 × 2 s). Tests put a sleeper that
// records the waits instead of sleeping; none restores real sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void set_confirm_sleeper(Sleeper sleeper);

}  // namespace dalvo::link
