/*
 * Keeps the launcher's settings as one JSON object, held in a process-wide cache and mirrored in
 * settings.json. load_settings lays the file over the defaults and fills the cache, the getters
 * read the cache, and apply_settings changes file and cache together. The defaults are also the
 * list of known keys, and they answer reads while the cache is empty. Loading tolerates a bad or
 * unwritable file, whereas applying reports a failed write.
 */
#include "settings/settings.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "lib/dispatch.hpp"
#include "platform/platform.hpp"
#include "support/crypto.hpp"
#include "support/files.hpp"
#include "support/time.hpp"

namespace dalvo {

namespace {

std::shared_mutex g_cache_mutex;
std::optional<Json> g_cache;
// Serialises whole apply operations, so the file and the cache always hold the same object.
std::mutex g_apply_mutex;

// Failures are swallowed because loading has to go on with the values in memory when the disk
// cannot be written.
void save(App& app, const Json& s) {
    try {
        write_atomic(settings_path(app), pretty(s));
    } catch (...) {
    }
}

}  // namespace

// A new setting has to be added here: loading and applying both drop keys that this object lacks.
// The empty install_id and the zero first_run mark values that load_settings fills in.
Json default_settings() {
    Json s = Json::object();
    s["language"] = "system";
    s["theme"] = "minecraft";
    s["accent"] = 0;
    s["background"] = "pano";
    s["animations"] = true;
    s["lite"] = false;
    s["ui_scale"] = 100;
    s["autostart"] = "off";
    s["auto_update"] = false;
    s["close_button"] = "close";
    s["fullscreen"] = false;
    s["width"] = 1280;
    s["height"] = 720;
    s["while_playing"] = "nothing";
    s["after_game"] = "show";
    s["confirm_stop"] = true;
    s["ram_gb"] = 0;
    s["java_mode"] = "auto";
    s["java_path"] = "";
    s["jvm_args"] = "";
    s["dgpu"] = false;
    s["console_on_launch"] = false;
    s["console_on_crash"] = true;
    s["console_on_exit"] = false;
    s["console_font"] = 12;
    s["console_wrap"] = false;
    s["dl_auto"] = true;
    s["dl_auto_level"] = 12;
    s["dl_parallel"] = 16;
    s["dl_retries"] = 3;
    s["dl_timeout"] = 20;
    s["servers"] = Json::array();
    s["rail_wide"] = false;
    s["rail_w"] = 224;
    s["home_server"] = "";
    s["stats"] = true;
    s["discord"] = true;
    s["discord_inst"] = true;
    s["install_id"] = "";
    s["first_run"] = 0;
    return sort_keys(std::move(s));
}

std::filesystem::path settings_path(App& app) {
    auto dir = app.data_dir();
    create_dirs(dir);
    return dir / "settings.json";
}

void load_settings(App& app) {
    Json s = default_settings();
    try {
        auto bytes = read_store_file(settings_path(app)).bytes;
        if (bytes) {
            auto parsed = parse_strict(*bytes);
            if (parsed.value && parsed.value->is_object()) {
                // Merging key by key gives settings missing from an older file their defaults.
                // Types are not checked, so the readers below cope with a value of the wrong kind.
                for (auto it = parsed.value->begin(); it != parsed.value->end(); ++it)
                    if (s.contains(it.key())) s[it.key()] = sort_keys(it.value(), true);
            } else {
                // Has to happen before the saves below: the defaults still have an empty
                // install_id here, so the file is about to be overwritten.
                keep_broken(settings_path(app), *bytes);
            }
        }
    } catch (...) {
    }
    auto& id = s["install_id"];
    // A value of the wrong type is replaced just like an empty one, and saved at once so that the
    // next start finds the same identifier.
    if (!id.is_string() || id.get<std::string>().empty()) {
        id = uuid_v4();
        save(app, s);
    }
    auto& fr = s["first_run"];
    bool positive = (fr.is_number_unsigned() && fr.get<std::uint64_t>() > 0) ||
                    (fr.is_number_integer() && fr.get<std::int64_t>() > 0);
    if (!positive) {
        fr = unix_now();
        save(app, s);
    }
    // Taken after the disk work, so readers do not wait for it and never see a half-merged object.
    std::unique_lock<std::shared_mutex> g(g_cache_mutex);
    g_cache = std::move(s);
}

Json get_setting(const std::string& key) {
    {
        std::shared_lock<std::shared_mutex> g(g_cache_mutex);
        if (g_cache) {
            auto it = g_cache->find(key);
            // A null in the cache counts as not set and falls through to the default; a key
            // without a default gives null.
            if (it != g_cache->end() && !it->is_null()) return *it;
        }
    }
    Json d = default_settings();
    auto it = d.find(key);
    return it == d.end() ? Json(nullptr) : *it;
}

bool dl_auto_enabled() {
    Json v = get_setting("dl_auto");
    // Just an explicit false turns it off; a value of another type leaves it on.
    return !(v.is_boolean() && !v.get<bool>());
}

// Negative numbers, fractions and values that are not numbers all give 0.
std::uint64_t setting_u64(const std::string& key) {
    Json v = get_setting(key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return 0;
}

Json settings_snapshot() {
    std::shared_lock<std::shared_mutex> g(g_cache_mutex);
    if (g_cache) return *g_cache;
    return default_settings();
}

void reset_settings_cache() {
    std::unique_lock<std::shared_mutex> g(g_cache_mutex);
    g_cache.reset();
}

Json apply_settings(App& app, const Json& changes) {
    std::lock_guard<std::mutex> serial(g_apply_mutex);
    // Works on a copy, so a failed write below throws with the cache still matching the old file.
    Json s = settings_snapshot();
    if (!changes.is_object()) fail("Неправильні налаштування");
    const Json ordered = sort_keys(changes);
    for (auto& [key, value] : ordered.items()) {
        // Unknown keys are skipped without an error, and the two values made by load_settings
        // cannot be changed from outside.
        if (!s.contains(key) || key == "install_id" || key == "first_run") continue;
        s[key] = sort_keys(value, true);  // objects inside values are maps too
    }
    auto path = settings_path(app);
    write_atomic(path, pretty(s));
    std::optional<std::string> autostart_error;
    // Asks changes and not s, so saving some other setting leaves the start-up entry alone.
    if (changes.contains("autostart")) {
        const Json& v = s["autostart"];
        // A value that is not a string counts as "off" and removes the entry, while an unknown
        // word does nothing to it.
        std::string mode = v.is_string() ? v.get<std::string>() : "off";
        try {
            if (mode == "window" || mode == "tray") {
                bool exists = false;
                try {
                    exists = platform::autostart_exists();
                } catch (...) {
                }
                // The old entry is removed first, but a failure here is ignored, because
                // autostart_create writes the file anew and reports its own errors.
                if (exists) {
                    try {
                        platform::autostart_remove();
                    } catch (...) {
                    }
                }
                platform::autostart_create();
            } else if (mode == "off") {
                if (platform::autostart_exists()) platform::autostart_remove();
            }
        } catch (const std::exception& e) {
            autostart_error = e.what();
        }
    }
    std::unique_lock<std::shared_mutex> g(g_cache_mutex);
    g_cache = s;
    // Released before the possible failure below; g_apply_mutex still holds back the next apply.
    g.unlock();
    // The file already holds the new values, so the cache follows it even when the start-up entry could
    // not be brought in step; the failure is still reported.
    if (autostart_error) fail(*autostart_error);
    return s;
}

void register_settings_commands(CommandTable& t) {
    t.add({"settings_get", Mode::Sync, {}, [](Call&) { return settings_snapshot(); }});
    t.add({"settings_set", Mode::Sync, {arg("changes", Kind::Any)}, [](Call& c) { return apply_settings(c.app, c.args.json("changes")); }});
}

}  // namespace dalvo
