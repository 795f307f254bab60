#pragma once
// What an instance already holds: newer versions, replacing a file by another version, switching a
// file off and on (".disabled"), and removing it.
#include <string>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo::game::modrinth {

// Shader loaders of the update check (shaders have no loader list of their own).
inline constexpr const char* kShaderLoaders[] = {"iris", "optifine", "canvas", "vanilla"};

// [{file, title, from, to, version_id}] for the recorded files that have a newer fitting version.
Json content_updates(App& app, const std::string& instance, const std::string& kind);
// Replaces a file by the primary file of a Modrinth version (a switched-off file stays off).
void content_update(App& app, const std::string& instance, const std::string& kind, const std::string& file,
                    const std::string& version_id);
// Renames a file to or from its ".disabled" name (with both names present, the one asked for wins). A
// file already in the wanted state fails with "Цей файл уже вимкнено" or "Цей файл уже увімкнено", and
// one under neither name with "Файл не знайдено": nothing is answered as done that was not.
void content_toggle(App& app, const std::string& instance, const std::string& kind, const std::string& file, bool enabled);
// Deletes a file or folder and its ".disabled" twin (links themselves, never what they point to).
void content_remove(App& app, const std::string& instance, const std::string& kind, const std::string& file);

}  // namespace dalvo::game::modrinth
