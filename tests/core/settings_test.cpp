/*
 * Checks the settings from loading through changing to reading them. load_settings takes
 * settings.json or the defaults, settings_set merges changes, saves them and returns the result,
 * and settings_get shows what is held in memory. Each test makes its own TestApp and calls
 * load_settings before the first command, putting any prepared file in place earlier. Most checks
 * compare the file with the memory copy, also after a failed change. The single-value readers and
 * the autostart entry, which settings_set keeps up to date, are covered towards the end.
 */
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "support/harness.hpp"
#include "support/time.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

fs::path settings_file(TestApp& t) { return t.data_dir() / "settings.json"; }

Json read_json(const fs::path& p) { return Json::parse(read_text(p)); }

// Every object at every level lists its keys in ascending byte order.
bool sorted_everywhere(const Json& j) {
    if (j.is_object()) {
        // Json keeps members in the order they were read, so this sees the order of the text. The
        // flag is needed because an empty key may come first: comparing it with the empty starting
        // value of last would wrongly report disorder. The strict comparison also refuses equal
        // neighbours.
        std::string last;
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first && !(last < it.key())) return false;
            first = false;
            last = it.key();
            if (!sorted_everywhere(it.value())) return false;
        }
    } else if (j.is_array()) {
        for (auto& v : j)
            if (!sorted_everywhere(v)) return false;
    }
    return true;
}

}  // namespace

TEST(Settings, FirstStartWritesTheDefaultsWithNewIds) {
    TestApp t;
    // Taken before loading, so that a first_run stamped during the load cannot be smaller.
    std::uint64_t before = unix_now();
    load_settings(t.app());
    std::string text = read_text(settings_file(t));
    Json s = Json::parse(text);
    // The count is exact, so adding or removing a setting means changing it here.
    ASSERT_EQ(s.size(), 40u);
    // Keys in byte order, two-blank indent, no line break at the end.
    std::vector<std::string> keys;
    for (auto& [k, v] : s.items()) keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The brace and its line break are 2 characters and the accent line with its line break is 15,
    // which makes 17.
    EXPECT_EQ(text.substr(0, 17), "{\n  \"accent\": 0,\n");
    EXPECT_NE(text.find("\n  \"servers\": [],\n"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(s["install_id"].get<std::string>().size(), 36u);
    // In the 36-character form of a UUID, groups of 8 and 4 digits and two hyphens come before
    // index 14, which holds the version digit; 4 marks a random one.
    EXPECT_EQ(s["install_id"].get<std::string>()[14], '4');
    EXPECT_GE(s["first_run"].get<std::uint64_t>(), before);
    EXPECT_EQ(t.ok("settings_get"), s);
    const Json defaults = default_settings();
    // The two skipped keys are made at first start, so they have no fixed default to compare with.
    for (auto& [k, v] : defaults.items())
        if (k != "install_id" && k != "first_run") EXPECT_EQ(s[k], v) << k;
}

TEST(Settings, LoadKeepsKnownKeysAndRepairsTheIds) {
    struct Case {
        const char* file;
        // Only a positive whole number is kept: 17 stays, while 17.0, -3, the text "123" and 0 are
        // replaced by a new time and the file is saved.
        bool keeps_first_run;
    } cases[] = {
        {R"({"theme":"dark","zzz":1,"install_id":"ab","first_run":17})", true},
        {R"({"theme":"dark","install_id":"ab","first_run":17.0})", false},
        {R"({"theme":"dark","install_id":"ab","first_run":-3})", false},
        {R"({"theme":"dark","install_id":"ab","first_run":"123"})", false},
        {R"({"theme":"dark","install_id":"ab","first_run":0})", false},
    };
    for (auto& c : cases) {
        TestApp t;
        write_text(settings_file(t), c.file);
        load_settings(t.app());
        Json s = t.ok("settings_get");
        EXPECT_EQ(s["theme"], "dark") << c.file;
        EXPECT_EQ(s["install_id"], "ab") << c.file;
        EXPECT_FALSE(s.contains("zzz"));
        if (c.keeps_first_run) {
            EXPECT_EQ(s["first_run"], 17) << c.file;
            // Nothing needed saving: the file keeps its unknown key.
            EXPECT_NE(read_text(settings_file(t)).find("zzz"), std::string::npos);
        } else {
            // The bound only has to lie between the rejected values and the present: 1000000
            // seconds is less than twelve days after the start of 1970.
            EXPECT_GT(s["first_run"].get<std::uint64_t>(), 1000000u) << c.file;
            EXPECT_EQ(read_json(settings_file(t)), s) << c.file;
        }
    }
}

TEST(Settings, UnreadableFileGivesDefaultsAndIsKept) {
    // Each text gets its own app, so a .broken file left by an earlier one cannot satisfy the
    // check. A repeated key, a byte order mark and text after the object count as unreadable too,
    // and no part of them is used: theme comes back as the default, not "a".
    for (std::string bad : {std::string("not json"), std::string("[1,2]"), std::string("{\"theme\":\"a\",\"theme\":\"b\"}"),
                            std::string("\xEF\xBB\xBF{\"theme\":\"a\"}"), std::string("{\"theme\":\"a\"} x")}) {
        TestApp t;
        write_text(settings_file(t), bad);
        load_settings(t.app());
        Json s = t.ok("settings_get");
        EXPECT_EQ(s["theme"], "minecraft") << bad;
        EXPECT_EQ(read_json(settings_file(t)), s) << bad;
        // The list is valid JSON but not an object. It gives the defaults as well, but no kept
        // copy is asserted for it.
        if (bad != "[1,2]") EXPECT_EQ(read_text(t.data_dir() / "settings.json.broken"), bad);
    }
}

TEST(Settings, SetChangesOnlyKnownKeys) {
    TestApp t;
    load_settings(t.app());
    Json before = t.ok("settings_get");
    // Unknown keys are dropped without an error. first_run and install_id are known but cannot be
    // changed this way, so of the four changes only theme takes effect.
    Json after = t.ok("settings_set", {{"changes", {{"theme", "ocean"}, {"bogus", 1}, {"first_run", 5}, {"install_id", "x"}}}});
    EXPECT_EQ(after["theme"], "ocean");
    EXPECT_FALSE(after.contains("bogus"));
    EXPECT_EQ(after["first_run"], before["first_run"]);
    EXPECT_EQ(after["install_id"], before["install_id"]);
    EXPECT_EQ(read_json(t.data_dir() / "settings.json"), after);
    EXPECT_EQ(t.ok("settings_get"), after);

    // Anything but an object is refused, even an empty list or null, and the settings stay as they
    // were.
    for (Json bad : {Json::array(), Json("text"), Json(nullptr), Json(3)})
        EXPECT_EQ(t.err("settings_set", {{"changes", bad}}), "Неправильні налаштування") << bad.dump();
    EXPECT_EQ(t.ok("settings_get"), after);
}

TEST(Settings, NestedObjectsAreWrittenInKeyOrder) {
    // As the page sends them: members in its own order, objects inside lists inside objects.
    const Json servers = Json::parse(R"([{"name": "Home", "addr": "mc.example.org", "meta": {"z": 1, "b": {"y": 2, "a": 3}}},
                                        {"port": 25565, "addr": "b.example.org"}])");
    const Json sorted = Json::parse(R"([{"addr": "mc.example.org", "meta": {"b": {"a": 3, "y": 2}, "z": 1}, "name": "Home"},
                                       {"addr": "b.example.org", "port": 25565}])");
    {
        TestApp t;
        load_settings(t.app());
        // theme gets an object here to show that sorting applies to the value of any key, and that
        // settings_set does not insist on the type of the default.
        Json after = t.ok("settings_set", {{"changes", {{"servers", servers}, {"theme", {{"b", 1}, {"a", 2}}}}}});
        std::string text = read_text(settings_file(t));
        Json file = Json::parse(text);
        EXPECT_TRUE(sorted_everywhere(file)) << text;
        EXPECT_EQ(file["servers"], sorted);
        EXPECT_NE(text.find("\"theme\": {\n    \"a\": 2,\n    \"b\": 1\n  }"), std::string::npos) << text;
        EXPECT_TRUE(sorted_everywhere(after));
        EXPECT_EQ(t.ok("settings_get"), file);
    }
    {
        // A file written in another order reads back in key order and is written so at the next change.
        TestApp t;
        // Both ids are present and valid, so loading has nothing to repair. The order is put right
        // in memory first, and changing an unrelated key then writes the whole file sorted.
        write_text(settings_file(t), Json({{"servers", servers}, {"install_id", "ab"}, {"first_run", 17}}).dump());
        load_settings(t.app());
        EXPECT_EQ(t.ok("settings_get")["servers"], sorted);
        t.ok("settings_set", {{"changes", {{"theme", "ocean"}}}});
        Json file = read_json(settings_file(t));
        EXPECT_TRUE(sorted_everywhere(file));
        EXPECT_EQ(file["servers"], sorted);
    }
}

TEST(Settings, ReadersApplyTheirOwnRules) {
    TestApp t;
    load_settings(t.app());
    // settings_set stores these values as sent; each reader decides later what to make of them.
    t.ok("settings_set", {{"changes", {{"dl_timeout", "30"}, {"dl_auto", nullptr}, {"dl_parallel", 20.0}, {"dl_retries", -1}}}});
    EXPECT_EQ(get_setting("dl_timeout"), "30");
    // setting_u64 does not parse text and does not fall back on the default: a value that is not a
    // whole, non-negative number reads as 0.
    EXPECT_EQ(setting_u64("dl_timeout"), 0u);
    EXPECT_EQ(get_setting("dl_auto"), true);  // null falls back on the default
    EXPECT_TRUE(dl_auto_enabled());
    EXPECT_EQ(setting_u64("dl_parallel"), 0u);  // written with a fraction part
    EXPECT_EQ(setting_u64("dl_retries"), 0u);
    EXPECT_EQ(setting_u64("width"), 1280u);
    EXPECT_TRUE(get_setting("no_such_key").is_null());
    t.ok("settings_set", {{"changes", {{"dl_auto", 0}}}});
    // Only a real false turns it off. The number 0 does not, nor did null above.
    EXPECT_TRUE(dl_auto_enabled());
    t.ok("settings_set", {{"changes", {{"dl_auto", false}}}});
    EXPECT_FALSE(dl_auto_enabled());
}

TEST(Settings, AutostartEntryFollowsTheSetting) {
    TestApp t;
    load_settings(t.app());
    fs::path entry = platform::autostart_file();
    EXPECT_FALSE(fs::exists(entry));
    t.ok("settings_set", {{"changes", {{"autostart", "tray"}}}});
    ASSERT_TRUE(fs::exists(entry));
    // The line break in the searched text pins the option to the end of its line.
    EXPECT_NE(read_text(entry).find(" --autostart\n"), std::string::npos);
    // Set again: removed and made anew.
    write_text(entry, "stale");
    t.ok("settings_set", {{"changes", {{"autostart", "tray"}}}});
    EXPECT_NE(read_text(entry).find("[Desktop Entry]"), std::string::npos);
    // Another text leaves it as it is; a number counts as "off".
    t.ok("settings_set", {{"changes", {{"autostart", "later"}}}});
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(t.ok("settings_get")["autostart"], "later");
    t.ok("settings_set", {{"changes", {{"autostart", 1}}}});
    EXPECT_FALSE(fs::exists(entry));
    // Changes without the key never touch it.
    t.ok("settings_set", {{"changes", {{"autostart", "window"}}}});
    // The entry is deleted by hand while the setting still says "window", so any handling of
    // autostart during the theme change would bring it back and show.
    fs::remove(entry);
    t.ok("settings_set", {{"changes", {{"theme", "x"}}}});
    EXPECT_FALSE(fs::exists(entry));
}

TEST(Settings, FailedAutostartKeepsFileAndCacheInStep) {
    TestApp t;
    load_settings(t.app());
    // The autostart folder cannot be made: a file stands where the folder should be.
    write_text(platform::config_home() / "autostart", "in the way");
    // The command fails only at the autostart entry, after the settings have been saved. The
    // caller gets an error, yet the new value stands both in the file and in memory, so the two
    // still agree.
    std::string e = t.err("settings_set", {{"changes", {{"autostart", "window"}, {"theme", "ocean"}}}});
    EXPECT_FALSE(e.empty());
    Json file = read_json(t.data_dir() / "settings.json");
    EXPECT_EQ(file["autostart"], "window");
    EXPECT_EQ(t.ok("settings_get"), file);
}

TEST(Settings, UnwritableFolderReportsTheSystemTextAndKeepsTheCache) {
    TestApp t;
    load_settings(t.app());
    Json before = t.ok("settings_get");
    // With a file in place of the data folder, saving itself fails. Unlike the autostart failure
    // above, the change must then not reach memory, so the cache may take the new values only once
    // the file is written.
    fs::remove_all(t.data_dir());
    write_text(t.data_dir(), "a file where the folder should be");
    std::string e = t.err("settings_set", {{"changes", {{"theme", "x"}}}});
    EXPECT_NE(e.find("os error"), std::string::npos) << e;
    EXPECT_EQ(t.ok("settings_get"), before);
}
