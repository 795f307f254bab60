#pragma once
// The version document of a game version and the merge of a mod loader's profile into it.
#include <filesystem>
#include <string>
#include <vector>

#include "game/instances/instance.hpp"
#include "lib/app.hpp"
#include "net/http.hpp"
#include "support/json.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

// Reads versions/<v>/<v>.json, or fetches it through Mojang's version manifest and stores it compact.
Json load_version_document(const net::HttpClient& client, const fs::path& game_dir, const std::string& version);
// Fetches the instance's loader profile (Fabric, Quilt, Forge, NeoForge) and merges it in.
Json apply_loader_profile(App& app, const net::HttpClient& client, const fs::path& game_dir, const Instance& inst,
                          Json doc);
Json merge_profile(Json doc, const Json& profile, const std::string& loader);
std::string library_key(const std::string& name);
std::vector<std::string> profile_library_keys(const Json& libraries);

}  // namespace dalvo::game
