#include <sys/stat.h>

#include "game/art/art.hpp"
#include "net/endpoints.hpp"
#include "support/crypto.hpp"
#include "support/files.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"
#include "support/zip_build.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

fs::path game_of(TestApp& t) { return t.data_dir() / "game"; }

void set_mtime(const fs::path& p, std::int64_t secs) {
    struct timespec ts[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

std::string key(int n) { return "minecraft/textures/gui/title/background/panorama_" + std::to_string(n) + ".png"; }

// Stores four pictures as asset objects and returns their hashes.
std::vector<std::string> put_objects(const fs::path& g, const std::string& tag, int count = 4) {
    std::vector<std::string> hashes;
    for (int n = 0; n < count; ++n) {
        std::string body = "png " + tag + " " + std::to_string(n);
        std::string h = sha1_hex(body);
        write_text(g / "assets" / "objects" / h.substr(0, 2) / h, body);
        hashes.push_back(h);
    }
    return hashes;
}

Json index_with(const std::vector<std::string>& hashes) {
    Json objects = Json::object();
    objects["minecraft/lang/en_us.json"] = {{"hash", "00ff"}, {"size", 1}};
    for (std::size_t n = 0; n < hashes.size(); ++n)
        objects[key(static_cast<int>(n))] = {{"hash", hashes[n]}, {"size", 10}};
    return Json{{"objects", objects}};
}

std::vector<std::string> strings(const Json& list) {
    std::vector<std::string> out;
    for (auto& v : list) out.push_back(v.get<std::string>());
    return out;
}

std::string tex(const std::string& name) { return "assets/minecraft/textures/block/" + name + ".png"; }

}  // namespace

TEST(GameArt, EmptyGameFolder) {
    TestApp t;
    Json r = t.ok("game_art");
    EXPECT_EQ(r, Json::parse(R"({"panorama":[],"blocks":[],"block_tops":[],"block_sides":[],"panoramas":[]})"));
    EXPECT_FALSE(fs::exists(game_of(t) / "art" / "blocks"));
}

TEST(GameArt, BlockCacheFromNewestJarsFirst) {
    TestApp t;
    fs::path g = game_of(t);
    // The newer jar has most textures (one of them far too large), but no cherry log.
    std::vector<std::pair<std::string, std::string>> newer;
    for (std::string n : {"grass_block_side", "grass_block_top", "diamond_ore", "furnace_front", "furnace_top", "oak_log",
                          "oak_log_top", "bookshelf", "oak_planks"})
        newer.push_back({tex(n), "new " + n});
    newer.push_back({tex("obsidian"), std::string(5u << 20, 'o')});
    write_zip(g / "versions" / "1.21" / "1.21.jar", newer);
    write_zip(g / "versions" / "1.19" / "1.19.jar",
              {{tex("cherry_log"), "old cherry_log"}, {tex("diamond_ore"), "old diamond_ore"}, {tex("sculk"), "old sculk"}});
    write_text(g / "versions" / "broken" / "broken.jar", "not a zip");
    set_mtime(g / "versions" / "1.21" / "1.21.jar", 2000);
    set_mtime(g / "versions" / "1.19" / "1.19.jar", 1000);
    set_mtime(g / "versions" / "broken" / "broken.jar", 3000);

    Json r = t.ok("game_art");
    fs::path c = g / "art" / "blocks";
    auto p = [&](const std::string& n) { return (c / (n + ".png")).string(); };
    EXPECT_EQ(strings(r["blocks"]), (std::vector<std::string>{p("grass_block_side"), p("diamond_ore"), p("oak_log"),
                                                              p("furnace_front"), p("bookshelf"), p("sculk"),
                                                              p("cherry_log")}));
    EXPECT_EQ(strings(r["block_tops"]), (std::vector<std::string>{p("grass_block_top"), p("diamond_ore"), p("oak_log_top"),
                                                                  p("furnace_top"), p("oak_planks"), p("sculk"),
                                                                  p("cherry_log")}));
    // No furnace side anywhere: the front stands in; no cherry log top: likewise.
    EXPECT_EQ(strings(r["block_sides"]), (std::vector<std::string>{p("grass_block_side"), p("diamond_ore"), p("oak_log"),
                                                                   p("furnace_front"), p("bookshelf"), p("sculk"),
                                                                   p("cherry_log")}));
    EXPECT_EQ(read_text(c / "diamond_ore.png"), "new diamond_ore");  // the newest jar wins
    EXPECT_EQ(read_text(c / "cherry_log.png"), "old cherry_log");    // older jars fill the gaps
    EXPECT_FALSE(fs::exists(c / "obsidian.png"));                    // oversized entries are refused
    EXPECT_FALSE(fs::exists(c / "obsidian.part"));

    // A cached texture is kept, even when a newer jar appears.
    write_zip(g / "versions" / "1.22" / "1.22.jar", {{tex("diamond_ore"), "newest diamond_ore"}});
    t.ok("game_art");
    EXPECT_EQ(read_text(c / "diamond_ore.png"), "new diamond_ore");
}

TEST(GameArt, LocalAndDownloadedPanoramas) {
    TestApp t;
    fs::path g = game_of(t);
    auto a = put_objects(g, "a");
    auto b = put_objects(g, "b");
    auto partial = put_objects(g, "c", 2);
    write_text(g / "versions" / "1.21.4" / "1.21.4.json", R"({"id":"1.21.4","assetIndex":{"id":"17"}})");
    write_text(g / "versions" / "odd" / "odd.json", R"({"assetIndex":{"id":"5"}})");
    write_text(g / "assets" / "indexes" / "17.json", index_with(a).dump());
    write_text(g / "assets" / "indexes" / "5.json", index_with(a).dump());  // the same panorama: not listed twice
    write_text(g / "assets" / "indexes" / "legacy.json", index_with(b).dump());
    write_text(g / "assets" / "indexes" / "3.json", index_with(partial).dump());
    write_text(g / "assets" / "indexes" / "9.txt", index_with(b).dump());
    // Downloaded sets: one equal to the local panorama, one of its own, one incomplete.
    auto dl = [&](const std::string& v, const std::string& tag, int count) {
        for (int n = 0; n < count; ++n)
            write_text(g / "art" / "panoramas" / v / ("panorama_" + std::to_string(n) + ".png"),
                       "png " + tag + " " + std::to_string(n));
    };
    dl("1.20.1", "a", 4);
    dl("1.19.4", "z", 4);
    dl("1.18.2", "y", 3);

    Json r = t.ok("game_art");
    auto obj = [&](const std::string& h) { return (g / "assets" / "objects" / h.substr(0, 2) / h).string(); };
    EXPECT_EQ(strings(r["panorama"]), (std::vector<std::string>{obj(a[0]), obj(a[1]), obj(a[2]), obj(a[3])}));
    ASSERT_EQ(r["panoramas"].size(), 3u) << r["panoramas"].dump(1);
    EXPECT_EQ(r["panoramas"][0]["id"], "idx:17");
    EXPECT_EQ(r["panoramas"][0]["label"], "Minecraft 1.21.4");
    EXPECT_EQ(strings(r["panoramas"][0]["files"]), strings(r["panorama"]));
    EXPECT_EQ(r["panoramas"][1]["id"], "idx:legacy");
    EXPECT_EQ(r["panoramas"][1]["label"], "Minecraft");
    EXPECT_EQ(r["panoramas"][2]["id"], "dl:1.19.4");
    EXPECT_EQ(r["panoramas"][2]["label"], "Minecraft 1.19.4");
    EXPECT_EQ(r["panoramas"][2]["files"][3], (g / "art" / "panoramas" / "1.19.4" / "panorama_3.png").string());
}

namespace {

// Mojang's three documents and the asset objects, on the loopback.
struct FakeMojang {
    FakeServer server;
    std::map<std::string, std::string> objects;  // hash -> body
    Json index;
    explicit FakeMojang(const std::vector<std::string>& bodies, bool corrupt_last = false) {
        std::vector<std::string> hashes;
        for (auto& b : bodies) {
            std::string h = sha1_hex(b);
            objects[h] = b;
            hashes.push_back(h);
        }
        if (corrupt_last && !hashes.empty()) objects[hashes.back()] = "tampered";
        index = index_with(hashes);
        auto& s = server.server();
        s.Get("/mc/game/version_manifest_v2.json", [this](const httplib::Request&, httplib::Response& res) {
            Json m = {{"versions",
                       Json::array({{{"id", "1.21.4"}, {"url", server.url() + "/v1/1.21.4.json"}},
                                    {{"id", "1.19.4"}, {"url", server.url() + "/v1/1.19.4.json"}}})}};
            res.set_content(m.dump(), "application/json");
        });
        s.Get("/v1/1.21.4.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(Json{{"assetIndex", {{"id", "19"}, {"url", server.url() + "/idx/19.json"}}}}.dump(),
                            "application/json");
        });
        s.Get("/v1/1.19.4.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"assetIndex":{"id":"3"}})", "application/json");
        });
        s.Get("/idx/19.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(index.dump(), "application/json");
        });
        s.Get(R"(/objects/([0-9a-f]{2})/([0-9a-f]+))", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = objects.find(req.matches[2]);
            if (it == objects.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "image/png");
        });
        server.start();
        net::set_endpoint("mojang_manifest", server.url());
        net::set_endpoint("mojang_assets", server.url() + "/objects");
    }
};

}  // namespace

TEST(PanoramaFetch, DownloadsAndListsTheSet) {
    TestApp t;
    FakeMojang m({"p0", "p1", "p2", "p3"});
    Json r = t.ok("panorama_fetch", {{"version", "1.21.4"}});
    fs::path dir = game_of(t) / "art" / "panoramas" / "1.21.4";
    ASSERT_EQ(r.size(), 1u) << r.dump();
    EXPECT_EQ(r[0]["id"], "dl:1.21.4");
    EXPECT_EQ(r[0]["label"], "Minecraft 1.21.4");
    for (int n = 0; n < 4; ++n) EXPECT_EQ(read_text(dir / ("panorama_" + std::to_string(n) + ".png")), "p" + std::to_string(n));

    // Fetched again on every call.
    std::size_t before = m.server.count("/objects/");
    t.ok("panorama_fetch", {{"version", "1.21.4"}});
    EXPECT_EQ(m.server.count("/objects/"), before + 4);
}

TEST(PanoramaFetch, Failures) {
    TestApp t;
    {
        FakeMojang m({"p0", "p1"});  // no pictures 2 and 3
        EXPECT_EQ(t.err("panorama_fetch", {{"version", "1.21"}}), "Невідома версія");
        EXPECT_EQ(t.err("panorama_fetch", {{"version", "1.21.4 "}}), "Невідома версія");
        EXPECT_EQ(t.err("panorama_fetch", {{"version", "1.20.1"}}), "Версію не знайдено");
        EXPECT_EQ(t.err("panorama_fetch", {{"version", "1.19.4"}}), "Немає індексу ресурсів");
        EXPECT_EQ(t.err("panorama_fetch", {{"version", "1.21.4"}}), "У цій версії немає панорами");
        fs::path dir = game_of(t) / "art" / "panoramas" / "1.21.4";
        EXPECT_TRUE(fs::exists(dir / "panorama_1.png"));
        EXPECT_FALSE(fs::exists(dir / "panorama_2.png"));
        EXPECT_TRUE(t.ok("game_art")["panoramas"].empty());  // an incomplete set is not listed
    }
    {
        // Bytes that do not match their hash are refused and not kept.
        FakeMojang m({"q0", "q1", "q2", "q3"}, true);
        EXPECT_EQ(t.err("panorama_fetch", {{"version", "1.21.4"}}),
                  "Не вдалося завантажити panorama_3.png: файл пошкоджений при завантаженні");
        EXPECT_FALSE(fs::exists(game_of(t) / "art" / "panoramas" / "1.21.4" / "panorama_3.png"));
    }
}

// Without a connection the player reads what will happen, not the transport's text with an address: the
// background's fetch and "Ще панорами" both come here, whichever of Mojang's servers is out of reach.
TEST(PanoramaFetch, NoConnectionSaysSo) {
    const std::string offline = "Немає зв'язку з Mojang — панорама завантажиться, коли з'явиться інтернет";
    TestApp t;
    std::string closed;
    {
        FakeServer gone;
        gone.start();
        closed = gone.url();
    }
    for (bool manifest_closed : {true, false}) {
        SCOPED_TRACE(manifest_closed ? "the manifest's server closed" : "the pictures' server closed");
        FakeMojang m({"s0", "s1", "s2", "s3"});
        if (manifest_closed) net::set_endpoint("mojang_manifest", closed);
        else net::set_endpoint("mojang_assets", closed + "/objects");
        EXPECT_EQ(t.err("panorama_fetch", {{"version", "1.21.4"}}), offline);
        EXPECT_FALSE(fs::exists(game_of(t) / "art" / "panoramas" / "1.21.4" / "panorama_0.png"));
    }
    {
        // A picture that never ends is cut at its bound and named as such, not as a lost connection.
        FakeMojang m({"u0", "u1", "u2", "u3"});
        std::atomic<std::uint64_t> sent{0};
        serve_endless(m.server.server(), R"(/endless/.*)", sent);
        net::set_endpoint("mojang_assets", m.server.url() + "/endless");
        EXPECT_EQ(t.err("panorama_fetch", {{"version", "1.21.4"}}), "Mojang надіслав завелику відповідь");
    }
    {
        // An error status is named by its code, without the address.
        FakeMojang m({"v0", "v1", "v2", "v3"});
        net::set_endpoint("mojang_manifest", m.server.url() + "/no-such-manifest.json");
        EXPECT_EQ(t.err("panorama_fetch", {{"version", "1.21.4"}}), "Mojang не віддав панораму (код 404)");
    }
}

// Other programs write into the game folder: an asset index, a version document or a client jar that is
// not a regular file (or is far too large) is skipped at once, and everything honest beside it is still
// listed.
TEST(GameArt, WhatIsNotARegularFileIsSkippedAtOnce) {
    for (const auto& kind : not_a_file_kinds()) {
        SCOPED_TRACE(kind.name);
        TestApp t;
        fs::path g = game_of(t);
        auto a = put_objects(g, "a");
        write_text(g / "assets" / "indexes" / "17.json", index_with(a).dump());
        write_text(g / "versions" / "1.21.4" / "1.21.4.json", R"({"id":"1.21.4","assetIndex":{"id":"17"}})");
        write_zip(g / "versions" / "1.21" / "1.21.jar", {{tex("diamond_ore"), "honest diamond_ore"}});
        set_mtime(g / "versions" / "1.21" / "1.21.jar", 1000);
        // The hostile ones: an older index (that would add a panorama of its own), another version's document
        // and the newest jar (tried first).
        fs::create_directories(g / "versions" / "1.20");
        fs::create_directories(g / "versions" / "1.22");
        kind.put(g / "assets" / "indexes" / "5.json", kMaxGameDocument, index_with(put_objects(g, "b")).dump());
        kind.put(g / "versions" / "1.20" / "1.20.json", kMaxGameDocument, R"({"id":"1.20","assetIndex":{"id":"5"}})");
        kind.put(g / "versions" / "1.22" / "1.22.jar", kMaxGameDocument, "");
        std::error_code ec;
        if (fs::is_regular_file(g / "versions" / "1.22" / "1.22.jar", ec))
            set_mtime(g / "versions" / "1.22" / "1.22.jar", 2000);

        Json r = answers_in_time([&] { return t.ok("game_art"); }, g);
        auto obj = [&](const std::string& h) { return (g / "assets" / "objects" / h.substr(0, 2) / h).string(); };
        EXPECT_EQ(strings(r["panorama"]), (std::vector<std::string>{obj(a[0]), obj(a[1]), obj(a[2]), obj(a[3])}));
        ASSERT_EQ(r["panoramas"].size(), 1u) << r["panoramas"].dump(1);
        EXPECT_EQ(r["panoramas"][0]["label"], "Minecraft 1.21.4");
        EXPECT_EQ(strings(r["blocks"]), (std::vector<std::string>{(g / "art" / "blocks" / "diamond_ore.png").string()}));
        EXPECT_EQ(read_text(g / "art" / "blocks" / "diamond_ore.png"), "honest diamond_ore");
        // Nothing of the game folder is moved or removed.
        EXPECT_TRUE(fs::exists(fs::symlink_status(g / "assets" / "indexes" / "5.json", ec)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(g / "versions" / "1.22" / "1.22.jar", ec)));
    }
}

// A texture takes its name only when whole: what another program put at a name of the cache (a FIFO, a
// link to one, a link to a file elsewhere) is neither waited on nor written through.
TEST(GameArt, TexturesNeverWriteThroughWhatStandsInTheCache) {
    for (const auto& kind : planted_kinds()) {
        SCOPED_TRACE(kind.name);
        TestApp t;
        fs::path g = game_of(t), blocks = g / "art" / "blocks", outside = t.home() / "outside.txt";
        write_zip(g / "versions" / "1.21" / "1.21.jar", {{tex("diamond_ore"), "honest diamond_ore"}, {tex("obsidian"), "honest obsidian"}});
        fs::create_directories(blocks);
        kind.put(blocks / "diamond_ore.part", outside);
        kind.put(blocks / "obsidian.part", outside);

        Json r = answers_in_time([&] { return t.ok("game_art"); }, g);
        EXPECT_EQ(strings(r["blocks"]), (std::vector<std::string>{(blocks / "diamond_ore.png").string(), (blocks / "obsidian.png").string()}));
        EXPECT_EQ(read_text(blocks / "diamond_ore.png"), "honest diamond_ore");
        EXPECT_EQ(read_text(blocks / "obsidian.png"), "honest obsidian");
        if (fs::exists(outside)) EXPECT_EQ(read_text(outside), kOutsideText);
    }
}

// Listing on a game folder the launcher never wrote into (another launcher's) makes nothing there: no
// cache folder for a jar without textures, no skins folder, drafts folder or lock file.
TEST(GameArt, ListingMakesNothingInAForeignGameFolder) {
    TestApp t;
    fs::path g = game_of(t);
    write_zip(g / "versions" / "old" / "old.jar", {{"readme.txt", "no textures here"}});
    t.ok("game_art");
    Json skins = t.ok("skins_list");
    EXPECT_EQ(skins["mine"], Json::array());
    std::vector<std::string> made;
    for (auto it = fs::recursive_directory_iterator(g); it != fs::recursive_directory_iterator(); ++it)
        made.push_back(fs::relative(it->path(), g).string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"versions", "versions/old", "versions/old/old.jar"}));
}
