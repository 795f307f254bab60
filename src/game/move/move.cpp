#include "game/move/move.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <mutex>

#include "game/dir/dir.hpp"
#include "game/launch/launch.hpp"
#include "game/state.hpp"
#include "lib/dispatch.hpp"
#include "support/files.hpp"

namespace dalvo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "Dalvo Launcher";

// One move at a time: a second move while files are being copied could remove what the first copies.
std::mutex g_move_mutex;

fs::path canonical_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// Both paths resolved (links and ".."), then compared component by component.
bool same_folder(const fs::path& a, const fs::path& b) {
    return same_path(canonical_or_self(a).native(), canonical_or_self(b).native());
}

bool inside(const fs::path& base, const fs::path& p) { return is_inside_canonical(base, p); }

bool has_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Whether a folder can be listed and holds at least one entry.
bool lists_something(const fs::path& p) {
    DIR* d = ::opendir(p.c_str());
    if (!d) return false;
    bool any = false;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        any = true;
        break;
    }
    ::closedir(d);
    return any;
}

void copy_one(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(src, ec);
    if (!ec && fs::is_symlink(st)) {
        // A link is copied as a link; its target is never followed.
        fs::remove(dst, ec);
        ec.clear();
        fs::copy_symlink(src, dst, ec);
    } else {
        // A new file replaces whatever stands at the name in the new folder, never writing through it.
        try {
            copy_atomic(src, dst);
        } catch (const Error& e) {
            fail(path_text(src) + ": " + e.what());
        }
    }
    if (ec) fail(path_text(src) + ": " + os_error_text(ec));
}

}  // namespace

void list_files(const fs::path& folder, std::vector<fs::path>& list) {
    walk_files(folder, [&](const fs::path& p, std::uint64_t) { list.push_back(p); });
}

void move_game_files(App& app, const fs::path& from, const fs::path& to, const std::function<void()>& before_remove) {
    create_dirs(to);
    if (!has_entry(from)) {
        if (before_remove) before_remove();
        return;
    }
    std::vector<fs::path> files;
    list_files(from, files);
    const std::uint64_t total = files.size();
    for (std::uint64_t i = 1; i <= total; ++i) {
        const fs::path& src = files[i - 1];
        fs::path dst = to / src.lexically_relative(from);
        create_dirs(dst.parent_path());
        copy_one(src, dst);
        if ((i - 1) % 50 == 0 || i == total) {
            try {
                Json ev = Json::object();
                ev["done"] = i;
                ev["total"] = total;
                app.emit("dir-move", ev);
            } catch (...) {
            }
        }
    }
    if (before_remove) before_remove();
    std::error_code ec;
    fs::remove_all(from, ec);
    if (ec) fail("Файли скопійовано, але стару теку не вдалося прибрати: " + os_error_text(ec));
}

namespace {

// Whether a game runs or a launch is being prepared (its files would land in the old folder).
bool game_busy(App& app) {
    if (game::launch_in_progress()) return true;
    if (auto running = app.find<game::Running>()) {
        std::lock_guard<std::mutex> g(running->mutex);
        if (!running->games.empty()) return true;
    }
    return false;
}

Json game_dir_set(App& app, const std::optional<std::string>& target) {
    if (game_busy(app)) fail("Спершу закрий гру");
    fs::path current = game_dir(app);
    fs::path def = default_game_dir(app);
    fs::path next;
    if (target) {
        next = fs::path(*target);
        // A relative path would depend on the launcher's working folder.
        if (!next.is_absolute()) fail("Вкажи повний шлях до теки");
    } else {
        next = def;
    }

    // A folder with other things in it gets a folder of our own inside it; an existing game folder is
    // recognised by its "instances.json".
    if (lists_something(next) && !has_entry(next / "instances.json") && !same_folder(next, def)) next /= kFolderName;

    if (same_folder(next, current)) return path_text(next);
    if (inside(current, next) || inside(next, current)) fail("Не можна перенести теку саму в себе");
    // Another game folder is never overwritten.
    if (has_entry(next / "instances.json")) fail("У цій теці вже є інша тека гри — обери порожню теку");

    std::unique_lock<std::mutex> busy(g_move_mutex, std::try_to_lock);
    if (!busy.owns_lock()) fail("Перенесення вже триває");
    // The folder is the move's alone: refused while a launch, an install or other work runs in it, and
    // such work is refused until the move ends.
    WorkLedger::Ticket admission = app.work().claim(WorkKind::move, WorkTarget::game_dir());
    // Checked again now that no launch can begin: one may have started since the first look. A launch
    // leaves its game on the running list before it lets go of the folder, so a game it started is seen here.
    if (game_busy(app)) fail("Спершу закрий гру");

    bool to_default = same_folder(next, def);
    bool recorded = false;
    auto record = [&] {
        Config c;
        if (!to_default) c.game_dir = next;
        // The new place is recorded before the old folder goes, so the launcher never points at a
        // removed folder.
        write_launcher_config(app, c);
        recorded = true;
    };
    auto task = std::async(std::launch::async, [&] { move_game_files(app, current, next, record); });
    try {
        task.get();
    } catch (const Error&) {
        if (recorded) allow_game_dir_assets(app);
        throw;
    } catch (const std::exception& e) {
        if (recorded) allow_game_dir_assets(app);
        fail(e.what());
    }
    allow_game_dir_assets(app);
    return path_text(next);
}

}  // namespace

void register_dir_move_commands(CommandTable& t) {
    t.add({"game_dir_pick", Mode::Async, {}, [](Call& c) {
               DialogRequest req;
               req.kind = DialogRequest::Kind::PickFolder;
               req.title = "Куди перенести файли гри";
               auto picked = c.app.shell().dialog(req);
               return picked ? Json(path_text(*picked)) : Json(nullptr);
           }});
    t.add({"game_dir_set", Mode::Async, {opt("target")}, [](Call& c) {
               return game_dir_set(c.app, c.args.opt_text("target"));
           }});
}

}  // namespace dalvo
