#pragma once
// Explaining a crashed game from its mods, its crash report and its logs.
// This folder: the mod index, the report and log readers and the verdict rules (crash.cpp).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace dalvo {
class CommandTable;
class ZipReader;
}

namespace dalvo::game {

struct ModInfo {
    std::string name;
    std::string file;
};
using ModIndex = std::map<std::string, ModInfo>;

// Reads every mod jar of a "mods" folder (disabled ones included) into id -> {name, file}.
ModIndex build_mod_index(const std::filesystem::path& mods_dir);
std::optional<std::string> read_mod_metadata(const ZipReader& jar, std::string_view entry);
// A log or report as text (invalid UTF-8 replaced): its last 4 MiB, regular files only, never waiting
// on a FIFO or a device; empty when it cannot be read.
std::string read_text_lossy(const std::filesystem::path& p);
// The same for the last max_bytes (from the first whole line in them when the file is longer).
std::string read_tail_lossy(const std::filesystem::path& p, std::uint64_t max_bytes);
std::optional<std::string> text_between(std::string_view text, std::string_view opening, std::string_view closing);
Json mod_ref(const ModIndex& index, const std::string& id);

// The verdict for one instance folder; never fails.
Json analyze_crash(const std::filesystem::path& folder, std::uint64_t since);

void register_crash_commands(CommandTable& t);

}  // namespace dalvo::game
