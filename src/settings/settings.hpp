#pragma once
// The launcher's preferences: one object of 40 named values with built-in defaults, kept in
// "settings.json" and in a process-wide cache.
#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo {

class CommandTable;

Json default_settings();
std::filesystem::path settings_path(App& app);  // creates the data folder; fails with the system's text
void load_settings(App& app);
Json get_setting(const std::string& key);
bool dl_auto_enabled();
std::uint64_t setting_u64(const std::string& key);
Json settings_snapshot();
Json apply_settings(App& app, const Json& changes);  // fails with the error text
// Empties the cache (tests start each case from a fresh process state).
void reset_settings_cache();

void register_settings_commands(CommandTable& t);

}  // namespace dalvo
