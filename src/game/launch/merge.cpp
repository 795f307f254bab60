/*
 * Merges a loader's profile into a game version document. The profile replaces single values such
 * as the main class, its libraries go ahead of the document's and displace those with the same
 * key, and its arguments are added after the document's. Both sides are checked for shape first,
 * so a missing or mistyped part counts as absent.
 */
#include <set>

#include "game/versions/versions_doc.hpp"
#include "support/text.hpp"

namespace dalvo::game {

// The version is left out of the key and a fourth part is kept: "org.a:b:1.0" and "org.a:b:2.0"
// both give "org.a:b", while "org.a:b:1.0:natives" gives "org.a:b:natives" and so stays a separate
// library.
std::string library_key(const std::string& name) {
    auto parts = split(name, ':');
    if (parts.size() >= 4) return parts[0] + ":" + parts[1] + ":" + parts[3];
    if (parts.size() >= 2) return parts[0] + ":" + parts[1];
    return name;
}

std::vector<std::string> profile_library_keys(const Json& libraries) {
    std::vector<std::string> out;
    if (!libraries.is_array()) return out;
    for (const auto& lib : libraries)
        if (auto n = lib.is_object() ? get_string(lib, "name") : std::nullopt) out.push_back(library_key(*n));
    return out;
}

Json merge_profile(Json doc, const Json& profile, const std::string& loader) {
    if (!doc.is_object()) doc = Json::object();
    const bool p_obj = profile.is_object();
    auto pget = [&](const char* key) -> const Json* {
        if (!p_obj) return nullptr;
        auto it = profile.find(key);
        return it == profile.end() ? nullptr : &*it;
    };

    // This value is overwritten even when the profile has none: it then becomes null and the
    // document's own main class is lost.
    const Json* main = pget("mainClass");
    doc["mainClass"] = main ? *main : Json(nullptr);

    if (const Json* id = pget("id"); id && id->is_string() && (loader == "neoforge" || loader == "forge"))
        doc["loaderId"] = *id;

    if (const Json* ma = pget("minecraftArguments"); ma && ma->is_string()) doc["minecraftArguments"] = *ma;

    Json pl = Json::array();
    if (const Json* l = pget("libraries"); l && l->is_array()) pl = *l;
    Json bl = Json::array();
    if (auto it = doc.find("libraries"); it != doc.end() && it->is_array()) bl = *it;
    // Only the profile's keys are collected, so a library is dropped for clashing with the
    // profile, not for appearing twice within one list.
    auto keys_list = profile_library_keys(pl);
    std::set<std::string> keys(keys_list.begin(), keys_list.end());
    Json merged = pl;
    for (const auto& lib : bl) {
        // A library without a name gets the empty key, so it normally stays in the list.
        std::string name;
        if (lib.is_object())
            if (auto n = get_string(lib, "name")) name = *n;
        if (!keys.count(library_key(name))) merged.push_back(lib);
    }
    doc["libraries"] = std::move(merged);

    if (const Json* pa = pget("arguments"); pa && pa->is_object()) {
        // The lists are joined, not replaced: ["a"] in the document and ["b"] in the profile give
        // ["a", "b"]. Merging the same profile twice would therefore repeat its arguments.
        for (const char* key : {"jvm", "game"}) {
            auto pk = pa->find(key);
            if (pk == pa->end() || !pk->is_array()) continue;
            if (!doc.contains("arguments") || !doc["arguments"].is_object()) doc["arguments"] = Json::object();
            Json& args = doc["arguments"];
            Json list = Json::array();
            if (auto it = args.find(key); it != args.end() && it->is_array()) list = *it;
            for (const auto& e : *pk) list.push_back(e);
            args[key] = std::move(list);
        }
    }
    return doc;
}

}  // namespace dalvo::game
