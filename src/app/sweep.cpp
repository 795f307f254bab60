#include "app/sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <set>

#include "game/dir/dir.hpp"
#include "game/import/import.hpp"
#include "support/files.hpp"
#include "support/store.hpp"
#include "support/temp_record.hpp"
#include "support/text.hpp"

namespace dalvo {

namespace fs = std::filesystem;

namespace {

// A pack fetched for an install: "modpack-<16 hex digits>.mrpack".
bool is_fetched_pack_name(std::string_view n) {
    if (n.size() != 8 + 16 + 7 || !starts_with(n, "modpack-") || !ends_with(n, ".mrpack")) return false;
    for (char c : n.substr(8, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the instance folders that a killed creation left: a new instance's folder is made before the
// instance list names it, so such a folder is empty and not named. One the list names, one that holds
// anything and one just made stay; nothing goes when the list cannot be read.
void sweep_half_made_instances(const fs::path& game) {
    std::set<std::string> listed;
    StoreRead r = read_store(game / "instances.json");
    if (r.exists) {
        if (!r.doc || !r.doc->is_object()) return;
        auto it = r.doc->find("instances");
        if (it == r.doc->end() || !it->is_array()) return;
        for (const Json& i : *it) {
            auto id = get_string(i, "id");
            if (!id) return;
            listed.insert(*id);
        }
    }
    DIR* d = ::opendir((game / "instances").c_str());
    if (!d) return;
    int dfd = ::dirfd(d);
    auto now = ::time(nullptr);
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == ".." || listed.count(std::string(n))) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (now - st.st_mtime < kStaleTempSeconds) continue;  // a creation that may still be running
        ::unlinkat(dfd, e->d_name, AT_REMOVEDIR);                // only an empty folder goes
    }
    ::closedir(d);
}

// Calls fn with each folder right inside dir (not a link to one).
template <class Fn>
void for_each_folder(const fs::path& dir, Fn&& fn) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    int dfd = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        struct stat st {};
        if (n == "." || n == ".." || ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        fn(dir / e->d_name);
    }
    ::closedir(d);
}

}  // namespace

void sweep_temp_files(App& app) {
    try {
        // Temporaries that writers, downloads, pack installs and the like named in a record before making
        // them, wherever they are (the version folders, libraries and runtimes among them).
        sweep_recorded(pending_dir(app.data_dir()));
        fs::path data = app.data_dir();
        fs::path game = game_dir(app);
        // Our own temporaries' form in the places writers use most, in case a record could not be written;
        // and what earlier versions left: "<name>.<token>.tmp" in the launcher's own folders or beside its
        // own files, and before that one "<store>.tmp" for each store.
        auto ours = [](std::string_view n) { return is_temp_sibling_name(n) || is_legacy_temp_name(n); };
        auto beside = [](std::vector<std::string_view> own) {
            return [own](std::string_view n) {
                if (is_temp_sibling_name(n)) return true;
                for (std::string_view o : own)
                    if (is_legacy_temp_name(n, o) || n == std::string(o) + ".tmp") return true;
                return false;
            };
        };
        sweep_temp_siblings(data, [&](std::string_view n) {
            return ours(n) || n == "settings.json.tmp" || n == "launcher.json.tmp" || n == "accounts.json.tmp";
        });
        sweep_temp_siblings(game, beside({"instances.json"}));
        sweep_temp_siblings(game / "skins", [&](std::string_view n) { return ours(n) || n == "skins.json.tmp"; });
        for (const fs::path& dir : {game / "skins" / "drafts", game / "art" / "skins", game / "art" / "profile", game / "art" / "blocks"})
            sweep_temp_siblings(dir, ours);
        for_each_folder(game / "art" / "panoramas", [&](const fs::path& dir) { sweep_temp_siblings(dir, ours); });
        game::importer::sweep_unfinished_imports(game / "instances");
        // The instances' stores and pictures, the launch's logs and the icon cache.
        auto instance_store = beside({"content.json"});
        auto instance_log = beside({"launcher-output.log", "launch-command.txt"});
        for_each_folder(game / "instances", [&](const fs::path& inst) {
            sweep_temp_siblings(inst, [&](std::string_view n) {
                return instance_store(n) ||
                       (is_legacy_temp_name(n) && (starts_with(n, "custom-icon-") || starts_with(n, "banner-")));
            });
            sweep_temp_siblings(inst / "logs", instance_log);
            sweep_temp_siblings(inst / ".content-icons", ours);
        });
        // Packs and installers that killed installs left (one being read or written is locked by its install).
        sweep_temp_siblings(game / "installers", [&](std::string_view n) { return is_fetched_pack_name(n) || ours(n); });
        sweep_half_made_instances(game);
    } catch (...) {
    }
}

}  // namespace dalvo
