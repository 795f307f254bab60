#pragma once
// How much room the launcher's files take, the two clean-ups, and the Java executable picker.
#include <cstdint>
#include <filesystem>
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
// The body of "storage_info"; never fails.
Json storage_sizes(const std::filesystem::path& game, const std::vector<game::Instance>& instances);

void register_storage_commands(CommandTable& t);

}  // namespace dalvo
