#pragma once
// Importing instances of other launchers: the scan that finds them (scan.cpp, the Modrinth App and the
// game folder in scan_special.cpp) and the run that turns the chosen ones into our instances and copies
// their files (run.cpp). The scan only reads: it writes nothing and opens the one database it reads
// read-only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::game::importer {

namespace fs = std::filesystem;

// One instance found in another launcher, as the page lists it and sends it back to "import_run".
struct Found {
    std::string launcher;
    std::string name;
    std::string version;
    std::string loader;  // "vanilla", "fabric", "quilt", "forge", "neoforge"
    std::optional<std::string> loader_version;
    std::string dir;
    std::uint64_t mods = 0;
    std::uint64_t worlds = 0;
};

Json found_to_json(const Found& f);

// The folders the scan starts from; an unset or empty variable leaves its folder unknown.
struct ScanBases {
    std::optional<fs::path> home;         // $HOME
    std::optional<fs::path> data;         // $XDG_DATA_HOME, else ~/.local/share
    std::optional<fs::path> config;       // $XDG_CONFIG_HOME, else ~/.config
    std::optional<fs::path> flatpak;      // ~/.var/app
    static ScanBases from_environment();
};

// A MultiMC-family root: the launcher's folder, its label and its config file's name.
struct LauncherRoot {
    fs::path folder;
    std::string label;
    std::string config;
};

std::vector<Found> scan_launchers(const ScanBases& bases);

// Shared routines of the scan.
// A small regular description file read as JSON (leading byte-order marks dropped); none on any fault.
std::optional<Json> read_launcher_json(const fs::path& file);
std::string normalize_loader(const std::string& text);
// Entries whose extension equals ext (ASCII case ignored), or without ext the entries that are folders.
std::uint64_t count_dir_entries(const fs::path& dir, const std::optional<std::string>& ext);
std::optional<Found> make_found(const std::string& launcher, const std::string& name, const std::string& version,
                                const std::string& loader, const std::optional<std::string>& loader_version,
                                const fs::path& game_dir);
// The entries of a folder in listing order; nothing when it cannot be listed.
std::vector<fs::directory_entry> list_dir(const fs::path& dir);
// A small regular text file; none for anything else (a FIFO never blocks the scan).
std::optional<std::string> read_small_file(const fs::path& file);

// The two scans that work otherwise: the Modrinth App (database and profile folders) and the official
// launcher's game folder.
void scan_modrinth_app(const fs::path& app_dir, std::vector<Found>& out);
void scan_dot_minecraft(const std::vector<fs::path>& candidates, std::vector<Found>& out);

struct ResolvedVersion {
    std::string version;
    std::string loader;
    std::optional<std::string> loader_version;
};
std::optional<ResolvedVersion> loader_from_version_json(const fs::path& versions, const std::string& id, int depth);

// The SQLite URI of a read-only look at a database: the path percent-encoded, "mode=ro", and
// "immutable=1" when no write-ahead log lies beside it.
std::string sqlite_read_uri(const fs::path& db);

// The import run.
extern const std::vector<std::string> IMPORT_ENTRIES;
void collect_import_files(const fs::path& root, const fs::path& rel, std::vector<fs::path>& out);
// Start-up: in every instance folder whose import was killed part-way, removes the files that were
// still being copied (none of them ever had its real name).
void sweep_unfinished_imports(const fs::path& instances);

void register_import_commands(CommandTable& t);

}  // namespace dalvo::game::importer
