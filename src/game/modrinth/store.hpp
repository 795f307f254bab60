#pragma once
// The content store of an instance: "content.json" in the instance folder, one `Entry` per content
// file (mods, shader packs, resource packs) telling where it came from on Modrinth and what it is
// called. The folders stay the truth; the store only adds knowledge to them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo::game::modrinth {

namespace fs = std::filesystem;

struct Entry {
    std::string kind;  // "mod", "shader" or "resourcepack"
    std::string file;  // the name inside the kind's folder, without ".disabled"
    std::string sha1;  // 40 lower-case hex digits; empty when Modrinth gave no hash
    std::optional<std::string> project_id;
    std::optional<std::string> version_id;
    std::optional<std::string> title;
    std::optional<std::string> icon;
    std::optional<std::string> version_number;
    std::uint64_t checked = 0;  // Unix seconds of the last identification
};

// The stored form: all nine keys in declaration order, null for absent values.
Json entry_to_json(const Entry& e);
// The stored form back; none when a required key is missing or a value has the wrong type.
std::optional<Entry> entry_from_json(const Json& j);

// "mods", "shaderpacks", "resourcepacks"; fails with "Невідомий тип" for another kind.
std::string content_folder(std::string_view kind);
// The instance folder joined with "content.json"; fails with the instance folder's text.
fs::path content_json_path(App& app, const std::string& instance);
// The instance folder, the kind's folder and the file name. Checks the name first ("Неправильний
// файл"), then the instance ("Неправильна збірка"), then the kind ("Невідомий тип").
fs::path content_file_path(App& app, const std::string& instance, std::string_view kind, const std::string& file);

// The entries of an instance; any problem reads as an empty list (an unreadable file is kept aside as
// "content.json.broken" first).
std::vector<Entry> load_content(App& app, const std::string& instance);
// Writes the list crash-safely into the existing instance folder; fails with the system's text.
void save_content(App& app, const std::string& instance, const std::vector<Entry>& entries);
// Every change of the store goes through here: under the instance's store lock the entries are loaded,
// fn changes them and they are saved when fn returns true. Two commands that change one instance at
// the same time each apply their own change to what the other saved.
void modify_content(App& app, const std::string& instance, const std::function<bool(std::vector<Entry>&)>& fn);

// The list without any entry of that kind and file, with the new entry appended.
std::vector<Entry> upsert_entry(std::vector<Entry> list, Entry e);
// The list without the entries of that kind and file (the others keep their order).
std::vector<Entry> remove_entry(std::vector<Entry> list, std::string_view kind, std::string_view file);

// A file name from outside: not empty, not "." or "..", none of "/", "\", ":" or NUL.
bool safe_file_name(std::string_view name);

// Installs and updates into one instance run one at a time (they share ".part" files and the
// superseded files); toggle and remove never take this lock.
std::unique_lock<std::mutex> lock_instance_installs(const std::string& instance);

}  // namespace dalvo::game::modrinth
