#pragma once
// Moving the game folder to another place, with "dir-move" progress events.
#include <filesystem>
#include <functional>
#include <vector>

#include "lib/app.hpp"

namespace dalvo {

class CommandTable;

// Appends every file below folder (depth first, links listed as files and never followed).
void list_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& list);
// Copies every file of from into to but the launcher's temporaries (those its records of temporaries name,
// and those gone since the listing), emitting "dir-move", then calls before_remove (where the caller records
// the new place) and removes from. Fails with one sentence that says what failed and names the file; a
// failure before before_remove has returned leaves to as it was (what the move made there is removed again,
// what stood there before is untouched).
void move_game_files(App& app, const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::function<void()>& before_remove = nullptr);

void register_dir_move_commands(CommandTable& t);

}  // namespace dalvo
