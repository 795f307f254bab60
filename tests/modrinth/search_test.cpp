// Catalog search and project pages against the Modrinth stand-in.
#include <gtest/gtest.h>

#include "content_world.hpp"
#include "support/text.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// The query that the search sent, decoded: {query, facets, index, offset, limit}.
std::string sent(ContentWorld& w) {
    // The string is the raw request target, still percent-encoded, and it belongs to the last
    // recorded search. Read it straight after the call under test, since the next search takes its
    // place. With no request recorded it is empty.
    auto r = w.mr.requests("search");
    return r.empty() ? "" : r.back().target;
}

// Cuts out what stands between the two markers and undoes the percent-encoding, so the cases below
// can state their facets as plain JSON. Both markers must be in the target, with index following
// facets directly.
std::string facets_of(const std::string& target) {
    auto a = target.find("&facets=") + 8;
    auto b = target.find("&index=");
    std::string enc = target.substr(a, b - a);
    std::string out;
    for (std::size_t i = 0; i < enc.size(); ++i) {
        if (enc[i] == '%') {
            // The two hex digits become one byte: %5B gives 0x5B, which is "[". The extra step of
            // 2 together with the loop's own skips the whole escape. A plus sign is kept as it is,
            // so a blank sent as "+" would fail the comparison.
            out += static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += enc[i];
        }
    }
    return out;
}

}  // namespace

TEST(Search, FacetsSortOffsetAndQuery) {
    ContentWorld w;
    std::string quilt = w.instance("quilt", "1.20.1", "Q");
    std::string forge = w.instance("forge", "1.19.2", "F");
    std::string vanilla = w.instance("vanilla", "1.21", "V");
    // This answer stays in force for the searches that follow, until another one is set.
    w.mr.set_search_answer({{"hits", {{{"slug", "x"}}}}, {"total_hits", 1}});
    // Starts from a plain mod search and lets each key of the argument add to it or override it;
    // an empty argument leaves the defaults alone.
    auto base = [](Json extra) {
        Json a = {{"kind", "mod"}, {"query", ""}, {"categories", Json::array()}};
        for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = *it;
        return a;
    };
    // The comparison is on exact text, so the order of the groups counts too: project type, game
    // version, loader, then one group per category. An instance supplies its own version and
    // loader and beats the arguments. A quilt instance offers fabric in the same group as an
    // alternative, while the quilt loader on modpacks stands alone. Values with unfit characters,
    // and unknown loaders, drop out without failing the search: of "a-b", "has blank", "c9" and
    // "ü" only the first and third are sent.
    struct Case {
        std::string name;
        Json args;
        std::string facets;
    } cases[] = {
        {"nothing", base({}), R"([["project_type:mod"]])"},
        {"quilt instance and a category", base({{"instance", quilt}, {"categories", {"optimization"}}}),
         R"([["project_type:mod"],["versions:1.20.1"],["categories:quilt","categories:fabric"],["categories:optimization"]])"},
        {"forge instance ignores version and loader", base({{"instance", forge}, {"gameVersion", "1.20.1"}, {"loader", "fabric"}}),
         R"([["project_type:mod"],["versions:1.19.2"],["categories:forge"]])"},
        {"vanilla instance: no loader group", base({{"instance", vanilla}}), R"([["project_type:mod"],["versions:1.21"]])"},
        {"shader on an instance: no loader group", base({{"kind", "shader"}, {"instance", quilt}}),
         R"([["project_type:shader"],["versions:1.20.1"]])"},
        {"game version", base({{"gameVersion", "1.20.1"}}), R"([["project_type:mod"],["versions:1.20.1"]])"},
        {"game version with blank and dash", base({{"gameVersion", "1.20 pre-1"}}), R"([["project_type:mod"],["versions:1.20 pre-1"]])"},
        {"game version with a slash", base({{"gameVersion", "1.20/1"}}), R"([["project_type:mod"]])"},
        {"game version in Cyrillic", base({{"gameVersion", "1.20ф"}}), R"([["project_type:mod"]])"},
        {"empty game version", base({{"gameVersion", ""}}), R"([["project_type:mod"]])"},
        {"quilt loader for shaders", base({{"kind", "shader"}, {"loader", "quilt"}}), R"([["project_type:shader"]])"},
        {"quilt loader for modpacks", base({{"kind", "modpack"}, {"loader", "quilt"}}),
         R"([["project_type:modpack"],["categories:quilt"]])"},
        {"unknown loader", base({{"loader", "rift"}}), R"([["project_type:mod"]])"},
        {"categories", base({{"categories", {"a-b", "has blank", "c9", "ü"}}}),
         R"([["project_type:mod"],["categories:a-b"],["categories:c9"]])"},
    };
    for (auto& c : cases) {
        auto r = w.t.ok("mr_search", c.args);
        // Comparing the dumped text pins the key order as well as the rename of total_hits to
        // total.
        EXPECT_EQ(r.dump(), R"({"hits":[{"slug":"x"}],"total":1})") << c.name;
        EXPECT_EQ(facets_of(sent(w)), c.facets) << c.name;
    }
    // Sort names match by exact case, so "Downloads" falls back to relevance. A null sort or
    // offset counts as not given, which makes the offset 0.
    struct Query {
        Json args;
        std::string tail;
    } queries[] = {
        {base({{"sort", "downloads"}}), "&index=downloads&offset=0&limit=24"},
        {base({{"sort", "Downloads"}}), "&index=relevance&offset=0&limit=24"},
        {base({{"sort", nullptr}, {"offset", nullptr}}), "&index=relevance&offset=0&limit=24"},
        {base({{"sort", "updated"}, {"offset", 48}}), "&index=updated&offset=48&limit=24"},
    };
    for (auto& q : queries) {
        w.t.ok("mr_search", q.args);
        // Matching the end of the target also shows that nothing follows the limit.
        EXPECT_TRUE(ends_with(sent(w), q.tail)) << sent(w);
    }
    // A query of blanks alone is trimmed to nothing, yet the parameter itself is still sent.
    w.t.ok("mr_search", base({{"query", "  \t "}}));
    EXPECT_EQ(sent(w).rfind("/v2/search?query=&facets=", 0), 0u) << sent(w);
    // Only the outer blanks are trimmed. The inner one becomes %20, the slash %2F, and "é" its two
    // UTF-8 bytes, %C3%A9.
    w.t.ok("mr_search", base({{"query", " iris shaders/é "}}));
    EXPECT_EQ(sent(w).rfind("/v2/search?query=iris%20shaders%2F%C3%A9&facets=%5B%5B%22project_type%3Amod%22%5D%5D&index=", 0), 0u)
        << sent(w);

    // An unknown instance is an error; the search does not quietly run without its filters.
    EXPECT_EQ(w.t.err("mr_search", base({{"instance", "nope"}})), "Збірку не знайдено");
    // A negative total is raised to 0.
    w.mr.set_search_answer({{"hits", Json::array()}, {"total_hits", -3}});
    EXPECT_EQ(w.t.ok("mr_search", base({})).dump(), R"({"hits":[],"total":0})");
    // Missing hits come back as null, unlike the empty list above, and the total still gets
    // through.
    w.mr.set_search_answer({{"total_hits", 7}});
    EXPECT_EQ(w.t.ok("mr_search", base({})).dump(), R"({"hits":null,"total":7})");
    // The page gets what its cards read, and no more.
    struct HitCase {
        // List elements that are not objects fall out, and hits that are not a list give an empty
        // one. A field of the wrong type is left out rather than failing the hit, so the last case
        // ends as an empty object. Inside categories the number 5 goes and "optimization" stays.
        Json hits;
        std::string want;
    } hit_cases[] = {
        {{1, 2, nullptr, Json::array()}, R"([])"},
        {Json::object({{"a", 1}}), R"([])"},
        {Json::array({{{"project_id", "P"}, {"slug", "s"}, {"title", "T"}, {"author", "A"}, {"description", "D"},
                       {"icon_url", "https://i/p.png"}, {"downloads", 12}, {"categories", {"optimization", 5, {"x"}}},
                       {"display_categories", {"optimization"}}, {"gallery", {"https://g/1.png"}}, {"body", std::string(1000, 'b')},
                       {"versions", Json::array({"1.20.1"})}, {"follows", 3}}}),
         R"([{"project_id":"P","slug":"s","title":"T","author":"A","description":"D","icon_url":"https://i/p.png",)"
         R"("downloads":12,"display_categories":["optimization"],"categories":["optimization"]}])"},
        {Json::array({{{"id", 5}, {"title", Json::array({Json::array()})}, {"downloads", "many"}}}), R"([{}])"},
    };
    for (auto& c : hit_cases) {
        w.mr.set_search_answer({{"hits", c.hits}, {"total_hits", 2}});
        EXPECT_EQ(w.t.ok("mr_search", base({}))["hits"].dump(), c.want) << c.hits.dump();
    }
    // Two caps at once: 5000 hits are cut to 100, and the 17 categories of each to 16.
    Json many = Json::array();
    for (int i = 0; i < 5000; ++i) many.push_back({{"id", std::to_string(i)}, {"categories", Json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q"})}});
    w.mr.set_search_answer({{"hits", many}});
    Json got = w.t.ok("mr_search", base({}))["hits"];
    EXPECT_EQ(got.size(), 100u);
    EXPECT_EQ(got[0]["categories"].size(), 16u);
    w.mr.set_fault("search", {.status = 503});
    EXPECT_EQ(w.t.err("mr_search", base({})).rfind("HTTP status server error (503 Service Unavailable)", 0), 0u);
    // An answer that is too large gets a message of its own, apart from the HTTP status error
    // above.
    w.mr.set_fault("search", {.gzip_mib = 40});
    EXPECT_EQ(w.t.err("mr_search", base({})), "Modrinth надіслав завелику відповідь");
}

// A hit's texts reach the page cut to what a card shows, on a character boundary, whatever Modrinth sends.
TEST(Search, HugeHitTextsAreCutForTheCard) {
    ContentWorld w;
    auto repeat = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    // The leading "a" and "ab" shift the multi-byte characters off even offsets, so a cut by bytes
    // would split one: in the title a character covers bytes 255 and 256, and a cut after 256
    // bytes would halve it.
    Json hit = {{"project_id", "P"},
                {"title", "a" + repeat("ї", 500000)},
                {"author", repeat("Ω", 500000)},
                {"description", "ab" + repeat("😀", 262144)},
                {"display_categories", {repeat("к", 500000), "optimization"}},
                {"slug", std::string(1 << 20, 's')},
                {"icon_url", "https://cdn.example/" + std::string(1 << 20, 'i') + ".png"}};
    w.mr.set_search_answer({{"hits", Json::array({hit, {{"project_id", "Q"}, {"title", repeat("ї", 256)}}})}, {"total_hits", 2}});
    Json hits = w.t.ok("mr_search", {{"kind", "mod"}, {"query", ""}, {"categories", Json::array()}})["hits"];
    ASSERT_EQ(hits.size(), 2u);
    // Limits count characters, with the ellipsis included: the title is 1 + 254 + 1 = 256, the
    // author 127 + 1 = 128, the description 2 + 1997 + 1 = 2000 and a category 63 + 1 = 64. The
    // huge slug and icon_url are missing because they are dropped whole; a shortened one would
    // point somewhere else.
    Json want = {{"project_id", "P"},
                 {"title", "a" + repeat("ї", 254) + "…"},
                 {"author", repeat("Ω", 127) + "…"},
                 {"description", "ab" + repeat("😀", 1997) + "…"},
                 {"display_categories", {repeat("к", 63) + "…", "optimization"}}};
    EXPECT_EQ(hits[0], want);
    EXPECT_TRUE(is_valid_utf8(hits.dump()));
    // A title of exactly the card's length stays whole.
    EXPECT_EQ(hits[1]["title"], repeat("ї", 256));
}

// Unlike search hits, a project is not reduced to known fields: the markup in body and the unknown
// key "n" must come back unchanged.
TEST(Search, ProjectPassesModrinthsObjectThrough) {
    ContentWorld w;
    Json p = {{"id", "AANobbMI"}, {"slug", "sodium"}, {"title", "Sodium"}, {"body", "<b>x</b>"}, {"n", 1.5}};
    w.mr.add_project(p);
    EXPECT_EQ(w.t.ok("mr_project", {{"id", "sodium"}}), p);
    EXPECT_EQ(w.t.err("mr_project", {{"id", "missing"}}), "На Modrinth такого немає");
    // The error text does not matter here, only the path that was requested: blank, plus and "é"
    // must all arrive escaped.
    w.t.err("mr_project", {{"id", "a b+é"}});
    EXPECT_EQ(w.mr.requests("project").back().target, "/v2/project/a%20b%2B%C3%A9");
}
