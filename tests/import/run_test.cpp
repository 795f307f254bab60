// The import run through the dispatcher: instances made, files copied, progress, failures, and the
// other launcher's folder left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "game/import/import.hpp"
#include "game/instances/instance.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

Json item(const fs::path& dir, const std::string& name, const std::string& loader = "fabric") {
    return {{"launcher", "Prism Launcher"}, {"name", name},   {"version", "1.20.1"}, {"loader", loader},
            {"loader_version", "0.15.7"},   {"dir", dir.string()}, {"mods", 0},          {"worlds", 0}};
}

fs::path instance_folder(TestApp& t, const Json& inst) { return t.data_dir() / "game" / "instances" / inst["id"].get<std::string>(); }

// A source game folder with a bit of everything.
fs::path make_source(const fs::path& root) {
    fs::path s = root / "src-game";
    fs::create_directories(s / "mods");
    fs::create_directories(s / "config" / "deep" / "er");
    fs::create_directories(s / "saves" / "World" / "region");
    fs::create_directories(s / "logs");
    for (int i = 0; i < 41; ++i) write_text(s / "mods" / ("m" + std::to_string(i) + ".jar"), "jar" + std::to_string(i));
    write_text(s / "config" / "deep" / "er" / "x.toml", "x=1");
    write_text(s / "config" / "session.lock", "lock");
    write_text(s / "options.txt", "fov:70");
    write_text(s / "servers.dat", "srv");
    write_text(s / "saves" / "World" / "level.dat", "level");
    write_text(s / "saves" / "World" / "session.lock", "lock");
    write_text(s / "saves" / "World" / "region" / "r.0.0.mca", "region");
    write_text(s / "logs" / "latest.log", "not copied");
    return s;
}

}  // namespace

TEST(ImportRun, CopiesTheEntriesWithProgress) {
    TestApp t;
    fs::path src = make_source(t.home());
    Json out = t.ok("import_run", {{"items", Json::array({item(src, "  Pack  ")})}, {"worlds", false}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["name"], "Pack");
    EXPECT_EQ(out[0]["loader"], "fabric");
    EXPECT_EQ(out[0]["loader_version"], "0.15.7");
    fs::path dst = instance_folder(t, out[0]);
    EXPECT_EQ(read_text(dst / "mods" / "m40.jar"), "jar40");
    EXPECT_EQ(read_text(dst / "config" / "deep" / "er" / "x.toml"), "x=1");
    EXPECT_EQ(read_text(dst / "options.txt"), "fov:70");
    EXPECT_EQ(read_text(dst / "servers.dat"), "srv");
    EXPECT_FALSE(fs::exists(dst / "config" / "session.lock"));
    EXPECT_FALSE(fs::exists(dst / "saves"));
    EXPECT_FALSE(fs::exists(dst / "logs"));

    // 41 mods + config file + options + servers = 44 files: done 0, 20, 40, then 44.
    std::vector<std::uint64_t> done;
    for (auto& e : t.events().named("import-progress")) {
        EXPECT_EQ(e["name"], "  Pack  ");
        EXPECT_EQ(e["total"], 44);
        EXPECT_EQ(e["index"], 0);
        EXPECT_EQ(e["count"], 1);
        done.push_back(e["done"]);
    }
    EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 20, 40, 44}));
    EXPECT_EQ(t.events().all().front().payload.dump(), R"({"name":"  Pack  ","done":0,"total":44,"index":0,"count":1})");
}

TEST(ImportRun, WorldsOnRequestWithoutSessionLocks) {
    TestApp t;
    fs::path src = make_source(t.home());
    Json out = t.ok("import_run", {{"items", Json::array({item(src, "W")})}, {"worlds", true}});
    fs::path dst = instance_folder(t, out[0]);
    EXPECT_EQ(read_text(dst / "saves" / "World" / "level.dat"), "level");
    EXPECT_EQ(read_text(dst / "saves" / "World" / "region" / "r.0.0.mca"), "region");
    EXPECT_FALSE(fs::exists(dst / "saves" / "World" / "session.lock"));
}

TEST(ImportRun, FailuresAndNames) {
    TestApp t;
    fs::path src = make_source(t.home());
    fs::path empty = t.home() / "empty-game";
    fs::create_directories(empty);

    // A missing folder alone fails; beside a good item it is not reported.
    EXPECT_EQ(t.err("import_run", {{"items", Json::array({item(t.home() / "gone", "Gone")})}, {"worlds", false}}),
              "Gone: папку не знайдено");
    Json out = t.ok("import_run", {{"items", Json::array({item(t.home() / "gone", ""), item(empty, "   ")})}, {"worlds", false}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["name"], "Імпортована збірка");
    auto ev = t.events().named("import-progress");
    ASSERT_EQ(ev.size(), 1u);  // nothing to copy: one event, done 0 of 0, index counts the failed item
    EXPECT_EQ(ev[0].dump(), R"({"name":"Імпортована збірка","done":0,"total":0,"index":1,"count":2})");

    // Refusals of the instance store, joined in item order.
    EXPECT_EQ(t.err("import_run", {{"items", Json::array({item(src, std::string(41, 'n')), item(src, "L", "rift")})}, {"worlds", false}}),
              std::string(41, 'n') + ": Назва збірки: від 1 до 40 символів\nL: Цей лоадер з'явиться в наступній версії лаунчера");
    EXPECT_EQ(t.ok("import_run", {{"items", Json::array()}, {"worlds", true}}), Json::array());

    // Argument errors: nothing is done.
    Json bad = item(src, "X");
    bad.erase("dir");
    EXPECT_EQ(t.err("import_run", {{"items", Json::array({bad})}, {"worlds", false}}),
              "invalid args `items` for command `import_run`: missing field `dir`");
    bad = item(src, "X");
    bad["mods"] = -1;
    EXPECT_NE(t.err("import_run", {{"items", Json::array({bad})}, {"worlds", false}}).find("invalid args `items`"), std::string::npos);
    bad = item(src, "X");
    bad.erase("loader_version");  // may be missing
    EXPECT_EQ(t.ok("import_run", {{"items", Json::array({bad})}, {"worlds", false}})[0]["name"], "X");
}

TEST(ImportRun, AFailedCopyFailsTheCommandEvenBesideCreatedInstances) {
    TestApp t;
    fs::path src = make_source(t.home());
    // A tree that fits below the short source path but not below the longer instance folder: making
    // its folders there fails (as root too) with the system's text.
    fs::path bad = t.home() / "b";
    fs::path deep = bad / "config";
    while (deep.string().size() < 4000) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    write_text(deep / "f.cfg", "x");
    std::string e = t.err("import_run", {{"items", Json::array({item(src, "Good"), item(bad, "Bad")})}, {"worlds", false}});
    EXPECT_EQ(e, "Bad: File name too long (os error 36)");
    EXPECT_EQ(game::list_instances(t.app()).size(), 2u);  // nothing rolled back
}

TEST(ImportRun, HostileSourceTrees) {
    TestApp t;
    fs::path src = t.home() / "hostile";
    fs::create_directories(src / "config" / "sub");
    write_text(src / "config" / "sub" / "a.txt", "a");
    fs::create_directory_symlink(src / "config", src / "config" / "sub" / "loop");  // a loop
    ASSERT_EQ(::mkfifo((src / "config" / "pipe").c_str(), 0600), 0);               // never opened
    fs::path outside = t.home() / "outside.txt";
    write_text(outside, "outside");
    fs::create_symlink(outside, src / "options.txt");  // links are followed to what they lead to
    auto before = fs::last_write_time(src / "config" / "sub" / "a.txt");

    Json out = t.ok("import_run", {{"items", Json::array({item(src, "H")})}, {"worlds", true}});
    fs::path dst = instance_folder(t, out[0]);
    EXPECT_EQ(read_text(dst / "config" / "sub" / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(dst / "config" / "pipe"));
    EXPECT_EQ(read_text(dst / "options.txt"), "outside");
    EXPECT_FALSE(fs::is_symlink(dst / "options.txt"));
    EXPECT_EQ(read_text(outside), "outside");
    EXPECT_EQ(fs::last_write_time(src / "config" / "sub" / "a.txt"), before);

    std::vector<fs::path> files;
    game::importer::collect_import_files(src, "config", files);
    EXPECT_EQ(files, (std::vector<fs::path>{"config/sub/a.txt"}));
}
