#pragma once
// Library and argument rules, the file plan of one launch (client, libraries, natives, asset index,
// logging configuration), the asset objects and the unpacking of native libraries.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/download/download.hpp"
#include "support/json.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

// The rule features of a launch; every other feature name counts as false.
struct LaunchFeatures {
    bool is_quick_play_multiplayer = false;
    bool has_quick_plays_support = false;
    bool value(const std::string& name) const;
};

struct GameFiles {
    std::vector<DownloadItem> downloads;  // stage "game"
    std::vector<fs::path> class_path;     // libraries in order, the class-path jar last
    std::vector<fs::path> native_jars;
    fs::path version_dir;
    fs::path client_jar;
    std::optional<std::string> loader_id;
    fs::path class_path_jar;
    fs::path libraries_dir;
    fs::path assets_dir;
    std::string asset_index_id;
    fs::path asset_index_path;
    std::optional<std::string> logging_argument;
};

bool rules_allow(const Json& rules, const LaunchFeatures& features);

// Fails with "Немає файлу гри" without a client address, and with the unsafe-path text when a name
// from the document would leave its folder.
GameFiles plan_game_files(const Json& doc, const fs::path& game_dir, const std::string& version,
                          const LaunchFeatures& features);

std::optional<std::string> library_path(const std::string& name);
std::optional<std::string> expand_logging_argument(const std::optional<std::string>& argument, const fs::path& path);

std::vector<DownloadItem> list_asset_objects(const GameFiles& files);
std::vector<DownloadItem> asset_downloads(const Json& objects, const fs::path& assets_dir);
std::optional<DownloadItem> asset_download(const Json& value, const fs::path& assets_dir);

void extract_natives(const std::vector<fs::path>& native_jars, const fs::path& natives_dir);

// The class path joined with the system's separator.
std::string class_path_text(const std::vector<fs::path>& class_path);

// The error text for a name from outside data that would lead out of its folder.
[[noreturn]] void fail_unsafe_path(const std::string& name);
// base/rel when rel stays inside base, else fails with the unsafe-path text.
fs::path confined(const fs::path& base, const std::string& rel);
// A single safe file or folder name, else fails with the unsafe-path text.
const std::string& safe_name(const std::string& name);

}  // namespace dalvo::game
