// Exporting an instance as a Modrinth modpack or a CurseForge-style archive: where to save, the mods
// (those Modrinth can serve go into the index as links), the chosen parts as override files, the index,
// then the archive (export_zip.cpp).
#include <dirent.h>
#include <sys/stat.h>

#include <set>

#include "game/instances/instance.hpp"
#include "game/modrinth/client.hpp"
#include "game/modrinth/modpack.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/system_folders.hpp"
#include "support/text.hpp"

namespace dalvo::game::modrinth {

const std::vector<std::pair<std::string, std::vector<std::string>>> EXPORT_PARTS = {
    {"config", {"config", "defaultconfigs", "kubejs"}},
    {"resourcepacks", {"resourcepacks"}},
    {"shaderpacks", {"shaderpacks"}},
    {"options", {"options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat"}},
    {"saves", {"saves"}},
};

namespace {

struct ExportedMod {
    std::string name;  // lossy UTF-8
    fs::path path;
    std::string sha1;  // empty when the file could not be read
};

// Whether an archive name would climb out of its folder when "\" separates too.
bool climbs(const std::string& name) {
    for (auto& part : split(name, '/'))
        for (auto& c : split(part, '\\'))
            if (c == "..") return true;
    return false;
}

// The entries of a folder in listing order (names only, "." and ".." left out).
std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        out.push_back(std::move(n));
    }
    ::closedir(d);
    return out;
}

// Links are followed, but never into /proc, /sys or /dev: a link there (or a chain of links ending
// there) would put the launcher's environment or the system's files into an archive the player shares.
// A file is read from the real path that was checked.
void collect(const fs::path& dir, const std::string& rel, std::vector<OverrideItem>& out,
             std::set<std::pair<dev_t, ino_t>>& seen) {
    fs::path here = dir / rel;
    auto real = resolve_outside_system(here);
    if (!real) return;  // missing, a dangling link, or a system folder
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        std::string name = lossy_utf8(rel);
        for (auto& ch : name)
            if (ch == '\\') ch = '/';
        if (climbs(rel)) return;
        out.push_back({fs::path(*real), name});
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;  // FIFOs, sockets and devices never travel
    if (!seen.insert({st.st_dev, st.st_ino}).second) return;
    for (auto& n : list_names(here)) {
        if (n == "session.lock") continue;
        collect(dir, rel + "/" + n, out, seen);
    }
}

std::vector<ExportedMod> list_mods(const fs::path& dir) {
    std::vector<ExportedMod> out;
    fs::path mods = dir / "mods";
    for (auto& n : list_names(mods)) {
        if (!ends_with(n, ".jar") && !ends_with(n, ".jar.disabled")) continue;
        auto real = resolve_outside_system(mods / n);  // a mod linked into a system folder is not one
        struct stat st {};
        if (!real || ::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ExportedMod m;
        m.name = lossy_utf8(n);
        m.path = *real;
        m.sha1 = file_sha1_hex(m.path.string()).value_or("");
        out.push_back(std::move(m));
    }
    return out;
}

// The file object of a mod that Modrinth can serve: only with an https address, a size and a SHA-512,
// so that every written object installs and can be checked.
std::optional<Json> served_file(const Json& answer, const ExportedMod& mod) {
    if (!answer.is_object() || mod.sha1.empty()) return std::nullopt;
    auto v = answer.find(mod.sha1);
    if (v == answer.end() || !v->is_object()) return std::nullopt;
    auto files = v->find("files");
    if (files == v->end() || !files->is_array()) return std::nullopt;
    for (auto& f : *files) {
        if (!f.is_object() || !f.contains("hashes") || get_string(f["hashes"], "sha1") != mod.sha1) continue;
        auto url = get_string(f, "url");
        auto size = get_u64(f, "size");
        auto sha512 = get_string(f["hashes"], "sha512");
        if (!url || !starts_with(*url, "https://") || !size || !sha512) return std::nullopt;
        Json out = Json::object();
        out["downloads"] = Json::array({*url});
        out["env"] = Json{{"client", "required"}, {"server", "required"}};
        out["fileSize"] = *size;
        out["hashes"] = Json{{"sha1", mod.sha1}, {"sha512", *sha512}};
        out["path"] = "mods/" + mod.name;
        return out;
    }
    return std::nullopt;
}

const char* modrinth_loader_key(const std::string& loader) {
    if (loader == "fabric") return "fabric-loader";
    if (loader == "quilt") return "quilt-loader";
    if (loader == "forge") return "forge";
    if (loader == "neoforge") return "neoforge";
    return nullptr;
}

}  // namespace

void collect_export_files(const fs::path& dir, const std::string& rel, std::vector<OverrideItem>& out) {
    std::set<std::pair<dev_t, ino_t>> seen;
    collect(dir, rel, out, seen);
}

std::string export_file_name(const std::string& instance_name, bool curseforge) {
    std::u32string out;
    for (char32_t c : to_u32(instance_name)) {
        bool keep = is_alphanumeric(c) || c == U' ' || c == U'-' || c == U'_' || c == U'.' || c == U'(' || c == U')';
        out.push_back(keep ? c : U'_');
    }
    return to_utf8(out) + (curseforge ? ".zip" : ".mrpack");
}

std::string normalized_loader_version(const std::string& game, const std::optional<std::string>& loader_version) {
    std::string v = loader_version.value_or("");
    std::string prefix = game + "-";
    if (starts_with(v, prefix)) v.erase(0, prefix.size());
    return v;
}

Json export_instance(App& app, const std::string& instance, const std::string& format,
                     const std::vector<std::string>& parts) {
    Instance inst = find_instance(app, instance);
    fs::path dir = instance_dir(app, instance);
    const bool curseforge = format == "curseforge";

    DialogRequest req;
    req.kind = DialogRequest::Kind::SaveFile;
    req.title = "Куди зберегти збірку";
    req.suggested_name = export_file_name(inst.name, curseforge);
    if (curseforge) req.filters.push_back({"CurseForge", {"*.zip"}});
    else req.filters.push_back({"Модпак Modrinth", {"*.mrpack"}});
    auto target = app.shell().dialog(req);
    if (!target) return nullptr;
    // From here the instance is the export's: a delete waits for the file to be written, and one that
    // ended while the dialog was open is seen here.
    InstanceWork work = begin_instance_work(app, WorkKind::exporting, instance);
    inst = work.instance;

    std::vector<OverrideItem> items;
    Json files = Json::array();
    auto mods = list_mods(dir);
    if (curseforge || mods.empty()) {
        for (auto& m : mods)
            if (!climbs(m.name)) items.push_back({m.path, "mods/" + m.name});
    } else {
        auto client = modrinth_client();
        Json body = Json::object();
        body["algorithm"] = "sha1";
        body["hashes"] = Json::array();
        for (auto& m : mods)
            if (!ends_with(m.name, ".disabled")) body["hashes"].push_back(m.sha1);
        Json answer;
        try {
            answer = modrinth_post_json(client, api_base() + "/version_files", body);
        } catch (const Error&) {
            answer = nullptr;  // no mod matches: they all travel inside the archive
        }
        for (auto& m : mods) {
            if (climbs(m.name)) continue;
            std::optional<Json> f;
            if (!ends_with(m.name, ".disabled")) f = served_file(answer, m);
            if (f) files.push_back(std::move(*f));
            else items.push_back({m.path, "mods/" + m.name});
        }
    }
    for (auto& name : parts)
        for (auto& [part, paths] : EXPORT_PARTS)
            if (part == name)
                for (auto& p : paths) collect_export_files(dir, p, items);

    const std::string lv = normalized_loader_version(inst.version, inst.loader_version);
    Json index = Json::object();
    if (curseforge) {
        Json loaders = Json::array();
        if (inst.loader != "vanilla") loaders.push_back(Json{{"id", inst.loader + "-" + lv}, {"primary", true}});
        index["author"] = "Dalvo Launcher";
        index["files"] = Json::array();
        index["manifestType"] = "minecraftModpack";
        index["manifestVersion"] = 1;
        index["minecraft"] = Json{{"modLoaders", loaders}, {"version", inst.version}};
        index["name"] = inst.name;
        index["overrides"] = "overrides";
        index["version"] = "1.0.0";
    } else {
        Json deps = Json::object();
        if (const char* key = modrinth_loader_key(inst.loader)) deps[key] = lv;
        deps["minecraft"] = inst.version;
        index["dependencies"] = sort_keys(std::move(deps));
        index["files"] = std::move(files);
        index["formatVersion"] = 1;
        index["game"] = "minecraft";
        index["name"] = inst.name;
        index["summary"] = "Зроблено у Dalvo Launcher";
        index["versionId"] = "1.0.0";
    }
    write_export_zip(app, *target, pretty(index), curseforge, items);
    return path_text(*target);
}

}  // namespace dalvo::game::modrinth
