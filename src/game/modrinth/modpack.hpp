#pragma once
// Modpacks in and out: installing a Modrinth ".mrpack" as a new instance (modpack.cpp) and exporting an
// instance as a ".mrpack" or a CurseForge-style archive (export.cpp, the archive writer in
// export_zip.cpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::game::modrinth {

namespace fs = std::filesystem;

// Loaders a project's modpack version may list to be chosen.
extern const std::vector<std::string> MODPACK_LOADERS;
// Index dependency keys and the instance loader each names, in lookup order.
extern const std::vector<std::pair<std::string, std::string>> MODPACK_LOADER_KEYS;

// The components of a relative path from an archive or an index ("/" and "\" both separate; "." and
// empty components dropped); none when it holds a NUL, is empty, begins with a separator or a drive,
// or holds "..".
std::optional<std::vector<std::string>> safe_pack_path(std::string_view text);

// The open-file dialog for a local modpack: its path, or none when cancelled.
std::optional<fs::path> mrpack_pick(App& app);
// Installs a modpack (a project's, else a local file) as a new instance and returns its record.
Json install_modpack(App& app, const std::optional<std::string>& project, const std::optional<std::string>& path,
                     std::optional<std::uint32_t> icon);

// The parts of an instance an export may take beside its mods, with their paths, in order.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> EXPORT_PARTS;

// A file that travels inside the archive below "overrides/".
struct OverrideItem {
    fs::path source;
    std::string name;  // relative, components joined by "/"
};

// Appends every regular file under dir/rel (the lock file "session.lock" left out, no folder entered twice).
void collect_export_files(const fs::path& dir, const std::string& rel, std::vector<OverrideItem>& out);
// Writes the archive: the index entry first, then "overrides/<name>" for each item that can be read.
// The archive is made under "<chosen name>.part" beside the target and renamed over it when whole.
void write_export_zip(App& app, const fs::path& target, const std::string& index, bool curseforge,
                      const std::vector<OverrideItem>& items);
// The proposed file name of an export: the instance name with other characters than letters, digits,
// " -_.()" made "_", then ".zip" or ".mrpack".
std::string export_file_name(const std::string& instance_name, bool curseforge);
// The loader version as an export writes it: without a leading "<game version>-".
std::string normalized_loader_version(const std::string& game, const std::optional<std::string>& loader_version);
// The saved path, or null when the save dialog was cancelled.
Json export_instance(App& app, const std::string& instance, const std::string& format,
                     const std::vector<std::string>& parts);

void register_modpack_commands(CommandTable& t);

}  // namespace dalvo::game::modrinth
