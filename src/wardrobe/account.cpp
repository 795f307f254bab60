// What the active account wears online: the skin upload, the profile wardrobe and the active cape.
#include "accounts/accounts.hpp"
#include "accounts/session.hpp"
#include "game/dir/dir.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "skin/skin.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "wardrobe/wardrobe.hpp"

namespace dalvo::wardrobe {

namespace {

constexpr const char* kElyWebsite = "ely.by";

std::string elyby_skins_base() { return net::endpoint({"elyby_skins", "https://skinsystem.ely.by"}); }

// The result contains the access token, so the requests that use it here go through
// credential_client.
net::Headers bearer(const accounts::LaunchSession& s) { return {{"Authorization", "Bearer " + s.access_token}}; }

std::string upload_skin(const accounts::LaunchSession& session, const std::string& model, const std::string& bytes) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = accounts::minecraft_services_base() + "/minecraft/profile/skins";
    req.headers = bearer(session);
    // Any model other than "slim" is sent as "classic", so an unknown word never reaches the
    // service.
    req.multipart.push_back({"variant", model == "slim" ? "slim" : "classic", "", ""});
    req.multipart.push_back({"file", bytes, "skin.png", "image/png"});
    net::HttpClient client = net::credential_client();
    net::HttpResponse r;
    try {
        r = client.send(req);
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Minecraft");
    }
    // The word tells the caller which way the skin went; skin_apply passes it on, or returns
    // "offline" when it only records the choice.
    if (r.ok()) return "licensed";
    if (r.status == 401) {
        // The refused session is dropped from the cache so that the suggested retry does not start
        // from it again.
        accounts::clear_session_cache();
        fail("Сесія Microsoft закінчилась — спробуй ще раз");
    }
    if (r.status == 429) fail("Забагато змін скіна поспіль — спробуй за хвилину");
    fail("Mojang не прийняв скін (код " + std::to_string(r.status) + ")");
}

// A picture of the profile downloaded into "art/profile"; none on any failure (also when the answer
// is not a PNG picture).
std::optional<std::string> download_profile_image(App& app, const net::HttpClient& client, const std::string& url,
                                                  const std::string& file_name) {
    // The folder steps are inside the try as well, so a full disk or a missing game folder costs
    // only the picture and not the whole wardrobe.
    try {
        fs::path dir = ensure_game_dir(app) / "art" / "profile";
        create_dirs(dir);
        net::HttpResponse r = client.get(skin::force_https_all(url), {}, net::kMaxPictureBytes);
        if (!r.ok()) return std::nullopt;
        // Throws on anything that is not a PNG. It stands before the write, so a bad answer cannot
        // overwrite a picture saved earlier.
        check_png_header(r.body);
        fs::path file = dir / file_name;
        // File names are fixed or derived from the cape id, so a later load replaces the picture
        // instead of piling up copies.
        write_atomic(file, r.body);
        return path_text(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json path_or_null(const std::optional<std::string>& p) { return p ? Json(*p) : Json(nullptr); }

// "cape-{id}.png" with an id from the service that may only hold letters, digits, "_" and "-"; any
// other id gets those characters alone plus a short digest, so that it stays one distinct file name.
std::string cape_file_name(const std::string& id) {
    std::string safe;
    for (char c : id)
        if (skin::is_nick_char(c) || c == '-') safe += c;
    // The digest is taken from the full id, which keeps ids apart that filter to the same text:
    // "a/b" and "a.b" both shrink to "ab" but get different endings, while a plain "ab" becomes
    // "cape-ab.png".
    if (safe != id) safe += "-" + sha1_hex(id).substr(0, 8);
    return "cape-" + safe + ".png";
}

Json elyby_wardrobe(App& app, const accounts::Account& a) {
    net::HttpClient client = net::http_client();
    // The name becomes part of the address below, so characters such as "/" or "?" are left out to
    // keep it one path segment. The answer still shows the unfiltered name.
    std::string name;
    for (char c : a.name)
        if (skin::is_nick_char(c)) name += c;
    net::HttpResponse r;
    try {
        r = client.get(elyby_skins_base() + "/textures/" + name);
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Ely.by");
    }
    Json doc = nullptr;
    // Any status but 200, and a body that does not parse, leave doc null. The result is then a
    // wardrobe without skin or capes, not an error; only a failed connection raises one.
    if (r.status == 200) doc = parse_lenient(r.body).value_or(Json(nullptr));

    Json skin = nullptr;
    Json capes = Json::array();
    if (doc.is_object()) {
        auto s = doc.find("SKIN");
        if (s != doc.end()) {
            if (auto url = get_string(*s, "url")) {
                // Only an explicit "slim" counts; missing metadata or any other model means
                // "classic".
                bool slim = s->contains("metadata") && get_string((*s)["metadata"], "model") == std::optional<std::string>("slim");
                skin = Json::object();
                // A skin whose picture could not be fetched is still listed, with a null path,
                // because its model is known. The cape below is listed only when its picture was
                // saved.
                skin["path"] = path_or_null(download_profile_image(app, client, *url, "ely-skin.png"));
                skin["model"] = slim ? "slim" : "classic";
            }
        }
        auto c = doc.find("CAPE");
        if (c != doc.end()) {
            if (auto url = get_string(*c, "url")) {
                if (auto file = download_profile_image(app, client, *url, "ely-cape.png")) {
                    Json cape = Json::object();
                    cape["id"] = "ely";
                    cape["name"] = "Плащ Ely.by";
                    cape["active"] = true;
                    cape["path"] = *file;
                    capes.push_back(std::move(cape));
                }
            }
        }
    }
    Json out = Json::object();
    out["kind"] = "elyby";
    out["name"] = a.name;
    out["skin"] = std::move(skin);
    out["capes"] = std::move(capes);
    // Tells the caller that nothing can be changed from here, in line with skin_apply and
    // cape_set, which both refuse such an account.
    out["writes"] = false;
    return out;
}

Json microsoft_wardrobe(App& app) {
    // May fail, and load_profile_wardrobe does not catch it, so the caller sees the error instead
    // of a "none" wardrobe.
    accounts::LaunchSession session = accounts::resolve_session(app);
    // The profile request carries the game token, so it follows no redirect; the pictures carry nothing.
    net::HttpClient profile_client = net::credential_client();
    net::HttpClient client = net::http_client();
    net::HttpResponse r;
    try {
        r = profile_client.get(accounts::minecraft_services_base() + "/minecraft/profile", bearer(session));
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Minecraft");
    }
    if (r.status == 401) {
        // Same handling as in upload_skin: the refused session is forgotten so that opening the
        // wardrobe again resolves a new one.
        accounts::clear_session_cache();
        fail("Сесія Microsoft закінчилась — відкрий гардероб ще раз");
    }
    Json profile = accounts::decode_json_body(r);

    Json skin = nullptr;
    if (profile.is_object() && profile.contains("skins") && profile["skins"].is_array()) {
        for (auto& s : profile["skins"]) {
            // Only the first skin marked active is used. With none so marked, skin stays null.
            if (get_string(s, "state") != std::optional<std::string>("ACTIVE")) continue;
            std::string url = get_string(s, "url").value_or("");
            skin = Json::object();
            skin["path"] = path_or_null(download_profile_image(app, client, url, "current-skin.png"));
            skin["model"] = get_string(s, "variant") == std::optional<std::string>("SLIM") ? "slim" : "classic";
            break;
        }
    }
    Json capes = Json::array();
    if (profile.is_object() && profile.contains("capes") && profile["capes"].is_array()) {
        // Unlike skins, capes are all listed, active or not, so that one can be picked. Their
        // pictures are fetched one after another, and a failed one leaves a null path without
        // dropping the cape.
        for (auto& c : profile["capes"]) {
            std::string id = get_string(c, "id").value_or("");
            std::string url = get_string(c, "url").value_or("");
            Json cape = Json::object();
            cape["id"] = id;
            // The alias is handed over as it came, null included, since the id is what cape_set
            // needs.
            cape["name"] = c.is_object() && c.contains("alias") ? c["alias"] : Json(nullptr);
            cape["active"] = get_string(c, "state") == std::optional<std::string>("ACTIVE");
            cape["path"] = path_or_null(download_profile_image(app, client, url, cape_file_name(id)));
            capes.push_back(std::move(cape));
        }
    }
    Json out = Json::object();
    out["kind"] = "microsoft";
    out["name"] = profile.is_object() && profile.contains("name") ? profile["name"] : Json(nullptr);
    out["skin"] = std::move(skin);
    out["capes"] = std::move(capes);
    out["writes"] = true;
    return out;
}

}  // namespace

Json skin_apply(App& app, const std::string& path, const std::string& model, const std::string& id,
                const std::optional<std::string>& account) {
    // The session is resolved before the file is looked at, so an account problem is reported
    // ahead of a file problem.
    accounts::LaunchSession session = accounts::resolve_session(app, account);
    fs::path gd = ensure_game_dir(app);
    // Links and ".." are resolved before the check, so the path cannot lead out of the game folder.
    if (path.empty() || !is_inside_canonical(gd, fs::path(path))) fail("Невідомий файл скіна");
    std::error_code ec;
    // The resolved path is the one that gets read, not the text passed in, so the read does not go
    // through the caller's links a second time.
    fs::path real = fs::weakly_canonical(fs::path(path), ec);
    if (ec) fail("Невідомий файл скіна");
    std::string bytes = read_regular_or_fail(real, kMaxSkinFileBytes);
    // Runs before the account kinds part ways, so an offline choice is held to the same picture
    // check as an upload.
    check_skin_png(bytes);
    // Must come before the fallthrough at the end, which would otherwise record an Ely.by skin as
    // an offline choice.
    if (session.ely) fail(std::string("Скін Ely.by змінюється на сайті ") + kElyWebsite);
    if (session.user_type == "msa") return upload_skin(session, model, bytes);

    // Held across load, change and save; otherwise two calls could read the same library and the
    // later save would lose the other's change.
    auto lock = lock_library(app);
    Library lib = load_library(app);
    // The choice is kept per player name, and a new one replaces the old. Only the id is stored
    // here; model matters for the upload alone.
    lib.active[session.name] = id;
    save_library(app, lib);
    return "offline";
}

Json load_profile_wardrobe(App& app) {
    // The answer for an unreadable account store, for no active account and for an active id that
    // matches no account.
    Json none = {{"kind", "none"}};
    accounts::Store store;
    try {
        store = accounts::load_accounts(app);
    } catch (const std::exception&) {
        return none;
    }
    if (!store.active) return none;
    const accounts::Account* a = nullptr;
    for (auto& x : store.accounts)
        if (x.id == *store.active) {
            // Points into store.accounts, so store must stay alive and unchanged while the pointer
            // is used below.
            a = &x;
            break;
        }
    if (!a) return none;
    switch (a->kind) {
        case accounts::AccountKind::Offline: {
            // Needs no network: an offline account carries just its kind and name, with no "skin",
            // "capes" or "writes" fields.
            Json out = Json::object();
            out["kind"] = "offline";
            out["name"] = a->name;
            return out;
        }
        case accounts::AccountKind::Elyby: return elyby_wardrobe(app, *a);
        case accounts::AccountKind::Microsoft: return microsoft_wardrobe(app);
    }
    return none;
}

void cape_set(App& app, const std::optional<std::string>& id, const std::optional<std::string>& account) {
    accounts::LaunchSession session = accounts::resolve_session(app, account);
    // Ely.by and offline sessions are turned away before any request is built, so their tokens are
    // never sent to this service.
    if (session.user_type != "msa") fail("Плащі змінюються лише в ліцензійних акаунтах");
    net::HttpClient client = net::credential_client();
    net::HttpRequest req;
    req.url = accounts::minecraft_services_base() + "/minecraft/profile/capes/active";
    req.headers = bearer(session);
    // An id puts that cape on with PUT and a JSON body; no id takes the current one off with
    // DELETE and an empty body.
    if (id) {
        req.method = "PUT";
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = compact(Json{{"capeId", *id}});
    } else {
        req.method = "DELETE";
    }
    net::HttpResponse r;
    try {
        r = client.send(req);
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Minecraft");
    }
    if (r.ok()) return;
    // The session is forgotten as in upload_skin, but the message is the common one, showing the
    // code 401.
    if (r.status == 401) accounts::clear_session_cache();
    fail("Mojang не змінив плащ (код " + std::to_string(r.status) + ")");
}

}  // namespace dalvo::wardrobe
