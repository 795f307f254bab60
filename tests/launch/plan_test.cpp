// Rules, the file plan of a launch, natives and the merge of loader profiles.
#include <gtest/gtest.h>
#include <zip.h>

#include "game/rules/rules.hpp"
#include "game/versions/versions_doc.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::game;
using dalvo::test::fixture;
using dalvo::test::read_text;
using dalvo::test::TempHome;
using dalvo::test::write_text;

namespace {

Json plan_json(const char* text) { return Json::parse(text); }

std::vector<std::string> paths(const std::vector<DownloadItem>& items, const fs::path& base) {
    std::vector<std::string> out;
    for (auto& i : items) out.push_back(i.path.lexically_relative(base).generic_string());
    return out;
}

// Returns void because the ASSERT_ macros need it; a failed one leaves only this helper, and the
// calling test goes on.
void make_zip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (auto& [name, data] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        char* copy = static_cast<char*>(malloc(data.size() + 1));
        memcpy(copy, data.data(), data.size());
        zip_source_t* s = zip_source_buffer(z, copy, data.size(), 1);
        zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    ASSERT_EQ(zip_close(z), 0);
}

}  // namespace

TEST(Rules, Table) {
    LaunchFeatures none;
    LaunchFeatures server;
    // Feature rows compare the wanted value with the launch's: is_demo_user false matches,
    // is_quick_play_multiplayer true matches only with this set, and the text yes does not match
    // true.
    server.is_quick_play_multiplayer = true;
    // A null or an object instead of a list allows the item, while an empty list denies it. In a
    // list, the last rule that applies decides: allow, then disallow for linux gives false, but
    // disallow for osx leaves true. An entry that is no object refuses even after an allow, and
    // Allow with a capital does not allow. The expected values hold for a launcher on 64-bit
    // Linux.
    struct Case {
        const char* rules;
        bool with_server;
        bool want;
    } cases[] = {
        {"null", false, true},
        {"{}", false, true},
        {"[]", false, false},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", false, true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
        {R"([{"action":"allow","os":{"name":"windows"}}])", false, false},
        {R"([{"action":"allow","os":{"name":"linux"}}])", false, true},
        {R"([{"action":"allow","os":{"name":"linux","arch":"x86"}}])", false, false},
        {R"([{"action":"allow","os":{"arch":"x86_64","version":"^10\\."}}])", false, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false, false},
        {R"([{"action":"allow"},"junk"])", false, false},
        {R"([{"action":"Allow"}])", false, false},
        {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", false, false},
        {R"([{"action":"allow","features":{"is_demo_user":false}}])", false, true},
        {R"([{"action":"allow","features":{"is_quick_play_multiplayer":true}}])", false, false},
        {R"([{"action":"allow","features":{"is_quick_play_multiplayer":true}}])", true, true},
        {R"([{"action":"allow","features":{"is_quick_play_multiplayer":"yes"}}])", true, false},
        {R"([{"action":"allow","features":"x"}])", false, true},
    };
    for (auto& c : cases)
        EXPECT_EQ(rules_allow(plan_json(c.rules), c.with_server ? server : none), c.want) << c.rules;
}

TEST(Plan, LibrariesNativesAndOrder) {
    // Each library probes one case: natives beside an artifact, a rule that fails, a rule that
    // hangs on the server feature, an empty address, a Maven root with surplus slashes, no address
    // at all, and a classifier with a size and hash of the wrong type. ${arch} must become 64 to
    // find natives-linux-64.
    Json doc = plan_json(R"({
      "downloads": {"client": {"url": "http://m/client.jar", "sha1": "abc", "size": 10}},
      "libraries": [
        {"name": "org.lwjgl:lwjgl-platform:2.9.4", "natives": {"linux": "natives-linux-${arch}", "windows": "natives-windows"},
         "downloads": {"classifiers": {"natives-linux-64": {"path": "org/lwjgl/p-natives.jar", "url": "http://m/n.jar", "sha1": "n1", "size": -1}},
                       "artifact": {"path": "org/lwjgl/p.jar", "url": "http://m/p.jar", "sha1": "p1", "size": 22}}},
        {"name": "a.b:skipped:1", "rules": [{"action": "allow", "os": {"name": "osx"}}],
         "downloads": {"artifact": {"path": "a/skipped.jar", "url": "http://m/s.jar"}}},
        {"name": "a.b:quick:1", "rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}],
         "downloads": {"artifact": {"path": "a/quick.jar", "url": "http://m/q.jar"}}},
        {"name": "a.b:emptyurl:1", "downloads": {"artifact": {"url": ""}}},
        {"name": "net.fabricmc:intermediary:1.21.1", "url": "https://maven.fabricmc.net//"},
        {"name": "a.b:nowhere:1"},
        {"name": "a.b:cls:1:natives", "url": "http://r", "size": 5.5, "sha1": 7}
      ],
      "assetIndex": {"id": "17", "url": "http://m/17.json", "sha1": "i1", "size": 3},
      "logging": {"client": {"argument": "-Dlog4j.configurationFile=${path}", "file": {"id": "client-1.12.xml", "url": "http://m/log.xml"}}}
    })");
    fs::path g = "/g";
    for (bool server : {false, true}) {
        LaunchFeatures f;
        f.is_quick_play_multiplayer = server;
        GameFiles files = plan_game_files(doc, g, "1.21.1", f);
        // Downloads keep document order behind the client jar, natives before the artifact of the
        // same library, then the asset index and the log file. The libraries emptyurl and nowhere
        // are absent because there is no address to fetch from.
        std::vector<std::string> want = {"versions/1.21.1/1.21.1.jar", "libraries/org/lwjgl/p-natives.jar",
                                         "libraries/org/lwjgl/p.jar"};
        if (server) want.push_back("libraries/a/quick.jar");
        for (auto s : {"libraries/net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar",
                       "libraries/a/b/cls/1/cls-1-natives.jar", "assets/indexes/17.json",
                       "assets/log_configs/client-1.12.xml"})
            want.push_back(s);
        EXPECT_EQ(paths(files.downloads, g), want);
        std::vector<std::string> cp;
        for (auto& p : files.class_path) cp.push_back(p.lexically_relative(g).generic_string());
        // The class path differs from the downloads: the natives jar is not in it, the client jar
        // comes last rather than first, and emptyurl is in it at the path made from its name,
        // though nothing fetches it. The library nowhere is in neither.
        std::vector<std::string> want_cp = {"libraries/org/lwjgl/p.jar"};
        if (server) want_cp.push_back("libraries/a/quick.jar");
        for (auto s : {"libraries/a/b/emptyurl/1/emptyurl-1.jar",
                       "libraries/net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar",
                       "libraries/a/b/cls/1/cls-1-natives.jar", "versions/1.21.1/1.21.1.jar"})
            want_cp.push_back(s);
        EXPECT_EQ(cp, want_cp);
        ASSERT_EQ(files.native_jars.size(), 1u);
        EXPECT_EQ(files.native_jars[0], g / "libraries/org/lwjgl/p-natives.jar");
        // sizes count only as whole non-negative numbers, hashes only as texts
        EXPECT_EQ(files.downloads[1].size, std::nullopt);
        EXPECT_EQ(files.downloads[2].size, std::optional<std::uint64_t>(22));
        EXPECT_EQ(files.downloads[0].sha1, std::optional<std::string>("abc"));
        // quick.jar takes index 3 when the server feature is on, so the Fabric library moves from
        // 3 to 4 and cls from 4 to 5.
        const auto& fabric = files.downloads[server ? 4 : 3];
        EXPECT_EQ(fabric.url, "https://maven.fabricmc.net/net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar");
        const auto& cls = files.downloads[server ? 5 : 4];
        EXPECT_EQ(cls.size, std::nullopt);
        EXPECT_EQ(cls.sha1, std::nullopt);
        EXPECT_EQ(files.asset_index_id, "17");
        EXPECT_EQ(files.logging_argument, "-Dlog4j.configurationFile=/g/assets/log_configs/client-1.12.xml");
        EXPECT_FALSE(files.loader_id);
        EXPECT_EQ(files.class_path_jar, files.client_jar);
    }
}

TEST(Plan, LoaderLegacyAndErrors) {
    Json doc = plan_json(R"({"downloads": {"client": {"url": "u"}}, "loaderId": "1.20.1-forge-47.2.0"})");
    GameFiles f = plan_game_files(doc, "/g", "1.20.1", {});
    EXPECT_EQ(f.loader_id, "1.20.1-forge-47.2.0");
    // With a loaderId the two jars part: the class path ends in the loader's jar while the
    // download still goes to the plain version's folder.
    EXPECT_EQ(f.class_path.back(), fs::path("/g/versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.jar"));
    EXPECT_EQ(f.downloads.front().path, fs::path("/g/versions/1.20.1/1.20.1.jar"));
    // no assetIndex: "legacy" with an empty address; no logging: no item, no argument
    EXPECT_EQ(f.asset_index_id, "legacy");
    EXPECT_EQ(f.downloads.back().path, fs::path("/g/assets/indexes/legacy.json"));
    EXPECT_EQ(f.downloads.back().url, "");
    EXPECT_FALSE(f.logging_argument);

    // Returns the message, or a marker text when nothing was thrown, so a missing error shows up
    // as a readable mismatch. Exceptions of other types pass through and fail the test.
    auto err = [](const char* text, const char* version = "1.0") {
        try {
            plan_game_files(plan_json(text), "/g", version, {});
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(err(R"({"downloads": {"client": {}}})"), "Немає файлу гри");
    EXPECT_EQ(err(R"([])"), "Немає файлу гри");
    // names from the document never lead out of the game folder
    for (const char* bad : {
             R"({"downloads":{"client":{"url":"u"}},"libraries":[{"name":"a:b:c","downloads":{"artifact":{"path":"../../etc/x.jar","url":"u"}}}]})",
             R"({"downloads":{"client":{"url":"u"}},"libraries":[{"name":"a:..:..","url":"http://r"}]})",
             R"({"downloads":{"client":{"url":"u"}},"assetIndex":{"id":"../../evil"}})",
             R"({"downloads":{"client":{"url":"u"}},"logging":{"client":{"file":{"id":"../x.xml"}}}})",
             R"({"downloads":{"client":{"url":"u"}},"loaderId":"../x"})",
         })
        EXPECT_NE(err(bad).find("Недопустимий шлях"), std::string::npos) << bad;
    // The version names a folder and a jar as well, so .. is refused there like a name from the
    // document.
    EXPECT_NE(err(R"({"downloads":{"client":{"url":"u"}}})", "..").find("Недопустимий шлях"), std::string::npos);
}

TEST(Plan, RealDocumentsGetLinuxFiles) {
    auto doc = Json::parse(read_text(fixture("launch/1.12.2.json")));
    GameFiles f = plan_game_files(doc, "/g", "1.12.2", {});
    ASSERT_FALSE(f.native_jars.empty());
    for (auto& n : f.native_jars) EXPECT_NE(n.filename().string().find("natives-linux"), std::string::npos) << n;
    for (auto& p : f.class_path) EXPECT_EQ(p.string().find("natives-windows"), std::string::npos) << p;
    EXPECT_EQ(f.asset_index_id, "1.12");

    auto doc21 = Json::parse(read_text(fixture("launch/1.21.1.json")));
    GameFiles f21 = plan_game_files(doc21, "/g", "1.21.1", {});
    // Set by at least one hit; without it the two negative checks would also pass if natives were
    // dropped altogether.
    bool linux_native = false;
    for (auto& p : f21.class_path) {
        std::string s = p.filename().string();
        EXPECT_EQ(s.find("natives-windows"), std::string::npos) << s;
        EXPECT_EQ(s.find("natives-macos"), std::string::npos) << s;
        if (s.find("natives-linux") != std::string::npos) linux_native = true;
    }
    EXPECT_TRUE(linux_native);
    ASSERT_TRUE(f21.logging_argument);
    EXPECT_NE(f21.logging_argument->find("/g/assets/log_configs/"), std::string::npos);
}

TEST(Plan, LibraryPathTable) {
    EXPECT_EQ(library_path("a.b.c:art:1.0"), "a/b/c/art/1.0/art-1.0.jar");
    EXPECT_EQ(library_path("a:art:1.0:natives-linux:extra"), "a/art/1.0/art-1.0-natives-linux.jar");
    // An @ extension gets no special treatment: it stays part of the version and .jar is still
    // added.
    EXPECT_EQ(library_path("a:art:1.0@zip"), "a/art/1.0@zip/art-1.0@zip.jar");
    EXPECT_EQ(library_path("a:art"), std::nullopt);
}

TEST(Assets, ObjectsAndIndexErrors) {
    TempHome home;
    GameFiles f;
    f.assets_dir = home.root() / "assets";
    f.asset_index_path = f.assets_dir / "indexes" / "x.json";
    EXPECT_THROW(list_asset_objects(f), Error);  // missing
    write_text(f.asset_index_path, "{not json");
    EXPECT_THROW(list_asset_objects(f), Error);
    // A list where an object belongs counts as no assets, unlike a missing or unparsable file,
    // which throws.
    write_text(f.asset_index_path, R"({"objects": []})");
    EXPECT_TRUE(list_asset_objects(f).empty());
    // b/second comes first in the text and must come first in the result: sorting by name or by
    // hash would swap the two. The entry without a hash is left out.
    write_text(f.asset_index_path, R"({"objects": {
        "b/second": {"hash": "bc00000000000000000000000000000000000001", "size": 4},
        "a/first": {"hash": "ab00000000000000000000000000000000000002"},
        "nohash": {"size": 1}}})");
    auto items = list_asset_objects(f);
    ASSERT_EQ(items.size(), 2u);
    // The folder is the first two digits of the hash, both on disk and in the address; the asset's
    // own name plays no part in either.
    EXPECT_EQ(items[0].path, f.assets_dir / "objects/bc/bc00000000000000000000000000000000000001");
    EXPECT_EQ(items[0].url, "https://resources.download.minecraft.net/bc/bc00000000000000000000000000000000000001");
    EXPECT_EQ(items[0].size, std::optional<std::uint64_t>(4));
    EXPECT_EQ(items[0].sha1, "bc00000000000000000000000000000000000001");
    EXPECT_EQ(items[1].size, std::nullopt);
    write_text(f.asset_index_path, R"({"objects": {"x": {"hash": "../../../etc/passwd"}}})");
    EXPECT_THROW(list_asset_objects(f), Error);
}

TEST(Natives, FlatNoOverwriteSkipsMetaInfAndUnsafe) {
    TempHome home;
    // natives sits two folders below the home root, so ../../escape.so from there would land at
    // home.root()/escape.so, the place checked below.
    fs::path a = home.root() / "a.jar", b = home.root() / "b.jar", nat = home.root() / "inst" / "natives";
    make_zip(a, {{"META-INF/MANIFEST.MF", "m"},
                 {"dir/", ""},
                 {"x/y/liblwjgl.so", "first"},
                 {"../../escape.so", "bad"},
                 {"libopenal.so", "openal"}});
    // liblwjgl.so is in both jars, at different depths; flattened they share a name, and the first
    // jar given wins.
    make_zip(b, {{"liblwjgl.so", "second"}, {"libkept.so", "new"}});
    fs::create_directories(nat);
    write_text(nat / "libkept.so", "old");
    extract_natives({a, b}, nat);
    EXPECT_EQ(read_text(nat / "liblwjgl.so"), "first");
    EXPECT_EQ(read_text(nat / "libopenal.so"), "openal");
    EXPECT_EQ(read_text(nat / "libkept.so"), "old");
    EXPECT_FALSE(fs::exists(nat / "MANIFEST.MF"));
    // The climbing entry is skipped outright, not flattened to its last name as x/y/liblwjgl.so
    // is.
    EXPECT_FALSE(fs::exists(nat / "escape.so"));
    EXPECT_FALSE(fs::exists(home.root() / "escape.so"));
    EXPECT_FALSE(fs::exists(nat / "dir"));
    // a missing jar and a jar that is no archive fail with a text
    EXPECT_THROW(extract_natives({home.root() / "missing.jar"}, nat), Error);
    write_text(home.root() / "bad.jar", "not a zip");
    EXPECT_THROW(extract_natives({home.root() / "bad.jar"}, nat), Error);
}

TEST(Merge, ProfilesAndKeys) {
    // The key drops the version, the third part, and keeps a classifier, so different versions of
    // a library collide but its natives stay separate. Names with fewer parts are their own key.
    EXPECT_EQ(library_key("g.x:lib:1.0:natives-windows"), "g.x:lib:natives-windows");
    EXPECT_EQ(library_key("g.x:lib:1.0"), "g.x:lib");
    EXPECT_EQ(library_key("g.x:lib"), "g.x:lib");
    EXPECT_EQ(library_key("single"), "single");

    Json doc = plan_json(R"({"mainClass": "M", "libraries": [{"name": "a:a:1"}, {"name": "g.x:lib:1.0"},
                  {"name": "g.x:lib:1.0:natives-windows"}, {"noname": 1}],
                  "arguments": {"game": ["a"], "jvm": ["b"]}, "id": "1.21.1"})");
    Json prof = plan_json(R"({"id": "fabric-loader-x", "mainClass": "F", "libraries": [{"name": "g.x:lib:2.0"}],
                   "arguments": {"jvm": ["c"], "game": "not a list"}})");
    // lib 2.0 and lib 1.0 share the key g.x:lib, so the profile's replaces the game's and stands
    // at the front. The natives entry has another key and stays, as does the entry with no name.
    Json m = merge_profile(doc, prof, "fabric");
    EXPECT_EQ(m["mainClass"], "F");
    EXPECT_FALSE(m.contains("loaderId"));
    EXPECT_EQ(m["libraries"], plan_json(R"([{"name": "g.x:lib:2.0"}, {"name": "a:a:1"},
                                    {"name": "g.x:lib:1.0:natives-windows"}, {"noname": 1}])"));
    // Argument lists are joined per key, the game's first; a value that is no list adds nothing.
    EXPECT_EQ(m["arguments"], plan_json(R"({"game": ["a"], "jvm": ["b", "c"]})"));

    // For forge the profile's id becomes the loaderId, which plan_game_files turns into the jar at
    // the end of the class path.
    Json forge = merge_profile(doc, plan_json(R"({"id": "1.20.1-forge-47", "minecraftArguments": "--x y"})"), "forge");
    EXPECT_EQ(forge["loaderId"], "1.20.1-forge-47");
    // The main class is taken from the profile alone: this one has none, and the game's M does not
    // come through.
    EXPECT_TRUE(forge["mainClass"].is_null());
    EXPECT_EQ(forge["minecraftArguments"], "--x y");
    EXPECT_EQ(forge["libraries"], doc["libraries"]);

    // Neither side has libraries, yet the result holds an empty list. The profile's arguments
    // appear even though the game had only the old single string.
    Json old = merge_profile(plan_json(R"({"minecraftArguments": "--a"})"), plan_json(R"({"arguments": {"game": []}})"), "quilt");
    EXPECT_EQ(old["arguments"], plan_json(R"({"game": []})"));
    EXPECT_EQ(old["libraries"], Json::array());

    // the real Fabric profile puts its libraries first and keeps the game's own
    auto real = Json::parse(read_text(fixture("launch/1.21.1.json")));
    auto fab = Json::parse(read_text(fixture("launch/fabric-loader-0.16.9-1.21.1.profile.json")));
    Json rm = merge_profile(real, fab, "fabric");
    EXPECT_EQ(rm["mainClass"], fab["mainClass"]);
    EXPECT_EQ(rm["libraries"][0], fab["libraries"][0]);
    // The sum holds only while the two documents share no library key; a shared one would drop the
    // game's copy.
    EXPECT_EQ(rm["libraries"].size(), fab["libraries"].size() + real["libraries"].size());
}
