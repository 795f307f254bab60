#include "game/move/move.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <set>

#include "game/dir/dir.hpp"
#include "game/launch/launch.hpp"
#include "game/state.hpp"
#include "lib/dispatch.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"
#include "support/text.hpp"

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

// A temporary of the launcher's by its name: a download's ".part", a writer's ".dalvo-….tmp" or an older
// "<name>.<token>.tmp".
bool temporary_name(const fs::path& p) {
    std::string name = p.filename().string();
    return ends_with(name, ".part") || is_temp_sibling_name(name) || is_legacy_temp_name(name);
}

bool gone(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
}

[[noreturn]] void folder_failed(const fs::path& p, int err) {
    fail("Не вдалося створити теку " + path_text(p) + ": " + os_error_text(err));
}

// What a move makes in its target, so that a move that fails leaves the target as it was and a retry to the
// same folder finds it so: the folders it made (the target and its missing parents, and folders below the
// target), the files it gave a name that was free, and the copies of files whose name stood taken in the
// target. Those wait under temporary names (named in the move's record of temporaries before they are made)
// and replace what stands at their names only once every file is copied, so a failed move never touched a
// file that was there before. Nothing is written or removed through a link below the target.
class TargetMade {
public:
    TargetMade(App& app, fs::path to) : to_(std::move(to)), record_(pending_dir(app.data_dir())) {}
    TargetMade(const TargetMade&) = delete;
    TargetMade& operator=(const TargetMade&) = delete;

    // Makes the target with its missing parents (a link on the way to it counts as what it points at, as
    // the player chose that path); fails with a sentence that names the target.
    void make_target() {
        std::vector<fs::path> missing;
        for (fs::path q = to_;; q = q.parent_path()) {
            struct stat st {};
            if (::stat(q.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) folder_failed(to_, ENOTDIR);
                break;
            }
            if (errno != ENOENT && errno != ENOTDIR) folder_failed(to_, errno);
            missing.push_back(q);
            if (q == q.parent_path() || q.parent_path().empty()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0700) == 0) above_.push_back(*it);
            else if (errno != EEXIST) folder_failed(to_, errno);
        }
        struct stat st {};
        if (::stat(to_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder_failed(to_, ENOTDIR);
    }

    // Makes the folder dir (the target or below it) with its missing parents, never through a link;
    // fails with a sentence that names it.
    void make_below(const fs::path& dir) {
        fs::path here = to_;
        for (const auto& part : dir.lexically_relative(to_)) {
            if (part.empty() || part == ".") continue;
            here /= part;
            struct stat st {};
            if (::lstat(here.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) continue;
                folder_failed(dir, S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
            }
            if (errno != ENOENT) folder_failed(dir, errno);
            if (::mkdir(here.c_str(), 0700) == 0) {
                below_.push_back(here);
            } else if (int e = errno; e != EEXIST || ::lstat(here.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                folder_failed(dir, e == EEXIST ? ENOTDIR : e);
            }
        }
    }

    // Copies one file to dst below the target: true once copied, false for a temporary of the launcher's
    // gone since the listing (it has taken its final name or was removed by its writer). Any other file
    // that cannot be copied fails the move with a sentence that names it; so does one gone meanwhile, which
    // may have been moved elsewhere in the folder after the listing and would be lost with the old folder.
    bool copy(const fs::path& src, const fs::path& dst) {
        struct stat st {};
        const bool taken = ::lstat(dst.c_str(), &st) == 0;
        std::string why;
        std::error_code ec;
        fs::file_status status = fs::symlink_status(src, ec);
        try {
            if (!ec && fs::is_symlink(status)) {
                // A link is copied as a link; its target is never followed.
                fs::path at = taken ? temp_sibling_path(dst) : dst;
                if (taken) record_.add(at);
                fs::copy_symlink(src, at, ec);
                if (ec) {
                    if (taken) record_.strike(at);
                    why = os_error_text(ec);
                } else if (taken) {
                    waiting_.push_back({at, dst, src});
                } else {
                    files_.push_back(at);
                }
            } else if (!taken) {
                copy_atomic(src, dst);
                files_.push_back(dst);
            } else {
                copy_aside(src, dst);
            }
        } catch (const Error& e) {
            why = e.what();
        }
        if (why.empty()) return true;
        if (gone(src)) {
            if (temporary_name(src)) return false;
            fail("Файл " + path_text(src) + " зник, поки файли переносилися, — спробуй перенести ще раз");
        }
        fail("Не вдалося скопіювати файл " + path_text(src) + ": " + why);
    }

    // Gives each waiting copy its name, over the file that stood there; fails as a copy does.
    void finish() {
        while (!waiting_.empty()) {
            const Waiting& w = waiting_.back();
            if (::rename(w.temp.c_str(), w.dst.c_str()) != 0)
                fail("Не вдалося скопіювати файл " + path_text(w.src) + ": " + os_error_text(errno));
            waiting_.pop_back();
        }
    }

    // Removes what the move made: the waiting copies, the files it made, then each folder it made once
    // nothing is left in it (what someone else put there stays, and so does the folder holding it).
    // Whatever cannot be removed stays; the move's own error is what the player is told.
    void undo() noexcept {
        for (const auto& w : waiting_) remove_below(w.temp, 0);
        for (const auto& f : files_) remove_below(f, 0);
        for (auto it = below_.rbegin(); it != below_.rend(); ++it) remove_below(*it, AT_REMOVEDIR);
        for (auto it = above_.rbegin(); it != above_.rend(); ++it) ::rmdir(it->c_str());
    }

private:
    struct Waiting {
        fs::path temp, dst, src;
    };

    // A copy of the regular file src beside dst, under a temporary name, with src's permission bits.
    void copy_aside(const fs::path& src, const fs::path& dst) {
        struct Closer {
            int fd;
            ~Closer() {
                if (fd >= 0) ::close(fd);
            }
        };
        Closer in{open_regular(src)};
        if (in.fd < 0) fail(os_error_text(errno));
        struct stat st {};
        if (::fstat(in.fd, &st) != 0) fail(os_error_text(errno));
        OpenTemp made = record_.open_sibling(dst, st.st_mode & 0777);
        int e = copy_contents(in.fd, made.fd);
        if (::close(made.fd) != 0 && e == 0) e = errno;
        if (e != 0) {
            ::unlink(made.path.c_str());
            fail(os_error_text(e));
        }
        waiting_.push_back({made.path, dst, src});
    }

    // Removes the entry at p below the target (flags as for unlinkat), reached through folders that are
    // not links.
    void remove_below(const fs::path& p, int flags) noexcept {
        const fs::path rel = p.lexically_relative(to_);
        if (rel.empty() || *rel.begin() == "..") return;
        int dfd = ::open(to_.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        for (const auto& part : rel.parent_path()) {
            if (dfd < 0) return;
            int next = ::openat(dfd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            ::close(dfd);
            dfd = next;
        }
        if (dfd < 0) return;
        ::unlinkat(dfd, rel.filename().c_str(), flags);
        ::close(dfd);
    }

    fs::path to_;
    TempRecord record_;             // names the waiting copies while the move runs
    std::vector<fs::path> above_;   // the target and its parents that the move made, outermost first
    std::vector<fs::path> below_;   // folders made below the target, in the order made
    std::vector<fs::path> files_;   // files made at names that were free
    std::vector<Waiting> waiting_;  // copies waiting for a name that stood taken
};

// Removes everything in the folder open as dfd (at path dir), each link as a link, never following one: 0, or
// the system's error number with the entry that could not be removed in failed.
int empty_folder(int dfd, const fs::path& dir, fs::path& failed) {
    std::vector<std::string> names;
    {
        int fd = ::dup(dfd);
        DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!d) {
            int e = errno;
            if (fd >= 0) ::close(fd);
            failed = dir;
            return e;
        }
        while (struct dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        ::closedir(d);
    }
    for (const auto& name : names) {
        int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        if (sub >= 0) {
            int e = empty_folder(sub, dir / name, failed);
            ::close(sub);
            if (e != 0) return e;
            flags = AT_REMOVEDIR;
        } else if (int e = errno; e == ENOENT) {
            continue;
        } else if (e != ENOTDIR && e != ELOOP) {
            failed = dir / name;
            return e;
        }
        if (::unlinkat(dfd, name.c_str(), flags) != 0 && errno != ENOENT) {
            int e = errno;
            failed = dir / name;
            return e;
        }
    }
    return 0;
}

// Removes the folder p with everything in it (a link at p itself is removed as a link); 0, or as empty_folder.
int remove_tree(const fs::path& p, fs::path& failed) {
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0) {
        int e = empty_folder(fd, p, failed);
        ::close(fd);
        if (e != 0) return e;
        flags = AT_REMOVEDIR;
    } else if (int e = errno; e == ENOENT) {
        return 0;
    } else if (e != ENOTDIR && e != ELOOP) {
        failed = p;
        return e;
    }
    if (::unlinkat(AT_FDCWD, p.c_str(), flags) != 0 && errno != ENOENT) {
        int e = errno;
        failed = p;
        return e;
    }
    return 0;
}

}  // namespace

void list_files(const fs::path& folder, std::vector<fs::path>& list) {
    walk_files(folder, [&](const fs::path& p, std::uint64_t) { list.push_back(p); });
}

void move_game_files(App& app, const fs::path& from, const fs::path& to, const std::function<void()>& before_remove) {
    TargetMade made(app, to);
    try {
        made.make_target();
        if (!has_entry(from)) {
            if (before_remove) before_remove();
            return;
        }
        std::vector<fs::path> listed;
        list_files(from, listed);
        // The launcher's temporaries stay behind and go with the old folder. Read after the listing, the
        // records name every temporary it found that an operation still makes or writes, and every one a
        // killed operation left (which the next start would remove). In the new folder no record would name
        // them: a killed download's ".part" there would be refused by every later download of its file.
        const std::set<std::string> temporaries = recorded_paths(pending_dir(app.data_dir()));
        std::vector<fs::path> files;
        files.reserve(listed.size());
        for (auto& p : listed)
            if (!temporaries.count(p.lexically_normal().native())) files.push_back(std::move(p));
        const std::uint64_t total = files.size();
        for (std::uint64_t i = 1; i <= total; ++i) {
            const fs::path& src = files[i - 1];
            fs::path dst = to / src.lexically_relative(from);
            made.make_below(dst.parent_path());
            made.copy(src, dst);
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
        made.finish();
        if (before_remove) before_remove();
    } catch (...) {
        // Until the new place is recorded the old folder is the game folder, and the target is left as it
        // was. Once it is recorded, the copy is the game folder whatever becomes of the old one.
        made.undo();
        throw;
    }
    fs::path failed;
    if (int e = remove_tree(from, failed); e != 0)
        fail("Файли скопійовано, але стару теку не вдалося прибрати: " + path_text(failed) + ": " + os_error_text(e));
}

namespace {

// Refuses while a game runs or a launch is being prepared: the game writes into the folder.
void check_no_game(App& app) {
    if (game::launch_in_progress()) fail("Гра запускається — зачекай, поки запуск завершиться, і закрий гру");
    if (game::any_game_running(app)) fail("Спершу закрий гру");
}

Json game_dir_set(App& app, const std::optional<std::string>& target) {
    check_no_game(app);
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
    check_no_game(app);

    bool to_default = same_folder(next, def);
    bool recorded = false;
    auto record = [&] {
        Config c;
        if (!to_default) c.game_dir = next;
        // The new place is recorded before the old folder goes, so the launcher never points at a
        // removed folder.
        try {
            write_launcher_config(app, c);
        } catch (const Error& e) {
            fail("Не вдалося записати файл " + path_text(launcher_config_path(app)) + ": " + e.what());
        }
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
