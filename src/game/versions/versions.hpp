#pragma once
// Game versions from Mojang's manifest and one suggested version of each mod loader for a game version.
// This folder: the manifest and loader lists (versions.cpp), version documents and merges (versions_doc.cpp).
#include <optional>
#include <string>

#include "net/http.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::game {

// The suggested version from a Fabric or Quilt loader list: the first stable one, else the first; none on
// any failure.
std::optional<std::string> pick_loader_version(const net::HttpClient& client, const std::string& url);
// {"fabric", "quilt", "neoforge", "forge"}, each a version or null.
Json loaders_for(const net::HttpClient& client, const std::string& game);
// {"latest_release", "latest_snapshot", "versions": [{id, kind, released}]}.
Json mc_versions(const net::HttpClient& client);

void register_version_commands(CommandTable& t);

}  // namespace dalvo::game
