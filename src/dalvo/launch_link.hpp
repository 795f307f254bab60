#pragma once
// What a launch and the game console need of the link service: which player plays which instance,
// the stored link key of a player name, and the login confirmation on the maker's game server.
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
// The login-confirmation task; removes the instance id from the confirming set when it ends.
void confirm_server_join(App& app, const std::string& instance_id, const std::string& name, const std::string& key);

// The link service's own implementations of the two operations above are installed here when they are
// built (and by tests that watch the calls). Without one, no key is found and nothing is confirmed.
struct LinkServices {
    std::function<std::optional<std::string>(const std::string& name)> read_link_key;
    std::function<void(App& app, const std::string& instance_id, const std::string& name, const std::string& key)>
        confirm_server_join;
};
void set_link_services(LinkServices services);

}  // namespace dalvo::link
