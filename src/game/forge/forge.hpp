#pragma once
// Forge and NeoForge: the installer archive, its loader profile and the installation it describes.
// This folder: the installer archive and profiles (forge.cpp), the install steps (install.hpp).
#include <filesystem>
#include <optional>
#include <string>

#include "game/instances/instance.hpp"
#include "lib/app.hpp"
#include "net/http.hpp"
#include "support/json.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

std::optional<std::string> maven_path(const std::string& name);
// The installer archive in the game folder, fetched first when missing (stage "forge-get").
fs::path fetch_forge_installer(const Instance& inst, const fs::path& game_dir, const net::HttpClient& client,
                               App* app);
// The loader profile held in an installer archive.
Json read_installer_profile(const fs::path& installer);
// Installs loader version `loader_id` unless its marker exists (stages "forge-libs" and "forge").
void install_forge(const fs::path& game_dir, const std::string& loader_id, const fs::path& client_jar,
                   const fs::path& java, App& app, const net::HttpClient& client, const Instance& inst);

}  // namespace dalvo::game
