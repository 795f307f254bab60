#include "game/java/java.hpp"

#include <sys/stat.h>

#include "game/download/download.hpp"
#include "game/rules/rules.hpp"
#include "net/endpoints.hpp"
#include "platform/platform.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace dalvo::game {

namespace {

using net::base_url;

const Json* member(const Json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Whether an entry of the runtime manifest may be made at p: the folder it goes into, with every link
// on the way resolved, lies inside the runtime folder. A link made by an earlier entry or an earlier
// install could otherwise carry the entry out of it, whatever its name says.
bool may_make(const fs::path& root, const fs::path& p) { return is_inside_canonical(root, p.parent_path()); }

// A link of the runtime manifest, made only when it is new, its target is relative and the target,
// read from where the link really is, stays inside the runtime folder.
void make_link(const fs::path& root, const fs::path& link, const std::string& target) {
    std::error_code ec;
    if (target.empty() || fs::path(target).is_absolute() || !may_make(root, link)) return;
    if (fs::exists(fs::symlink_status(link, ec))) return;
    fs::path parent = fs::weakly_canonical(link.parent_path(), ec);
    if (ec || !is_inside_canonical(root, parent / target)) return;
    fs::create_directories(link.parent_path(), ec);
    fs::create_symlink(target, link, ec);
}

// A later link can change where an earlier one leads (a target "n/.." through a link "n" made after
// it); every link of the manifest that now leads out of the runtime folder goes again.
void drop_links_leading_out(const fs::path& root, const std::vector<std::pair<fs::path, std::string>>& links) {
    for (bool removed = true; removed;) {
        removed = false;
        for (auto& [link, target] : links) {
            std::error_code ec;
            if (!fs::is_symlink(fs::symlink_status(link, ec)) || is_inside_canonical(root, link)) continue;
            if (fs::remove(link, ec)) removed = true;
        }
    }
}

}  // namespace

std::string hex_encode(std::string_view bytes) { return to_hex(bytes); }

// The runtime's ".version" file holds one short line.
constexpr std::size_t kMaxVersionFile = 64u << 10;

bool runtime_version_matches(const std::optional<std::string>& file_text, const std::string& name) {
    return file_text && *file_text == name;
}

fs::path ensure_java(App& app, const net::HttpClient& client, const fs::path& game_dir, const Json& doc,
                     const Instance& inst) {
    std::string component = "jre-legacy";
    if (const Json* jv = member(doc, "javaVersion"))
        if (auto c = get_string(*jv, "component")) component = *c;

    Json jp = effective_setting(inst, "java_path");
    std::string java_path = jp.is_string() ? jp.get<std::string>() : std::string();
    Json mode = effective_setting(inst, "java_mode");
    if (mode.is_string() && mode.get<std::string>() == "custom" && !java_path.empty()) {
        std::error_code ec;
        if (fs::is_regular_file(java_path, ec)) return java_path;
    }

    fs::path root = game_dir / "runtime" / safe_name(component);
    fs::path java = root / platform::os().java_executable;
    fs::path version_file = root / ".version";

    Json index = get_json(client, base_url("mojang_manifest", "https://piston-meta.mojang.com") +
                                      "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json");
    const Json* entries = nullptr;
    if (const Json* plat = member(index, platform::os().runtime_platform)) entries = member(*plat, component.c_str());
    if (!entries || !entries->is_array() || entries->empty())
        fail("Mojang не має Java «" + component + "» для цієї системи");
    const Json& e = (*entries)[0];
    std::optional<std::string> manifest_url;
    if (const Json* m = member(e, "manifest")) manifest_url = get_string(*m, "url");
    if (!manifest_url) fail("Немає списку файлів Java");
    std::string name;
    if (const Json* v = member(e, "version"))
        if (auto n = get_string(*v, "name")) name = *n;

    std::error_code ec;
    if (fs::exists(java, ec) && runtime_version_matches(read_regular(version_file, kMaxVersionFile), name)) return java;

    Json manifest = get_json(client, *manifest_url);
    const Json* files = member(manifest, "files");
    if (!files || !files->is_object()) fail("Порожній список файлів Java");

    std::vector<DownloadItem> items;
    std::vector<fs::path> executables;
    std::vector<std::pair<fs::path, std::string>> links;
    for (auto it = files->begin(); it != files->end(); ++it) {
        const Json& entry = it.value();
        auto type = entry.is_object() ? get_string(entry, "type") : std::nullopt;
        if (!type) continue;
        fs::path target = confined(root, it.key());
        if (!may_make(root, target)) continue;
        if (*type == "file") {
            const Json* dl = member(entry, "downloads");
            const Json* raw = dl ? member(*dl, "raw") : nullptr;
            auto url = raw ? get_string(*raw, "url") : std::nullopt;
            if (!url) continue;
            DownloadItem d;
            d.path = target;
            d.url = *url;
            d.sha1 = get_string(*raw, "sha1");
            d.size = get_u64(*raw, "size");
            items.push_back(std::move(d));
            if (auto x = get_bool(entry, "executable"); x && *x) executables.push_back(target);
        } else if (*type == "directory") {
            if (is_inside_canonical(root, target)) create_dirs(target);
        } else if (*type == "link") {
            if (auto t = get_string(entry, "target")) links.emplace_back(target, *t);
        }
    }
    download_all(std::move(items), app, client, "launch-progress", "java");
    for (auto& x : executables) {
        struct stat st {};
        if (::stat(x.c_str(), &st) == 0) ::chmod(x.c_str(), (st.st_mode & 07777) | 0755);
    }
    for (auto& [l, t] : links) make_link(root, l, t);
    drop_links_leading_out(root, links);
    if (!fs::exists(java, ec)) fail("Java завантажилась не повністю — спробуй ще раз");
    write_atomic(version_file, name, 0644, Sync::lazy);
    return java;
}

fs::path ensure_auth_agent(const net::HttpClient& client, const fs::path& game_dir) {
    fs::path jar = game_dir / "authlib" / "authlib-injector.jar";
    std::error_code ec;
    auto size = fs::file_size(jar, ec);
    if (!ec && size != 0) return jar;

    net::HttpResponse info;
    try {
        info = client.get(base_url("ely_agent", "https://authlib-injector.yushi.moe") + "/artifact/latest.json");
    } catch (const std::exception&) {
        fail("Не вдалося завантажити authlib-injector для Ely.by");
    }
    Json release;
    try {
        release = parse_or_throw(info.body);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    auto url = release.is_object() ? get_string(release, "download_url") : std::nullopt;
    if (!url) fail("authlib-injector: немає посилання");
    std::optional<std::string> sha;
    if (const Json* c = member(release, "checksums")) sha = get_string(*c, "sha256");
    if (!sha) fail("authlib-injector: немає контрольної суми");

    net::HttpResponse body;
    try {
        body = client.get(*url, {}, net::kMaxJarBytes);  // the release names no size
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (hex_encode(sha256_raw(body.body)) != *sha)
        fail("authlib-injector пошкоджений при завантаженні — спробуй ще раз");
    create_dirs(jar.parent_path());
    // Written through a temporary file: a torn jar would otherwise be trusted by every later launch.
    write_atomic(jar, body.body);
    return jar;
}

}  // namespace dalvo::game
