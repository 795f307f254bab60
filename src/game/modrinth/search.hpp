#pragma once
// Catalog search and project pages: the query is built here; a project goes to the page as Modrinth
// gives it, a search's hits as the cards read them.
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "net/http.hpp"
#include "support/json.hpp"

namespace dalvo::game::modrinth {

struct SearchQuery {
    std::string kind;
    std::string query;
    std::vector<std::string> categories;
    std::optional<std::string> sort;
    std::uint32_t offset = 0;
    std::optional<std::string> instance;
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
};

// "categories:<name>" for each name, in order.
std::vector<std::string> category_facets(const std::vector<std::string>& names);
// The facet groups of a search (an instance's game version and loader, or the player's own filters).
Json search_facets(App& app, const SearchQuery& q);
// The request address below the API base: "/search?query=...&facets=...&index=...&offset=...&limit=24".
std::string search_path(App& app, const SearchQuery& q);
// {"hits": Modrinth's hits or null, "total": its total_hits or 0}; of a hit only what a catalog card
// reads, its title, author and description cut to what a card can show.
Json mr_search(App& app, const SearchQuery& q);
// The project object exactly as Modrinth gives it.
Json mr_project(const std::string& id);

}  // namespace dalvo::game::modrinth
