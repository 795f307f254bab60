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

}  // namespace

void sweep_temp_files(App& app) {
    try {
        // Temporary files that downloads, pack installs and the like recorded (".part" files, extracted
        // files, fetched packs), wherever they are.
        sweep_recorded(pending_dir(app.data_dir()));
        fs::path data = app.data_dir();
        fs::path game = game_dir(app);
        // Earlier versions wrote every store through one shared "<store>.tmp".
        sweep_temp_siblings(data, {"settings.json.tmp", "launcher.json.tmp", "accounts.json.tmp"});
        sweep_temp_siblings(game, {"instances.json.tmp"});
        sweep_temp_siblings(game / "skins", {"skins.json.tmp"});
        for (const fs::path& dir : {game / "skins" / "drafts", game / "art" / "skins", game / "art" / "profile", game / "art" / "blocks"})
            sweep_temp_siblings(dir);
        game::importer::sweep_unfinished_imports(game / "instances");
        // The stores of the instances ("content.json", pictures), packs fetched for installs, logs and icons.
        if (DIR* d = ::opendir((game / "instances").c_str())) {
            while (struct dirent* e = ::readdir(d)) {
                std::string_view n = e->d_name;
                if (n == "." || n == "..") continue;
                fs::path inst = game / "instances" / e->d_name;
                for (const fs::path& dir : {inst, inst / "logs", inst / ".content-icons"}) sweep_temp_siblings(dir);
            }
            ::closedir(d);
        }
        // Packs and installers that killed installs left (one being read or written is locked by its install).
        sweep_temp_siblings(game / "installers", [](std::string_view n) { return is_fetched_pack_name(n) || is_temp_sibling_name(n); });
        sweep_half_made_instances(game);
    } catch (...) {
    }
}

}  // namespace dalvo
