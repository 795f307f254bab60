#pragma once
// The Java runtime that starts the game (the player's own or a managed one from Mojang's runtime index),
// the Ely.by authentication agent, and an instance's effective launch settings.
// This folder: runtime choice and install, the agent and the effective settings (java.cpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/instances/instance.hpp"
#include "lib/app.hpp"
#include "net/http.hpp"
#include "support/json.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

// The Java executable for the launch; installs or updates the managed runtime (stage "java").
fs::path ensure_java(App& app, const net::HttpClient& client, const fs::path& game_dir, const Json& doc,
                     const Instance& inst);
// authlib/authlib-injector.jar in the game folder, fetched and verified when missing or empty.
fs::path ensure_auth_agent(const net::HttpClient& client, const fs::path& game_dir);
std::string hex_encode(std::string_view bytes);
bool runtime_version_matches(const std::optional<std::string>& file_text, const std::string& name);

// The instance's override when its "overrides" hold the key, else the global setting.
Json effective_setting(const Instance& inst, const std::string& key);
// effective_setting as a non-negative whole number, else 0.
std::uint64_t effective_number(const Instance& inst, const std::string& key);

}  // namespace dalvo::game
