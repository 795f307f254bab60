/*
 * Keeps the list of game instances in one JSON file and offers the operations that read and change
 * it. Changes go through modify_instances, which holds the lock while it loads the list, runs a
 * callback on it and saves it if the callback says so; save_instances replaces the list outright.
 * Records are stored with short picture names, and instance_view turns these into full paths on a
 * copy meant for showing. Ids become folder names, so create_instance builds them from a slug and
 * instance_dir checks them before making a path.
 */
#include "game/instances/instance.hpp"

#include <algorithm>
#include <mutex>

#include "game/dir/dir.hpp"
#include "support/files.hpp"
#include "support/store.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

namespace {

// Commands, tasks and game wait threads all rewrite the store; one lock keeps each read-modify-write whole.
// Recursive, so a function that already holds it may call the other store operations.
std::recursive_mutex& store_mutex() {
    // Built on first use, which the language makes thread-safe, so no start-up order between files
    // matters.
    static std::recursive_mutex m;
    return m;
}

// The store's lock: the mutex above for this process's threads, and around a write the store's file lock
// for other processes (a second launcher on the same folder, a tool), taken once by the outermost writer. A
// plain read needs no file lock: a write replaces the whole file at once.
class InstancesLock {
public:
    // The mutex is taken before the body runs, so file_held() is read under it. The flag is set
    // only after the file lock is obtained; if that throws, the flag stays false and the mutex is
    // released.
    InstancesLock(const fs::path& store, bool writes) : guard_(store_mutex()) {
        if (writes && !file_held()) {
            file_ = StoreFileLock(store);
            file_held() = true;
            owner_ = true;
        }
    }
    // Only the writer that took the file lock gives it back; a nested one leaves it to the outer.
    // The body runs before guard_ is destroyed, so the flag is cleared while the mutex is still
    // held.
    ~InstancesLock() {
        if (!owner_) return;
        file_ = StoreFileLock();
        file_held() = false;
    }
    InstancesLock(const InstancesLock&) = delete;
    InstancesLock& operator=(const InstancesLock&) = delete;

private:
    // Whether an outer holder on this thread has the file lock; only read and written under the mutex.
    static bool& file_held() {
        static bool held = false;
        return held;
    }
    std::lock_guard<std::recursive_mutex> guard_;
    StoreFileLock file_;
    bool owner_ = false;
};

fs::path store_path(App& app) { return ensure_game_dir(app) / "instances.json"; }

// Takes whole non-negative numbers only: 5 passes, while -1, 5.0 and "5" give none.
std::optional<std::uint64_t> strict_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// One record as the file holds it; none when a required member is missing or a member has the wrong type.
std::optional<Instance> parse_record(const Json& r) {
    if (!r.is_object()) return std::nullopt;
    Instance i;
    auto text = [&](const char* key, std::string& out) {
        auto it = r.find(key);
        if (it == r.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    // Absent and null both mean unset; only a value of another type fails the record.
    auto opt_text = [&](const char* key, std::optional<std::string>& out) {
        auto it = r.find(key);
        if (it == r.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    auto number = [&](const char* key, std::uint64_t& out) {
        auto it = r.find(key);
        if (it == r.end()) return false;
        auto n = strict_u64(*it);
        if (!n) return false;
        out = *n;
        return true;
    };
    if (!text("id", i.id) || !text("name", i.name) || !text("version", i.version) || !text("loader", i.loader)) return std::nullopt;
    if (!opt_text("loader_version", i.loader_version)) return std::nullopt;
    if (!number("created", i.created)) return std::nullopt;
    if (auto it = r.find("last_played"); it != r.end() && !it->is_null()) {
        auto n = strict_u64(*it);
        if (!n) return std::nullopt;
        i.last_played = *n;
    }
    if (!number("played_secs", i.played_secs)) return std::nullopt;
    std::uint64_t icon = 0;
    // The limit is the largest 32-bit value, 4294967295; a larger number is refused instead of
    // being cut by the cast below.
    if (!number("icon", icon) || icon > 0xFFFFFFFFull) return std::nullopt;
    i.icon = static_cast<std::uint32_t>(icon);
    if (!opt_text("image", i.image)) return std::nullopt;
    // May be absent, but unlike the optional texts it may not be null.
    if (auto it = r.find("overrides"); it != r.end()) {
        if (!it->is_object()) return std::nullopt;
        i.overrides = sort_keys(*it);
    }
    if (!opt_text("banner", i.banner)) return std::nullopt;
    return i;
}

std::optional<std::vector<Instance>> parse_store(const Json& doc) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("instances");
    if (it == doc.end() || !it->is_array()) return std::nullopt;
    std::vector<Instance> out;
    out.reserve(it->size());
    for (const auto& r : *it) {
        auto i = parse_record(r);
        // One bad record rejects the whole store. Skipping it would let the next save erase it
        // unnoticed, whereas a rejected file is kept aside by load_locked.
        if (!i) return std::nullopt;
        out.push_back(std::move(*i));
    }
    return out;
}

// Reads the store; a file that exists but cannot be read as a store is kept as "instances.json.broken"
// before anything can overwrite it, and reads as empty.
std::vector<Instance> load_locked(const fs::path& p) {
    StoreRead r = read_store(p);  // keeps an unparsable file aside itself
    if (!r.doc) return {};
    // The text was valid JSON but may still not have the shape of a store, which read_store cannot
    // tell.
    auto list = parse_store(*r.doc);
    if (!list) {
        keep_broken(p, r.text);
        return {};
    }
    return std::move(*list);
}

// The caller must hold an InstancesLock taken for writing.
void save_locked(const fs::path& p, const std::vector<Instance>& list) {
    Json arr = Json::array();
    for (const auto& i : list) arr.push_back(instance_to_json(i));
    Json doc = Json::object();
    doc["instances"] = std::move(arr);
    write_store(p, doc);
}

bool bad_id_chars(const std::string& id) {
    // The zero byte needs its own search because the character list is a C string and would end at
    // it. Refusing every dot also rules out "..".
    return id.find_first_of("/\\.") != std::string::npos || id.find('\0') != std::string::npos;
}

}  // namespace

// Serves both the store and the page. What it writes must stay readable by parse_record:
// loader_version and last_played are null when unset, image and banner are left out.
Json instance_to_json(const Instance& i) {
    Json j = Json::object();
    j["id"] = i.id;
    j["name"] = i.name;
    j["version"] = i.version;
    j["loader"] = i.loader;
    j["loader_version"] = i.loader_version ? Json(*i.loader_version) : Json(nullptr);
    j["created"] = i.created;
    j["last_played"] = i.last_played ? Json(*i.last_played) : Json(nullptr);
    j["played_secs"] = i.played_secs;
    j["icon"] = i.icon;
    if (i.image) j["image"] = *i.image;
    j["overrides"] = i.overrides.is_object() ? sort_keys(i.overrides) : Json::object();
    if (i.banner) j["banner"] = *i.banner;
    return j;
}

std::vector<Instance> load_instances(App& app) {
    fs::path p = store_path(app);
    InstancesLock g(p, false);
    return load_locked(p);
}

void save_instances(App& app, const std::vector<Instance>& list) {
    fs::path p = store_path(app);
    InstancesLock g(p, true);
    // Whoever saves without loading first must not lose an unreadable file either.
    StoreRead r = read_store(p);
    if (r.doc && !parse_store(*r.doc)) keep_broken(p, r.text);
    save_locked(p, list);
}

// If fn returns false or throws, the file keeps its content. fn must not write the store by
// another call: the list saved here was loaded before, so it would overwrite that change.
void modify_instances(App& app, const std::function<bool(std::vector<Instance>&)>& fn) {
    fs::path p = store_path(app);
    InstancesLock g(p, true);
    auto list = load_locked(p);
    if (fn(list)) save_locked(p, list);
}

void check_instance_id(const std::string& id) {
    // An empty id would make instance_dir return the folder that holds all instances, and a delete
    // would then move everything.
    if (id.empty() || bad_id_chars(id)) fail("Неправильна збірка");
}

fs::path instance_dir(App& app, const std::string& id) {
    check_instance_id(id);
    return ensure_game_dir(app) / "instances" / id;
}

// Returns a copy for showing, in which a picture whose file is missing is unset; the stored record
// keeps its name.
Instance instance_view(App& app, const Instance& in) {
    Instance i = in;
    std::optional<fs::path> base;
    // Without a game folder, base stays empty and file pictures are dropped, so the instance can
    // still be shown.
    try {
        base = fs::absolute(ensure_game_dir(app)) / "instances" / i.id;
    } catch (...) {
    }
    if (i.image) {
        std::error_code ec;
        if (base && fs::exists(*base / *i.image, ec)) i.image = path_text(*base / *i.image);
        else i.image.reset();
    }
    // Only banners with the "img:" prefix name a file: "img:a.png" gives "a.png", looked up in the
    // instance folder. Other banners pass unchanged.
    if (i.banner && i.banner->size() > 3 && starts_with(*i.banner, "img:")) {
        std::string rest = i.banner->substr(4);
        std::error_code ec;
        if (base && fs::exists(*base / rest, ec)) i.banner = "img:" + path_text(*base / rest);
        else i.banner.reset();
    }
    return i;
}

std::vector<Instance> list_instances(App& app) {
    auto list = load_instances(app);
    // Sorts by last play, or by creation if never played: one created at 100 and played at 500
    // comes before one created at 300 and unplayed.
    std::stable_sort(list.begin(), list.end(), [](const Instance& a, const Instance& b) {
        return a.last_played.value_or(a.created) > b.last_played.value_or(b.created);
    });
    for (auto& i : list) i = instance_view(app, i);
    return list;
}

std::string serialize_instances(const std::vector<Instance>& list) {
    Json arr = Json::array();
    for (const auto& i : list) arr.push_back(instance_to_json(i));
    return compact(arr);
}

// Returns the record as stored, without the full picture paths of instance_view.
Instance find_instance(App& app, const std::string& id) {
    for (auto& i : load_instances(app))
        if (i.id == id) return i;
    fail("Збірку не знайдено");
}

InstanceWork begin_instance_work(App& app, WorkKind kind, const std::string& id) {
    InstanceWork w;
    w.ticket = app.work().begin(kind, {WorkTarget::instance(id), WorkTarget::game_dir()});
    // Looked up once held: a delete that ended before is seen here, and none can begin from now on.
    w.instance = find_instance(app, id);
    return w;
}

Instance set_instance_image(App& app, const std::string& id, const std::string& file_name) {
    std::optional<Instance> changed;
    modify_instances(app, [&](std::vector<Instance>& list) {
        for (auto& i : list)
            if (i.id == id) {
                i.image = file_name;
                changed = i;
                return true;
            }
        return false;
    });
    if (!changed) fail("Збірку не знайдено");
    return instance_view(app, *changed);
}

// No banner given clears the stored one.
Instance set_instance_banner(App& app, const std::string& id, const std::optional<std::string>& banner) {
    std::optional<Instance> changed;
    modify_instances(app, [&](std::vector<Instance>& list) {
        for (auto& i : list)
            if (i.id == id) {
                i.banner = banner;
                changed = i;
                return true;
            }
        return false;
    });
    if (!changed) fail("Збірку не знайдено");
    return instance_view(app, *changed);
}

std::optional<std::string> valid_instance_name(const std::string& name) {
    std::string t = trim(name);
    // Counts characters after trimming, not bytes, so 40 Cyrillic letters pass although they take
    // 80 bytes.
    auto n = to_u32(t).size();
    if (n == 0 || n > 40) return std::nullopt;
    return t;
}

bool is_safe_version_text(const std::string& v) {
    if (v == "." || v == "..") return false;
    // The explicit length 3 keeps the zero byte in the set. Dots inside are allowed, unlike in
    // ids, so "1.20.1" passes.
    return v.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// "My Pack!" becomes "my-pack-" and then, with its outer dashes cut, "my-pack". Inner dashes are
// not merged, only A to Z are lowered, and a name of symbols alone gives an empty slug.
std::string instance_slug(const std::string& trimmed_name) {
    std::u32string out;
    for (char32_t c : to_u32(trimmed_name)) {
        if (is_alphanumeric(c)) out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
        else out.push_back(U'-');
    }
    std::size_t b = 0, e = out.size();
    while (b < e && out[b] == U'-') ++b;
    while (e > b && out[e - 1] == U'-') --e;
    return to_utf8(std::u32string_view(out).substr(b, e - b));
}

Instance create_instance(App& app, const std::string& name, const std::string& version, const std::string& loader,
                         const std::optional<std::string>& loader_version, std::optional<std::uint32_t> icon) {
    auto trimmed = valid_instance_name(name);
    if (!trimmed) fail("Назва збірки: від 1 до 40 символів");
    static const char* loaders[] = {"vanilla", "fabric", "quilt", "forge", "neoforge"};
    if (std::none_of(std::begin(loaders), std::end(loaders), [&](const char* l) { return loader == l; }))
        fail("Цей лоадер з'явиться в наступній версії лаунчера");
    // The version and the loader version later name folders and addresses.
    if (!is_safe_version_text(version) || (loader_version && !is_safe_version_text(*loader_version)))
        fail("Неправильна версія");

    Instance made;
    // The id is chosen and added under one lock, so two creations cannot settle on the same one.
    modify_instances(app, [&](std::vector<Instance>& list) {
        std::uint64_t now = unix_now();
        // At time 1700012345 the slug "my-pack" gives "my-pack-12345"; a second one in the same
        // second gets "my-pack-12345x".
        std::string id = instance_slug(*trimmed) + "-" + std::to_string(now % 100000);
        for (;;) {
            bool taken = std::any_of(list.begin(), list.end(), [&](const Instance& i) { return i.id == id; });
            if (!taken) break;
            id += "x";
        }
        made.id = id;
        made.name = *trimmed;
        made.version = version;
        made.loader = loader;
        made.loader_version = loader_version;
        made.created = now;
        made.played_secs = 0;
        // Without a chosen icon the time picks a number from 0 to 996, 726 for the time in the
        // example above.
        made.icon = icon ? *icon : static_cast<std::uint32_t>(now % 997);
        // Made before the list is saved, so a folder that cannot be created leaves no record
        // behind.
        create_dirs(ensure_game_dir(app) / "instances" / id);
        list.push_back(made);
        return true;
    });
    return made;
}

}  // namespace dalvo::game
