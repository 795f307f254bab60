/*
 * Checks how the launcher finds, reports, creates and opens its game folder, and which files in
 * that folder the asset scope admits. Most tests write launcher.json straight into the data
 * directory of a fresh TestApp and then ask through game_dir or the game_dir_get and game_dir_open
 * commands. Asking leaves a missing folder missing, while game_dir_open and ensure_game_dir create
 * it. The text form of the record and the path comparison are tested as plain functions, with no
 * app.
 */
#include "game/dir/dir.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

TEST(GameDir, LauncherJsonIsReadLeniently) {
    TestApp t;
    fs::path def = t.data_dir() / "game";
    fs::path other = t.home() / "elsewhere" / "mc";
    // A row with recorded false expects the default folder, not an error. An unknown key may even
    // appear twice, but a repeated game_dir, a byte order mark, invalid UTF-8 or text after the
    // object voids the whole record.
    struct Case {
        std::string text;
        bool recorded;
    } cases[] = {
        {"", false},  // no file (written as absent below)
        {R"({"game_dir": null})", false},
        {"{}", false},
        {R"({"other": 1})", false},
        {R"({"game_dir": ")" + other.string() + R"(", "other": 1})", true},
        {R"({"other": 1, "other": 2, "game_dir": ")" + other.string() + R"("})", true},
        {R"({"game_dir": ")" + other.string() + R"("} {"game_dir": null})", false},
        {"\xEF\xBB\xBF" R"({"game_dir": ")" + other.string() + R"("})", false},
        {"{\"game_dir\": \"/tmp/\xff\"}", false},
        {R"({"game_dir": ")" + other.string() + R"(", "game_dir": ")" + other.string() + R"("})", false},
        {R"({"game_dir": 5})", false},
        {R"(["x"])", false},
    };
    // The first row writes nothing, so it covers a missing file. The later rows overwrite the same
    // file under the same app, so game_dir has to read it anew on each call: an answer kept from
    // an earlier row would fail the first row with recorded true.
    bool first = true;
    for (auto& c : cases) {
        if (first) {
            first = false;
        } else {
            write_text(t.data_dir() / "launcher.json", c.text);
        }
        EXPECT_EQ(game_dir(t.app()), c.recorded ? other : def) << c.text;
    }
}

TEST(GameDir, GetReportsPathDefaultAndSizeWithoutCreating) {
    TestApp t;
    Json info = t.ok("game_dir_get");
    EXPECT_EQ(info["path"], (t.data_dir() / "game").string());
    EXPECT_EQ(info["is_default"], true);
    EXPECT_EQ(info["size"], 0);
    EXPECT_FALSE(fs::exists(t.data_dir() / "game"));
    // Member order is the record's.
    std::vector<std::string> keys;
    for (auto& [k, v] : info.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "is_default", "size"}));

    // The default written another way is still the default.
    write_text(t.data_dir() / "launcher.json", Json{{"game_dir", (t.data_dir() / "game").string() + "/./"}}.dump());
    EXPECT_EQ(t.ok("game_dir_get")["is_default"], true);

    // A recorded folder with files, a nested folder and a link to a folder outside.
    fs::path dir = t.home() / "games";
    // The two files make 1000 + 234 = 1234 bytes. Walking through the link would add another 5000
    // and fail the size check below.
    write_text(dir / "a.bin", std::string(1000, 'a'));
    write_text(dir / "sub" / "b.bin", std::string(234, 'b'));
    write_text(t.home() / "outside" / "big.bin", std::string(5000, 'c'));
    fs::create_directory_symlink(t.home() / "outside", dir / "link");
    write_text(t.data_dir() / "launcher.json", Json{{"game_dir", dir.string()}}.dump());
    info = t.ok("game_dir_get");
    EXPECT_EQ(info["path"], dir.string());
    EXPECT_EQ(info["is_default"], false);
    // A symbolic link's own size is the length of its target text, so the link adds that and not
    // what it points to. symlink_status is needed because it looks at the link itself, where
    // status would follow it and see a directory.
    std::uint64_t link_size = fs::symlink_status(dir / "link").type() == fs::file_type::symlink
                                  ? static_cast<std::uint64_t>((t.home() / "outside").string().size())
                                  : 0;
    EXPECT_EQ(info["size"].get<std::uint64_t>(), 1234u + link_size);

    // A recorded folder that does not exist is reported with size 0 and not created.
    write_text(t.data_dir() / "launcher.json", Json{{"game_dir", (t.home() / "gone" / "x").string()}}.dump());
    info = t.ok("game_dir_get");
    EXPECT_EQ(info["size"], 0);
    EXPECT_FALSE(fs::exists(t.home() / "gone"));
    // ensure_game_dir creates it with its parents.
    EXPECT_EQ(ensure_game_dir(t.app()), t.home() / "gone" / "x");
    EXPECT_TRUE(fs::is_directory(t.home() / "gone" / "x"));
}

TEST(GameDir, ConfigTextForm) {
    EXPECT_EQ(launcher_config_json(Config{}), "{\n  \"game_dir\": null\n}");
    // Two bytes for the brace and line break, 2 for the indent, 10 for the quoted key, 2 for the
    // colon and blank, 4 for null, then a line break and a brace: 22, so no line break follows the
    // end.
    EXPECT_EQ(launcher_config_json(Config{}).size(), 22u);
    // Quotes and backslashes are escaped, while letters outside ASCII stay as plain UTF-8.
    EXPECT_EQ(launcher_config_json(Config{fs::path("/a/\"q\"\\b/Ігри")}), "{\n  \"game_dir\": \"/a/\\\"q\\\"\\\\b/Ігри\"\n}");
    EXPECT_THROW(launcher_config_json(Config{fs::path("/a/\xff")}), Error);
    // The try block alone would pass if nothing were thrown; the EXPECT_THROW above rules that
    // out, and this part pins the text.
    try {
        launcher_config_json(Config{fs::path("/a/\xff")});
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
    }
}

TEST(GameDir, SamePathRules) {
    // Either kind of slash separates, and empty parts, "." parts and a trailing slash do not
    // count. Case and the leading slash do, and ".." is not resolved, so /a/b/.. differs from /a.
    EXPECT_TRUE(same_path("/a/b", "/a/b/"));
    EXPECT_TRUE(same_path("/a/b", "/a/./b"));
    EXPECT_TRUE(same_path("/a/b", "\\a\\b\\"));
    EXPECT_TRUE(same_path("/a//b", "/a/b"));
    EXPECT_FALSE(same_path("/a/b", "/a/B"));
    EXPECT_FALSE(same_path("/a/b", "a/b"));
    EXPECT_FALSE(same_path("/a/b/..", "/a"));
}

TEST(GameDir, OpenCreatesTheFolderAndAdmissionCoversIt) {
    TestApp t;
    {
        FakeOpener opener(t.home());
        EXPECT_TRUE(t.ok("game_dir_open").is_null());
        EXPECT_TRUE(fs::is_directory(t.data_dir() / "game"));
        EXPECT_EQ(opener.calls(), (std::vector<std::string>{"1:" + (t.data_dir() / "game").string()}));
    }

    // Admission comes before the files exist, so it has to cover the folder and not a list of
    // files found at that moment.
    allow_game_dir_assets(t.app());
    write_text(t.data_dir() / "game" / "pic.png", "x");
    write_text(t.home() / "secret.png", "x");
    fs::create_symlink(t.home() / "secret.png", t.data_dir() / "game" / "link.png");
    auto& scope = t.app().asset_scope();
    EXPECT_TRUE(scope.allows(t.data_dir() / "game" / "pic.png"));
    EXPECT_FALSE(scope.allows(t.home() / "secret.png"));
    EXPECT_FALSE(scope.allows(t.data_dir() / "game" / ".." / ".." / ".." / ".." / "secret.png"));
    // The link's own path lies inside the folder, so only resolving it to its target shows that it
    // leads outside.
    EXPECT_FALSE(scope.allows(t.data_dir() / "game" / "link.png"));
}

TEST(GameDir, RecordedFolderThatCannotBeCreated) {
    TestApp t;
    // A plain file stands where a parent folder is needed, so creating the path fails. Opening
    // reports the system's error, while asking for the size still succeeds with 0.
    write_text(t.home() / "blocker", "file");
    write_text(t.data_dir() / "launcher.json", Json{{"game_dir", (t.home() / "blocker" / "game").string()}}.dump());
    std::string e = t.err("game_dir_open");
    EXPECT_NE(e.find("os error"), std::string::npos) << e;
    EXPECT_EQ(t.ok("game_dir_get")["size"], 0);
}
