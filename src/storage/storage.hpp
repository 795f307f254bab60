#pragma once
// How much room the launcher's files take, the two clean-ups, and the Java executable picker.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "game/instances/instance.hpp"
#include "support/json.hpp"

namespace dalvo {

class CommandTable;

// The recursive size of a folder (links never followed) or the size of a file; 0 when neither.
std::uint64_t path_size(const std::filesystem::path& p);
// The archived logs ("*.log.gz") in the "logs" folder of every instance folder; a linked instance or
// logs folder is not entered.
std::vector<std::filesystem::path> instance_log_archives(const std::filesystem::path& game);
// Removes those archived logs ("storage_clean" "logs"), nothing outside the real game folder.
void remove_log_archives(const std::filesystem::path& game);
// The downloaded panorama set that the background setting shows, while it lies in real folders of the
// cache ("art/panoramas/<version>"): it cannot be fetched again offline, so a clean keeps it.
std::optional<std::filesystem::path> kept_panorama(const std::filesystem::path& game);
// Empties the cache ("storage_clean" "cache"): the loaders' installers and the game art, but the kept
// panorama set; a link is removed as a link. Fails with the system's text.
void clean_cache(const std::filesystem::path& game);
// The body of "storage_info"; never fails.
Json storage_sizes(const std::filesystem::path& game, const std::vector<game::Instance>& instances);

void register_storage_commands(CommandTable& t);

}  // namespace dalvo
