// The import run: one new instance per chosen record, then its files copied from the other launcher's
// game folder, with "import-progress" events. The other launcher's files are only read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>

#include "game/dir/dir.hpp"
#include "game/import/import.hpp"
#include "game/instances/instance.hpp"
#include "lib/dispatch.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/system_folders.hpp"
#include "support/text.hpp"

namespace dalvo::game::importer {

const std::vector<std::string> IMPORT_ENTRIES = {
    "mods",     "config",      "defaultconfigs", "kubejs",     "resourcepacks",      "shaderpacks",
    "schematics", "options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat"};

namespace {

// One file to copy: its path below the game folder and where it really lies (links resolved).
struct Source {
    fs::path rel;
    std::string real;
};

// Collects below one folder whose real path is known, entering no folder twice (a link back into the
// tree ends there). The listing's own file types save a look-up per file; only links are resolved.
void collect_in(const std::string& real_dir, const fs::path& rel, std::vector<Source>& out,
                std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat st {};
    if (::stat(real_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!seen.insert({st.st_dev, st.st_ino}).second) return;
    DIR* d = ::opendir(real_dir.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == ".." || n == "session.lock") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat lst {};
            if (::fstatat(dfd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISLNK(lst.st_mode) ? DT_LNK : S_ISDIR(lst.st_mode) ? DT_DIR : S_ISREG(lst.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        entries.emplace_back(std::string(n), type);
    }
    ::closedir(d);
    for (auto& [name, type] : entries) {
        std::string real = real_dir == "/" ? "/" + name : real_dir + "/" + name;
        if (type == DT_LNK) {
            auto target = resolve_outside_system(real);
            if (!target) continue;
            struct stat tst {};
            if (::stat(target->c_str(), &tst) != 0) continue;
            real = std::move(*target);
            type = S_ISDIR(tst.st_mode) ? DT_DIR : S_ISREG(tst.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_REG)
            out.push_back({rel / name, std::move(real)});
        else if (type == DT_DIR)
            collect_in(real, rel / name, out, seen);
        // FIFOs, sockets and devices are never copied
    }
}

// Collects one entry of the game folder (a file or a folder, links followed but never into a system
// folder).
void collect(const fs::path& root, const fs::path& rel, std::vector<Source>& out, std::set<std::pair<dev_t, ino_t>>& seen) {
    auto real = resolve_outside_system(rel.empty() ? root : root / rel);
    if (!real) return;  // missing, a dangling link, or a system folder
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode))
        out.push_back({rel, std::move(*real)});
    else if (S_ISDIR(st.st_mode))
        collect_in(*real, rel, out, seen);
}

// Every copied file is written as "<folder>/.dalvo-import-<n>.tmp" and takes its name only when
// whole, so a killed import never leaves a cut file under a real name. While the copy runs the
// instance folder holds a locked marker; the start-up sweep (sweep_unfinished_imports) removes the
// temporaries of an import whose marker is left over.
constexpr std::string_view kTempPrefix = ".dalvo-import-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr const char* kMarker = ".dalvo-import-unfinished";

bool is_import_temp_name(std::string_view n) {
    if (n.size() <= kTempPrefix.size() + kTempSuffix.size() || n.substr(0, kTempPrefix.size()) != kTempPrefix ||
        n.substr(n.size() - kTempSuffix.size()) != kTempSuffix)
        return false;
    for (char c : n.substr(kTempPrefix.size(), n.size() - kTempPrefix.size() - kTempSuffix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

// Copies one regular file through a temporary name. A source gone since the listing (moved, deleted, or
// replaced under another name) fails with the system's text, as does one that is no longer a file: the
// import never ends as a success without it. A failure leaves no file behind.
void copy_one(const std::string& from, const fs::path& dir, const fs::path& to, std::uint64_t k) {
    // The real path has no link in its last part; one that appeared since the listing is not followed.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (in < 0) throw Error(os_error_text(errno));
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        int err = errno;
        ::close(in);
        throw Error(os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {  // replaced by something that is not a file since the listing
        ::close(in);
        throw Error(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : ENXIO));
    }
    fs::path tmp = dir / (std::string(kTempPrefix) + std::to_string(k) + std::string(kTempSuffix));
    // Never written through a link: a link at the temporary name is refused, not followed.
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
    if (out < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0)
        out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        throw Error(os_error_text(err));
    }
    if (int err = copy_contents(in, out); err != 0) {
        ::close(in);
        ::close(out);
        ::unlink(tmp.c_str());
        throw Error(os_error_text(err));
    }
    ::close(in);
    if (::close(out) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw Error(os_error_text(err));
    }
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw Error(os_error_text(err));
    }
}

void emit_import_progress(App& app, const std::string& name, std::uint64_t done, std::uint64_t total, std::uint64_t index,
                          std::uint64_t count) {
    Json ev = Json::object();
    ev["name"] = name;
    ev["done"] = done;
    ev["total"] = total;
    ev["index"] = index;
    ev["count"] = count;
    try {
        app.emit("import-progress", ev);
    } catch (...) {
    }
}

// The marker of a copy in progress: made and locked before the first file, removed after the last.
class UnfinishedMarker {
public:
    explicit UnfinishedMarker(const fs::path& dest) : path_(dest / kMarker) {
        fd_ = open_in_place(path_, O_WRONLY | O_CREAT, 0600);
        if (fd_ < 0) throw Error(os_error_text(errno));
        ::flock(fd_, LOCK_EX);
    }
    ~UnfinishedMarker() {
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    UnfinishedMarker(const UnfinishedMarker&) = delete;
    UnfinishedMarker& operator=(const UnfinishedMarker&) = delete;

private:
    fs::path path_;
    int fd_ = -1;
};

// Copies the instance's files; none on success, else the failure text.
std::optional<std::string> copy_instance_files(App& app, const fs::path& source, const fs::path& dest,
                                               const std::string& name, std::uint64_t index, std::uint64_t count,
                                               bool worlds) {
    std::vector<Source> files;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const auto& e : IMPORT_ENTRIES) collect(source, e, files, seen);
    if (worlds) collect(source, "saves", files, seen);
    const std::uint64_t total = files.size();
    std::optional<UnfinishedMarker> marker;
    if (total > 0) {
        try {
            create_dirs(dest);
            marker.emplace(dest);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }
    std::error_code ec;
    fs::path dest_canon = fs::weakly_canonical(dest, ec);
    if (ec) dest_canon = dest;
    // Each folder is made and checked to lie inside the instance once, before its first file.
    std::set<fs::path> ready;
    for (std::uint64_t k = 0; k < files.size(); ++k) {
        if (k % 20 == 0) emit_import_progress(app, name, k, total, index, count);
        const fs::path& rel = files[k].rel;
        fs::path target = dest / rel;
        fs::path folder = target.parent_path();
        if (!ready.count(folder)) {
            try {
                create_dirs(folder);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            if (!is_inside_canonical(dest_canon, folder)) return path_text(rel) + ": " + os_error_text(ELOOP);
            ready.insert(folder);
        }
        try {
            copy_one(files[k].real, folder, target, k);
        } catch (const std::exception& e) {
            return path_text(rel) + ": " + e.what();
        }
    }
    emit_import_progress(app, name, total, total, index, count);
    return std::nullopt;
}

// Reads the records the page sends back; the argument error names what is wrong.
std::vector<Found> decode_items(const Json& items) {
    auto bad = [](const std::string& detail) -> Error {
        return Error(arg_error_text("items", "import_run", detail));
    };
    std::vector<Found> out;
    for (const auto& v : items) {
        if (!v.is_object()) throw bad("invalid type: " + found_text(v) + ", expected struct Found");
        Found f;
        auto text = [&](const char* key) -> std::string {
            auto it = v.find(key);
            if (it == v.end()) throw bad(std::string("missing field `") + key + "`");
            if (!it->is_string()) throw bad("invalid type: " + found_text(*it) + ", expected a string");
            return it->get<std::string>();
        };
        auto number = [&](const char* key) -> std::uint64_t {
            auto it = v.find(key);
            if (it == v.end()) throw bad(std::string("missing field `") + key + "`");
            if (it->is_number_unsigned()) return it->get<std::uint64_t>();
            if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
            if (it->is_number_integer()) throw bad("invalid value: " + found_text(*it) + ", expected u64");
            throw bad("invalid type: " + found_text(*it) + ", expected u64");
        };
        f.launcher = text("launcher");
        f.name = text("name");
        f.version = text("version");
        f.loader = text("loader");
        auto lv = v.find("loader_version");
        if (lv != v.end() && !lv->is_null()) {
            if (!lv->is_string()) throw bad("invalid type: " + found_text(*lv) + ", expected a string");
            f.loader_version = lv->get<std::string>();
        }
        f.dir = text("dir");
        f.mods = number("mods");
        f.worlds = number("worlds");
        out.push_back(std::move(f));
    }
    return out;
}

bool has_non_space(const std::string& s) {
    for (char32_t c : to_u32(s))
        if (!is_whitespace(c)) return true;
    return false;
}

Json import_run(App& app, const std::vector<Found>& items, bool worlds) {
    // The game folder is the import's until it ends (a move waits), and so is each new instance from the
    // moment it is made (its delete waits).
    WorkLedger::Ticket work = app.work().begin(WorkKind::importing, {WorkTarget::game_dir()});
    const std::uint64_t count = items.size();
    Json created = Json::array();
    std::vector<std::string> errors;
    bool copy_failed = false;
    for (std::uint64_t index = 0; index < items.size(); ++index) {
        const Found& item = items[index];
        fs::path source(item.dir);
        std::error_code ec;
        if (!fs::is_directory(source, ec)) {
            errors.push_back(item.name + ": папку не знайдено");
            continue;
        }
        std::string name = has_non_space(item.name) ? item.name : "Імпортована збірка";
        Instance inst;
        try {
            inst = create_instance(app, name, item.version, item.loader, item.loader_version, std::nullopt);
        } catch (const std::exception& e) {
            errors.push_back(name + ": " + e.what());
            continue;
        }
        try {
            work.add(WorkTarget::instance(inst.id));
        } catch (const std::exception& e) {  // deleted the moment it was made: nothing is copied into it
            errors.push_back(name + ": " + e.what());
            continue;
        }
        fs::path game = ensure_game_dir(app);  // its failure ends the whole command
        fs::path dest = game / "instances" / inst.id;
        auto failure = copy_instance_files(app, source, dest, name, index, count, worlds);
        if (failure) {
            errors.push_back(name + ": " + *failure);
            copy_failed = true;
            continue;
        }
        created.push_back(instance_to_json(inst));
    }
    // A failed copy is always reported, even beside instances that were made: the player must learn
    // that one of them is incomplete.
    if (!created.empty() && !copy_failed) return created;
    if (created.empty() && errors.empty()) return Json::array();
    std::string text;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i) text += "\n";
        text += errors[i];
    }
    throw Error(text);
}

}  // namespace

void collect_import_files(const fs::path& root, const fs::path& rel, std::vector<fs::path>& out) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<Source> found;
    collect(root, rel, found, seen);
    for (auto& f : found) out.push_back(std::move(f.rel));
}

namespace {

// Removes the import temporaries below one folder; links are never followed.
void remove_import_temps(int dfd) {
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return;
    }
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) remove_import_temps(sub);
        } else if (S_ISREG(st.st_mode) && is_import_temp_name(n)) {
            ::unlinkat(::dirfd(d), e->d_name, 0);
        }
    }
    ::closedir(d);
}

}  // namespace

void sweep_unfinished_imports(const fs::path& instances) {
    const auto now = ::time(nullptr);
    for (const auto& entry : list_dir(instances)) {
        fs::path marker = entry.path() / kMarker;
        struct stat st {};
        if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < kStaleTempSeconds) continue;  // a copy that may just have begun
        int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {  // its import is gone
            int dfd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dfd >= 0) remove_import_temps(dfd);
            ::unlink(marker.c_str());
        }
        ::close(fd);
    }
}

void register_import_commands(CommandTable& t) {
    t.add({"import_scan", Mode::Async, {}, [](Call&) {
               Json out = Json::array();
               try {
                   for (const auto& f : scan_launchers(ScanBases::from_environment())) out.push_back(found_to_json(f));
               } catch (...) {
                   return Json::array();  // the scan never fails
               }
               return out;
           }});
    t.add({"import_run", Mode::Async, {arg("items", Kind::List), arg("worlds", Kind::Bool)}, [](Call& c) {
               auto items = decode_items(c.args.json("items"));
               return import_run(c.app, items, c.args.boolean("worlds"));
           }});
}

}  // namespace dalvo::game::importer
