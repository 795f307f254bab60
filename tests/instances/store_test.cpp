// The instance store: records in "instances.json", strict reading, ids, views and ordering.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

#include "game/instances/instance.hpp"
#include "support/harness.hpp"
#include "support/time.hpp"

using namespace dalvo;
using namespace dalvo::test;
using dalvo::game::Instance;

namespace {

// Checks how instance records get into "instances.json" and back out. Some tests go through the
// dispatcher commands, others write the file by hand and then list it, and a few call the game
// functions directly. Between them they fix the written format, the strict parsing that rejects a
// whole file for one bad value, the id rules, the list order and the paths shown in views. The
// last tests cover changes made at once by threads and by processes, and a game folder that cannot
// be used.
fs::path store_game_folder(TestApp& t) { return t.data_dir() / "game"; }
fs::path store_file(TestApp& t) { return store_game_folder(t) / "instances.json"; }

// Builds one record as compact JSON. The extra text lands just before the closing brace, so it
// must start with its own comma, as in ,"banner":"pal:5". Some tests search for exact pieces of
// this text and replace them by length, so changing the spacing here breaks them.
std::string record(const std::string& id, std::uint64_t created, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":"N","version":"1.20.1","loader":"vanilla","loader_version":null,"created":)" +
           std::to_string(created) + R"(,"last_played":null,"played_secs":0,"icon":3,"overrides":{})" + extra + "}";
}

// Writes the file directly, without going through the store. Several records must already be
// joined with commas.
void write_store(TestApp& t, const std::string& records) { write_text(store_file(t), R"({"instances":[)" + records + "]}"); }

}  // namespace

TEST(InstanceStore, CreateWritesPrettyRecordAndFolder) {
    TestApp t;
    Json made = t.ok("instance_create", {{"name", "  My Pack!  "}, {"version", "1.20.1"}, {"loader", "fabric"},
                                         {"loaderVersion", "0.15.0"}, {"icon", 7}});
    std::string id = made["id"];
    EXPECT_EQ(made["name"], "My Pack!");
    // The id is the slug of the trimmed name, then a hyphen and a further part that differs
    // between runs, so only the start is compared.
    EXPECT_EQ(id.rfind("my-pack-", 0), 0u) << id;
    EXPECT_TRUE(fs::is_directory(store_game_folder(t) / "instances" / id));
    // Member order of the record, null for absent optional members, no image or banner member.
    std::vector<std::string> keys;
    // Walking the object in order only proves something because Json keeps members in the order
    // they were inserted.
    for (auto it = made.begin(); it != made.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "loader", "loader_version", "created",
                                              "last_played", "played_secs", "icon", "overrides"}));
    EXPECT_EQ(made["icon"], 7);
    EXPECT_TRUE(made["last_played"].is_null());
    std::string text = read_text(store_file(t));
    // The file is indented by two spaces and, as the next check shows, ends without a newline.
    EXPECT_EQ(text.rfind("{\n  \"instances\": [\n    {\n      \"id\": ", 0), 0u) << text;
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\"overrides\": {}"), std::string::npos);
    // No temporary file may remain beside the store once the write is done.
    EXPECT_FALSE(fs::exists(store_game_folder(t) / "instances.json.tmp"));
}

TEST(InstanceStore, SlugsAndIdCollisions) {
    // ASCII letters are lowercased and each other ASCII sign becomes a hyphen, so two spaces give
    // two hyphens. Hyphens at the end are dropped, which leaves nothing of "!!!". Cyrillic letters
    // pass through with their case unchanged.
    EXPECT_EQ(game::instance_slug("My Pack!"), "my-pack");
    EXPECT_EQ(game::instance_slug("Збірка 1.20.1"), "Збірка-1-20-1");
    EXPECT_EQ(game::instance_slug("Fabric  Test"), "fabric--test");
    EXPECT_EQ(game::instance_slug("!!!"), "");

    TestApp t;
    // Same name, same second: the later ids get "x" appended until free. Retry when the second turned over.
    for (int round = 0; round < 5; ++round) {
        // The round only counts if the clock shows the same second before and after the three
        // creations.
        std::uint64_t before = unix_now();
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(t.ok("instance_create", {{"name", "Same"}, {"version", "1.20.1"}, {"loader", "vanilla"}})["id"]);
        if (unix_now() != before) continue;
        // Comparing with ids[0] instead of a fixed id also holds in a later round, when an earlier
        // one may already have taken ids of this second and ids[0] itself ends in "x".
        EXPECT_EQ(ids[1], ids[0] + "x");
        EXPECT_EQ(ids[2], ids[0] + "xx");
        return;
    }
    GTEST_SKIP() << "clock kept turning over";
}

TEST(InstanceStore, CreateRefusals) {
    TestApp t;
    std::string forty;
    // Each letter takes two bytes in UTF-8, so this name is 80 bytes long. It passes because the
    // limit of 40 counts characters.
    for (int i = 0; i < 40; ++i) forty += "Ж";
    EXPECT_EQ(t.ok("instance_create", {{"name", forty}, {"version", "1.20.1"}, {"loader", "neoforge"}})["name"], forty);
    // 41 characters are too many, and a name of spaces is trimmed to nothing before its length is
    // checked.
    for (std::string bad : {forty + "Ж", std::string(""), std::string("   ")})
        EXPECT_EQ(t.err("instance_create", {{"name", bad}, {"version", "1.20.1"}, {"loader", "vanilla"}}),
                  "Назва збірки: від 1 до 40 символів");
    // Loader names are case-sensitive, so "Vanilla" is treated as an unknown loader.
    EXPECT_EQ(t.err("instance_create", {{"name", "A"}, {"version", "1.20.1"}, {"loader", "Vanilla"}}),
              "Цей лоадер з'явиться в наступній версії лаунчера");
    // Versions that contain a path separator or are ".." are refused, and the loader version below
    // gets the same check.
    for (std::string v : {"../../evil", "a/b", "a\\b", ".."})
        EXPECT_EQ(t.err("instance_create", {{"name", "A"}, {"version", v}, {"loader", "vanilla"}}), "Неправильна версія");
    EXPECT_EQ(t.err("instance_create", {{"name", "A"}, {"version", "1.20.1"}, {"loader", "fabric"}, {"loaderVersion", "../x"}}),
              "Неправильна версія");
    // Only the 40-letter instance exists, so no refused creation left a record behind.
    EXPECT_EQ(t.ok("instances_list").size(), 1u);
}

TEST(InstanceStore, StrictReadingMakesTheWholeFileEmptyAndKeepsItAside) {
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    // Only one member is broken per case, so a failure points at one rule. In "negative created"
    // the valid record "a" comes first and is still lost, because one bad record empties the whole
    // list. 4294967296 is 2^32, the first value that no longer fits the icon's type.
    std::vector<Case> cases = {
        {"unknown members", R"({"extra":1,"instances":[)" + record("a", 5, R"(,"mystery":[1])") + "]}", true},
        {"absent optional members", R"({"instances":[{"id":"a","name":"N","version":"v","loader":"vanilla","created":1,"played_secs":0,"icon":0}]})", true},
        {"missing icon", R"({"instances":[{"id":"a","name":"N","version":"v","loader":"vanilla","created":1,"played_secs":0}]})", false},
        {"missing played_secs", R"({"instances":[{"id":"a","name":"N","version":"v","loader":"vanilla","created":1,"icon":0}]})", false},
        {"negative created", R"({"instances":[)" + record("a", 5) + "," + R"({"id":"b","name":"N","version":"v","loader":"l","created":-1,"played_secs":0,"icon":0}]})", false},
        {"fractional created", R"({"instances":[{"id":"b","name":"N","version":"v","loader":"l","created":1.5,"played_secs":0,"icon":0}]})", false},
        {"icon above u32", R"({"instances":[{"id":"b","name":"N","version":"v","loader":"l","created":1,"played_secs":0,"icon":4294967296}]})", false},
        {"overrides not an object", R"({"instances":[{"id":"b","name":"N","version":"v","loader":"l","created":1,"played_secs":0,"icon":1,"overrides":[]}]})", false},
        {"duplicate member", R"({"instances":[{"id":"b","id":"c","name":"N","version":"v","loader":"l","created":1,"played_secs":0,"icon":1}]})", false},
        {"trailing text", R"({"instances":[]} x)", false},
    };
    for (auto& c : cases) {
        TestApp t;
        write_text(store_file(t), c.text);
        auto list = t.ok("instances_list");
        // Each readable case holds one record, so a non-empty list means the file was accepted.
        // "trailing text" has no records and would list as empty either way; the ".broken" check
        // below is what proves it was rejected.
        EXPECT_EQ(!list.empty(), c.readable) << c.what;
        if (!c.readable) {
            // The next change replaces the file, but what was there survives beside it.
            t.ok("instance_create", {{"name", "New"}, {"version", "1.20.1"}, {"loader", "vanilla"}});
            // The copy set aside must match the original text exactly, so that its records can
            // still be recovered by hand.
            EXPECT_EQ(read_text(fs::path(store_file(t).string() + ".broken")), c.text) << c.what;
            EXPECT_EQ(t.ok("instances_list").size(), 1u) << c.what;
        }
    }
}

TEST(InstanceStore, UnknownMembersOfOverridesSurviveAndComeBackSorted) {
    TestApp t;
    // The 14 is the length of "overrides":{} as record() writes it, so the whole member is swapped
    // for one with content. "zz" is put first on purpose, to make the sorting visible.
    write_store(t, record("a", 5, "").replace(record("a", 5, "").find(R"("overrides":{})"), 14,
                                              R"("overrides":{"zz":1,"ram_gb":4})"));
    // Changing the name forces a rewrite of the file; returning true tells the store to save the
    // list.
    game::modify_instances(t.app(), [](std::vector<Instance>& l) {
        l[0].name = "Changed";
        return true;
    });
    std::string text = read_text(store_file(t));
    EXPECT_LT(text.find("\"ram_gb\": 4"), text.find("\"zz\": 1")) << text;
}

TEST(InstanceStore, ListOrderAndViews) {
    TestApp t;
    // The 18 is the length of "last_played":null in the text from record().
    write_store(t, record("old", 100) + "," + record("new", 300) + "," +
                       record("played", 200, "").replace(record("played", 200, "").find("\"last_played\":null"), 18, "\"last_played\":50") +
                       "," + record("zero", 400, "").replace(record("zero", 400, "").find("\"last_played\":null"), 18, "\"last_played\":0") +
                       "," + record("tie", 300));
    auto list = t.ok("instances_list");
    std::vector<std::string> ids;
    for (auto& i : list) ids.push_back(i["id"]);
    // Instances never played come first, newest creation first, and "new" and "tie" with equal
    // times keep their file order. Played ones follow by last play, latest first. A last_played of
    // 0 counts as played, so "zero" comes last although it was created last of all.
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "tie", "old", "played", "zero"}));
}

TEST(InstanceStore, ViewTurnsPicturesIntoPaths) {
    TestApp t;
    // "a" names files that are created below, "b" names files that do not exist, and "c" has a
    // palette banner, which needs no file. Equal creation times keep the list in file order, so
    // the indexes below are reliable.
    write_store(t, record("a", 1, R"(,"image":"icon.png","banner":"img:banner-1.png")") + "," +
                       record("b", 1, R"(,"image":"gone.png","banner":"img:gone.png")") + "," +
                       record("c", 1, R"(,"banner":"pal:5")"));
    fs::path dir = store_game_folder(t) / "instances" / "a";
    write_text(dir / "icon.png", "x");
    write_text(dir / "banner-1.png", "x");
    auto list = t.ok("instances_list");
    EXPECT_EQ(list[0]["image"], (dir / "icon.png").string());
    EXPECT_EQ(list[0]["banner"], "img:" + (dir / "banner-1.png").string());
    // A picture whose file is gone is left out of the view, so the interface never gets a path
    // that leads nowhere.
    EXPECT_FALSE(list[1].contains("image"));
    EXPECT_FALSE(list[1].contains("banner"));
    EXPECT_EQ(list[2]["banner"], "pal:5");
    // The file still names the missing picture.
    EXPECT_NE(read_text(store_file(t)).find("gone.png"), std::string::npos);
}

TEST(InstanceStore, DirAndSerialize) {
    TestApp t;
    // An id becomes a folder name, so empty ids and ids with a dot, slash or backslash must throw
    // before a path is built.
    for (std::string bad : {"", ".", "a.b", "a/b", "a\\b", ".."}) {
        try {
            game::instance_dir(t.app(), bad);
            // Reached only if no exception came, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Неправильна збірка");
        }
    }
    EXPECT_EQ(game::instance_dir(t.app(), "Збірка-1").filename(), "Збірка-1");
    // This form is compact, unlike the indented file on disk.
    EXPECT_EQ(game::serialize_instances({}), "[]");
    // A nearly default Instance shows which members are written regardless: loader_version and
    // last_played appear as null, while the unset image does not appear at all.
    Instance i;
    i.id = "x";
    i.banner = "pal:1";
    EXPECT_EQ(game::serialize_instances({i}),
              R"([{"id":"x","name":"","version":"","loader":"","loader_version":null,"created":0,"last_played":null,"played_secs":0,"icon":0,"overrides":{},"banner":"pal:1"}])");
}

TEST(InstanceStore, ConcurrentChangesAreNotLost) {
    TestApp t;
    auto made = t.ok("instance_create", {{"name", "Busy"}, {"version", "1.20.1"}, {"loader", "vanilla"}});
    std::string id = made["id"];
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (int n = 0; n < 25; ++n)
                game::modify_instances(t.app(), [&](std::vector<Instance>& l) {
                    // Reading, adding and saving must happen as one locked step. If two threads
                    // read the same value, one addition would vanish and the total would fall
                    // short of 4 * 25 = 100.
                    for (auto& i : l)
                        if (i.id == id) i.played_secs += 1;
                    return true;
                });
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(game::find_instance(t.app(), id).played_secs, 100u);
}

TEST(InstanceStore, GameFolderUnavailable) {
    TestApp t;
    std::string id = t.ok("instance_create", {{"name", "P"}, {"version", "1.20.1"}, {"loader", "vanilla"}})["id"];
    // The picture exists and is in use before the folder is switched, so the empty results below
    // come from the unusable folder.
    write_text(store_game_folder(t) / "instances" / id / "icon.png", "p");
    t.ok("instance_update", {{"id", id}, {"useImage", true}});
    // The game folder's place is taken by a file.
    fs::path blocked = t.home() / "blocked";
    write_text(blocked, "file");
    // The setting now points at a regular file, so paths below it fail with ENOTDIR, which is
    // error 20 on Linux.
    write_text(t.data_dir() / "launcher.json", Json{{"game_dir", blocked.string()}}.dump());
    EXPECT_EQ(t.err("instances_list"), "Not a directory (os error 20)");
    EXPECT_EQ(t.err("instance_create", {{"name", "Q"}, {"version", "1.20.1"}, {"loader", "vanilla"}}), "Not a directory (os error 20)");
    // Picture lookup reports null here, while listing and creating pass the system error on.
    EXPECT_TRUE(t.ok("instance_picture", {{"id", id}}).is_null());
    // The record is built by hand because the store can no longer be read. The view must drop both
    // pictures without throwing.
    Instance i;
    i.id = id;
    i.image = "icon.png";
    i.banner = "img:icon.png";
    auto v = game::instance_view(t.app(), i);
    EXPECT_FALSE(v.image.has_value());
    EXPECT_FALSE(v.banner.has_value());
}

// Two launchers on one folder (or the launcher and a tool) add instances and offline accounts at once:
// each read-modify-write of a store waits for the other's, so no record is lost.
TEST(InstanceStore, TwoProcessesAddingAtOnceKeepEveryRecord) {
    TestApp t;
    t.ok("instances_list");  // the game folder exists before the two start
    // The pipe is a starting gate: nothing is ever written to it, and the children wait until its
    // last write end is closed.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            char c;
            // The read returns 0 at end of file, which happens once the parent and both children
            // have closed their write ends. Only an interrupted read is repeated.
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            // Failures are counted and passed on through the exit status, because a failed check
            // inside the child would not reach the parent's test result. The child leaves with
            // _exit, so it neither runs the rest of the test nor destroys its copy of the TestApp.
            int failed = 0;
            // Names carry the process number and the index, such as "p1_24", so all 50 are
            // distinct.
            auto name = [&](int i) { return "p" + std::to_string(p) + "_" + std::to_string(i); };
            for (int i = 0; i < 25; ++i)
                failed += !t.call("instance_create", {{"name", name(i)}, {"version", "1.20.1"}, {"loader", "vanilla"}}).ok;
            for (int i = 0; i < 25; ++i) failed += !t.call("account_add_offline", {{"name", name(i)}}).ok;
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);  // both start together
    for (pid_t child : children) {
        int status = 0;
        // Waiting for both children makes sure that their writes are finished before the lists are
        // read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The set drops repeated names, so a size of 50 means that each name was stored.
    std::set<std::string> names;
    for (auto& i : t.ok("instances_list")) names.insert(i["name"].get<std::string>());
    EXPECT_EQ(names.size(), 50u);
    Json accounts = t.ok("accounts_list");
    EXPECT_EQ(accounts["accounts"].size(), 50u) << accounts.dump();
}
