/*
 * Answers two commands about game versions: the list from Mojang's manifest, and one suggested
 * version per mod loader for a given game version. A loader lookup that fails in its request or
 * finds an unexpected shape ends as null, so one unreachable service does not spoil the answers of
 * the others. The manifest has no such fallback: its failure goes up to the caller as an
 * exception. The code keeps no state between calls.
 */
#include "game/versions/versions.hpp"

#include "game/download/download.hpp"
#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "support/text.hpp"

namespace dalvo::game {

namespace {

std::string manifest_url() {
    return net::endpoint({"mojang_manifest", "https://piston-meta.mojang.com"}) + "/mc/game/version_manifest_v2.json";
}
std::string fabric_meta() { return net::endpoint({"fabric_meta", "https://meta.fabricmc.net"}); }
std::string quilt_meta() { return net::endpoint({"quilt_meta", "https://meta.quiltmc.org"}); }
std::string neoforge_maven() { return net::endpoint({"neoforge_maven", "https://maven.neoforged.net"}); }
std::string forge_files() { return net::endpoint({"forge_files", "https://files.minecraftforge.net"}); }

// Accepts any JSON value, because callers pass in parts of a downloaded document unchecked. A null
// "latest", for instance, gives "" for both of its fields.
std::string text_or_empty(const Json& obj, const char* key) {
    if (!obj.is_object()) return "";
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Turns every exception of the request into "no document", which the loader lookups then treat
// like a document without a match. mc_versions calls get_json directly, so there the error text
// survives.
std::optional<Json> try_get_json(const net::HttpClient& client, const std::string& url) {
    try {
        return get_json(client, url);
    } catch (...) {
        return std::nullopt;
    }
}

// The NeoForge versions for a game version start with its minor and patch numbers: 1.20.1 -> "20.1.",
// 1.21 -> "21.0."; a version of another form is its own prefix.
std::string neoforge_prefix(const std::string& game) {
    // The closing dot matters: "26.1" becomes "26.1.", which does not match "26.10.5".
    if (!starts_with(game, "1.")) return game + ".";
    auto parts = split(game.substr(2), '.');
    std::string minor = parts.size() > 0 ? parts[0] : "";
    // A missing patch counts as 0, so "1.21" gives "21.0." and does not match "21.1.x", which
    // belongs to 1.21.1.
    std::string patch = parts.size() > 1 ? parts[1] : "0";
    return minor + "." + patch + ".";
}

Json pick_neoforge(const net::HttpClient& client, const std::string& game) {
    auto doc = try_get_json(client, neoforge_maven() + "/api/maven/versions/releases/net/neoforged/neoforge");
    if (!doc || !doc->is_object()) return nullptr;
    auto it = doc->find("versions");
    if (it == doc->end() || !it->is_array()) return nullptr;
    std::string prefix = neoforge_prefix(game);
    // The walk starts at the end, so of several matches the one listed last wins. That is the
    // newest only as long as the service lists versions in ascending order. Betas are passed over,
    // and a game version with nothing but betas gets null.
    for (auto v = it->rbegin(); v != it->rend(); ++v) {
        if (!v->is_string()) continue;
        const std::string& s = v->get_ref<const std::string&>();
        if (starts_with(s, prefix) && s.find("beta") == std::string::npos) return s;
    }
    return nullptr;
}

// Forge has no builds before 1.7 and none for 1.7.2 in its promotions.
bool forge_ruled_out(const std::string& game) {
    if (!starts_with(game, "1.")) return false;
    std::string rest = game.substr(2);
    // Without a second dot, find gives npos and substr takes the whole rest: "1.6.4" yields "6",
    // "1.21" yields "21".
    std::string minor = rest.substr(0, rest.find('.'));
    // Nineteen digits fit into 64 bits, so the length limit together with the digit check below
    // keeps stoull from throwing. A minor part that is no plain number rules nothing out.
    if (minor.empty() || minor.size() > 19) return false;
    for (char ch : minor)
        if (ch < '0' || ch > '9') return false;
    // "1.6.4" gives 6 and is ruled out; "1.7.10" gives 7 and goes on to the lookup.
    return std::stoull(minor) < 7 || game == "1.7.2";
}

Json pick_forge(const net::HttpClient& client, const std::string& game) {
    // Tested before the request, so a ruled-out version costs no download.
    if (forge_ruled_out(game)) return nullptr;
    auto doc = try_get_json(client, forge_files() + "/net/minecraftforge/forge/promotions_slim.json");
    if (!doc || !doc->is_object()) return nullptr;
    auto promos = doc->find("promos");
    if (promos == doc->end() || !promos->is_object()) return nullptr;
    // The order is the preference: for 1.20.1 the key "1.20.1-recommended" is tried first, and
    // "1.20.1-latest" only when that one is missing or not a text.
    for (const std::string key : {game + "-recommended", game + "-latest"}) {
        auto it = promos->find(key);
        if (it != promos->end() && it->is_string()) return *it;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> pick_loader_version(const net::HttpClient& client, const std::string& url) {
    auto list = try_get_json(client, url);
    if (!list || !list->is_array() || list->empty()) return std::nullopt;
    // The first entry is the fallback when the loop finds no stable one. The pointer stays valid
    // because the list is not changed while it is in use.
    const Json* chosen = &(*list)[0];
    for (const auto& e : *list) {
        bool unstable = false;
        if (e.is_object()) {
            auto l = e.find("loader");
            if (l != e.end() && l->is_object()) {
                auto s = l->find("stable");
                // Only an explicit false marks an entry as unstable; one with no boolean flag
                // counts as stable and ends the search.
                unstable = s != l->end() && s->is_boolean() && !s->get<bool>();
            }
        }
        if (!unstable) {
            chosen = &e;
            break;
        }
    }
    if (!chosen->is_object()) return std::nullopt;
    auto l = chosen->find("loader");
    if (l == chosen->end() || !l->is_object()) return std::nullopt;
    auto v = l->find("version");
    if (v == l->end() || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Asks the four services one after another. All four keys are set in the result whatever the
// lookups bring, with null for a loader that has no version.
Json loaders_for(const net::HttpClient& client, const std::string& game) {
    Json out = Json::object();
    // The game version becomes one segment of the loader-list addresses: a version that is "." or ".."
    // (which would climb the address) has no loaders, and the rest is percent-encoded.
    bool addressable = !game.empty() && game != "." && game != "..";
    std::string seg = url_encode(game);
    auto fabric = addressable ? pick_loader_version(client, fabric_meta() + "/v2/versions/loader/" + seg) : std::nullopt;
    out["fabric"] = fabric ? Json(*fabric) : Json(nullptr);
    auto quilt = addressable ? pick_loader_version(client, quilt_meta() + "/v3/versions/loader/" + seg) : std::nullopt;
    out["quilt"] = quilt ? Json(*quilt) : Json(nullptr);
    // These two use the game version only to search a downloaded document, not to build an
    // address, so they run without the addressable check.
    out["neoforge"] = pick_neoforge(client, game);
    out["forge"] = pick_forge(client, game);
    return out;
}

Json mc_versions(const net::HttpClient& client) {
    Json manifest = get_json(client, manifest_url());
    const Json* versions = nullptr;
    if (manifest.is_object()) {
        auto it = manifest.find("versions");
        if (it != manifest.end() && it->is_array()) versions = &*it;
    }
    if (!versions) fail("Mojang повернув порожній список версій");
    Json out = Json::object();
    // The manifest is known to be an object here, since the version list was found inside it.
    Json latest = manifest.contains("latest") ? manifest["latest"] : Json(nullptr);
    out["latest_release"] = text_or_empty(latest, "release");
    out["latest_snapshot"] = text_or_empty(latest, "snapshot");
    Json list = Json::array();
    for (const auto& v : *versions) {
        Json e = Json::object();
        e["id"] = text_or_empty(v, "id");
        // An entry without a text "type" is listed as a release.
        std::string kind = "release";
        if (v.is_object()) {
            auto t = v.find("type");
            if (t != v.end() && t->is_string()) kind = t->get<std::string>();
        }
        e["kind"] = kind;
        // The date part of the time stamp: its first ten characters.
        std::u32string released = to_u32(text_or_empty(v, "releaseTime"));
        // Cutting by code points instead of bytes cannot split a multi-byte character.
        // "2023-06-07T09:35:21+00:00" becomes "2023-06-07"; a shorter or empty text is kept whole.
        e["released"] = to_utf8(std::u32string_view(released).substr(0, std::min<std::size_t>(10, released.size())));
        list.push_back(std::move(e));
    }
    out["versions"] = std::move(list);
    return out;
}

// Both commands wait on the network, so they are asynchronous and run on a task thread, not on the
// thread that dispatches them.
void register_version_commands(CommandTable& t) {
    t.add({"mc_versions", Mode::Async, {}, [](Call&) { return mc_versions(metadata_client()); }});
    t.add({"loaders_for", Mode::Async, {arg("game")}, [](Call& c) { return loaders_for(metadata_client(), c.args.text("game")); }});
}

}  // namespace dalvo::game
