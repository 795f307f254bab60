// What a killed pack install leaves and what the next start does with it: temporaries are named in
// their record before they exist, and the start-up sweep removes what dead records name and the empty
// folders of instances that were never listed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "app/sweep.hpp"
#include "game/dir/dir.hpp"
#include "game/modrinth/modpack.hpp"
#include "modpack_world.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"

using namespace dalvo;
using namespace dalvo::test;

// An install killed while it unpacks or downloads leaves nothing that the next start keeps: the kill
// comes when the install next writes its record of temporaries past a file-size limit (SIGXFSZ, caught
// only to end the process at once), part-way through the override folders or the index files. The
// player's own files that look like the launcher's temporaries stay.
TEST(ModpackLeftovers, AKilledInstallLeavesNoTemporaryAfterTheNextStart) {
    for (bool overrides : {true, false}) {
        SCOPED_TRACE(overrides ? "killed among the overrides" : "killed among the index files");
        ModpackWorld w;
        std::vector<std::pair<std::string, std::string>> entries;
        Json files = Json::array();
        std::vector<std::string> targets;
        for (int i = 0; i < 150; ++i) {
            std::string rel = "deep/mod" + std::to_string(i % 3) + "/c" + std::to_string(i);
            if (overrides) {
                targets.push_back("config/" + rel + ".toml");
                entries.push_back({"overrides/" + targets.back(), "v = " + std::to_string(i)});
            } else {
                targets.push_back("mods/" + rel + ".jar");
                std::string bytes = "jar " + std::to_string(i);
                files.push_back(pack_file(targets.back(), w.serve("/c" + std::to_string(i) + ".jar", bytes), bytes));
            }
        }
        fs::path pack = w.pack("kill.mrpack", pack_index({{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}, files), entries);
        Json mine = w.t.ok("instance_create", {{"name", "Mine"}, {"version", "1.20.1"}, {"loader", "vanilla"}});
        std::vector<fs::path> players = {w.dir(mine) / "config" / "options.abcdefgh.tmp",
                                         w.dir(mine) / "saves" / "w" / "level.dat.12345678.tmp", w.dir(mine) / "mods" / "x.part"};
        for (auto& p : players) write_text(p, "mine");
        // This process's own record of temporaries, which stays while it lives.
        const std::set<fs::path> records(fs::directory_iterator(pending_dir(w.t.data_dir())), fs::directory_iterator{});

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct sigaction sa {};
            sa.sa_handler = [](int) { ::_exit(77); };
            ::sigaction(SIGXFSZ, &sa, nullptr);
            struct rlimit lim {8192, 8192};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            try {
                game::modrinth::install_modpack(w.t.app(), std::nullopt, pack.string(), std::nullopt);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "the install was not stopped: " << status;
        auto list = w.t.ok("instances_list");
        ASSERT_EQ(list.size(), 2u);
        Json killed = list[0]["id"] == mine["id"] ? list[1] : list[0];
        std::size_t made = 0;
        for (auto& rel : targets) made += fs::exists(w.dir(killed) / rel);
        ASSERT_LT(made, targets.size());  // stopped part-way

        age_tree(w.t.data_dir());
        sweep_temp_files(w.t.app());
        std::vector<std::string> left;
        for (auto& e : fs::recursive_directory_iterator(w.t.data_dir())) {
            std::string name = e.path().filename().string();
            if (e.is_regular_file() && e.path().parent_path() != pending_dir(w.t.data_dir()) &&
                (is_temp_sibling_name(name) || is_legacy_temp_name(name) || e.path().extension() == ".part"))
                left.push_back(fs::relative(e.path(), w.t.data_dir()).string());
        }
        std::vector<std::string> want;
        for (auto& p : players) want.push_back(fs::relative(p, w.t.data_dir()).string());
        std::sort(left.begin(), left.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(left, want);
        // No record is left but this process's own.
        EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(pending_dir(w.t.data_dir())), fs::directory_iterator{}), records);
        for (auto& p : players) EXPECT_EQ(read_text(p), "mine") << p;
    }
}

// What killed installs and creations can leave, and what the next start does with it: a temporary
// named in a dead record goes whether or not it was made and however deep it lies; a name struck out of
// the record again, an unrecorded look-alike and a file being written stay; an empty instance folder the
// instance list does not name goes, unless it is fresh or the list cannot be read; folders the list names
// or that hold anything stay.
TEST(ModpackLeftovers, TheStartSweepsHalfMadeInstalls) {
    ModpackWorld w;
    Json inst = w.t.ok("instance_create", {{"name", "Made"}, {"version", "1.20.1"}, {"loader", "vanilla"}});
    fs::path dir = w.dir(inst), instances = w.game() / "instances", pending = pending_dir(w.t.data_dir());
    Json empty_listed = w.t.ok("instance_create", {{"name", "Empty"}, {"version", "1.20.1"}, {"loader", "vanilla"}});
    struct Case {
        const char* what;
        fs::path path;
        enum { Recorded, Struck, Unrecorded, Busy, NotMade } state;
        bool stays;
    };
    std::vector<Case> cases = {
        {"recorded, never made", dir / "config" / "a.toml.aaaaaaaa.tmp", Case::NotMade, false},
        {"recorded, made deep down", dir / "config" / "x" / "y" / "b.toml.bbbbbbbb.tmp", Case::Recorded, false},
        {"recorded, fetched pack", w.game() / "installers" / "modpack-0123456789abcdef.mrpack", Case::Recorded, false},
        {"struck out: someone else's", dir / "config" / "c.toml.cccccccc.tmp", Case::Struck, true},
        {"the player's look-alike", dir / "config" / "x" / "options.dddddddd.tmp", Case::Unrecorded, true},
        {"recorded, still written", dir / "mods" / "e.jar.eeeeeeee.tmp", Case::Busy, true},
    };
    const std::set<fs::path> before(fs::directory_iterator(pending), fs::directory_iterator{});  // this process's own
    TempRecord record(pending);
    std::vector<int> held;
    for (auto& c : cases) {
        if (c.state != Case::Unrecorded) record.add(c.path);
        if (c.state == Case::NotMade) continue;
        write_text(c.path, "data");
        if (c.state == Case::Struck) record.strike(c.path);
        if (c.state == Case::Busy) {
            held.push_back(::open(c.path.c_str(), O_RDONLY));
            ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
        }
    }
    fs::create_directories(instances / "half-12345");
    fs::create_directories(instances / "unlisted-1" / "saves");
    // The record of a killed install: its file left, its lock gone (a copy stands in for the killed
    // process's record, since this one stays locked while it lives).
    fs::path dead = pending / "files.deadbeef.tmp";
    std::vector<fs::path> live;
    for (auto& e : fs::directory_iterator(pending))
        if (!before.count(e.path())) live.push_back(e.path());
    ASSERT_EQ(live.size(), 1u);
    fs::copy_file(live[0], dead);
    age_tree(w.t.data_dir());
    fs::create_directories(instances / "fresh-12345");

    // This record's operation still runs: the sweep leaves it and what it names alone.
    sweep_temp_files(w.t.app());
    for (auto& c : cases) EXPECT_EQ(fs::exists(c.path), c.stays) << c.what;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live[0]));
    EXPECT_FALSE(fs::exists(instances / "half-12345"));
    for (auto& kept : {dir, w.dir(empty_listed), instances / "unlisted-1" / "saves", instances / "fresh-12345"})
        EXPECT_TRUE(fs::is_directory(kept)) << kept;
    for (int fd : held) ::close(fd);

    // An instance list that cannot be read names nothing for sure: empty folders stay.
    write_text(w.game() / "instances.json", "{\"instances\": [");
    fs::create_directories(instances / "half-67890");
    age_tree(instances);
    sweep_temp_files(w.t.app());
    EXPECT_TRUE(fs::is_directory(instances / "half-67890"));
    EXPECT_TRUE(fs::is_directory(w.dir(empty_listed)));
}
