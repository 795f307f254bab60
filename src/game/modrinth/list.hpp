#pragma once
// The content list of an instance: what one kind's folder holds, identified through Modrinth by SHA-1
// and, for mods Modrinth does not know, by the metadata inside the jar.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/modrinth/store.hpp"
#include "lib/app.hpp"
#include "net/http.hpp"
#include "support/json.hpp"

namespace dalvo::game::modrinth {

// An entry without a project id is sent to Modrinth again only after this many seconds.
inline constexpr std::uint64_t kRecheckSeconds = 21600;
// Metadata files and pictures read out of a jar are at most this large.
inline constexpr std::uint64_t kJarReadLimit = 4ull << 20;

struct ScannedFile {
    std::string name;  // without ".disabled"
    std::uint64_t size = 0;
    bool enabled = true;
    bool folder = false;
};

struct LookupItem {
    std::string name;
    std::string sha1;
    fs::path path;  // the name on disk
};

struct JarMetadata {
    std::optional<std::string> title;
    std::optional<std::string> version;
    std::optional<std::string> icon;  // a path inside the jar
};

// Whether a folder entry belongs to a kind: folders (real ones, not links) to every kind but "mod";
// files by their name without one ".disabled": ".jar" for mods, ".zip" for the others (ASCII case ignored).
bool is_content_file(std::string_view kind, std::string_view name, bool is_folder);
// The files to identify: those without an entry, and those whose entry has no project id and was
// last checked more than kRecheckSeconds before now. Files that cannot be read are left out.
std::vector<LookupItem> files_to_look_up(const std::vector<ScannedFile>& files, const std::vector<Entry>& entries,
                                         std::string_view kind, const fs::path& folder, std::uint64_t now);
// The "project_id" of the version that the answer of "/version_files" holds for a hash.
std::optional<std::string> lookup_project_id(const Json& answer, const std::string& sha1);
// The value of the manifest's first "Implementation-Version:" line.
std::optional<std::string> manifest_implementation_version(std::string_view manifest);
// The display name, version and icon of "[[mods]]" in a mods.toml (a line scanner, not a TOML reader).
JarMetadata scan_mods_toml(std::string_view text);
// Metadata of a mod jar (fabric.mod.json, quilt.mod.json, neoforge.mods.toml or mods.toml).
JarMetadata jar_metadata(const fs::path& jar);

// What one kind's folder holds and the store's entries after identifying it.
struct ContentFolder {
    std::vector<ScannedFile> files;  // in the folder's listing order
    std::vector<Entry> entries;      // every kind, as saved
};

// Reads one kind's folder and brings the store in step with it: entries of files that are gone are
// dropped, and files without an entry (or unknown to Modrinth for longer than kRecheckSeconds) are
// identified by their SHA-1 and, for mods unknown to Modrinth, by their jar. The requests go on client
// (a fresh one, made only when there is something to identify, when it is null).
ContentFolder identify_content(App& app, const std::string& instance, const std::string& kind,
                               const net::HttpClient* client);

// The rows of one kind, sorted by title: {file, enabled, title, icon, version, project_id, size}.
Json content_list(App& app, const std::string& instance, const std::string& kind);

}  // namespace dalvo::game::modrinth
