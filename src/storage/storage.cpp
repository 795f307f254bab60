#include "storage/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include "game/art/art.hpp"
#include "game/dir/dir.hpp"
#include "lib/dispatch.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace dalvo {

namespace fs = std::filesystem;

namespace {

template <class Fn>
void each_entry(const fs::path& dir, Fn&& fn) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        fn(::dirfd(d), e->d_name);
    }
    ::closedir(d);
}

}  // namespace

std::uint64_t path_size(const fs::path& p) {
    if (DIR* d = ::opendir(p.c_str())) {
        ::closedir(d);
        std::uint64_t total = 0;
        each_entry(p, [&](int dfd, const char* name) {
            struct stat st {};
            if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            total += S_ISDIR(st.st_mode) ? path_size(p / name) : static_cast<std::uint64_t>(st.st_size);
        });
        return total;
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.st_size);
    return 0;
}

namespace {

// Opens a folder below an open folder; none when it is not a real folder (a link is never entered).
int open_folder_at(int dfd, const char* name) {
    return ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_log_archive(const char* name) {
    std::string text = lossy_utf8(name);
    return text.size() > 6 && ends_with(text, ".log.gz");
}

// Calls fn(logs folder descriptor, logs path, name) for every archived log: "instances/<entry>/logs"
// of the game folder, each step a real folder. The folders are held open by descriptor, so a folder
// swapped for a link while the walk runs cannot lead it elsewhere.
template <class Fn>
void each_log_archive(const fs::path& game, Fn&& fn) {
    int gfd = ::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (gfd < 0) return;
    int ifd = open_folder_at(gfd, "instances");
    ::close(gfd);
    if (ifd < 0) return;
    DIR* instances = ::fdopendir(ifd);
    if (!instances) {
        ::close(ifd);
        return;
    }
    while (struct dirent* inst = ::readdir(instances)) {
        std::string_view iname = inst->d_name;
        if (iname == "." || iname == "..") continue;
        int efd = open_folder_at(::dirfd(instances), inst->d_name);
        if (efd < 0) continue;
        int lfd = open_folder_at(efd, "logs");
        ::close(efd);
        if (lfd < 0) continue;
        DIR* logs = ::fdopendir(lfd);
        if (!logs) {
            ::close(lfd);
            continue;
        }
        fs::path logs_path = game / "instances" / inst->d_name / "logs";
        while (struct dirent* e = ::readdir(logs)) {
            std::string_view n = e->d_name;
            if (n == "." || n == ".." || !is_log_archive(e->d_name)) continue;
            fn(::dirfd(logs), logs_path, e->d_name);
        }
        ::closedir(logs);
    }
    ::closedir(instances);
}

bool real_folder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a file, a link (not what it points to) or a whole folder; fails with the system's text.
void remove_cache_entry(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;  // missing
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) fail(os_error_text(ec));
}

}  // namespace

std::optional<fs::path> kept_panorama(const fs::path& game) {
    auto dir = game::shown_downloaded_panorama(game, get_setting("background"));
    if (!dir) return std::nullopt;
    for (const fs::path& p : {game / "art", dir->parent_path(), *dir})
        if (!real_folder(p)) return std::nullopt;
    return dir;
}

void clean_cache(const fs::path& game) {
    remove_cache_entry(game / "installers");
    auto keep = kept_panorama(game);
    if (!keep) {
        remove_cache_entry(game / "art");
        return;
    }
    // Everything in "art" but the panoramas, and every panorama set but the kept one.
    fs::path sets = keep->parent_path();
    for (auto& [dir, spare] : {std::pair{game / "art", sets}, std::pair{sets, *keep}}) {
        std::vector<fs::path> doomed;
        each_entry(dir, [&](int, const char* name) {
            if (dir / name != spare) doomed.push_back(dir / name);
        });
        for (auto& p : doomed) remove_cache_entry(p);
    }
}

std::vector<fs::path> instance_log_archives(const fs::path& game) {
    std::vector<fs::path> out;
    each_log_archive(game, [&](int, const fs::path& logs, const char* name) { out.push_back(logs / name); });
    return out;
}

// Removes every archived log of the game folder; failures are ignored. Only entries of the real
// folders "instances/<entry>/logs" below the game folder go: a link named like an archive is removed
// as a link, and a linked instance or logs folder is never entered.
void remove_log_archives(const fs::path& game) {
    std::error_code ec;
    fs::path real = fs::canonical(game, ec);
    if (ec) return;
    each_log_archive(real, [](int lfd, const fs::path&, const char* name) {
        struct stat st {};
        if (::fstatat(lfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        ::unlinkat(lfd, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    });
}

Json storage_sizes(const fs::path& game, const std::vector<game::Instance>& instances) {
    Json per = Json::array();
    for (auto& i : instances) {
        Json e = Json::object();
        e["id"] = i.id;
        e["name"] = i.name;
        e["size"] = path_size(game / "instances" / i.id);
        per.push_back(e);
    }
    std::uint64_t logs = 0;
    for (auto& f : instance_log_archives(game)) {
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0) logs += static_cast<std::uint64_t>(st.st_size);
    }
    // The kept panorama set is not what a clean frees: it counts with the game's resources.
    std::uint64_t kept = 0;
    if (auto k = kept_panorama(game)) kept = path_size(*k);
    std::uint64_t cache = path_size(game / "installers") + path_size(game / "art");
    Json out = Json::object();
    out["assets"] = path_size(game / "assets") + kept;
    out["cache"] = cache > kept ? cache - kept : 0;  // files may change between the two counts
    out["free"] = platform::free_disk_bytes(game).value_or(0);
    out["game"] = path_size(game / "versions") + path_size(game / "libraries");
    out["instances"] = path_size(game / "instances");
    out["java"] = path_size(game / "runtime");
    out["logs"] = logs;
    out["per"] = per;
    return out;
}

void register_storage_commands(CommandTable& t) {
    t.add({"storage_info", Mode::Async, {}, [](Call& c) {
               fs::path game = ensure_game_dir(c.app);
               auto instances = game::list_instances(c.app);
               auto task = std::async(std::launch::async, [game, instances] { return storage_sizes(game, instances); });
               try {
                   return task.get();
               } catch (const std::exception& e) {
                   fail(e.what());
               }
           }});
    t.add({"storage_clean", Mode::Async, {arg("what")}, [](Call& c) {
               std::string what = c.args.text("what");
               if (what != "logs" && what != "cache") fail("Невідомо що чистити");
               // The cache holds what a launch, a loader or a pack install is using: it is cleaned only
               // while nothing works in the folder, and such work waits until the clean ends. Old logs
               // are no one's: their clean only keeps clear of a move and a cache clean.
               WorkLedger::Ticket cleaning = what == "cache"
                                                 ? c.app.work().claim(WorkKind::clean, WorkTarget::game_dir())
                                                 : c.app.work().begin(WorkKind::change, {WorkTarget::game_dir()});
               fs::path game = ensure_game_dir(c.app);
               if (what == "logs") remove_log_archives(game);
               else clean_cache(game);
               return Json(nullptr);
           }});
    t.add({"java_pick", Mode::Async, {}, [](Call& c) {
               DialogRequest req;
               req.kind = DialogRequest::Kind::OpenFile;
               req.title = "Обери javaw.exe";
               // The Java executable here has no extension, so no filter narrows the choice.
               auto picked = c.app.shell().dialog(req);
               return picked ? Json(path_text(*picked)) : Json(nullptr);
           }});
}

}  // namespace dalvo
