#pragma once
// The parts of the Forge and NeoForge installation below the entry points of forge.hpp.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/download/download.hpp"
#include "game/forge/forge.hpp"
#include "support/zip_reader.hpp"

namespace dalvo::game {

using ProcessorData = std::map<std::string, std::string>;

struct ProcessorRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Opens an installer or processor jar; a file that is not a ZIP archive is deleted.
ZipReader open_installer(const fs::path& path);
// An entry as text; "В інсталяторі немає {}" when it is missing.
std::string read_installer_entry(const ZipReader& archive, const std::string& name);
// libraries + maven_path(coordinate), kept inside the libraries folder; none otherwise.
std::optional<std::string> library_file(const fs::path& libraries, const std::string& coordinate);
std::vector<DownloadItem> forge_library_items(const Json& profile, const fs::path& libraries);
std::string expand_processor_arg(const std::string& arg, const ProcessorData& data, const fs::path& libraries);
// Runs one processor to its end; fails with the system's text when Java cannot be started.
ProcessorRun run_forge_processor(const fs::path& java, const std::string& classpath, const std::string& main_class,
                                 const std::vector<std::string>& args);
void emit_forge_progress(App& app, std::uint64_t done, std::uint64_t total);
// The last six lines of a failed processor's output (standard error first), joined with " | ".
std::string processor_tail(const std::string& err, const std::string& out);

}  // namespace dalvo::game
