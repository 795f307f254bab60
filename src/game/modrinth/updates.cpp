/*
 * Works on the content files of one instance: asks Modrinth for newer versions, swaps a file for
 * another version, switches it off or on, and deletes it. A file's state lives in its name on
 * disk, with ".disabled" meaning off, while the store entry keeps the plain name in both states.
 * The update check only reads the store, and the version id in its rows is what the replacement
 * takes as input. Replacement and removal change the disk first and the store last, so a failure
 * that stops the disk work leaves the entry as it was.
 */
#include "game/modrinth/updates.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "game/download/download.hpp"
#include "game/instances/instance.hpp"
#include "game/modrinth/client.hpp"
#include "game/modrinth/store.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/time.hpp"

namespace dalvo::game::modrinth {

namespace {

// The suffix goes on the whole name without a separator: "a.jar" becomes "a.jar.disabled".
fs::path with_disabled(const fs::path& p) {
    fs::path d = p;
    d += ".disabled";
    return d;
}

// A link whose target is gone still counts as present; any lstat failure reads as absent.
bool exists_no_follow(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

// Deletes a path without following a link: a real folder with its contents, anything else by itself.
void delete_path(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
        // A missing path counts as deleted, which lets content_remove try both names when usually
        // one exists.
        if (errno == ENOENT) return;
        fail(os_error_text(errno));
    }
    std::error_code ec;
    // lstat reports a link to a folder as a link, so remove_all runs on real folders only.
    if (S_ISDIR(st.st_mode)) fs::remove_all(p, ec);
    else fs::remove(p, ec);
    if (ec) fail(os_error_text(ec));
}

}  // namespace

Json content_updates(App& app, const std::string& instance, const std::string& kind) {
    Instance inst = find_instance(app, instance);
    std::vector<Entry> candidates;
    for (auto& e : load_content(app, instance))
        if (e.kind == kind && !e.sha1.empty() && e.project_id) candidates.push_back(e);
    Json rows = Json::array();
    // With nothing to ask about, no request is sent.
    if (candidates.empty()) return rows;

    auto client = modrinth_client();
    Json hashes = Json::array();
    for (auto& c : candidates) hashes.push_back(c.sha1);
    Json loaders = Json::array();
    if (auto list = modrinth_loaders(kind, inst.loader)) {
        for (auto& l : *list) loaders.push_back(l);
    } else {
        for (auto* l : kShaderLoaders) loaders.push_back(l);
    }
    Json body = Json::object();
    body["algorithm"] = "sha1";
    body["game_versions"] = Json::array({inst.version});
    body["hashes"] = std::move(hashes);
    body["loaders"] = std::move(loaders);
    Json answer = modrinth_post_json(client, api_base() + "/version_files/update", body);

    for (auto& c : candidates) {
        if (!answer.is_object()) break;
        // The answer is keyed by the hash that was sent; a file whose hash is absent from it gets
        // no row.
        auto it = answer.find(c.sha1);
        if (it == answer.end() || !it->is_object()) continue;
        auto id = get_string(*it, "id");
        // An entry at version "A" is skipped when the answer is "A" and listed when it is "B"; an
        // entry without a recorded version is listed for whatever id comes back.
        if (!id || (c.version_id && *c.version_id == *id)) continue;
        Json row = Json::object();
        row["file"] = c.file;
        row["title"] = c.title ? *c.title : c.file;
        row["from"] = c.version_number ? Json(*c.version_number) : Json(nullptr);
        row["to"] = get_string(*it, "version_number").value_or("");
        row["version_id"] = *id;
        rows.push_back(std::move(row));
    }
    return rows;
}

void content_update(App& app, const std::string& instance, const std::string& kind, const std::string& file,
                    const std::string& version_id) {
    check_instance_id(instance);
    auto client = modrinth_client();
    Json version = modrinth_get_json(client, api_base() + "/version/" + url_encode(version_id));
    auto pf = primary_file(version);
    if (!pf) fail("У версії немає файлу");
    auto name = get_string(*pf, "filename");
    // The name comes from the network and is joined to the content folder below, so it must not be
    // able to lead out of it.
    if (!name || !safe_file_name(*name)) fail("Дивна назва файлу");
    InstanceWork work = begin_instance_work(app, WorkKind::update, instance);
    fs::path old_path = content_file_path(app, instance, kind, file);
    // Held until the function returns, so it covers the download, the renaming and the store
    // change.
    auto installs = lock_instance_installs(instance);

    fs::path new_path = old_path.parent_path() / *name;
    std::string sha1;
    if (pf->is_object() && pf->contains("hashes")) sha1 = get_string((*pf)["hashes"], "sha1").value_or("");
    DownloadItem item;
    item.path = new_path;
    item.url = get_string(*pf, "url").value_or("");
    if (!sha1.empty()) item.sha1 = sha1;
    item.size = get_u64(*pf, "size");
    download_all({item}, app, client, "mod-progress", "Оновлення");

    // The file's state as it stands now, so a switch made while the new version downloaded counts: off
    // when only its switched-off name is there (or, when the new version has the old name, when that is).
    bool was_off = exists_no_follow(with_disabled(old_path)) && (*name == file || !exists_no_follow(old_path));
    // The old names go only after the download has succeeded. With an unchanged name the new file
    // already stands at the old path, so removing it would delete the download.
    if (*name != file) {
        std::error_code ec;
        fs::remove(old_path, ec);
        fs::remove(with_disabled(old_path), ec);
    }
    // The download always lands under the switched-on name. If only "a-1.jar.disabled" existed and
    // the new file is "a-2.jar", it ends as "a-2.jar.disabled".
    if (was_off) {
        std::error_code ec;
        fs::rename(new_path, with_disabled(new_path), ec);
        if (ec) fail(os_error_text(ec));
    }
    modify_content(app, instance, [&](std::vector<Entry>& list) {
        Entry e;
        // Title and icon are carried over from the old entry, so they must be read before it is
        // removed.
        for (auto& x : list)
            if (x.kind == kind && x.file == file) {
                e.title = x.title;
                e.icon = x.icon;
            }
        // upsert_entry replaces only an entry under the new name, so the one under the old name
        // has to be dropped here.
        list = remove_entry(std::move(list), kind, file);
        e.kind = kind;
        e.file = *name;
        e.sha1 = sha1;
        e.project_id = get_string(version, "project_id");
        e.version_id = version_id;
        e.version_number = get_string(version, "version_number");
        e.checked = unix_now();
        list = upsert_entry(std::move(list), std::move(e));
        return true;
    });
}

// The store needs no change, since its entries leave out ".disabled" and match the file in either
// state.
void content_toggle(App& app, const std::string& instance, const std::string& kind, const std::string& file, bool enabled) {
    fs::path on = content_file_path(app, instance, kind, file);
    fs::path off = with_disabled(on);
    const fs::path& from = enabled ? off : on;
    const fs::path& to = enabled ? on : off;
    if (!exists_no_follow(from)) {
        // Nothing was switched: the answer says how the file stands rather than that it was done (the
        // crash window would otherwise report a mod as switched off while another copy of it stays on).
        if (exists_no_follow(to)) fail(enabled ? "Цей файл уже увімкнено" : "Цей файл уже вимкнено");
        fail("Файл не знайдено");
    }
    // A file already under the wanted name is replaced (both names present: the one asked for wins).
    if (::rename(from.c_str(), to.c_str()) != 0) fail(os_error_text(errno));
}

void content_remove(App& app, const std::string& instance, const std::string& kind, const std::string& file) {
    fs::path p = content_file_path(app, instance, kind, file);
    // Both deletions come before the store change: if one fails, the entry stays and the removal
    // can be repeated.
    delete_path(p);
    delete_path(with_disabled(p));
    modify_content(app, instance, [&](std::vector<Entry>& list) {
        list = remove_entry(std::move(list), kind, file);
        return true;
    });
}

}  // namespace dalvo::game::modrinth
