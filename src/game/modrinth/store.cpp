/*
 * Keeps an instance's content list in its content.json and builds the paths of the files it names.
 * A change is one locked cycle: the entries are parsed, handed to a callback and written back
 * whole if it returns true. Reading is all or nothing, as one bad entry sets the whole file aside.
 * Installs are serialized by a separate in-memory mutex for each instance name, which works only
 * within this process.
 */
#include "game/modrinth/store.hpp"

#include <map>
#include <memory>

#include "game/instances/instance.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/store.hpp"

namespace dalvo::game::modrinth {

namespace {

// A key that may be missing or null (absent), else must be a string.
bool read_opt_text(const Json& j, const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

Json entry_to_json(const Entry& e) {
    Json j = Json::object();
    j["kind"] = e.kind;
    j["file"] = e.file;
    j["sha1"] = e.sha1;
    j["project_id"] = text_or_null(e.project_id);
    j["version_id"] = text_or_null(e.version_id);
    j["title"] = text_or_null(e.title);
    j["icon"] = text_or_null(e.icon);
    j["version_number"] = text_or_null(e.version_number);
    j["checked"] = e.checked;
    return j;
}

std::optional<Entry> entry_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    Entry e;
    for (auto [key, slot] : {std::pair{"kind", &e.kind}, std::pair{"file", &e.file}, std::pair{"sha1", &e.sha1}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *slot = it->get<std::string>();
    }
    if (!read_opt_text(j, "project_id", e.project_id) || !read_opt_text(j, "version_id", e.version_id) ||
        !read_opt_text(j, "title", e.title) || !read_opt_text(j, "icon", e.icon) ||
        !read_opt_text(j, "version_number", e.version_number))
        return std::nullopt;
    // A missing value keeps the default, but null rejects the entry, unlike the optional texts. A
    // signed integer is taken when it is not negative; -1 and 5.0 are refused.
    auto it = j.find("checked");
    if (it != j.end()) {
        if (it->is_number_unsigned()) e.checked = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) e.checked = static_cast<std::uint64_t>(it->get<std::int64_t>());
        else return std::nullopt;
    }
    return e;
}

std::string content_folder(std::string_view kind) {
    if (kind == "mod") return "mods";
    if (kind == "shader") return "shaderpacks";
    if (kind == "resourcepack") return "resourcepacks";
    fail("Невідомий тип");
}

fs::path content_json_path(App& app, const std::string& instance) { return instance_dir(app, instance) / "content.json"; }

fs::path content_file_path(App& app, const std::string& instance, std::string_view kind, const std::string& file) {
    // Checked before the path is built, since ".." or "a/b" would lead out of the content folder.
    if (!safe_file_name(file)) fail("Неправильний файл");
    fs::path dir = instance_dir(app, instance);
    return dir / content_folder(kind) / file;
}

std::vector<Entry> load_content(App& app, const std::string& instance) {
    fs::path p;
    // An instance whose path cannot be built reads as an empty list here; modify_content resolves
    // the same path first, so there the error reaches the caller.
    try {
        p = content_json_path(app, instance);
    } catch (...) {
        return {};
    }
    StoreRead r = read_store(p);  // an unparsable file is kept aside by the reader
    if (!r.doc) return {};
    std::vector<Entry> out;
    bool good = r.doc->is_array();
    if (good) {
        for (const auto& j : *r.doc) {
            auto e = entry_from_json(j);
            if (!e) {
                good = false;
                break;
            }
            out.push_back(std::move(*e));
        }
    }
    // Entries parsed before the bad one are dropped too, so no partial list is returned as if it
    // were complete.
    if (!good) {
        keep_broken(p, r.text);
        return {};
    }
    return out;
}

void save_content(App& app, const std::string& instance, const std::vector<Entry>& entries) {
    fs::path p = content_json_path(app, instance);
    Json arr = Json::array();
    for (const auto& e : entries) arr.push_back(entry_to_json(e));
    write_store(p, arr);
}

// The lock spans load and save; otherwise two callers could start from the same list and the later
// save would erase the other's change. save_content does not call lock_store itself. If fn returns
// false or throws, the list is not saved.
void modify_content(App& app, const std::string& instance, const std::function<bool(std::vector<Entry>&)>& fn) {
    fs::path p = content_json_path(app, instance);
    auto lock = lock_store(p);
    auto list = load_content(app, instance);
    if (fn(list)) save_content(app, instance, list);
}

// Kind and file together are the key, so a replaced entry moves to the end. The entry is moved
// from only after remove_entry has finished with the views into its strings.
std::vector<Entry> upsert_entry(std::vector<Entry> list, Entry e) {
    list = remove_entry(std::move(list), e.kind, e.file);
    list.push_back(std::move(e));
    return list;
}

std::vector<Entry> remove_entry(std::vector<Entry> list, std::string_view kind, std::string_view file) {
    std::erase_if(list, [&](const Entry& x) { return x.kind == kind && x.file == file; });
    return list;
}

bool safe_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length 4 keeps the NUL in the set; without it the view would stop after the
    // colon.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// The registry lock is released before waiting on the instance's mutex, so a long install does not
// hold up other instances. Slots are never erased, so the pointer stays valid. The caller must
// keep the returned lock for as long as the install runs.
std::unique_lock<std::mutex> lock_instance_installs(const std::string& instance) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::mutex* m;
    {
        std::lock_guard<std::mutex> g(registry_mutex);
        auto& slot = registry[instance];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

}  // namespace dalvo::game::modrinth
