// The two scan steps that do not keep one description file per instance: the Modrinth App (an SQLite
// database plus profile folders) and the official launcher's game folder (launch profiles that name a
// version document).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

#include "game/dir/dir.hpp"
#include "game/import/import.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace dalvo::game::importer {

namespace {

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_plain_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Column i of the row as text; none for NULL; false when it is of another type or not UTF-8.
bool column_text(sqlite3_stmt* st, int i, std::optional<std::string>& out) {
    int type = sqlite3_column_type(st, i);
    if (type == SQLITE_NULL) {
        out.reset();
        return true;
    }
    if (type != SQLITE_TEXT) return false;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    int n = sqlite3_column_bytes(st, i);
    std::string s(p ? p : "", p ? static_cast<std::size_t>(n) : 0);
    if (!is_valid_utf8(s)) return false;
    out = std::move(s);
    return true;
}

// The database is another program's file: its read ends after this long or this many rows, and the
// store then counts as unreadable (its profile folders are still listed from their own files). A real
// one holds a few dozen profiles and answers at once.
constexpr auto kDbReadTime = std::chrono::seconds(3);
constexpr std::size_t kDbMaxRows = 10000;

// Asked by SQLite every few hundred steps of its machine: non-zero stops the statement.
int past_deadline(void* deadline) {
    return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
}

// Lists the profiles the Modrinth App's database knows; the paths it listed go into `listed`. A store
// that cannot be read to its end in time, or holds too many rows, gives nothing.
void scan_modrinth_db(const fs::path& db, const fs::path& profiles, std::set<std::string>& listed_out,
                      std::vector<Found>& found_out) {
    sqlite3* conn = nullptr;
    std::string uri = sqlite_read_uri(db);
    int rc = sqlite3_open_v2(uri.c_str(), &conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (conn) sqlite3_close(conn);
        return;
    }
    sqlite3_busy_timeout(conn, 5000);
    auto deadline = std::chrono::steady_clock::now() + kDbReadTime;
    sqlite3_progress_handler(conn, 1000, past_deadline, &deadline);
    std::set<std::string> listed;
    std::vector<Found> out;
    std::size_t rows = 0;
    sqlite3_stmt* st = nullptr;
    static const char* NEW_LAYOUT =
        "SELECT i.path, i.name, s.game_version, s.loader, s.loader_version FROM instances i "
        "LEFT JOIN instance_content_sets s ON s.id = i.applied_content_set_id";
    static const char* OLD_LAYOUT = "SELECT path, name, game_version, mod_loader, mod_loader_version FROM profiles";
    if (sqlite3_prepare_v2(conn, NEW_LAYOUT, -1, &st, nullptr) != SQLITE_OK) {
        if (st) sqlite3_finalize(st);
        st = nullptr;
        if (sqlite3_prepare_v2(conn, OLD_LAYOUT, -1, &st, nullptr) != SQLITE_OK) {
            if (st) sqlite3_finalize(st);
            sqlite3_close(conn);
            return;
        }
    }
    for (;;) {
        rc = sqlite3_step(st);
        if (rc != SQLITE_ROW) break;  // done, or a failure that ends the rows
        if (++rows > kDbMaxRows) {
            rc = SQLITE_FULL;
            break;
        }
        std::optional<std::string> cols[5];
        bool ok = sqlite3_column_type(st, 0) == SQLITE_TEXT;
        for (int i = 0; ok && i < 5; ++i) ok = column_text(st, i, cols[i]);
        if (!ok || !cols[0]) continue;
        const std::string& path = *cols[0];
        listed.insert(path);
        fs::path game = profiles / path;
        std::string name = cols[1] && !cols[1]->empty() ? *cols[1] : path;
        std::string version = cols[2].value_or("");
        std::string loader = normalize_loader(cols[3].value_or(""));
        if (auto f = make_found("Modrinth App", name, version, loader, cols[4], game)) out.push_back(*f);
    }
    sqlite3_finalize(st);
    sqlite3_close(conn);
    // Stopped by the deadline (SQLITE_INTERRUPT) or the row cap: the store is skipped as unreadable.
    if (rc == SQLITE_INTERRUPT || rc == SQLITE_FULL) return;
    listed_out.merge(listed);
    found_out.insert(found_out.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
}

}  // namespace

std::string sqlite_read_uri(const fs::path& db) {
    // Every byte that could be read as URI syntax ("%", "#", "?" and the like) is percent-encoded, so
    // the path can neither change the query nor drop "mode=ro".
    static const char* HEX = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : db.string()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    out += "?mode=ro";
    // Without a write-ahead log beside it the database is read as immutable: SQLite then makes no -shm
    // or -wal file in the other program's folder. With one (the app is running), read it normally.
    fs::path wal = db;
    wal += "-wal";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(wal, ec))) out += "&immutable=1";
    return out;
}

void scan_modrinth_app(const fs::path& app_dir, std::vector<Found>& out) {
    const fs::path profiles = app_dir / "profiles";
    if (!is_folder(profiles)) return;
    std::set<std::string> listed;
    if (is_plain_file(app_dir / "app.db")) scan_modrinth_db(app_dir / "app.db", profiles, listed, out);
    for (const auto& entry : list_dir(profiles)) {
        std::string folder = path_text(entry.path().filename());
        if (listed.count(folder)) continue;
        auto doc = read_launcher_json(entry.path() / "profile.json");
        if (!doc) continue;
        const Json& m = get_member(*doc, "metadata");
        std::string name = get_string(m, "name").value_or(folder);
        std::string version = get_string(m, "game_version").value_or("");
        std::string loader = normalize_loader(get_string(m, "loader").value_or(""));
        auto loader_version = get_string(get_member(m, "loader_version"), "id");
        if (auto f = make_found("Modrinth App", name, version, loader, loader_version, entry.path())) out.push_back(*f);
    }
}

std::optional<ResolvedVersion> loader_from_version_json(const fs::path& versions, const std::string& id, int depth) {
    if (!is_safe_component(id)) return std::nullopt;
    auto doc = read_launcher_json(versions / id / (id + ".json"));
    if (!doc) return std::nullopt;
    ResolvedVersion r;
    r.loader = "vanilla";
    const Json& libs = get_member(*doc, "libraries");
    if (libs.is_array()) {
        for (const auto& lib : libs) {
            std::string n = get_string(lib, "name").value_or("");
            auto pieces = split(n, ':');
            std::optional<std::string> t;
            if (pieces.size() >= 3) t = pieces[2];
            if (starts_with(n, "net.fabricmc:fabric-loader:")) {
                r.loader = "fabric";
                r.loader_version = t;
            } else if (starts_with(n, "org.quiltmc:quilt-loader:")) {
                r.loader = "quilt";
                r.loader_version = t;
            } else if (starts_with(n, "net.neoforged:neoforge:")) {
                r.loader = "neoforge";
                r.loader_version = t;
            } else if ((starts_with(n, "net.minecraftforge:forge:") || starts_with(n, "net.minecraftforge:fmlloader:")) &&
                       r.loader == "vanilla") {
                r.loader = "forge";
                if (t) {
                    auto dash = t->rfind('-');
                    r.loader_version = dash == std::string::npos ? *t : t->substr(dash + 1);
                } else {
                    r.loader_version.reset();
                }
            }
        }
    }
    auto parent = get_string(*doc, "inheritsFrom");
    if (depth <= 3 && parent) {
        auto up = loader_from_version_json(versions, *parent, depth + 1);
        r.version = up ? up->version : *parent;
    } else {
        r.version = get_string(*doc, "id").value_or(id);
    }
    return r;
}

void scan_dot_minecraft(const std::vector<fs::path>& candidates_in, std::vector<Found>& out) {
    std::vector<fs::path> candidates;
    for (const auto& c : candidates_in) {
        if (!candidates.empty() && same_path(candidates.back().string(), c.string())) continue;
        candidates.push_back(c);
    }
    for (const fs::path& mc : candidates) {
        if (!is_folder(mc)) continue;
        const fs::path versions = mc / "versions";
        std::error_code ec;
        bool tl = is_folder(mc.parent_path() / ".tlauncher");
        if (!tl) {
            auto st = fs::status(mc / "TLauncher.jar", ec);
            tl = !ec && st.type() != fs::file_type::not_found;
        }
        const std::string label = tl ? "TLauncher / Minecraft" : "Minecraft (.minecraft)";
        std::vector<std::pair<std::string, std::string>> accepted;  // (game folder, version id)
        auto has_pair = [&](const std::string& dir, const std::string& id) {
            return std::any_of(accepted.begin(), accepted.end(),
                               [&](const auto& p) { return p.second == id && same_path(p.first, dir); });
        };
        for (const char* file : {"launcher_profiles.json", "tlauncher_profiles.json"}) {
            auto doc = read_launcher_json(mc / file);
            if (!doc) continue;
            const Json& profiles = get_member(*doc, "profiles");
            if (!profiles.is_object()) continue;
            std::vector<std::string> keys;
            for (auto it = profiles.begin(); it != profiles.end(); ++it) keys.push_back(it.key());
            std::sort(keys.begin(), keys.end());
            for (const auto& key : keys) {
                const Json& p = profiles[key];
                auto id = get_string(p, "lastVersionId");
                if (!id || id->empty() || starts_with(*id, "latest-")) continue;
                auto resolved = loader_from_version_json(versions, *id, 0);
                if (!resolved) continue;
                auto gd = get_string(p, "gameDir");
                fs::path game = gd && !gd->empty() ? fs::path(*gd) : mc;
                if (resolved->loader == "vanilla" && same_path(game.string(), mc.string())) continue;
                if (has_pair(game.string(), *id)) continue;
                accepted.emplace_back(game.string(), *id);
                auto pname = get_string(p, "name");
                std::string name = pname && !pname->empty() ? *pname : *id;
                if (auto f = make_found(label, name, resolved->version, resolved->loader, resolved->loader_version, game))
                    out.push_back(*f);
            }
        }
        // Loose mods in the game folder itself: every modded version installed there is a candidate.
        bool mc_taken = std::any_of(accepted.begin(), accepted.end(),
                                    [&](const auto& p) { return same_path(p.first, mc.string()); });
        if (count_dir_entries(mc / "mods", std::string("jar")) >= 1 && !mc_taken) {
            for (const auto& entry : list_dir(versions)) {
                std::string id = entry.path().filename().string();
                auto resolved = loader_from_version_json(versions, id, 0);
                if (!resolved || resolved->loader == "vanilla") continue;
                if (auto f = make_found(label, id, resolved->version, resolved->loader, resolved->loader_version, mc))
                    out.push_back(*f);
            }
        }
    }
}

}  // namespace dalvo::game::importer
