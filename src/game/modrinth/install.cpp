#include "game/modrinth/install.hpp"

#include <map>
#include <set>

#include "game/download/download.hpp"
#include "game/instances/instance.hpp"
#include "game/modrinth/client.hpp"
#include "game/modrinth/list.hpp"
#include "game/modrinth/store.hpp"
#include "support/error.hpp"
#include "support/time.hpp"

namespace dalvo::game::modrinth {

namespace {

// The most projects one install resolves (the requested one and every requirement).
constexpr std::size_t kMaxResolved = 256;  // named in its error text

bool lists_loader(const Json& version, const char* loader) {
    if (!version.is_object()) return false;
    auto it = version.find("loaders");
    if (it == version.end() || !it->is_array()) return false;
    for (auto& l : *it)
        if (l.is_string() && l.get<std::string>() == loader) return true;
    return false;
}

// The version of a project for the instance: by id when the task names one, else the first release
// (after keeping only Iris versions of a shader when there are any) among the versions that fit the
// instance's game version and loader, else the first of them. None when nothing fits.
std::optional<Json> choose_version(const net::HttpClient& client, const Instance& inst, const InstallTask& task) {
    if (task.version_id) return modrinth_get_json(client, api_base() + "/version/" + url_encode(*task.version_id));
    std::string path = "/project/" + url_encode(task.project) + "/version?game_versions=" + encode_list({inst.version});
    if (auto loaders = modrinth_loaders(task.kind, inst.loader)) path += "&loaders=" + encode_list(*loaders);
    Json answer = modrinth_get_json(client, api_base() + path);
    std::vector<Json> versions;
    if (answer.is_array())
        for (auto& v : answer) versions.push_back(v);
    if (task.kind == "shader") {
        std::vector<Json> iris;
        for (auto& v : versions)
            if (lists_loader(v, "iris")) iris.push_back(v);
        if (!iris.empty()) versions = std::move(iris);
    }
    for (auto& v : versions)
        if (get_string(v, "version_type") == "release") return v;
    if (!versions.empty()) return versions.front();
    return std::nullopt;
}

}  // namespace

Json install_project(App& app, const std::string& instance, const std::string& project, const std::string& kind) {
    InstanceWork held = begin_instance_work(app, WorkKind::install, instance);
    const Instance& inst = held.instance;
    content_folder(kind);
    if (inst.loader == "vanilla" && kind != "resourcepack") {
        if (kind == "mod") fail("Моди не працюють у ванільній збірці — створи збірку з лоадером");
        fail("Шейдерам потрібен мод Iris, а у ванільній збірці модів немає");
    }
    auto client = modrinth_client();
    auto installs = lock_instance_installs(instance);

    // The folders are the truth, the store only knows what was listed: files put there by hand (or by an
    // older setup) and not yet listed are identified first, so that an older version of a project is
    // replaced and a requirement already there is not fetched a second time.
    std::vector<Entry> entries = identify_content(app, instance, kind, &client).entries;
    if (kind != "mod" && inst.loader != "vanilla") entries = identify_content(app, instance, "mod", &client).entries;
    std::set<std::string> installed;
    for (auto& e : entries)
        if (e.project_id) installed.insert(*e.project_id);

    std::vector<InstallTask> work{{project, std::nullopt, kind}};
    std::set<std::string> visited;
    std::vector<ChosenVersion> chosen;
    std::size_t looked_up = 0;
    while (!work.empty()) {
        InstallTask task = std::move(work.back());
        work.pop_back();
        if (!visited.insert(task.project).second) continue;
        if (task.project != project && installed.count(task.project)) continue;
        // An endless chain of requirements is cut: each project looked up is one request.
        if (++looked_up > kMaxResolved) fail("Забагато залежностей: понад 256 проєктів");
        auto version = choose_version(client, inst, task);
        if (!version) {
            if (task.project == project)
                fail("Немає версії для " + loader_display_name(inst.loader) + " " + inst.version);
            continue;
        }
        // One version per project: a project required back by its id after being asked by its slug
        // (or the other way round) is not installed twice.
        if (auto pid = get_string(*version, "project_id")) {
            if (chosen.size() > 0 && *pid != task.project && visited.count(*pid)) continue;
            visited.insert(*pid);
        }
        if (version->is_object()) {
            auto deps = version->find("dependencies");
            if (deps != version->end() && deps->is_array())
                for (auto& d : *deps) {
                    if (get_string(d, "dependency_type") != "required") continue;
                    auto pid = get_string(d, "project_id");
                    if (!pid) continue;
                    work.push_back({*pid, get_string(d, "version_id"), "mod"});
                }
        }
        chosen.push_back({"", task.kind, std::nullopt, std::move(*version)});
    }

    Json ids = Json::array();
    for (auto& c : chosen)
        if (auto pid = get_string(c.version, "project_id")) ids.push_back(*pid);
    try {
        Json projects = modrinth_get_json(client, api_base() + "/projects?ids=" + url_encode(compact(ids)));
        std::map<std::string, Json> by_id;
        if (projects.is_array())
            for (auto& p : projects)
                if (auto id = get_string(p, "id")) by_id.emplace(*id, p);
        for (auto& c : chosen) {
            auto pid = get_string(c.version, "project_id");
            if (!pid) continue;
            auto it = by_id.find(*pid);
            if (it == by_id.end()) continue;
            c.title = get_string(it->second, "title").value_or("");
            c.icon = get_string(it->second, "icon_url");
        }
    } catch (const Error&) {
        // Titles fall back to the versions' names.
    }

    fs::path dir = instance_dir(app, instance);
    std::vector<DownloadItem> items;
    std::vector<Entry> fresh;
    std::uint64_t now = unix_now();
    for (auto& c : chosen) {
        auto file = primary_file(c.version);
        if (!file) fail("У версії немає файлу");
        auto name = get_string(*file, "filename");
        if (!name || !safe_file_name(*name)) fail("Дивна назва файлу");
        std::string sha1;
        if (file->is_object() && file->contains("hashes")) sha1 = get_string((*file)["hashes"], "sha1").value_or("");
        DownloadItem item;
        item.path = dir / content_folder(c.kind) / *name;
        item.url = get_string(*file, "url").value_or("");
        if (!sha1.empty()) item.sha1 = sha1;
        item.size = get_u64(*file, "size");
        items.push_back(std::move(item));
        Entry e;
        e.kind = c.kind;
        e.file = *name;
        e.sha1 = sha1;
        e.project_id = get_string(c.version, "project_id");
        e.version_id = get_string(c.version, "id");
        e.title = !c.title.empty() ? c.title : get_string(c.version, "name").value_or("");
        e.icon = c.icon;
        e.version_number = get_string(c.version, "version_number");
        e.checked = now;
        fresh.push_back(std::move(e));
    }

    download_all(items, app, client, "mod-progress", "Встановлення");

    bool needs_iris = false;
    modify_content(app, instance, [&](std::vector<Entry>& list) {
        std::set<std::pair<std::string, std::string>> written;
        for (auto& e : fresh) written.insert({e.kind, e.file});
        for (auto& e : fresh) {
            if (!e.project_id) continue;  // an unidentified file supersedes nothing
            std::vector<Entry> gone;
            for (auto& old : list)
                if (old.kind == e.kind && old.project_id && *old.project_id == *e.project_id && old.file != e.file)
                    gone.push_back(old);
            for (auto& old : gone) {
                if (safe_file_name(old.file) && !written.count({old.kind, old.file})) {
                    fs::path folder = dir / content_folder(old.kind);
                    std::error_code ec;
                    fs::remove(folder / old.file, ec);
                    if (!written.count({old.kind, old.file + ".disabled"})) fs::remove(folder / (old.file + ".disabled"), ec);
                }
                list = remove_entry(std::move(list), old.kind, old.file);
            }
        }
        // A switched-off copy of a file just installed would stand beside it, a second row of one name:
        // the install replaces it.
        for (auto& e : fresh) {
            if (written.count({e.kind, e.file + ".disabled"})) continue;
            std::error_code ec;
            fs::remove(dir / content_folder(e.kind) / (e.file + ".disabled"), ec);
        }
        for (auto& e : fresh) list = upsert_entry(std::move(list), e);
        if (kind == "shader") {
            needs_iris = true;
            for (auto& e : list)
                if (e.project_id && (*e.project_id == kIrisProjects[0] || *e.project_id == kIrisProjects[1])) needs_iris = false;
        }
        return true;
    });

    Json titles = Json::array();
    for (auto& e : fresh) titles.push_back(e.title.value_or(""));
    Json out = Json::object();
    out["titles"] = std::move(titles);
    out["needs_iris"] = needs_iris;
    return out;
}

}  // namespace dalvo::game::modrinth
