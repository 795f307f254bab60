#pragma once
// The game's command line, its recorded form and the player's hook commands.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounts/session.hpp"
#include "game/instances/instance.hpp"
#include "game/rules/rules.hpp"
#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

using Placeholders = std::map<std::string, std::string>;

struct CommandLineInput {
    const Json& doc;
    const GameFiles& files;
    const accounts::LaunchSession& session;
    std::optional<fs::path> agent_jar;
    fs::path natives_dir;
    const Instance& instance;
    fs::path instance_dir;
    std::optional<std::string> server;
    std::optional<std::uint32_t> ram_gb;
    LaunchFeatures features;
    std::optional<MonitorInfo> monitor;  // of the launcher's main window
};

Placeholders placeholder_table(const CommandLineInput& in);
std::vector<std::string> build_command_line(const CommandLineInput& in);
std::string expand_placeholders(const std::string& text, const Placeholders& table);
std::vector<std::string> collect_arguments(const Json& list, const Placeholders& table, const LaunchFeatures& features);
std::vector<std::string> expand_legacy_arguments(const std::string& text, const Placeholders& table);
std::pair<std::string, std::uint16_t> parse_server_address(const std::string& text);
// The arguments with the access token hidden wherever it appears.
std::vector<std::string> mask_command_line(const std::vector<std::string>& args, const std::string& token);
// The recorded command line: the executable, then one argument per line.
std::string command_line_text(const fs::path& java, const std::vector<std::string>& masked);
// Graphics-processor preference for the Java executable: nothing to do on this system.
void set_gpu_preference(const fs::path& java);

}  // namespace dalvo::game
