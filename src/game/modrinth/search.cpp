/*
 * Turns a search request into a catalog address and trims the answer for the page. The query
 * becomes facet groups, then an encoded path, then a fetch, and the hits are copied field by field
 * from a fixed list of keys into new card objects. A version, loader or category filter that fails
 * its check is dropped without an error, so the search runs wider. A project lookup returns its
 * answer without this trimming.
 */
#include "game/modrinth/search.hpp"

#include <cctype>

#include "game/instances/instance.hpp"
#include "game/modrinth/client.hpp"
#include "support/text.hpp"

namespace dalvo::game::modrinth {

namespace {

// Passes "1.20.1" but not a value holding a quote, colon or bracket, which have a meaning in facet
// text. The loop variable is unsigned because isalnum is undefined for negative values, and bytes
// from 0x80 up are refused whatever the locale says.
bool game_version_ok(const std::string& v) {
    if (v.empty()) return false;
    for (unsigned char c : v)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ' ') || c >= 0x80) return false;
    return true;
}

bool category_ok(const std::string& v) {
    for (unsigned char c : v)
        if (c >= 0x80 || !(std::isalnum(c) || c == '-')) return false;
    return true;
}

// Makes a group of one: "versions:1.20.1" becomes ["versions:1.20.1"]. Modrinth joins groups with
// AND and the facets inside a group with OR, so each group added narrows the search.
Json group(std::string text) { return Json::array({std::move(text)}); }

// What the catalog cards read of a hit, and no more: the answer is outside data and goes to the page.
// Its texts are cut to what a card can show; an address or id longer than any real one is left out.
constexpr std::size_t kPageHits = 100;
constexpr std::size_t kHitCategories = 16;
constexpr std::size_t kTitleChars = 256, kAuthorChars = 128, kDescriptionChars = 2000, kCategoryChars = 64;
constexpr std::size_t kMaxHitAddress = 2048;
Json page_hits(const Json& hits) {
    Json out = Json::array();
    if (!hits.is_array()) return out;
    for (auto& h : hits) {
        // Counts cards made, not hits seen, so skipped non-objects do not use up the limit.
        if (out.size() >= kPageHits) break;
        if (!h.is_object()) continue;
        Json card = Json::object();
        for (const char* key : {"project_id", "id", "slug"}) {
            auto it = h.find(key);
            // The size is in bytes. Unlike the texts below, an id is never cut, since a shortened
            // one would name something else.
            if (it != h.end() && it->is_string() && it->get_ref<const std::string&>().size() <= kMaxHitAddress)
                card[key] = *it;
        }
        for (auto [key, chars] : {std::pair{"title", kTitleChars}, {"author", kAuthorChars}, {"description", kDescriptionChars}}) {
            auto it = h.find(key);
            if (it != h.end() && it->is_string()) card[key] = cut_text(it->get_ref<const std::string&>(), chars);
        }
        auto icon = h.find("icon_url");
        if (icon != h.end() && icon->is_string() && icon->get_ref<const std::string&>().size() <= kMaxHitAddress)
            card["icon_url"] = *icon;
        auto dl = h.find("downloads");
        if (dl != h.end() && dl->is_number()) card["downloads"] = *dl;
        for (const char* key : {"display_categories", "categories"}) {
            auto it = h.find(key);
            if (it == h.end() || !it->is_array()) continue;
            Json list = Json::array();
            for (auto& c : *it) {
                if (list.size() >= kHitCategories) break;
                if (c.is_string()) list.push_back(cut_text(c.get_ref<const std::string&>(), kCategoryChars));
            }
            card[key] = std::move(list);
        }
        out.push_back(std::move(card));
    }
    return out;
}

}  // namespace

std::vector<std::string> category_facets(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (auto& n : names) out.push_back("categories:" + n);
    return out;
}

Json search_facets(App& app, const SearchQuery& q) {
    Json facets = Json::array();
    facets.push_back(group("project_type:" + q.kind));
    // With an instance its own version and loader decide, and the query's game_version and loader
    // are not read; categories apply either way.
    if (q.instance) {
        Instance inst = find_instance(app, *q.instance);
        facets.push_back(group("versions:" + inst.version));
        if (q.kind == "mod") {
            auto loaders = modrinth_loaders("mod", inst.loader);
            // Several loaders share one group, so a mod matching any of them is found; separate
            // groups would demand all of them at once.
            if (loaders && !loaders->empty()) {
                Json g = Json::array();
                for (auto& f : category_facets(*loaders)) g.push_back(f);
                facets.push_back(std::move(g));
            }
        }
    } else {
        if (q.game_version && game_version_ok(*q.game_version)) facets.push_back(group("versions:" + *q.game_version));
        if (q.loader && (q.kind == "mod" || q.kind == "modpack") &&
            (*q.loader == "fabric" || *q.loader == "quilt" || *q.loader == "forge" || *q.loader == "neoforge"))
            facets.push_back(group("categories:" + *q.loader));
    }
    for (auto& c : q.categories)
        if (category_ok(c)) facets.push_back(group("categories:" + c));
    return facets;
}

std::string search_path(App& app, const SearchQuery& q) {
    Json facets = search_facets(app, q);
    std::string sort = "relevance";
    // The sort enters the address unencoded, so only these four words replace the default.
    if (q.sort && (*q.sort == "downloads" || *q.sort == "follows" || *q.sort == "newest" || *q.sort == "updated")) sort = *q.sort;
    return "/search?query=" + url_encode(trim(q.query)) + "&facets=" + url_encode(compact(facets)) + "&index=" + sort +
           "&offset=" + std::to_string(q.offset) + "&limit=24";
}

Json mr_search(App& app, const SearchQuery& q) {
    std::string path = search_path(app, q);
    auto client = modrinth_client();
    Json answer = modrinth_get_json(client, api_base() + path);
    Json out = Json::object();
    auto hits = answer.is_object() ? answer.find("hits") : answer.end();
    // A missing "hits" gives null, while one that is not an array gives an empty list.
    out["hits"] = (answer.is_object() && hits != answer.end()) ? page_hits(*hits) : Json(nullptr);
    out["total"] = get_u64(answer, "total_hits").value_or(0);
    return out;
}

Json mr_project(const std::string& id) {
    auto client = modrinth_client();
    return modrinth_get_json(client, api_base() + "/project/" + url_encode(id));
}

}  // namespace dalvo::game::modrinth
