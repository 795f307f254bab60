/*
 * Turns one content folder of an instance into rows for display and keeps the stored entries in
 * step with what is on disk. content_list calls identify_content, which scans the folder, lets
 * files_to_look_up pick and hash the files that need it, then sends the hashes in one request and
 * asks for titles and pictures in a second. Mods left without a match go through the jar readers,
 * and cache_icon saves their picture. The stored entries are read before the network work and
 * changed only after it, so each change is first compared with that earlier state.
 */
#include "game/modrinth/list.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "game/instances/instance.hpp"
#include "game/modrinth/client.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/time.hpp"
#include "support/zip_reader.hpp"

namespace dalvo::game::modrinth {

namespace {

constexpr std::string_view kDisabled = ".disabled";

// Cuts one suffix only: "a.jar.disabled" gives "a.jar", and a name without the suffix comes back
// as it is. Entries are stored under the cut name, so switching a file on or off does not lose its
// entry.
std::string strip_disabled(std::string_view name) {
    if (ends_with(name, kDisabled)) name.remove_suffix(kDisabled.size());
    return std::string(name);
}

// An empty text in a jar counts as no value, so the row falls back to the file name instead of
// showing a blank title.
std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

// The path of the largest size of a fabric icon object ({"16": "a.png", "128": "b.png"}).
std::optional<std::string> largest_icon(const Json& icons) {
    std::vector<std::string> keys;
    for (auto it = icons.begin(); it != icons.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    std::optional<std::uint64_t> best_size;
    std::string best;
    for (auto& k : keys) {
        std::uint64_t size = 0;
        // Nineteen digits are at most 9999999999999999999, which still fits 64 bits, so stoull
        // cannot overflow here. A key that is not a plain number counts as size 0 and wins only
        // when no key has a larger size.
        bool number = !k.empty() && k.size() <= 19 && std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (number) size = std::stoull(k);
        // The text order puts "128" before "16", so the sizes are compared as numbers: 128 is
        // taken first and 16 does not replace it. On equal sizes the later key wins.
        if (!best_size || size >= *best_size) {
            best_size = size;
            best = k;
        }
    }
    if (!best_size) return std::nullopt;
    const Json& v = icons[best];
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// The first metadata file that parses to an object decides alone: fields it lacks are not filled
// in from the other formats. One that does not parse lets the next format have its turn.
// Exceptions from reading can leave this function, so both callers wrap it in a try.
JarMetadata read_jar_metadata(const ZipReader& zip) {
    JarMetadata m;
    if (auto text = zip.read_opt("fabric.mod.json", kJarReadLimit)) {
        if (auto j = parse_lenient(*text); j && j->is_object()) {
            m.title = get_string(*j, "name");
            m.version = get_string(*j, "version");
            auto icon = j->find("icon");
            if (icon != j->end()) {
                if (icon->is_string()) m.icon = icon->get<std::string>();
                else if (icon->is_object()) m.icon = largest_icon(*icon);
            }
            return m;
        }
    }
    if (auto text = zip.read_opt("quilt.mod.json", kJarReadLimit)) {
        if (auto j = parse_lenient(*text); j && j->is_object()) {
            Json loader = j->value("quilt_loader", Json::object());
            Json meta = loader.is_object() ? loader.value("metadata", Json::object()) : Json::object();
            m.title = get_string(meta, "name");
            m.version = get_string(loader, "version");
            m.icon = get_string(meta, "icon");
            return m;
        }
    }
    auto toml = zip.read_opt("META-INF/neoforge.mods.toml", kJarReadLimit);
    if (!toml) toml = zip.read_opt("META-INF/mods.toml", kJarReadLimit);
    if (toml) {
        m = scan_mods_toml(*toml);
        // A version such as "${file.jarVersion}" is a placeholder that the mod loader fills from
        // the manifest, so the same is done here. Without a manifest, or without its version line,
        // the version becomes none and the placeholder is not shown.
        if (m.version && starts_with(*m.version, "${")) {
            auto manifest = zip.read_opt("META-INF/MANIFEST.MF", kJarReadLimit);
            m.version = manifest ? manifest_implementation_version(*manifest) : std::nullopt;
        }
    }
    return m;
}

// The jar's picture into ".content-icons/<sha1>.png|jpg"; the stored path, or none on any failure.
std::optional<std::string> cache_icon(const ZipReader& zip, const std::string& icon, const fs::path& inst_dir,
                                      const std::string& sha1) {
    // Entry names in a zip carry no leading slash, so "/assets/icon.png" is looked up as
    // "assets/icon.png".
    std::string path = icon;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) return std::nullopt;
    auto bytes = zip.read_opt(path, kJarReadLimit);
    if (!bytes) return std::nullopt;
    std::string ext = ends_with(to_lower_ascii(path), ".jpg") ? "jpg" : "png";
    try {
        // The path is kept in the store and handed to the page, so it must not depend on the
        // working directory.
        fs::path dir = fs::absolute(inst_dir / ".content-icons");
        create_dirs(dir);
        // Named by the jar's hash, not by its file name: a renamed jar finds the same picture, and
        // a jar with new contents gets its own.
        fs::path out = dir / (sha1 + "." + ext);
        // A cache: a whole file appears under its name at once, but it is not forced to disk (a lost
        // picture comes back at the next identification).
        write_atomic(out, *bytes, 0644, Sync::lazy);
        return out.string();
    } catch (...) {
        return std::nullopt;
    }
}

// The endings are cut in this order and repeatedly: "a.zip.jar" gives "a", while "a.jar.zip" gives
// "a.jar".
std::string row_title(const std::string& name) {
    std::string t = name;
    while (ends_with(t, ".jar")) t.resize(t.size() - 4);
    while (ends_with(t, ".zip")) t.resize(t.size() - 4);
    return t;
}

}  // namespace

bool is_content_file(std::string_view kind, std::string_view name, bool is_folder) {
    if (is_folder) return kind != "mod";
    std::string n = to_lower_ascii(strip_disabled(name));
    return ends_with(n, kind == "mod" ? ".jar" : ".zip");
}

std::vector<LookupItem> files_to_look_up(const std::vector<ScannedFile>& files, const std::vector<Entry>& entries,
                                         std::string_view kind, const fs::path& folder, std::uint64_t now) {
    std::vector<LookupItem> wanted;
    for (auto& f : files) {
        if (f.folder) continue;
        const Entry* found = nullptr;
        for (auto& e : entries)
            if (e.kind == kind && e.file == f.name) {
                found = &e;
                break;
            }
        if (found) {
            if (found->project_id) continue;
            // A check time ahead of the clock counts as age 0; the unsigned subtraction would
            // otherwise wrap to a huge age. A check time of 0, left by a failed request, gives an
            // age far above the limit, so the file is asked about again at once.
            std::uint64_t age = found->checked > now ? 0 : now - found->checked;
            if (age <= kRecheckSeconds) continue;
        }
        // The hash stays empty until the workers have run. The path needs the suffix back, since
        // f.name was stored without it.
        wanted.push_back({f.name, "", folder / (f.enabled ? f.name : f.name + std::string(kDisabled))});
    }
    // A few files are hashed at once; the results keep the scan order.
    std::vector<std::optional<std::string>> sums(wanted.size());
    // Each fetch_add hands out an index once, so every slot of sums has a single writer and needs
    // no lock. The vectors must not change size while the workers run.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < wanted.size();) sums[i] = file_sha1_hex(wanted[i].path.string());
    };
    // The calling thread is one of the workers: three files start two more threads, and one file
    // or none starts no thread.
    unsigned n = std::min<std::size_t>(4, wanted.size());
    std::vector<std::future<void>> running;
    for (unsigned i = 1; i < n; ++i) running.push_back(std::async(std::launch::async, worker));
    worker();
    // Waits for the worker and rethrows what it threw. If the call above throws instead, the
    // futures of std::async still wait when destroyed, before the data the workers refer to goes
    // away.
    for (auto& r : running) r.get();
    std::vector<LookupItem> out;
    // A file without a sum gets no new entry and no new check time, so the next listing tries it
    // again.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (sums[i]) {
            wanted[i].sha1 = *sums[i];
            out.push_back(std::move(wanted[i]));
        }
    return out;
}

std::optional<std::string> lookup_project_id(const Json& answer, const std::string& sha1) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(sha1);
    if (it == answer.end()) return std::nullopt;
    return get_string(*it, "project_id");
}

std::optional<std::string> manifest_implementation_version(std::string_view manifest) {
    std::string text = lossy_utf8(manifest);
    for (auto& line : split(text, '\n')) {
        std::string l = line;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // 23 is the length of "Implementation-Version:", so "Implementation-Version: 1.2.0" gives
        // "1.2.0".
        if (starts_with(l, "Implementation-Version:")) return trim(l.substr(23));
    }
    return std::nullopt;
}

JarMetadata scan_mods_toml(std::string_view raw) {
    JarMetadata m;
    bool in_mods = false, opened = false;
    for (auto& line_raw : split(lossy_utf8(raw), '\n')) {
        std::string line = trim(line_raw);
        // Tables before the first "[[mods]]" are passed over, and the first different one after
        // it, such as "[[dependencies.x]]", ends the scan. A second "[[mods]]" is read too, but
        // values already found stay.
        if (starts_with(line, "[[")) {
            if (starts_with(line, "[[mods]]")) {
                in_mods = true;
                opened = true;
            } else if (opened) {
                break;
            }
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(std::string_view(line).substr(0, eq));
        std::string value = trim(std::string_view(line).substr(eq + 1));
        // Opening quotes go first, then the text is cut at the next quote: "1.0" followed by a
        // comment gives 1.0. A value without quotes keeps the rest of its line.
        std::size_t b = 0;
        while (b < value.size() && (value[b] == '"' || value[b] == '\'')) ++b;
        value = value.substr(b);
        auto q = value.find_first_of("\"'");
        if (q != std::string::npos) value.resize(q);
        value = trim(value);
        // logoFile is also taken from above "[[mods]]", where it can stand at the top level of the
        // file; version and displayName count only inside the table.
        if (key == "logoFile" && !m.icon) m.icon = value;
        if (in_mods && key == "version" && !m.version) m.version = value;
        if (in_mods && key == "displayName" && !m.title) m.title = value;
    }
    return m;
}

JarMetadata jar_metadata(const fs::path& jar) {
    auto zip = ZipReader::open(jar);
    if (!zip) return {};
    try {
        return read_jar_metadata(*zip);
    } catch (...) {
        return {};
    }
}

ContentFolder identify_content(App& app, const std::string& instance, const std::string& kind,
                               const net::HttpClient* client) {
    fs::path inst_dir = instance_dir(app, instance);
    fs::path folder = inst_dir / content_folder(kind);
    std::vector<Entry> entries = load_content(app, instance);

    std::vector<ScannedFile> files;
    std::error_code ec;
    // A folder that is missing or cannot be opened yields no files, and an error midway ends the
    // scan early. Entries may then look gone although their files exist, which is why pruning
    // looks at the disk again before it removes one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;  // the page could not name it back
        struct stat st{};
        // lstat does not follow links: a link to a folder is not taken for a folder and is judged
        // by its name like a file.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        bool is_folder = S_ISDIR(st.st_mode);
        if (!is_content_file(kind, name, is_folder)) continue;
        ScannedFile f;
        f.enabled = !ends_with(name, kDisabled);
        f.name = strip_disabled(name);
        f.size = static_cast<std::uint64_t>(st.st_size);
        f.folder = is_folder;
        files.push_back(std::move(f));
    }

    std::set<std::string> present;
    for (auto& f : files) present.insert(f.name);
    std::vector<std::string> pruned;
    for (auto& e : entries)
        if (e.kind == kind && !present.count(e.file)) pruned.push_back(e.file);

    std::uint64_t now = unix_now();
    auto items = files_to_look_up(files, entries, kind, folder, now);

    std::vector<Entry> found;
    if (!items.empty()) {
        std::optional<net::HttpClient> own;
        // own lives to the end of this block, so the pointer stays valid for both requests.
        if (!client) client = &own.emplace(modrinth_client());
        Json answer = Json::object();
        bool failed = false;
        Json hashes = Json::array();
        for (auto& i : items) hashes.push_back(i.sha1);
        try {
            answer = modrinth_post_json(*client, api_base() + "/version_files", Json{{"algorithm", "sha1"}, {"hashes", hashes}});
        } catch (const Error&) {
            // The answer stays an empty object, so every item below takes the path of an unknown
            // file.
            failed = true;
        }
        Json ids = Json::array();
        for (auto& i : items)
            if (auto pid = lookup_project_id(answer, i.sha1)) ids.push_back(*pid);
        std::map<std::string, Json> projects;
        if (!ids.empty()) {
            // A failure here costs only titles and pictures: the entries keep their project ids,
            // and the rows show file names.
            try {
                Json list = modrinth_get_json(*client, api_base() + "/projects?ids=" + url_encode(compact(ids)));
                if (list.is_array())
                    for (auto& p : list)
                        if (auto id = get_string(p, "id")) projects.emplace(*id, p);
            } catch (const Error&) {
            }
        }
        for (auto& i : items) {
            Entry e;
            e.kind = kind;
            e.file = i.name;
            e.sha1 = i.sha1;
            const Json* v = nullptr;
            if (answer.is_object()) {
                auto it = answer.find(i.sha1);
                // A match without a project id is treated as unknown, so e.project_id can be
                // dereferenced below without a check.
                if (it != answer.end() && it->is_object() && get_string(*it, "project_id")) v = &*it;
            }
            if (v) {
                e.project_id = get_string(*v, "project_id");
                e.version_id = get_string(*v, "id");
                e.version_number = get_string(*v, "version_number");
                auto p = projects.find(*e.project_id);
                if (p != projects.end()) {
                    e.title = get_string(p->second, "title");
                    e.icon = get_string(p->second, "icon_url");
                }
                e.checked = now;
            } else {
                if (kind == "mod") {
                    if (auto zip = ZipReader::open(i.path)) {
                        // A jar that cannot be read still gets an entry with its hash and check
                        // time, so it is not hashed again at every listing.
                        try {
                            JarMetadata m = read_jar_metadata(*zip);
                            e.title = non_empty(m.title);
                            e.version_number = non_empty(m.version);
                            if (m.icon) e.icon = cache_icon(*zip, *m.icon, inst_dir, i.sha1);
                        } catch (...) {
                        }
                    }
                }
                // 0 makes the next listing ask again after a failed request; a real "unknown"
                // answer holds for kRecheckSeconds, six hours.
                e.checked = failed ? 0 : now;
            }
            found.push_back(std::move(e));
        }
    }

    if (!found.empty() || !pruned.empty()) {
        // Under the store's lock, on what is stored now: only this listing's own changes are applied,
        // so an install or update that saved in the meantime keeps its entries.
        std::map<std::pair<std::string, std::string>, Json> seen;
        // The entries as they were before the requests, as JSON so that whole entries can be
        // compared.
        for (auto& e : entries) seen[{e.kind, e.file}] = entry_to_json(e);
        modify_content(app, instance, [&](std::vector<Entry>& list) {
            for (auto& name : pruned) {
                std::error_code ec2;
                // Both names are checked, since the file may have been put back or switched on or
                // off since the scan. symlink_status also finds a broken link, and any error other
                // than "not found" keeps the entry.
                if (fs::symlink_status(folder / name, ec2).type() != fs::file_type::not_found) continue;
                if (fs::symlink_status(folder / (name + std::string(kDisabled)), ec2).type() != fs::file_type::not_found) continue;
                list = remove_entry(std::move(list), kind, name);
            }
            for (auto& e : found) {
                std::optional<Json> before, current;
                if (auto it = seen.find({e.kind, e.file}); it != seen.end()) before = it->second;
                for (auto& x : list)
                    if (x.kind == e.kind && x.file == e.file) current = entry_to_json(x);
                // Equal means untouched: none in both cases for a new file, or the same old entry.
                // If an install saved "a.jar" during the requests, before is none and current is
                // not, so its entry stays.
                if (before != current) continue;  // another command recorded this file meanwhile
                list = upsert_entry(std::move(list), e);
            }
            entries = list;
            return true;
        });
    }

    return {std::move(files), std::move(entries)};
}

Json content_list(App& app, const std::string& instance, const std::string& kind) {
    auto [files, entries] = identify_content(app, instance, kind, nullptr);
    struct Row {
        std::string key;
        Json row;
    };
    std::vector<Row> rows;
    for (auto& f : files) {
        const Entry* e = nullptr;
        // Folders are never hashed or identified, so their rows show only what the scan found.
        if (!f.folder)
            for (auto& x : entries)
                if (x.kind == kind && x.file == f.name) {
                    e = &x;
                    break;
                }
        Json r = Json::object();
        r["file"] = f.name;
        r["enabled"] = f.enabled;
        std::string title = (e && e->title) ? *e->title : row_title(f.name);
        r["title"] = title;
        r["icon"] = e ? text_or_null(e->icon) : Json(nullptr);
        r["version"] = e ? text_or_null(e->version_number) : Json(nullptr);
        r["project_id"] = e ? text_or_null(e->project_id) : Json(nullptr);
        r["size"] = f.size;
        // The lowered title is worked out once per row here, not in each comparison of the sort.
        rows.push_back({to_lower_unicode(title), std::move(r)});
    }
    // Stable, so rows with equal titles stay in the order of the folder's listing.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    Json out = Json::array();
    for (auto& r : rows) out.push_back(std::move(r.row));
    return out;
}

}  // namespace dalvo::game::modrinth
