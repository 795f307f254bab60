#include <thread>

#include "game/instances/instance.hpp"
#include "net/endpoints.hpp"
#include "storage/storage.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"
#include "support/zip_build.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

fs::path game_of(TestApp& t) { return t.data_dir() / "game"; }

void sized(const fs::path& p, std::size_t n) { write_text(p, std::string(n, 'x')); }

}  // namespace

TEST(Storage, FreshGameFolder) {
    TestApp t;
    Json r = t.ok("storage_info");
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"assets", "cache", "free", "game", "instances", "java", "logs", "per"}));
    for (const char* k : {"assets", "cache", "game", "instances", "java", "logs"}) EXPECT_EQ(r[k], 0u) << k;
    EXPECT_TRUE(r["per"].empty());
    EXPECT_GT(r["free"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(fs::is_directory(game_of(t)));
}

TEST(Storage, ReportOnARealTree) {
    TestApp t;
    fs::path g = game_of(t);
    auto a = game::create_instance(t.app(), "Alpha", "1.21.4", "vanilla", std::nullopt, std::nullopt);
    auto b = game::create_instance(t.app(), "Beta", "1.20.1", "fabric", std::string("0.16.9"), std::nullopt);
    game::modify_instances(t.app(), [&](std::vector<game::Instance>& list) {
        for (auto& i : list)
            if (i.id == a.id) i.last_played = i.created + 100;  // most recently played comes first
        return true;
    });
    sized(g / "assets" / "objects" / "ab" / "abc", 100);
    sized(g / "assets" / "indexes" / "17.json", 20);
    sized(g / "installers" / "forge-installer.jar", 300);
    sized(g / "art" / "blocks" / "sculk.png", 7);
    sized(g / "versions" / "1.21.4" / "1.21.4.jar", 1000);
    sized(g / "libraries" / "a" / "b.jar", 50);
    sized(g / "runtime" / "java-runtime-delta" / "bin" / "java", 4000);
    fs::path ia = g / "instances" / a.id, ib = g / "instances" / b.id;
    sized(ia / "saves" / "w" / "level.dat", 64);
    sized(ia / "logs" / "2026-01-01-1.log.gz", 11);
    sized(ia / "logs" / "latest.log", 5);
    sized(ia / "logs" / "old.LOG.GZ", 3);
    sized(ib / "logs" / "2026-01-02-1.log.gz", 13);
    sized(g / "instances" / "orphan" / "x.bin", 9);
    // Links add nothing: neither a link to a folder outside nor one to a big file.
    sized(t.home() / "elsewhere" / "huge.bin", 100000);
    fs::create_directory_symlink(t.home() / "elsewhere", g / "versions" / "linked");

    Json r = t.ok("storage_info");
    EXPECT_EQ(r["assets"], 120u);
    EXPECT_EQ(r["cache"], 307u);
    EXPECT_EQ(r["game"], 1050u + fs::read_symlink(g / "versions" / "linked").string().size());
    EXPECT_EQ(r["java"], 4000u);
    EXPECT_EQ(r["logs"], 24u);
    EXPECT_EQ(r["instances"], 64u + 11 + 5 + 3 + 13 + 9);
    ASSERT_EQ(r["per"].size(), 2u);
    EXPECT_EQ(r["per"][0], (Json{{"id", a.id}, {"name", "Alpha"}, {"size", 64u + 11 + 5 + 3}}));
    EXPECT_EQ(r["per"][1], (Json{{"id", b.id}, {"name", "Beta"}, {"size", 13u}}));
    EXPECT_GT(r["free"].get<std::uint64_t>(), 0u);  // other programs write meanwhile: only its presence is stable

    EXPECT_EQ(path_size(g / "installers" / "forge-installer.jar"), 300u);
    EXPECT_EQ(path_size(g / "missing"), 0u);
}

TEST(Storage, Clean) {
    TestApp t;
    fs::path g = game_of(t);
    fs::path logs = g / "instances" / "i1" / "logs";
    sized(logs / "a.log.gz", 10);
    sized(logs / "latest.log", 10);
    sized(logs / "B.LOG.GZ", 10);
    sized(g / "installers" / "x.jar", 10);
    sized(g / "art" / "panoramas" / "1.21.4" / "panorama_0.png", 10);
    sized(g / "versions" / "v" / "v.jar", 10);

    EXPECT_TRUE(t.ok("storage_clean", {{"what", "logs"}}).is_null());
    EXPECT_FALSE(fs::exists(logs / "a.log.gz"));
    EXPECT_TRUE(fs::exists(logs / "latest.log"));
    EXPECT_TRUE(fs::exists(logs / "B.LOG.GZ"));

    for (const char* bad : {"Cache", "", "all"})
        EXPECT_EQ(t.err("storage_clean", {{"what", bad}}), "Невідомо що чистити") << bad;
    EXPECT_TRUE(fs::exists(g / "installers" / "x.jar"));

    EXPECT_TRUE(t.ok("storage_clean", {{"what", "cache"}}).is_null());
    EXPECT_FALSE(fs::exists(g / "installers"));
    EXPECT_FALSE(fs::exists(g / "art"));
    EXPECT_TRUE(fs::exists(g / "versions" / "v" / "v.jar"));
    // Nothing left to remove: still fine.
    EXPECT_TRUE(t.ok("storage_clean", {{"what", "cache"}}).is_null());

    // A link named "art" is removed as a link; what it points to stays.
    sized(t.home() / "pictures" / "keep.png", 5);
    fs::create_directory_symlink(t.home() / "pictures", g / "art");
    t.ok("storage_clean", {{"what", "cache"}});
    EXPECT_FALSE(fs::exists(fs::symlink_status(g / "art")));
    EXPECT_TRUE(fs::exists(t.home() / "pictures" / "keep.png"));
}

// The cache holds what a pack install unpacks and a launch installs: a clean asked while a pack's files
// download is refused with what to wait for, the install ends whole, and the clean runs afterwards.
TEST(Storage, CleanWaitsForAPackInstall) {
    TestApp t;
    net::set_endpoint("modrinth_api", "http://127.0.0.1:1/v2");  // no picture is looked up
    const std::string a(64 * 1024, 'a'), b(128 * 1024, 'b');
    FakeServer host(true);
    HeldBody held(host.server(), "/b.jar", b);
    host.server().Get("/a.jar", [&](const httplib::Request&, httplib::Response& res) { res.set_content(a, "application/octet-stream"); });
    host.start();
    Json files = Json::array();
    for (auto& [name, bytes] : {std::pair{std::string("a.jar"), a}, std::pair{std::string("b.jar"), b}})
        files.push_back({{"path", "mods/" + name},
                         {"downloads", Json::array({host.url() + "/" + name})},
                         {"hashes", {{"sha1", sha1_hex(bytes)}}},
                         {"fileSize", bytes.size()},
                         {"env", {{"client", "required"}, {"server", "required"}}}});
    const fs::path pack = t.home() / "p.mrpack";
    write_zip(pack, {{"modrinth.index.json", Json({{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "Pack"},
                                                    {"dependencies", {{"minecraft", "1.20.1"}}}, {"files", files}}).dump()}});
    const fs::path g = game_of(t);
    sized(g / "installers" / "x.jar", 10);

    Outcome installed;
    std::thread install([&] { installed = t.call("modpack_install", {{"path", pack.string()}}); });
    std::string refused = held.wait_held() ? t.err("storage_clean", {{"what", "cache"}}) : "(the pack's download never came)";
    held.release();
    install.join();
    EXPECT_EQ(refused, "Зараз встановлюється модпак — очисти кеш, коли встановлення завершиться");
    EXPECT_TRUE(fs::exists(g / "installers" / "x.jar"));
    ASSERT_TRUE(installed.ok) << installed.error;
    const fs::path mods = g / "instances" / installed.value["id"].get<std::string>() / "mods";
    EXPECT_EQ(read_text(mods / "a.jar"), a);
    EXPECT_EQ(read_text(mods / "b.jar"), b);
    EXPECT_TRUE(t.ok("storage_clean", {{"what", "cache"}}).is_null());
    EXPECT_FALSE(fs::exists(g / "installers"));
}

// The panorama set the page shows (the one a "pano:" background names, else the newest) survives a
// cache clean, so the background stays offline; every other downloaded set and the rest of the cache go,
// and the cache the report counts is what a clean removes.
TEST(Storage, CleanKeepsThePanoramaTheBackgroundShows) {
    fs::path set_dir = fs::path("art") / "panoramas";
    auto put_set = [](const fs::path& dir, const std::string& tag) {
        for (int n = 0; n < 4; ++n) sized(dir / ("panorama_" + std::to_string(n) + ".png"), 100 + tag.size());
        write_text(dir / "panorama_0.png", "png " + tag);  // sets differ by their first picture
    };
    struct Case {
        const char* background;
        std::vector<std::string> kept;  // downloaded sets left after the clean
    };
    const std::vector<Case> cases = {
        {"pano:dl:1.20.1", {"1.20.1"}},
        {"pano:dl:1.16.5", {"1.16.5"}},
        {"pano", {"1.20.1"}},            // the newest downloaded set is what home shows
        {"pano:dl:1.14.4", {"1.20.1"}},  // a set that is not there: home shows the newest
        {"col:2", {"1.20.1"}},           // the home card still shows the newest set
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.background);
        TestApp t;
        fs::path g = game_of(t);
        put_set(g / set_dir / "1.20.1", "a");
        put_set(g / set_dir / "1.16.5", "bb");
        sized(g / set_dir / "1.18.2" / "panorama_0.png", 10);  // an incomplete download
        sized(g / "art" / "blocks" / "sculk.png", 7);
        sized(g / "installers" / "forge.jar", 300);
        t.ok("settings_set", {{"changes", {{"background", c.background}}}});
        std::uint64_t kept_size = 0;
        for (auto& v : c.kept) kept_size += path_size(g / set_dir / v);
        ASSERT_GT(kept_size, 0u);

        Json before = t.ok("storage_info");
        EXPECT_EQ(before["cache"], path_size(g / "art") + 300 - kept_size);
        EXPECT_EQ(before["assets"], kept_size);

        EXPECT_TRUE(t.ok("storage_clean", {{"what", "cache"}}).is_null());
        std::vector<std::string> left;
        ASSERT_TRUE(fs::is_directory(g / set_dir));
        for (auto& e : fs::directory_iterator(g / set_dir)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, c.kept);
        for (auto& v : c.kept)
            EXPECT_EQ(read_text(g / set_dir / v / "panorama_0.png"), "png " + std::string(v == "1.20.1" ? "a" : "bb"));
        EXPECT_FALSE(fs::exists(g / "art" / "blocks"));
        EXPECT_FALSE(fs::exists(g / "installers"));

        Json after = t.ok("storage_info");
        EXPECT_EQ(after["cache"], 0u);
        EXPECT_EQ(after["assets"], kept_size);
        Json sets = t.ok("game_art")["panoramas"];
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0]["id"], "dl:" + c.kept[0]);
    }
}

// A background on the game's own panorama, or none at all, keeps no download.
TEST(Storage, CleanWithoutADownloadedBackground) {
    for (const char* background : {"pano", "pano:idx:17", "night"}) {
        SCOPED_TRACE(background);
        TestApp t;
        fs::path g = game_of(t);
        std::string body = "png local";
        std::string h = sha1_hex(body);
        write_text(g / "assets" / "objects" / h.substr(0, 2) / h, body);
        Json objects = Json::object();
        for (int n = 0; n < 4; ++n)
            objects["minecraft/textures/gui/title/background/panorama_" + std::to_string(n) + ".png"] = {{"hash", h}};
        write_text(g / "assets" / "indexes" / "17.json", Json{{"objects", objects}}.dump());
        for (int n = 0; n < 4; ++n) sized(g / "art" / "panoramas" / "1.20.1" / ("panorama_" + std::to_string(n) + ".png"), 50);
        t.ok("settings_set", {{"changes", {{"background", background}}}});
        EXPECT_EQ(t.ok("storage_info")["cache"], 200u);
        t.ok("storage_clean", {{"what", "cache"}});
        EXPECT_FALSE(fs::exists(g / "art"));
        EXPECT_EQ(t.ok("storage_info")["cache"], 0u);
    }
}

// Links in the instances' folders are never entered: "logs" removes only archives that really lie in
// the game folder (a link named like one goes as a link), and counts nothing from elsewhere.
TEST(Storage, CleanLogsNeverLeavesTheGameFolder) {
    TestApp t;
    fs::path g = game_of(t), out = t.home() / "outside";
    struct Plant {
        const char* what;
        fs::path link;    // made as a link to target
        fs::path target;  // holds x.log.gz outside the game folder
    };
    std::vector<Plant> plants = {
        {"linked instance", g / "instances" / "linked", out / "inst"},
        {"linked logs folder", g / "instances" / "i1" / "logs", out / "logs"},
        {"linked archive", g / "instances" / "i2" / "logs" / "y.log.gz", out / "file"},
    };
    for (auto& p : plants) {
        sized(p.target / "logs" / "x.log.gz", 1000);  // for a linked instance folder
        sized(p.target / "x.log.gz", 1000);           // for a linked logs folder
        fs::create_directories(p.link.parent_path());
        if (std::string(p.what) == "linked archive")
            fs::create_symlink(p.target / "x.log.gz", p.link);
        else
            fs::create_directory_symlink(p.target, p.link);
    }
    sized(g / "instances" / "i2" / "logs" / "z.log.gz", 7);
    EXPECT_EQ(t.ok("storage_info")["logs"],
              7u + fs::read_symlink(g / "instances" / "i2" / "logs" / "y.log.gz").string().size());

    t.ok("storage_clean", {{"what", "logs"}});
    for (auto& p : plants) {
        EXPECT_TRUE(fs::exists(p.target / "x.log.gz")) << p.what;
        EXPECT_TRUE(fs::exists(p.target / "logs" / "x.log.gz")) << p.what;
    }
    EXPECT_FALSE(fs::exists(g / "instances" / "i2" / "logs" / "z.log.gz"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(g / "instances" / "i2" / "logs" / "y.log.gz")));

    // The whole "instances" folder a link: nothing in it is touched.
    fs::remove_all(g / "instances");
    sized(out / "all" / "i3" / "logs" / "w.log.gz", 5);
    fs::create_directory_symlink(out / "all", g / "instances");
    t.ok("storage_clean", {{"what", "logs"}});
    EXPECT_TRUE(fs::exists(out / "all" / "i3" / "logs" / "w.log.gz"));
    EXPECT_EQ(t.ok("storage_info")["logs"], 0u);
}

TEST(Storage, JavaPick) {
    TestApp t;
    {
        std::lock_guard<std::mutex> g(t.shell().mutex);
        t.shell().dialog_answers = {fs::path("/usr/lib/jvm/java-17/bin/java"), std::nullopt};
    }
    EXPECT_EQ(t.ok("java_pick"), "/usr/lib/jvm/java-17/bin/java");
    EXPECT_TRUE(t.ok("java_pick").is_null());
    ASSERT_EQ(t.shell().dialogs_asked.size(), 2u);
    EXPECT_EQ(t.shell().dialogs_asked[0].title, "Обери javaw.exe");
    EXPECT_EQ(t.shell().dialogs_asked[0].kind, DialogRequest::Kind::OpenFile);
    EXPECT_TRUE(t.shell().dialogs_asked[0].filters.empty());
}
