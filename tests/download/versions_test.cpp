// Game and loader versions against loopback fakes of Mojang's manifest, the Fabric and Quilt metadata
// services, the NeoForge repository and Forge's promotions.
#include <gtest/gtest.h>

#include <thread>

#include "game/download/download.hpp"
#include "net/endpoints.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Fabric's answer for one game version wraps each loader in {"loader": ...}.
std::string fabric_answer(const Json& loaders) {
    Json out = Json::array();
    for (auto& l : loaders) out.push_back({{"loader", l}, {"intermediary", {{"version", "x"}}}});
    return out.dump();
}

// The server records a request only after answering it: wait for the record to appear.
std::size_t seen(FakeServer& srv, const std::string& prefix, std::size_t want = 1) {
    // The minute's limit turns a request that never comes into a failed count instead of a hang.
    // The caller gets the true count, which may exceed `want`, so a comparison with 1u also
    // catches a repeated request once it has been recorded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (srv.count(prefix) < want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return srv.count(prefix);
}

// One server plays all five services, which works because their paths don't overlap. Handlers read
// the fields below at request time, so a test changes an answer by assigning a field between two
// calls. They capture `this`, so the object has to stay where it was built.
class Meta {
public:
    Meta() {
        auto& s = srv.server();
        s.Get("/mc/game/version_manifest_v2.json", [this](const httplib::Request&, httplib::Response& res) {
            res.status = manifest_status;
            res.set_content(manifest, "application/json");
        });
        s.Get(R"(/v2/versions/loader/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            // The pattern takes slashes too, and the lookup uses the decoded text, so keys in
            // `fabric` are plain versions such as "1.14 Pre-Release 1". A game with no entry gets
            // an empty list, not a 404.
            auto it = fabric.find(req.matches[1]);
            if (it == fabric.end()) res.set_content("[]", "application/json");
            else res.set_content(it->second, "application/json");
        });
        s.Get(R"(/v3/versions/loader/(.*))", [this](const httplib::Request&, httplib::Response& res) {
            res.status = quilt_status;
            res.set_content(quilt, "application/json");
        });
        s.Get("/api/maven/versions/releases/net/neoforged/neoforge", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(neoforge, "application/json");
        });
        s.Get("/net/minecraftforge/forge/promotions_slim.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(promotions, "application/json");
        });
        srv.start();
        for (auto name : {"mojang_manifest", "fabric_meta", "quilt_meta", "neoforge_maven", "forge_files"})
            net::set_endpoint(name, srv.url());
    }
    FakeServer srv;
    std::string manifest = read_text(fixture("versions/version_manifest_v2.trimmed.json"));
    int manifest_status = 200;
    std::map<std::string, std::string> fabric;
    std::string quilt = "[]";
    int quilt_status = 200;
    // Listed oldest to newest, with betas placed so that a game can have a release as its newest
    // match (20.1), a beta after a release (21.0) or nothing but a beta (20.4).
    std::string neoforge = R"({"isSnapshot":false,"versions":["20.1.5","20.2.3-beta","20.4.80-beta","21.0.1-beta","21.0.9","21.0.10-beta","21.1.1"]})";
    std::string promotions = read_text(fixture("versions/forge-promotions_slim.json"));
};

}  // namespace

TEST(Versions, ManifestFromTheRealDocument) {
    TestApp t;
    Meta m;
    auto v = t.ok("mc_versions");
    EXPECT_EQ(v["latest_release"], "1.21.3");
    EXPECT_EQ(v["latest_snapshot"], "1.21.4-rc2");
    // This size also guards the index 62 used below, the last and oldest entry.
    ASSERT_EQ(v["versions"].size(), 63u);
    EXPECT_EQ(v["versions"][0].dump(), R"({"id":"1.21.4-rc2","kind":"snapshot","released":"2024-11-29"})");
    EXPECT_EQ(v["versions"][62]["kind"], "old_alpha");
    // Waiting here comes before requests().at(0), since the record may not exist yet when
    // mc_versions returns.
    ASSERT_EQ(seen(m.srv, "/mc/"), 1u);
    EXPECT_EQ(m.srv.requests().at(0).header("User-Agent"), "DalvoLauncher/2.0");
}

TEST(Versions, ManifestShapesAndFailures) {
    TestApp t;
    Meta m;
    // Fields of the wrong type fall back one by one instead of failing the document: release 5
    // becomes "", type 7 becomes "release", and id 1 becomes "". A releaseTime shorter than a full
    // date is kept as it is.
    m.manifest = R"({"latest":{"release":5},"versions":[{"id":"a","type":7,"releaseTime":"2020"},{"id":1}]})";
    auto v = t.ok("mc_versions");
    EXPECT_EQ(v.dump(),
              R"({"latest_release":"","latest_snapshot":"","versions":[{"id":"a","kind":"release","released":"2020"},{"id":"","kind":"release","released":""}]})");
    // An empty array is a valid answer, while an object in its place is reported as an error.
    m.manifest = R"({"versions":[]})";
    EXPECT_TRUE(t.ok("mc_versions")["versions"].empty());
    m.manifest = R"({"versions":{}})";
    EXPECT_EQ(t.err("mc_versions"), "Mojang повернув порожній список версій");
    m.manifest = "not json";
    // Only the start of the message is compared, leaving the parser's own detail free to differ.
    EXPECT_EQ(t.err("mc_versions").rfind("error decoding response body", 0), 0u);
    m.manifest_status = 502;
    EXPECT_EQ(t.err("mc_versions"), "HTTP status server error (502 Bad Gateway) for url (" + m.srv.url() +
                                        "/mc/game/version_manifest_v2.json)");
    // Nothing is expected to listen on port 1, so this checks the message for a failed connection,
    // as opposed to the HTTP error above.
    net::set_endpoint("mojang_manifest", "http://127.0.0.1:1");
    EXPECT_EQ(t.err("mc_versions"), "Немає зв'язку: http://127.0.0.1:1/mc/game/version_manifest_v2.json");
}

TEST(Versions, LoadersForAGameVersion) {
    TestApp t;
    Meta m;
    Json real = Json::parse(read_text(fixture("versions/fabric-v2-versions-loader.trimmed.json")));
    m.fabric["1.20.1"] = fabric_answer(real);  // first entry stable
    // Here the first entry is not stable, so 0.8 proves that the stable flag outranks the position
    // in the list.
    Json unstable_first = Json::array({{{"version", "0.9-beta"}, {"stable", false}}, {{"version", "0.8"}, {"stable", true}}});
    m.fabric["1.21"] = fabric_answer(unstable_first);
    // With no stable entry at all the first one is taken, hence "0.2-beta" below.
    m.quilt = fabric_answer(Json::array({{{"version", "0.2-beta"}, {"stable", false}}, {{"version", "0.1-beta"}, {"stable", false}}}));

    // NeoForge drops the leading "1." of the game version: 1.20.1 looks for 20.1.x and finds
    // 20.1.5, and 1.21 further down looks for 21.0.x, which leaves 21.1.1 out.
    auto l = t.ok("loaders_for", {{"game", "1.20.1"}});
    EXPECT_EQ(l.dump(), R"({"fabric":"0.15.0","quilt":"0.2-beta","neoforge":"20.1.5","forge":"47.3.0"})");

    // Unstable first, stable second; NeoForge's newest match is a beta, so the one before; Forge only has "-latest".
    l = t.ok("loaders_for", {{"game", "1.21"}});
    EXPECT_EQ(l["fabric"], "0.8");
    EXPECT_EQ(l["neoforge"], "21.0.9");
    EXPECT_EQ(l["forge"], "51.0.0");

    // Every NeoForge match is a beta: null.
    l = t.ok("loaders_for", {{"game", "1.20.4"}});
    EXPECT_TRUE(l["neoforge"].is_null());
    EXPECT_TRUE(l["fabric"].is_null());  // an empty list
}

TEST(Versions, ForgeIsNotAskedForOldGames) {
    TestApp t;
    Meta m;
    // The cut-off lies between 1.7.2 and 1.7.10, so parts must be compared as numbers: as text
    // "1.7.10" would sort before "1.7.2". "1.2" covers a version with no third part.
    for (std::string g : {"1.6.4", "1.7.2", "1.2"}) {
        m.srv.clear_requests();
        EXPECT_TRUE(t.ok("loaders_for", {{"game", g}})["forge"].is_null()) << g;
        EXPECT_EQ(m.srv.count("/net/minecraftforge"), 0u) << g;
    }
    m.srv.clear_requests();
    EXPECT_EQ(t.ok("loaders_for", {{"game", "1.7.10"}})["forge"], "10.13.4.1614");
    EXPECT_EQ(seen(m.srv, "/net/minecraftforge"), 1u);
    // Not of the "1.x" form: NeoForge's prefix is the version itself, Forge's keys are asked for.
    m.neoforge = R"({"versions":["24w14a.1","24w14a.2-beta"]})";
    m.srv.clear_requests();
    auto l = t.ok("loaders_for", {{"game", "24w14a"}});
    EXPECT_EQ(l["neoforge"], "24w14a.1");
    EXPECT_TRUE(l["forge"].is_null());
    EXPECT_EQ(seen(m.srv, "/net/minecraftforge"), 1u);
}

TEST(Versions, LoaderLookupFailuresAreNull) {
    TestApp t;
    Meta m;
    // Each loader fails in its own way: Quilt by status, NeoForge by broken JSON, Forge by an
    // array where an object belongs, and Fabric by an empty list, as no entry was added. The
    // command still succeeds with four nulls.
    m.quilt_status = 500;
    m.neoforge = "{";
    m.promotions = R"({"promos":[]})";
    EXPECT_EQ(t.ok("loaders_for", {{"game", "1.20.1"}}).dump(), R"({"fabric":null,"quilt":null,"neoforge":null,"forge":null})");
    // The second round makes every service unreachable and expects the same result as bad answers.
    for (auto name : {"mojang_manifest", "fabric_meta", "quilt_meta", "neoforge_maven", "forge_files"})
        net::set_endpoint(name, "http://127.0.0.1:1");
    EXPECT_EQ(t.ok("loaders_for", {{"game", "1.20.1"}}).dump(), R"({"fabric":null,"quilt":null,"neoforge":null,"forge":null})");
}

TEST(Versions, GameVersionCannotSteerTheAddress) {
    TestApp t;
    Meta m;
    // This entry has no "stable" field and is still chosen. The spaces must survive encoding, or
    // the lookup in `fabric` would miss.
    m.fabric["1.14 Pre-Release 1"] = fabric_answer(Json::array({{{"version", "0.4"}}}));
    EXPECT_EQ(t.ok("loaders_for", {{"game", "1.14 Pre-Release 1"}})["fabric"], "0.4");
    // The whole version stays one segment of the path (the server shows it decoded).
    m.srv.clear_requests();
    // Left unescaped, "?" would start a query, "#" would cut the address short and "../" could
    // climb out of the loader path, so all three are put into one version.
    t.ok("loaders_for", {{"game", "../../x?y#z"}});
    EXPECT_EQ(seen(m.srv, "/v2/versions/loader/../../x?y#z"), 1u);
    EXPECT_EQ(seen(m.srv, "/v3/versions/loader/../../x?y#z"), 1u);
    EXPECT_EQ(m.srv.count("/x"), 0u);
    // A version that is only dots asks no loader list.
    m.srv.clear_requests();
    // Percent-encoding leaves dots alone, so ".." would still be read as a step up the path. The
    // request therefore has to be skipped, not escaped.
    t.ok("loaders_for", {{"game", ".."}});
    EXPECT_EQ(m.srv.count("/v2/"), 0u);
    EXPECT_EQ(m.srv.count("/v3/"), 0u);
}
