#pragma once
// The game folder: where it is ("launcher.json"), making sure it exists, its size, and the page's
// access to the pictures inside it.
// This folder: the game folder's place and size (dir.cpp) and its move to another place (move.cpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/app.hpp"

namespace dalvo {

class CommandTable;

struct Config {
    std::optional<std::filesystem::path> game_dir;
};

std::filesystem::path launcher_config_path(App& app);
std::filesystem::path default_game_dir(App& app);
std::filesystem::path game_dir(App& app);         // creates nothing
std::filesystem::path ensure_game_dir(App& app);  // creates the folder with its parents
// Reads "launcher.json" leniently: none on any fault.
std::optional<Config> read_launcher_config(App& app);
std::string launcher_config_json(const Config& c);  // fails with "path contains invalid UTF-8 characters"
// Writes "launcher.json" crash-safely.
void write_launcher_config(App& app, const Config& c);
void allow_game_dir_assets(App& app);
std::uint64_t folder_size(const std::filesystem::path& p);
// Calls fn(path, listed size) for every entry below a folder that is not itself a folder; links (also
// links to folders) count as entries and are never followed; entries that cannot be read are skipped.
void walk_files(const std::filesystem::path& folder,
                const std::function<void(const std::filesystem::path&, std::uint64_t)>& fn);
// Compares two paths component by component ("\" and "/" both separate, "." and a trailing separator ignored).
bool same_path(const std::string& a, const std::string& b);
// Opens a folder with the desktop's default handler; fails with the system's text.
void open_in_explorer(App& app, const std::filesystem::path& p);

void register_game_dir_commands(CommandTable& t);

}  // namespace dalvo
