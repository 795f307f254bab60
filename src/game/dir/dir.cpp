/*
 * Decides where the game folder is and reports on it. The place comes from "launcher.json" in the
 * data folder, read afresh on each lookup, or is "game" beside that file when the configuration
 * names none. Writing goes the other way: the text is built first, then the old file is examined
 * and replaced under the store's lock. The two commands at the end build on the same lookup.
 */
#include "game/dir/dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include "lib/dispatch.hpp"
#include "support/files.hpp"
#include "support/store.hpp"
#include "support/text.hpp"

namespace dalvo {

namespace fs = std::filesystem;

fs::path launcher_config_path(App& app) { return app.data_dir() / "launcher.json"; }

fs::path default_game_dir(App& app) { return app.data_dir() / "game"; }

namespace {

// The configuration a text of "launcher.json" gives; none when it says nothing usable.
std::optional<Config> config_from_text(const std::string& bytes) {
    auto parsed = parse_strict(bytes);
    // A repeated member of another name would be skipped by the lenient reader; only a repeated
    // "game_dir" makes the file say nothing. The strict parse refuses both, so look closer on a duplicate.
    std::optional<Json> doc = parsed.value;
    if (!doc && parsed.fault == JsonFault::DuplicateKey) {
        doc = parse_lenient(bytes);  // also bounds the nesting before the counting pass below
        if (!doc) return std::nullopt;
        // Count the "game_dir" members of the top level; only a repeated game_dir spoils the file.
        int count = 0;
        // A top-level key arrives at depth 1, a nested one deeper:
        // {"game_dir":"/a","x":{"game_dir":"/b"}} counts 1 and stays usable. Returning true keeps
        // every value, as only the count matters.
        Json::parser_callback_t cb = [&](int depth, Json::parse_event_t ev, Json& parsed_value) {
            if (ev == Json::parse_event_t::key && depth == 1 && parsed_value == "game_dir") ++count;
            return true;
        };
        Json j = Json::parse(bytes, cb, false);
        if (j.is_discarded() || count > 1) return std::nullopt;
    }
    if (!doc || !doc->is_object()) return std::nullopt;
    Config c;
    auto it = doc->find("game_dir");
    // A missing or null member is a usable configuration without a folder, which leads to the
    // default place; a number or an object there makes the whole text unusable.
    if (it != doc->end()) {
        if (it->is_string()) c.game_dir = fs::path(it->get<std::string>());
        else if (!it->is_null()) return std::nullopt;
    }
    return c;
}

}  // namespace

std::optional<Config> read_launcher_config(App& app) {
    fs::path p;
    try {
        p = launcher_config_path(app);
    } catch (...) {
        return std::nullopt;
    }
    auto bytes = read_store_file(p).bytes;
    if (!bytes) return std::nullopt;
    return config_from_text(*bytes);
}

fs::path game_dir(App& app) {
    auto c = read_launcher_config(app);
    if (c && c->game_dir) return *c->game_dir;
    return default_game_dir(app);
}

fs::path ensure_game_dir(App& app) {
    fs::path p = game_dir(app);
    create_dirs(p);
    return p;
}

std::string launcher_config_json(const Config& c) {
    std::string value = "null";
    if (c.game_dir) {
        const std::string& s = c.game_dir->native();
        // Checked first because dump() throws its own error on invalid UTF-8.
        if (!is_valid_utf8(s)) fail("path contains invalid UTF-8 characters");
        value = Json(s).dump();
    }
    return "{\n  \"game_dir\": " + value + "\n}";
}

void write_launcher_config(App& app, const Config& c) {
    // Built before anything is created or locked, so a path that cannot be written as JSON leaves
    // the old file as it was.
    std::string text = launcher_config_json(c);
    auto dir = app.data_dir();
    create_dirs(dir);
    fs::path p = dir / "launcher.json";
    // Taken before the old bytes are read, so that the look, the kept copy and the replacement
    // form one step for others using this lock.
    auto lock = lock_store(p);
    // An unreadable file may still name the custom game folder: keep it before it is replaced.
    if (auto bytes = read_store_file(p).bytes; bytes && !config_from_text(*bytes)) keep_broken(p, *bytes);
    write_atomic(p, text);
}

// A failure is dropped: the caller goes on without the pictures being allowed.
void allow_game_dir_assets(App& app) {
    try {
        app.asset_scope().allow_dir(game_dir(app));
    } catch (...) {
    }
}

void walk_files(const fs::path& folder, const std::function<void(const fs::path&, std::uint64_t)>& fn) {
    DIR* d = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as empty, at the top as well as further down.
    if (!d) return;
    int dfd = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        // lstat: a link counts with its own size and is never followed.
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode))
            walk_files(folder / e->d_name, fn);
        else
            fn(folder / e->d_name, static_cast<std::uint64_t>(st.st_size));
    }
    ::closedir(d);
}

// Adds up listed lengths, not disk blocks, so a file with two hard links below the folder counts
// twice. A missing folder gives 0.
std::uint64_t folder_size(const fs::path& p) {
    std::uint64_t total = 0;
    walk_files(p, [&](const fs::path&, std::uint64_t size) { total += size; });
    return total;
}

// Works on the text alone: "/a//b/" and "\a\.\b" both become "/", "a", "b" and match, while "a/b"
// lacks the leading "/" and differs. Links and ".." are not resolved, and case matters.
bool same_path(const std::string& a, const std::string& b) {
    auto parts = [](const std::string& s) {
        std::vector<std::string> out;
        std::string norm = s;
        for (auto& c : norm)
            if (c == '\\') c = '/';
        bool absolute = !norm.empty() && norm.front() == '/';
        if (absolute) out.push_back("/");
        for (auto& p : split(norm, '/')) {
            if (p.empty() || p == ".") continue;
            out.push_back(p);
        }
        return out;
    };
    return parts(a) == parts(b);
}

void open_in_explorer(App& app, const fs::path& p) { app.shell().open_path(p); }

void register_game_dir_commands(CommandTable& t) {
    t.add({"game_dir_get", Mode::Async, {}, [](Call& c) {
               fs::path dir = game_dir(c.app);
               fs::path def = default_game_dir(c.app);
               // Judged by the path, so a configuration that spells out the default place still
               // counts as default.
               bool is_default = same_path(dir.native(), def.native());
               std::uint64_t size = 0;
               try {
                   // get() waits for the walk and rethrows what it threw, so a failure there, or
                   // in starting the thread, ends as size 0 and the path is still answered.
                   size = std::async(std::launch::async, [dir] { return folder_size(dir); }).get();
               } catch (...) {
                   size = 0;
               }
               Json out = Json::object();
               out["path"] = path_text(dir);
               out["is_default"] = is_default;
               out["size"] = size;
               return out;
           }});
    t.add({"game_dir_open", Mode::Sync, {}, [](Call& c) {
               // Creates the folder first, so there is something to open even before the game has
               // put files there.
               fs::path dir = ensure_game_dir(c.app);
               open_in_explorer(c.app, dir);
               return Json(nullptr);
           }});
}

}  // namespace dalvo
