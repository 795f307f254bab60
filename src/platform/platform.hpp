#pragma once
// The services of the operating system the launcher needs, in one place. Values that differ between
// operating systems come from the OS table below; this build fills the Linux row.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace dalvo::platform {

namespace fs = std::filesystem;

struct OsRow {
    const char* rule_os_name;      // library rules' "os.name"
    const char* natives_key;       // key under a library's "natives"
    const char* runtime_platform;  // Mojang's Java runtime index key
    const char* java_executable;   // inside a runtime folder
    const char* classpath_separator;
    const char* update_platform;   // the update manifest's key under "platforms"
    const char* system_word;  // how the player's texts name the operating system ("Windows", "система")
};

const OsRow& os();

// The application identifier: the maker's domain reversed, then "launcher".
std::string identifier();
std::string product_version();

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. Fails with a text when no home is known.
fs::path app_data_dir();
// $XDG_CONFIG_HOME, else ~/.config.
fs::path config_home();
std::optional<fs::path> home_dir();

// Starts the desktop's default handler for a path or an address, with it as the one argument and no
// shell in between; does not wait. Fails with the system's error text.
void open_with_default_handler(const std::string& target);

std::uint64_t total_memory_bytes();
unsigned logical_cpus();  // 0 when unknown
// Suggested game memory for an installed amount (GiB, unrounded).
std::uint32_t recommended_ram_gb(double total_gb);
// What the page shows of this machine: {total_ram_gb, recommended_ram_gb, cpu_threads}.
Json system_info_for(std::uint64_t total_bytes, unsigned cpu_threads);
Json system_info();  // for this machine
// Free bytes on the file system of the nearest existing folder of p; none when nothing can be asked.
std::optional<std::uint64_t> free_disk_bytes(const fs::path& p);

// Start-with-the-session entry: an XDG autostart desktop file that starts the program with "--autostart".
bool autostart_exists();
void autostart_create();  // fails with the system's error text or autostart_entry's
// The entry that starts program with "--autostart", its path quoted for the Exec key. Fails with a text
// when the path holds a control character (a line break would cut the entry) or is not UTF-8.
std::string autostart_entry(const std::string& program);
void autostart_remove();  // fails with the system's error text
fs::path autostart_file();

// Moves a file or folder to the desktop's trash (GIO). Fails with GIO's text.
void move_to_trash(const fs::path& p);

}  // namespace dalvo::platform
