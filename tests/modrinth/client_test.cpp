// The Modrinth client's rules and the content store, through their functions and the stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "content_world.hpp"
#include "game/modrinth/client.hpp"
#include "game/modrinth/store.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"

using namespace dalvo;
using namespace dalvo::test;
using namespace dalvo::game::modrinth;

// Expected values are spelled out by hand, so a change to the encoding rules or to the loader
// table has to be made here too.
TEST(ModrinthClient, EncodingFilesAndLoaderTables) {
    // The slash is escaped as well, so an encoded value cannot split into two path segments. The
    // letter é becomes its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(url_encode("a b/é"), "a%20b%2F%C3%A9");
    EXPECT_EQ(url_encode("A-z_0.9~"), "A-z_0.9~");
    EXPECT_EQ(url_encode(""), "");
    // The list is written as compact JSON text, ["1.20.1"], and then percent-encoded; the digits
    // and dots pass through unchanged.
    EXPECT_EQ(encode_list({"1.20.1"}), "%5B%221.20.1%22%5D");

    Json a = {{"filename", "a.jar"}}, b = {{"filename", "b.jar"}, {"primary", true}};
    Json b_text = {{"filename", "b.jar"}, {"primary", "true"}};
    // The marked file wins over the order of the list; without a mark the first file is taken.
    EXPECT_EQ(primary_file({{"files", {a, b}}}), b);
    EXPECT_EQ(primary_file({{"files", {a, {{"filename", "c.jar"}}}}}), a);
    // Only a boolean true counts as the mark. The text "true" on b.jar is ignored, so the choice
    // falls back to a.jar.
    EXPECT_EQ(primary_file({{"files", {a, b_text}}}), a);
    EXPECT_EQ(primary_file({{"files", {5, b}}}), b);  // elements need not be objects
    // An empty list, a missing key and a value that is not an array all give no file instead of an
    // exception.
    EXPECT_FALSE(primary_file({{"files", Json::array()}}));
    EXPECT_FALSE(primary_file({{"id", "x"}}));
    EXPECT_FALSE(primary_file({{"files", "a.jar"}}));

    using L = std::vector<std::string>;
    // Quilt also accepts Fabric mods, and its own name comes first in the list.
    EXPECT_EQ(modrinth_loaders("mod", "quilt"), (L{"quilt", "fabric"}));
    EXPECT_EQ(modrinth_loaders("mod", "fabric"), (L{"fabric"}));
    EXPECT_EQ(modrinth_loaders("mod", "neoforge"), (L{"neoforge"}));
    // An empty list is a result of its own: the kind is known but no loader fits. It differs from
    // the shader case below, which gives no value at all.
    EXPECT_EQ(modrinth_loaders("mod", "vanilla"), L{});
    EXPECT_EQ(modrinth_loaders("resourcepack", "vanilla"), (L{"minecraft"}));
    EXPECT_FALSE(modrinth_loaders("shader", "fabric"));
    EXPECT_EQ(loader_display_name("neoforge"), "NeoForge");
    EXPECT_EQ(loader_display_name("vanilla"), "ванілли");
    EXPECT_EQ(loader_display_name(""), "ванілли");
}

TEST(ModrinthClient, ReadTimeoutFollowsTheSetting) {
    TestApp t;
    struct Case {
        Json value;
        // Numbers are clamped to 5..300 seconds: 3 rises to 5, 1000 drops to 300 and 20 stays. The
        // text "20" is not converted and gives 5; since it follows the 1000 case, that 5 cannot be
        // left over from the round before.
        long want;
    } cases[] = {{0, 5}, {3, 5}, {20, 20}, {1000, 300}, {"20", 5}};
    for (auto& c : cases) {
        t.ok("settings_set", {{"changes", {{"dl_timeout", c.value}}}});
        EXPECT_EQ(read_timeout_seconds(), c.want) << c.value.dump();
        // A client is built anew in each round, because the setting has to reach the options of
        // clients made after the change.
        EXPECT_EQ(modrinth_client().options().read_timeout_s, c.want);
    }
    auto o = modrinth_client().options();
    EXPECT_EQ(o.connect_timeout_ms, 15000);
    EXPECT_EQ(o.total_timeout_ms, 300000);
    EXPECT_EQ(*o.user_agent, "DalvoUA/dalvo-launcher/2.0.0 (dalvo.example)");
}

TEST(ModrinthClient, FailuresBecomeTheSubsystemsTexts) {
    ContentWorld w;
    w.project("P1", "One");
    auto client = modrinth_client();
    std::string base = api_base();
    EXPECT_EQ(base, w.mr.url() + "/v2");
    EXPECT_EQ(modrinth_get_json(client, base + "/project/P1")["title"], "One");
    EXPECT_EQ(w.mr.requests("project").at(0).user_agent, "DalvoUA/dalvo-launcher/2.0.0 (dalvo.example)");

    // Turns a call into the text of its Error, or into a marker when nothing is thrown. Any other
    // exception type escapes and fails the test.
    auto err = [&](auto fn) -> std::string {
        try {
            fn();
        } catch (const Error& e) {
            return e.what();
        }
        return "(no failure)";
    };
    // 404 is its own text for GET only.
    EXPECT_EQ(err([&] { modrinth_get_json(client, base + "/project/nope"); }), "На Modrinth такого немає");
    // A POST that meets 404 keeps the general status text with the address in it.
    EXPECT_EQ(err([&] { modrinth_post_json(client, base + "/nowhere", Json::object()); }),
              "HTTP status client error (404 Not Found) for url (" + base + "/nowhere)");
    struct Case {
        std::string name;
        FakeModrinth::Fault fault;
        std::string want_prefix;
    } cases[] = {
        {"server error", {.status = 500}, "HTTP status server error (500 Internal Server Error) for url (" + base + "/project/P1)"},
        {"teapot", {.status = 418}, "HTTP status client error (418 I'm a teapot) for url ("},
        {"not json", {.not_json = true}, "error decoding response body for url (" + base + "/project/P1)"},
        {"closed before the head", {.close = true}, "Немає зв'язку з Modrinth"},
        {"closed inside the body", {.cut_body = true}, "error decoding response body for url (" + base + "/project/P1): "},
        // A small gzip answer that unpacks past the reply bound is stopped there and said to be too large.
        {"gzip answer past the bound", {.gzip_mib = 40}, "Modrinth надіслав завелику відповідь"},
        {"announced length past the bound", {.plain_mib = 17}, "Modrinth надіслав завелику відповідь"},
    };
    // Each round overwrites the previous fault on both routes, so nothing needs clearing between
    // cases.
    for (auto& c : cases) {
        w.mr.set_fault("project", c.fault);
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // "starts with" check; the rest of the message may vary.
        EXPECT_EQ(err([&] { modrinth_get_json(client, base + "/project/P1"); }).rfind(c.want_prefix, 0), 0u) << c.name;
        w.mr.set_fault("version_files", c.fault);
        std::string post = err([&] { modrinth_post_json(client, base + "/version_files", Json::object()); });
        // These three faults give texts without an address, so GET and POST must agree exactly.
        // The other expected texts name the project address, so for POST only the failure itself
        // is checked.
        if (c.fault.close || c.fault.gzip_mib || c.fault.plain_mib) EXPECT_EQ(post, c.want_prefix) << c.name;
        else EXPECT_NE(post, "(no failure)") << c.name;
    }
    w.mr.clear_faults();
    // A port where nothing listens.
    net::set_endpoint("modrinth_api", "https://127.0.0.1:1/v2");
    EXPECT_EQ(err([&] { modrinth_get_json(client, api_base() + "/project/P1"); }), "Немає зв'язку з Modrinth");

    // Reading a local file.
    EXPECT_EQ(err([&] { file_read_error(w.t.home() / "missing.mrpack"); }),
              "Не вдалося прочитати файл: No such file or directory (os error 2)");
    write_text(w.t.home() / "x.mrpack", "PK");
    // On success the function returns the file's content; it throws only when reading fails, as
    // with the missing file above.
    EXPECT_EQ(file_read_error(w.t.home() / "x.mrpack"), "PK");
}

TEST(ContentStore, ReadsWritesAndRefusesMalformedFiles) {
    ContentWorld w;
    std::string id = w.instance();
    App& app = w.t.app();
    fs::path p = w.dir(id) / "content.json";
    EXPECT_TRUE(load_content(app, id).empty());
    // An empty list is still written out, as an empty array.
    save_content(app, id, {});
    EXPECT_EQ(read_text(p), "[]");

    Entry full{"mod", "a.jar", std::string(40, 'a'), "P", "V", "Title", "https://x/i.png", "1.0", 1700000000};
    Entry bare{"shader", "s.zip", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0};
    save_content(app, id, {full, bare});
    auto back = load_content(app, id);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(entry_to_json(back[0]), entry_to_json(full));
    EXPECT_EQ(entry_to_json(back[1]), entry_to_json(bare));
    // The first 60 characters pin the two-space indent and the key order kind, file, sha1; the cut
    // falls right after the first digit of the hash.
    EXPECT_EQ(read_text(p).substr(0, 60), "[\n  {\n    \"kind\": \"mod\",\n    \"file\": \"a.jar\",\n    \"sha1\": \"a");
    // Absent optional fields are written as null, not left out.
    EXPECT_NE(read_text(p).find("\"project_id\": null"), std::string::npos);
    EXPECT_FALSE(fs::exists(w.dir(id) / "content.json.tmp"));

    // An unknown key is tolerated, and missing optional keys are too: without "checked" the entry
    // loads with 0. An explicit null there is refused, as the table below shows.
    write_text(p, R"([{"kind":"mod","file":"a.jar","sha1":"","extra":1}])");
    ASSERT_EQ(load_content(app, id).size(), 1u);
    EXPECT_EQ(load_content(app, id)[0].checked, 0u);

    struct Bad {
        std::string name, text;
    } bad[] = {
        {"no sha1", R"([{"kind":"mod","file":"a.jar"}])"},
        {"trailing text", R"([{"kind":"mod","file":"a.jar","sha1":""}] x)"},
        {"not an array", R"({"kind":"mod"})"},
        {"negative checked", R"([{"kind":"mod","file":"a.jar","sha1":"","checked":-1}])"},
        {"fractional checked", R"([{"kind":"mod","file":"a.jar","sha1":"","checked":1.5}])"},
        {"null checked", R"([{"kind":"mod","file":"a.jar","sha1":"","checked":null}])"},
        {"number title", R"([{"kind":"mod","file":"a.jar","sha1":"","title":5}])"},
        {"key twice", R"([{"kind":"mod","file":"a.jar","file":"b.jar","sha1":""}])"},
        {"not UTF-8", "[{\"kind\":\"mod\",\"file\":\"\xff.jar\",\"sha1\":\"\"}]"},
    };
    for (auto& b : bad) {
        // The copy from the previous case is removed first, so the one read below must come from
        // this case's text.
        fs::remove(w.dir(id) / "content.json.broken");
        write_text(p, b.text);
        EXPECT_TRUE(load_content(app, id).empty()) << b.name;
        EXPECT_EQ(read_text(w.dir(id) / "content.json.broken"), b.text) << b.name;
    }
    // Saving over a malformed file keeps the old text aside.
    modify_content(app, id, [&](std::vector<Entry>& list) {
        // The callback edits the list in place; once it returns true, the new list is what the
        // next load finds.
        list = upsert_entry(std::move(list), full);
        return true;
    });
    EXPECT_EQ(load_content(app, id).size(), 1u);
    EXPECT_TRUE(fs::exists(w.dir(id) / "content.json.broken"));
}

TEST(ContentStore, UpsertRemoveNamesAndPaths) {
    auto e = [](std::string kind, std::string file, std::string title = "") {
        Entry x;
        x.kind = kind;
        x.file = file;
        // An empty title stays unset, so the printed form can tell "no title" from a title by the
        // "=" sign.
        if (!title.empty()) x.title = title;
        return x;
    };
    auto files = [](const std::vector<Entry>& l) {
        std::string s;
        for (auto& x : l) s += x.kind + ":" + x.file + (x.title ? "=" + *x.title : "") + " ";
        return s;
    };
    std::vector<Entry> list{e("mod", "a.jar"), e("mod", "b.jar"), e("resourcepack", "a.jar")};
    // Entries match on kind and file together, so the resource pack with the same file name stays.
    // The replacement goes to the end instead of taking the old position.
    EXPECT_EQ(files(upsert_entry(list, e("mod", "a.jar", "new"))), "mod:b.jar resourcepack:a.jar mod:a.jar=new ");
    EXPECT_EQ(files(remove_entry(list, "resourcepack", "a.jar")), "mod:a.jar mod:b.jar ");

    // The last name needs its length of 7 given: built from the plain literal it would end at the
    // zero byte and become "a".
    for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b.jar", "a\\b.jar", "c:d.jar", "../x.jar", std::string("a\0b.jar", 7)})
        EXPECT_FALSE(safe_file_name(bad)) << bad;
    // Only the exact names "." and ".." are refused, so three dots or a leading dot are fine.
    for (std::string good : std::vector<std::string>{".hidden.jar", "...", "my mod.jar", "a.jar.disabled", "мод.jar"})
        EXPECT_TRUE(safe_file_name(good)) << good;

    TestApp t;
    auto err = [&](std::string inst, std::string kind, std::string file) {
        try {
            content_file_path(t.app(), inst, kind, file);
        } catch (const Error& x) {
            return std::string(x.what());
        }
        return std::string("(ok)");
    };
    // The calls fix the order of the checks: file name, then instance id, then kind. This one has
    // a bad file and a bad kind, and the file is reported.
    EXPECT_EQ(err("x", "modpack", "../a"), "Неправильний файл");
    EXPECT_EQ(err("a.b", "modpack", "a.jar"), "Неправильна збірка");
    EXPECT_EQ(err("x", "modpack", "a.jar"), "Невідомий тип");
    // No instance "x" was created, so the path is worked out without needing the folder to exist.
    EXPECT_EQ(content_file_path(t.app(), "x", "shader", "s.zip").filename(), "s.zip");
    EXPECT_EQ(content_file_path(t.app(), "x", "shader", "s.zip").parent_path().filename(), "shaderpacks");
}

TEST(ContentStore, AKilledWriterNeverLeavesATornFile) {
    ContentWorld w;
    std::string id = w.instance();
    App& app = w.t.app();
    // With 400 entries and 200-character titles the file exceeds 96,000 bytes, which gives the
    // kill a real chance to land during a write.
    auto entries = [](const std::string& tag) {
        std::vector<Entry> l;
        for (int i = 0; i < 400; ++i) {
            Entry e;
            e.kind = "mod";
            e.file = tag + std::to_string(i) + ".jar";
            e.sha1 = std::string(40, 'a');
            e.title = std::string(200, 't');
            l.push_back(e);
        }
        return l;
    };
    // One complete file exists before the fork, so there is a valid list to find however early the
    // child dies.
    save_content(app, id, entries("first"));
    fs::path p = w.dir(id) / "content.json";
    auto first_write = fs::last_write_time(p);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            // The loop has no end of its own; the child leaves it by being killed or when a save
            // throws.
            for (int n = 0;; ++n) save_content(app, id, entries(n % 2 ? "a" : "b"));
        } catch (...) {
        }
        // Ends the child without running the destructors of the fixture it shares with the parent,
        // or the rest of the test run.
        _exit(0);
    }
    // Kill it once it has saved at least once more, in the middle of whatever it is doing.
    for (int i = 0; i < 2000 && fs::last_write_time(p) == first_write; ++i) usleep(5000);
    // The short extra wait moves the kill past the save just noticed and into later ones.
    usleep(3000);
    kill(child, SIGKILL);
    int status = 0;
    // Waiting until the child is gone ensures that nothing writes while the file is checked.
    waitpid(child, &status, 0);
    // Whichever save finished last is acceptable, since each one holds 400 entries; a torn file
    // would load as an empty list.
    EXPECT_EQ(load_content(app, id).size(), 400u);
    EXPECT_FALSE(fs::exists(w.dir(id) / "content.json.broken"));
}
