// The import run through the dispatcher: instances made, files copied, progress, failures, and the
// other launcher's folder left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <random>

#include "app/sweep.hpp"
#include "game/dir/dir.hpp"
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

// Links into the system's own folders are never followed, wherever they stand: an instance never gets a
// copy of the launcher's environment, kernel state or devices. Other links still are.
TEST(ImportRun, LinksIntoSystemFoldersAreNotFollowed) {
    TestApp t;
    fs::path src = t.home() / "planted";
    fs::create_directories(src / "config");
    write_text(src / "config" / "real.toml", "real");
    fs::create_symlink("/proc/self/environ", src / "config" / "env.txt");
    fs::create_symlink(src / "config" / "env.txt", src / "config" / "chain.txt");  // a link to that link
    fs::create_directory_symlink("/proc/self", src / "config" / "self");
    fs::create_directory_symlink("/sys/kernel", src / "config" / "kernel");
    fs::create_directory_symlink("/dev", src / "config" / "dev");
    fs::create_symlink("/proc/self/status", src / "options.txt");
    fs::create_directory_symlink("/proc/self/fd", src / "mods");  // a whole entry
    fs::path elsewhere = t.home() / "elsewhere";
    fs::create_directories(elsewhere);
    write_text(elsewhere / "kept.toml", "kept");
    fs::create_directory_symlink(elsewhere, src / "config" / "linked");
    // A path through /dev and /proc that leads out again: a file the launcher holds open, as /dev/fd/N.
    write_text(t.home() / "held.txt", "held open by the launcher");
    int held = ::open((t.home() / "held.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct CloseHeld {
        int fd;
        ~CloseHeld() { ::close(fd); }
    } close_held{held};
    fs::create_symlink("/dev/fd/" + std::to_string(held), src / "config" / "held.txt");

    Json out = t.ok("import_run", {{"items", Json::array({item(src, "P")})}, {"worlds", true}});
    fs::path dst = instance_folder(t, out[0]);
    std::vector<std::string> copied;
    for (auto& e : fs::recursive_directory_iterator(dst))
        if (e.is_regular_file()) copied.push_back(e.path().lexically_relative(dst).string());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"config/linked/kept.toml", "config/real.toml"}));

    // A record whose folder is a system folder itself gives an instance with nothing in it.
    out = t.ok("import_run", {{"items", Json::array({item("/proc/self", "S")})}, {"worlds", true}});
    fs::path empty = instance_folder(t, out[0]);
    EXPECT_TRUE(!fs::exists(empty) || fs::is_empty(empty));
}

namespace {

struct Shell {
    int status;  // as from waitpid
    std::string out;
};

// Runs a shell line; its output and how it ended.
Shell shell(const std::string& line) {
    Shell r{};
    FILE* p = popen(line.c_str(), "r");
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}

std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every file of the instance that is neither an import temporary nor the marker, relative path to bytes.
std::map<std::string, std::string> final_files(const fs::path& dst, int* temporaries) {
    std::map<std::string, std::string> out;
    *temporaries = 0;
    if (!fs::exists(dst)) return out;
    for (auto& e : fs::recursive_directory_iterator(dst)) {
        if (!e.is_regular_file()) continue;
        std::string n = e.path().filename().string();
        if (n == ".dalvo-import-unfinished") continue;
        if (n.rfind(".dalvo-import-", 0) == 0) {
            ++*temporaries;
            continue;
        }
        out[e.path().lexically_relative(dst).string()] = read_text(e.path());
    }
    return out;
}

void backdate(const fs::path& p) {
    struct timeval tv[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::lutimes(p.c_str(), tv);
}

}  // namespace

// An import cut off part-way through a file (the process killed by the file size limit, or its write
// refused) never leaves a cut file under the file's real name; a refused write leaves no file at all,
// and the start-up sweep removes what a killed one left.
TEST(ImportRun, ACutCopyLeavesNoPartFileUnderItsName) {
    const std::string tool = std::string(DALVO_BUILD_DIR) + "/tests/invoke";
    struct Case {
        const char* what;
        const char* prelude;  // before the tool runs, in the same shell
        bool killed;
    } cases[] = {
        {"killed mid-file", "ulimit -f 2048;", true},          // SIGXFSZ at 1 MiB
        {"write refused mid-file", "trap '' XFSZ; ulimit -f 2048;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp t;
        fs::path src = t.home() / "src-game";
        std::string big(3 << 20, '\0');
        std::mt19937 rng(7);
        for (auto& ch : big) ch = static_cast<char>(rng());
        write_text(src / "mods" / "a.jar", "small jar");
        write_text(src / "mods" / "big.jar", big);
        write_text(src / "options.txt", "fov:70");
        std::string args = Json{{"items", Json::array({item(src, "Cut")})}, {"worlds", false}}.dump();
        Shell r = shell(std::string(c.prelude) + " exec " + q(tool) + " --data-dir " + q(t.data_dir().string()) +
                        " import_run " + q(args) + " 2>&1");
        if (c.killed) {
            ASSERT_TRUE(WIFSIGNALED(r.status) || (WIFEXITED(r.status) && WEXITSTATUS(r.status) > 128)) << r.out;
        } else {
            ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.out;
            EXPECT_NE(r.out.find("Cut: mods/big.jar: File too large (os error 27)"), std::string::npos) << r.out;
        }
        auto made = game::list_instances(t.app());
        ASSERT_EQ(made.size(), 1u);  // the instance stays, as after any failed copy
        fs::path dst = t.data_dir() / "game" / "instances" / made[0].id;
        int temporaries = 0;
        auto files = final_files(dst, &temporaries);
        EXPECT_EQ(files.count("mods/big.jar"), 0u);
        for (auto& [rel, bytes] : files) EXPECT_EQ(bytes, read_text(src / rel)) << rel;
        EXPECT_EQ(temporaries, c.killed ? 1 : 0);
        EXPECT_EQ(fs::exists(dst / ".dalvo-import-unfinished"), c.killed);

        // The next start: left-overs of the killed import go, whole files stay.
        if (fs::exists(dst)) {
            for (auto& e : fs::recursive_directory_iterator(dst)) backdate(e.path());
        }
        sweep_temp_files(t.app());
        files = final_files(dst, &temporaries);
        EXPECT_EQ(temporaries, 0);
        EXPECT_FALSE(fs::exists(dst / ".dalvo-import-unfinished"));
        // At most a.jar (the listing decides whether it came before big.jar), whole; options.txt comes
        // after every mod.
        EXPECT_LE(files.size(), 1u);
        for (auto& [rel, bytes] : files) {
            EXPECT_EQ(rel, "mods/a.jar");
            EXPECT_EQ(bytes, "small jar");
        }
    }
}

// The source changes between the listing and the copy (the other launcher moves a world, updates a mod):
// the file that cannot be copied fails the import with its path, never a success without it. Meanwhile
// the import holds its new instance and the game folder: a delete and a move are refused with what to wait
// for, and both are free again once it ends. The change is made from the first progress event, which is
// sent after the listing and before the first file is copied.
TEST(ImportRun, ASourceChangedSinceTheListingFailsTheImport) {
    struct Case {
        const char* what;
        const char* rel;  // what is changed; a folder's first file in the listing is the one named
        void (*change)(const fs::path& p);
        const char* text;
    } cases[] = {
        {"a world's file deleted", "saves/World/region/r.0.0.mca", [](const fs::path& f) { fs::remove(f); },
         "No such file or directory (os error 2)"},
        {"a world moved away", "saves/World", [](const fs::path& d) { fs::rename(d, d.parent_path() / "Moved"); },
         "No such file or directory (os error 2)"},
        {"a mod replaced by its new version", "mods/m7.jar",
         [](const fs::path& f) { fs::rename(f, f.parent_path() / "m7-new.jar"); }, "No such file or directory (os error 2)"},
        {"a file that is a folder now", "options.txt",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp t;
        fs::path src = make_source(t.home());
        std::vector<fs::path> listed;
        game::importer::collect_import_files(src, c.rel, listed);
        ASSERT_FALSE(listed.empty());
        const std::string named = listed.front().string();
        std::mutex m;
        bool changed = false;
        std::string id, deleting, moving;
        t.app().set_event_sink([&](const std::string& name, const Json&) {
            if (name != "import-progress") return;
            {
                std::lock_guard<std::mutex> g(m);
                if (changed) return;
                changed = true;
            }
            c.change(src / c.rel);
            auto made = game::list_instances(t.app());
            if (made.size() != 1) return;
            id = made[0].id;
            deleting = t.err("instance_delete", {{"id", id}});
            moving = t.err("game_dir_set", {{"target", (t.home() / "elsewhere").string()}});
        });
        EXPECT_EQ(t.err("import_run", {{"items", Json::array({item(src, "Pack")})}, {"worlds", true}}),
                  "Pack: " + named + ": " + c.text);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(deleting, "Збірка ще переноситься — зачекай, поки перенесення завершиться");
        EXPECT_EQ(moving, "Зараз переносяться збірки з іншого лаунчера — перенеси файли, коли перенесення завершиться");

        // The instance stays with what was copied before the failure, with no temporaries and no marker.
        fs::path dst = t.data_dir() / "game" / "instances" / id;
        int temporaries = 0;
        for (auto& [rel, bytes] : final_files(dst, &temporaries)) EXPECT_EQ(bytes, read_text(src / rel)) << rel;
        EXPECT_EQ(temporaries, 0);
        EXPECT_FALSE(fs::exists(dst / ".dalvo-import-unfinished"));
        EXPECT_FALSE(fs::is_regular_file(dst / named));

        // The import has let go of both.
        EXPECT_TRUE(t.app().work().holding(WorkTarget::instance(id)).empty());
        EXPECT_TRUE(t.app().work().holding(WorkTarget::game_dir()).empty());
    }
}
