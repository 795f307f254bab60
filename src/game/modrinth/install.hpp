#pragma once
// Installing one Modrinth project into an instance with the mods it requires.
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo::game::modrinth {

struct InstallTask {
    std::string project;  // a project id or slug
    std::optional<std::string> version_id;
    std::string kind;
};

struct ChosenVersion {
    std::string title;  // empty until the title look-up
    std::string kind;
    std::optional<std::string> icon;
    Json version;
};

// The two projects of the Iris shader loader (its own and a port of it).
inline constexpr const char* kIrisProjects[] = {"YL57xq9U", "GchcoXML"};

// {"titles": [...], "needs_iris": bool}.
Json install_project(App& app, const std::string& instance, const std::string& project, const std::string& kind);

}  // namespace dalvo::game::modrinth
