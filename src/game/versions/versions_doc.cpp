/*
 * Prepares the JSON document that a launch is built from. The version document comes from the game
 * folder when a usable one is stored there, otherwise from Mojang, and is then stored for next
 * time. The loader step takes such a document and returns it with the profile of the instance's
 * loader merged in, or unchanged when the instance uses none of the four known loaders. Nothing is
 * kept in memory between calls.
 */
#include "game/versions/versions_doc.hpp"

#include "game/download/download.hpp"
#include "game/forge/forge.hpp"
#include "game/rules/rules.hpp"
#include "net/endpoints.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace dalvo::game {

namespace {

using net::base_url;

// A document the launch can build from: an object with the client's address. Anything else that was
// stored (an empty object, a list, a number for the address) is fetched anew like an unreadable file.
bool usable_version_document(const Json& doc) {
    if (!doc.is_object()) return false;
    auto downloads = doc.find("downloads");
    if (downloads == doc.end() || !downloads->is_object()) return false;
    auto client = downloads->find("client");
    // Only the presence of a text address is tested, not whether it leads anywhere.
    return client != downloads->end() && client->is_object() && get_string(*client, "url").has_value();
}

}  // namespace

Json load_version_document(const net::HttpClient& client, const fs::path& game_dir, const std::string& version) {
    fs::path dir = game_dir / "versions" / safe_name(version);
    fs::path file = dir / (version + ".json");
    // A missing, unreadable or unusable file falls through to the download below, whose result
    // then replaces it. A usable one is returned without any request, so a version stored once
    // needs no network here.
    if (auto text = read_regular(file, kMaxGameDocument)) {
        if (auto doc = parse_lenient(*text); doc && usable_version_document(*doc)) return std::move(*doc);
    }
    Json manifest = get_json(client, base_url("mojang_manifest", "https://piston-meta.mojang.com") +
                                         "/mc/game/version_manifest_v2.json");
    std::optional<std::string> url;
    if (manifest.is_object()) {
        auto versions = manifest.find("versions");
        if (versions != manifest.end() && versions->is_array()) {
            for (const auto& v : *versions) {
                if (!v.is_object()) continue;
                auto id = get_string(v, "id");
                // The id must match exactly, and the first match ends the search. If that entry
                // has no text address, the version is reported as missing from the list.
                if (id && *id == version) {
                    url = get_string(v, "url");
                    break;
                }
            }
        }
    }
    if (!url) fail("Версії " + version + " немає у списку Mojang");
    Json doc = get_json(client, *url);
    // A document of the wrong shape is not kept: the launch refuses it and the next one asks again.
    if (!usable_version_document(doc)) return doc;
    // The folder is made only after a usable document has arrived, so a failed download or an
    // unknown version leaves no empty folder behind.
    create_dirs(dir);
    write_atomic(file, compact(doc));
    return doc;
}

Json apply_loader_profile(App& app, const net::HttpClient& client, const fs::path& game_dir, const Instance& inst,
                          Json doc) {
    Json profile;
    const std::string& loader = inst.loader;
    if (loader == "fabric" || loader == "quilt") {
        // Checked before the address is built, because the path below reads the optional's value.
        if (!inst.loader_version)
            fail(loader == "fabric" ? "Не вибрано версію Fabric" : "Не вибрано версію Quilt");
        // Both versions are encoded as single path segments, giving for example
        // "/1.20.1/0.15.0/profile/json". The two services share this tail and differ in host and
        // API version.
        std::string path = "/" + url_encode(inst.version) + "/" + url_encode(*inst.loader_version) + "/profile/json";
        std::string url = loader == "fabric"
                              ? base_url("fabric_meta", "https://meta.fabricmc.net") + "/v2/versions/loader" + path
                              : base_url("quilt_meta", "https://meta.quiltmc.org") + "/v3/versions/loader" + path;
        profile = get_json(client, url);
    } else if (loader == "forge" || loader == "neoforge") {
        // Forge and NeoForge have their profile read out of the installer file, so the installer
        // must be fetched first.
        fs::path installer = fetch_forge_installer(inst, game_dir, client, &app);
        profile = read_installer_profile(installer);
    } else {
        return doc;
    }
    return merge_profile(std::move(doc), profile, loader);
}

}  // namespace dalvo::game
