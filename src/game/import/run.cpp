// The import run: one new instance per chosen record, then its files copied from the other launcher's
// game folder, with "import-progress" events. The other launcher's files are only read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "game/dir/dir.hpp"
#include "game/import/import.hpp"
#include "game/instances/instance.hpp"
#include "lib/dispatch.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace dalvo::game::importer {

const std::vector<std::string> IMPORT_ENTRIES = {
    "mods",     "config",      "defaultconfigs", "kubejs",     "resourcepacks",      "shaderpacks",
    "schematics", "options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat"};

namespace {

// Collects below one folder, entering no folder twice (a link back into the tree ends there).
void collect(const fs::path& root, const fs::path& rel, std::vector<fs::path>& out,
             std::set<std::pair<dev_t, ino_t>>& seen) {
    const fs::path here = rel.empty() ? root : root / rel;
    struct stat st {};
    if (::stat(here.c_str(), &st) != 0) return;  // missing, or a dangling link
    if (S_ISREG(st.st_mode)) {
        out.push_back(rel);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;  // FIFOs, sockets and devices are never copied
    if (!seen.insert({st.st_dev, st.st_ino}).second) return;
    for (const auto& e : list_dir(here)) {
        fs::path name = e.path().filename();
        if (name == "session.lock") continue;
        collect(root, rel / name, out, seen);
    }
}

struct CopyFailure {
    std::string text;
};

// Copies one regular file; false (and nothing done) when the source is gone since the listing.
bool copy_one(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        if (errno == ENOENT) return false;
        throw Error(os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        int err = errno;
        ::close(in);
        throw Error(os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {  // replaced by something that is not a file since the listing
        ::close(in);
        return false;
    }
    // Never written through a link: a link at the target is refused, not followed.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        throw Error(os_error_text(err));
    }
    auto fail = [&](int err) {
        ::close(in);
        ::close(out);
        throw Error(os_error_text(err));
    };
    bool plain = false;
    for (;;) {
        ssize_t n;
        if (!plain) {
            n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                plain = true;
                continue;
            }
        } else {
            char buf[1 << 16];
            n = ::read(in, buf, sizeof buf);
            if (n > 0) {
                for (ssize_t off = 0; off < n;) {
                    ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        fail(errno);
                    }
                    off += w;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) break;
    }
    ::close(in);
    if (::close(out) != 0) throw Error(os_error_text(errno));
    return true;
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

// Copies the instance's files; none on success, else the failure text.
std::optional<std::string> copy_instance_files(App& app, const fs::path& source, const fs::path& dest,
                                               const std::string& name, std::uint64_t index, std::uint64_t count,
                                               bool worlds) {
    std::vector<fs::path> files;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const auto& e : IMPORT_ENTRIES) collect(source, e, files, seen);
    if (worlds) collect(source, "saves", files, seen);
    const std::uint64_t total = files.size();
    std::error_code ec;
    fs::path dest_canon = fs::weakly_canonical(dest, ec);
    if (ec) dest_canon = dest;
    for (std::uint64_t k = 0; k < files.size(); ++k) {
        if (k % 20 == 0) emit_import_progress(app, name, k, total, index, count);
        const fs::path& rel = files[k];
        fs::path target = dest / rel;
        try {
            create_dirs(target.parent_path());
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        if (!is_inside_canonical(dest_canon, target.parent_path())) {
            return path_text(rel) + ": " + os_error_text(ELOOP);
        }
        try {
            copy_one(source / rel, target);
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
    collect(root, rel, out, seen);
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
