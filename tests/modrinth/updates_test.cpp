// Updates, toggle and remove of what an instance holds.
#include <gtest/gtest.h>

#include <future>

#include "content_world.hpp"
#include "support/crypto.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Replaces the instance's whole content.json with the given entries, filling the keys a test
// leaves out. By default an entry is a mod with an empty hash and null ids, which means nothing
// ties it to Modrinth. No content files are created, so a test that needs them on disk writes them
// itself.
void store(ContentWorld& w, const std::string& id, const Json& entries) {
    Json out = Json::array();
    for (auto& e : entries) {
        Json full = {{"kind", "mod"}, {"file", ""}, {"sha1", ""}, {"project_id", nullptr}, {"version_id", nullptr},
                     {"title", nullptr}, {"icon", nullptr}, {"version_number", nullptr}, {"checked", 0}};
        for (auto it = e.begin(); it != e.end(); ++it) full[it.key()] = *it;
        out.push_back(full);
    }
    write_text(w.dir(id) / "content.json", out.dump(2));
}

}  // namespace

TEST(ContentUpdates, RowsLoadersAndRequests) {
    ContentWorld w;
    std::string quilt = w.instance("quilt", "1.20.1", "Q");
    w.project("A", "A");
    w.project("B", "B");
    w.project("SH", "SH");
    w.project("RP", "RP");
    Json a2 = w.version("a2", "A", "a-2.jar");
    Json a1 = w.version("a1", "A", "a-1.jar");
    Json b1 = w.version("b1", "B", "b-1.jar");
    // The shader versions carry the loader iris and the resource packs minecraft, which fits the
    // loader lists checked further down.
    Json sh2 = w.version("sh2", "SH", "sh-2.zip", Json::array(), "release", {"iris"});
    Json sh1 = w.version("sh1", "SH", "sh-1.zip", Json::array(), "release", {"iris"});
    Json rp2 = w.version("rp2", "RP", "rp-2.zip", Json::array(), "release", {"minecraft"});
    Json rp1 = w.version("rp1", "RP", "rp-1.zip", Json::array(), "release", {"minecraft"});
    // Takes the SHA-1 of a version's first file, the value by which a stored entry is looked up.
    auto sha = [](const Json& v) { return v["files"][0]["hashes"]["sha1"].get<std::string>(); };

    // Nothing identifiable: no request.
    store(w, quilt, Json::array({{{"file", "x.jar"}, {"sha1", sha(a1)}}, {{"file", "y.jar"}, {"project_id", "A"}}}));
    // An entry needs both a hash and a project id to be asked about. Here x.jar has only the hash
    // and y.jar only the project, so the answer is an empty list.
    EXPECT_EQ(w.t.ok("content_updates", {{"instance", quilt}, {"kind", "mod"}}), Json::array());
    EXPECT_TRUE(w.mr.requests().empty());

    store(w, quilt, Json::array({
                        {{"file", "a-1.jar"}, {"sha1", sha(a1)}, {"project_id", "A"}, {"version_id", "a1"}, {"title", "Alpha"},
                         {"version_number", "1.0"}},
                        {{"file", "b-1.jar"}, {"sha1", sha(b1)}, {"project_id", "B"}, {"version_id", "b1"}},  // current
                        {{"file", "b-copy.jar"}, {"sha1", sha(b1)}, {"project_id", "B"}},  // no version id: a row
                        {{"file", "gone.jar"}, {"sha1", std::string(40, 'f')}, {"project_id", "Z"}},
                        {{"kind", "shader"}, {"file", "sh-1.zip"}, {"sha1", sha(sh1)}, {"project_id", "SH"}, {"version_id", "sh1"}},
                        {{"kind", "resourcepack"}, {"file", "rp-1.zip"}, {"sha1", sha(rp1)}, {"project_id", "RP"}, {"version_id", "rp1"}},
                    }));
    // Of the four mods two give rows. a-1.jar moves from a1 to a2 and shows its stored title and
    // version number. b-1.jar already has the version id that the answer names, so it is skipped.
    // b-copy.jar has the same hash but no version id, so it cannot count as current; its file name
    // stands in for the title and "from" is null. The hash of gone.jar matches no version. The
    // shader and the pack belong to other kinds.
    Json rows = w.t.ok("content_updates", {{"instance", quilt}, {"kind", "mod"}});
    EXPECT_EQ(rows.dump(), R"([{"file":"a-1.jar","title":"Alpha","from":"1.0","to":"a2.0","version_id":"a2"},)"
                           R"({"file":"b-copy.jar","title":"b-copy.jar","from":null,"to":"b1.0","version_id":"b1"}])");
    // Reads the log anew at each call, so it gives the body of the latest update request.
    auto body = [&] { return w.mr.requests("version_files_update").back().body; };
    // Hashes go out in stored order and are not deduplicated: b1's appears twice, once for each
    // file. The unknown one is sent too. A quilt instance asks for fabric versions as well.
    EXPECT_EQ(body(), R"({"algorithm":"sha1","game_versions":["1.20.1"],"hashes":[")" + sha(a1) + R"(",")" + sha(b1) + R"(",")" +
                          sha(b1) + R"(",")" + std::string(40, 'f') + R"("],"loaders":["quilt","fabric"]})");
    // For shaders and resource packs the loader list depends on the kind, and the instance's quilt
    // does not appear in it.
    rows = w.t.ok("content_updates", {{"instance", quilt}, {"kind", "shader"}});
    EXPECT_EQ(rows[0]["version_id"], "sh2");
    EXPECT_NE(body().find(R"("loaders":["iris","optifine","canvas","vanilla"])"), std::string::npos);
    rows = w.t.ok("content_updates", {{"instance", quilt}, {"kind", "resourcepack"}});
    EXPECT_EQ(rows[0]["version_id"], "rp2");
    EXPECT_NE(body().find(R"("loaders":["minecraft"])"), std::string::npos);

    EXPECT_EQ(w.t.err("content_updates", {{"instance", "nope"}, {"kind", "mod"}}), "Збірку не знайдено");
    // A 404 on this request is reported as an error and is not taken for "no updates".
    w.mr.set_fault("version_files_update", {.status = 404});
    EXPECT_EQ(w.t.err("content_updates", {{"instance", quilt}, {"kind", "mod"}}).rfind("HTTP status client error (404 Not Found)", 0), 0u);
}

TEST(ContentUpdate, WhileTheNewVersionDownloadsTheInstanceStaysAndASwitchCounts) {
    ContentWorld w;
    std::string id = w.instance();
    w.project("A", "A");
    Json a1 = w.version("a1", "A", "a-1.jar");
    w.version("a2", "A", "a-2.jar");
    fs::path mods = w.dir(id) / "mods";
    write_text(mods / "a-1.jar", "jar of a1");
    store(w, id, Json::array({{{"file", "a-1.jar"}, {"sha1", a1["files"][0]["hashes"]["sha1"]}, {"project_id", "A"}}}));
    // Holds the download of the new jar, so the test can act while the update is under way.
    w.mr.set_fault("files", {.hold = true});
    // The call does not return until the download is through, so it needs a thread of its own.
    auto update = std::async(std::launch::async, [&] {
        return w.t.call("content_update", {{"instance", id}, {"kind", "mod"}, {"file", "a-1.jar"}, {"versionId", "a2"}});
    });
    bool held = w.mr.wait_held();
    // This must come before the assertion. A failed ASSERT leaves the test at once, and the future
    // from std::async waits in its destructor for the update to end; with a download still held
    // that would hang.
    if (!held) w.mr.release_held();
    ASSERT_TRUE(held);
    // The player switches the mod off and tries to delete the instance meanwhile.
    w.t.ok("content_toggle", {{"instance", id}, {"kind", "mod"}, {"file", "a-1.jar"}, {"enabled", false}});
    // The running update blocks the deletion of its instance, though it allowed the toggle just
    // before.
    EXPECT_EQ(w.t.err("instance_delete", {{"id", id}}), "Вміст збірки оновлюється — зачекай, поки оновлення завершиться");
    w.mr.release_held();
    // Wait for the result before looking at the disk, as the update moves files until then.
    Outcome o = update.get();
    ASSERT_TRUE(o.ok) << o.error;
    // The mod was on when the update began and was switched off during the download. The new file
    // arrives switched off, so the state has to be read after the download, not before it. No
    // enabled copy and no old file may be left.
    EXPECT_EQ(read_text(mods / "a-2.jar.disabled"), "jar of a2");
    EXPECT_FALSE(fs::exists(mods / "a-2.jar"));
    EXPECT_FALSE(fs::exists(mods / "a-1.jar.disabled"));
    // The new entry takes the place of the old one, leaving a single record.
    EXPECT_EQ(w.stored_files(id), (std::vector<std::string>{"mod:a-2.jar"}));
}

TEST(ContentUpdate, ReplacesTheFileAndKeepsItsState) {
    ContentWorld w;
    std::string id = w.instance();
    w.project("A", "A");
    Json a1 = w.version("a1", "A", "a-1.jar");
    Json a2 = w.version("a2", "A", "a-2.jar");
    fs::path mods = w.dir(id) / "mods";
    // The mod starts switched off: the file on disk ends in ".disabled", while content.json and
    // the call's arguments use the plain name.
    write_text(mods / "a-1.jar.disabled", "jar of a1");
    store(w, id, Json::array({{{"file", "a-1.jar"}, {"sha1", a1["files"][0]["hashes"]["sha1"]}, {"project_id", "A"},
                               {"version_id", "a1"}, {"title", "Alpha"}, {"icon", "https://i/a.png"}, {"version_number", "1"}},
                              {{"file", "other.jar"}}}));
    w.t.ok("content_update", {{"instance", id}, {"kind", "mod"}, {"file", "a-1.jar"}, {"versionId", "a2"}});
    EXPECT_FALSE(fs::exists(mods / "a-1.jar.disabled"));
    EXPECT_FALSE(fs::exists(mods / "a-2.jar"));
    EXPECT_EQ(read_text(mods / "a-2.jar.disabled"), "jar of a2");
    // The updated entry is taken out and added at the end, so other.jar now comes first. Title and
    // icon carry over from the old entry, while file name, version fields and hash describe the
    // new version.
    Json s = w.stored(id);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0]["file"], "other.jar");
    EXPECT_EQ(s[1]["file"], "a-2.jar");
    EXPECT_EQ(s[1]["title"], "Alpha");
    EXPECT_EQ(s[1]["icon"], "https://i/a.png");
    EXPECT_EQ(s[1]["version_id"], "a2");
    EXPECT_EQ(s[1]["version_number"], "a2.0");
    EXPECT_EQ(s[1]["sha1"], sha1_hex("jar of a2"));
    auto ev = w.t.events().named("mod-progress");
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0]["stage"], "Оновлення");

    // The same file name: downloaded in place (the engine skips it when complete), nothing deleted.
    w.mr.clear_requests();
    // Switched on first, so the complete file lies under the very name the update will write. Old
    // and new name are equal here, and removing the old file afterwards would remove the mod
    // itself.
    w.t.ok("content_toggle", {{"instance", id}, {"kind", "mod"}, {"file", "a-2.jar"}, {"enabled", true}});
    w.t.ok("content_update", {{"instance", id}, {"kind", "mod"}, {"file", "a-2.jar"}, {"versionId", "a2"}});
    EXPECT_EQ(read_text(mods / "a-2.jar"), "jar of a2");
    // The log was cleared before these two calls, so zero means that the second update fetched no
    // file.
    EXPECT_EQ(w.mr.count("files"), 0u);

    struct Case {
        std::string name, file, version, want;
    } cases[] = {
        {"unknown version", "a-2.jar", "zzz", "На Modrinth такого немає"},
        {"bad file argument", "../a-2.jar", "a2", "Неправильний файл"},
        {"bad kind", "a-2.jar", "a2", "Невідомий тип"},
    };
    // The case's name also picks the kind: only "bad kind" sends "pack", so renaming that case
    // would change what it tests.
    for (auto& c : cases)
        EXPECT_EQ(w.t.err("content_update", {{"instance", id}, {"kind", c.name == "bad kind" ? "pack" : "mod"}, {"file", c.file},
                                             {"versionId", c.version}}),
                  c.want)
            << c.name;
    // An id that cannot name a folder is refused as such, before anything is looked up.
    w.mr.clear_requests();
    EXPECT_EQ(w.t.err("content_update", {{"instance", "a.b"}, {"kind", "mod"}, {"file", "a-2.jar"}, {"versionId", "a2"}}),
              "Неправильна збірка");
    EXPECT_TRUE(w.mr.requests().empty());
    // Registers a real file, then swaps in a name that climbs out of the mods folder. A file name
    // from Modrinth is checked just like one from the caller, but with its own message.
    Json bad = w.mr.add_file("x", "x");
    bad["filename"] = "../../evil.jar";
    w.mr.add_version({{"id", "evil"}, {"project_id", "A"}, {"files", {bad}}});
    w.mr.add_version({{"id", "nofile"}, {"project_id", "A"}, {"files", Json::array()}});
    EXPECT_EQ(w.t.err("content_update", {{"instance", id}, {"kind", "mod"}, {"file", "a-2.jar"}, {"versionId", "evil"}}),
              "Дивна назва файлу");
    EXPECT_EQ(w.t.err("content_update", {{"instance", id}, {"kind", "mod"}, {"file", "a-2.jar"}, {"versionId", "nofile"}}),
              "У версії немає файлу");
    // None of the refused updates may cost the player the installed file.
    EXPECT_TRUE(fs::exists(mods / "a-2.jar"));
}

TEST(ContentToggleRemove, RenamesAndDeletesSafely) {
    ContentWorld w;
    std::string id = w.instance();
    fs::path mods = w.dir(id) / "mods", shaders = w.dir(id) / "shaderpacks";
    write_text(mods / "a.jar", "a");
    // Only a.jar exists on disk at this point. gone.jar is an entry without a file, and Pack will
    // be a shader folder, not a single file.
    store(w, id, Json::array({{{"file", "a.jar"}}, {{"file", "gone.jar"}}, {{"kind", "shader"}, {"file", "Pack"}}}));
    // Returns the outcome instead of asserting success, so the same helper serves the accepted and
    // the refused switches.
    auto toggle = [&](const std::string& file, bool on) {
        return w.t.call("content_toggle", {{"instance", id}, {"kind", "mod"}, {"file", file}, {"enabled", on}});
    };
    // Kept to show later that switching leaves content.json untouched to the byte: on or off is
    // recorded in the file name alone.
    std::string before = read_text(w.dir(id) / "content.json");
    EXPECT_TRUE(toggle("a.jar", false).ok);
    EXPECT_TRUE(fs::exists(mods / "a.jar.disabled"));
    // Nothing switched is never answered as done: a file already in the wanted state, or gone, says so.
    struct Refused {
        std::string file;
        bool on;
        std::string error;
    } refused[] = {
        {"a.jar", false, "Цей файл уже вимкнено"},
        {"missing.jar", true, "Файл не знайдено"},
        {"missing.jar", false, "Файл не знайдено"},
    };
    // These cases rely on a.jar having been switched off just above. A missing file gives the same
    // error in both directions.
    for (auto& r : refused) EXPECT_EQ(toggle(r.file, r.on).error, r.error) << r.file << " " << r.on;
    EXPECT_TRUE(fs::exists(mods / "a.jar.disabled"));
    EXPECT_TRUE(toggle("a.jar", true).ok);
    EXPECT_EQ(toggle("a.jar", true).error, "Цей файл уже увімкнено");
    EXPECT_TRUE(fs::exists(mods / "a.jar"));
    // Leaves the file switched off with the text "a", which is where the next block starts.
    EXPECT_TRUE(toggle("a.jar", false).ok);
    EXPECT_EQ(read_text(w.dir(id) / "content.json"), before);

    // Both names present: the file under the wanted name is replaced, either way.
    write_text(mods / "a.jar", "new a");
    // Before the call a.jar.disabled holds "a" and a.jar holds "new a". Switching on renames the
    // first over the second, so "a" survives and "new a" is gone.
    EXPECT_TRUE(toggle("a.jar", true).ok);
    EXPECT_EQ(read_text(mods / "a.jar"), "a");
    EXPECT_FALSE(fs::exists(mods / "a.jar.disabled"));
    // The same the other way round: a.jar with "a" replaces the "old a" lying under the disabled
    // name.
    write_text(mods / "a.jar.disabled", "old a");
    EXPECT_TRUE(toggle("a.jar", false).ok);
    EXPECT_EQ(read_text(mods / "a.jar.disabled"), "a");
    EXPECT_FALSE(fs::exists(mods / "a.jar"));

    auto remove = [&](const std::string& kind, const std::string& file) {
        return w.t.call("content_remove", {{"instance", id}, {"kind", kind}, {"file", file}});
    };
    // The plain name is enough to remove a mod that is switched off and lies on disk as
    // a.jar.disabled.
    EXPECT_TRUE(remove("mod", "a.jar").ok);
    EXPECT_FALSE(fs::exists(mods / "a.jar"));
    EXPECT_FALSE(fs::exists(mods / "a.jar.disabled"));
    // With no file behind it the entry can still be removed; otherwise it would stay in the list
    // for good.
    EXPECT_TRUE(remove("mod", "gone.jar").ok);
    write_text(shaders / "Pack" / "shaders" / "x.fsh", "x");
    fs::create_directories(w.t.home() / "outside");
    write_text(w.t.home() / "outside" / "keep.txt", "keep");
    // Both forms of the shader exist now: Pack is a real folder, and Pack.disabled is a link to a
    // folder outside the instance. A recursive delete that followed the link would empty that
    // folder.
    fs::create_directory_symlink(w.t.home() / "outside", shaders / "Pack.disabled");
    EXPECT_TRUE(remove("shader", "Pack").ok);
    EXPECT_FALSE(fs::exists(shaders / "Pack"));
    // symlink_status looks at the link itself, whereas a plain exists would answer for the folder
    // behind it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(shaders / "Pack.disabled")));
    EXPECT_EQ(read_text(w.t.home() / "outside" / "keep.txt"), "keep");  // the link went, not what it points to
    // All three entries are gone, including gone.jar, which never had a file.
    EXPECT_EQ(w.stored(id), Json::array());

    // Bad arguments fail before anything is touched.
    write_text(w.dir(id) / "x.jar", "x");
    // These two files lie one level above mods, just where "../x.jar" would lead, in both forms,
    // so a toggle or remove that got through would show.
    write_text(w.dir(id) / "x.jar.disabled", "x");
    // Backslash and drive forms are refused on every platform, along with the dot names and the
    // empty one. The last string is built with an explicit length to keep its zero byte; C file
    // calls would stop there and see plain "x.jar".
    for (std::string bad : std::vector<std::string>{"../x.jar", "..\\x.jar", "c:x.jar", "..", ".", "", std::string("x.jar\0", 6)}) {
        EXPECT_EQ(toggle(bad, false).error, "Неправильний файл") << bad;
        EXPECT_EQ(remove("mod", bad).error, "Неправильний файл") << bad;
    }
    EXPECT_TRUE(fs::exists(w.dir(id) / "x.jar"));
    EXPECT_TRUE(fs::exists(w.dir(id) / "x.jar.disabled"));
    EXPECT_EQ(remove("pack", "x.jar").error, "Невідомий тип");
    // Removing something already gone is no error, unlike switching it, which reports a missing
    // file.
    EXPECT_EQ(remove("mod", "a.jar").error, "");
    EXPECT_EQ(w.t.call("content_remove", {{"instance", "a/b"}, {"kind", "mod"}, {"file", "x"}}).error, "Неправильна збірка");
}
