#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "game/dir/dir.hpp"
#include "game/download/download.hpp"
#include "game/move/move.hpp"
#include "game/state.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"
#include "support/temp_record.hpp"
#include "support/text.hpp"
#include "support/zip_build.hpp"
#include "../wardrobe/pictures.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

fs::path default_dir(TestApp& t) { return t.data_dir() / "game"; }

std::string launcher_json(TestApp& t) { return read_text(t.data_dir() / "launcher.json"); }

std::string config_for(const fs::path& p) { return "{\n  \"game_dir\": " + Json(p.string()).dump() + "\n}"; }

Json set_dir(TestApp& t, const Json& target) { return t.ok("game_dir_set", {{"target", target}}); }

std::vector<std::pair<std::uint64_t, std::uint64_t>> moves(TestApp& t) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (auto& e : t.events().named("dir-move")) out.emplace_back(e["done"], e["total"]);
    return out;
}

}  // namespace

TEST(DirMove, CopiesTheWholeTreeAndRecordsTheNewPlace) {
    TestApp t;
    fs::path old = default_dir(t);
    write_text(old / "instances.json", "[]");
    write_text(old / "versions" / "1.21" / "1.21.json", "{\"id\":\"1.21\"}");
    write_text(old / "assets" / "objects" / "ab" / "abcdef", std::string(5000, 'x'));
    write_text(old / ".hidden", "h");
    fs::create_directories(old / "empty" / "deeper");
    fs::create_symlink("versions/1.21/1.21.json", old / "link-to-file");
    fs::path outside = t.home() / "outside";
    write_text(outside / "big.bin", "must not be copied");
    fs::create_directory_symlink(outside, old / "link-to-dir");

    fs::path target = t.home() / "new place" / "games";
    Json r = set_dir(t, target.string());
    EXPECT_EQ(r, target.string());

    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(read_text(target / "instances.json"), "[]");
    EXPECT_EQ(read_text(target / "versions" / "1.21" / "1.21.json"), "{\"id\":\"1.21\"}");
    EXPECT_EQ(fs::file_size(target / "assets" / "objects" / "ab" / "abcdef"), 5000u);
    EXPECT_EQ(read_text(target / ".hidden"), "h");
    EXPECT_FALSE(fs::exists(target / "empty"));  // folders themselves are not listed
    ASSERT_TRUE(fs::is_symlink(target / "link-to-file"));
    EXPECT_EQ(fs::read_symlink(target / "link-to-file"), "versions/1.21/1.21.json");
    ASSERT_TRUE(fs::is_symlink(target / "link-to-dir"));
    EXPECT_EQ(fs::read_symlink(target / "link-to-dir"), outside);
    EXPECT_TRUE(fs::exists(outside / "big.bin"));  // the link's target is neither walked nor removed

    EXPECT_EQ(launcher_json(t), config_for(target));
    EXPECT_EQ(t.ok("game_dir_get")["path"], target.string());
    EXPECT_TRUE(t.app().asset_scope().allows(target / "instances.json"));
    // Six files (the two links count as files).
    EXPECT_EQ(moves(t), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 6}, {6, 6}}));

    // Back to the default folder: "launcher.json" holds null again.
    t.events().clear();
    EXPECT_EQ(t.ok("game_dir_set", Json::object()), old.string());
    EXPECT_EQ(launcher_json(t), "{\n  \"game_dir\": null\n}");
    EXPECT_EQ(read_text(old / "versions" / "1.21" / "1.21.json"), "{\"id\":\"1.21\"}");
    EXPECT_FALSE(fs::exists(target));
}

TEST(DirMove, ProgressEvents) {
    TestApp t;
    for (int i = 0; i < 120; ++i) write_text(default_dir(t) / "f" / (std::to_string(i) + ".txt"), "x");
    set_dir(t, (t.home() / "a").string());
    EXPECT_EQ(moves(t), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 120}, {51, 120}, {101, 120}, {120, 120}}));

    TestApp one;
    write_text(default_dir(one) / "instances.json", "[]");
    set_dir(one, (one.home() / "b").string());
    EXPECT_EQ(moves(one), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));

    // No old folder at all: the target is made and recorded, and no event is sent.
    TestApp none;
    fs::path target = none.home() / "c" / "d";
    EXPECT_EQ(set_dir(none, target.string()), target.string());
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(launcher_json(none), config_for(target));
    EXPECT_TRUE(moves(none).empty());
}

TEST(DirMove, FolderNameRule) {
    TestApp t;
    write_text(default_dir(t) / "instances.json", "[]");
    // A folder holding other files gets a folder of ours inside it.
    fs::path busy = t.home() / "Documents";
    write_text(busy / "letter.txt", "dear");
    EXPECT_EQ(set_dir(t, busy.string()), (busy / "Dalvo Launcher").string());
    EXPECT_EQ(read_text(busy / "Dalvo Launcher" / "instances.json"), "[]");
    EXPECT_EQ(read_text(busy / "letter.txt"), "dear");

    // The default folder given as text, while it holds other files: no folder name, and null recorded.
    write_text(default_dir(t) / "stray.txt", "s");
    EXPECT_EQ(set_dir(t, default_dir(t).string()), default_dir(t).string());
    EXPECT_EQ(launcher_json(t), "{\n  \"game_dir\": null\n}");
    EXPECT_EQ(read_text(default_dir(t) / "stray.txt"), "s");
}

TEST(DirMove, SameFolderIsANoOp) {
    TestApp t;
    fs::path cur = t.home() / "games";
    write_text(default_dir(t) / "instances.json", "[]");
    set_dir(t, cur.string());
    std::string recorded = launcher_json(t);
    t.events().clear();
    // Written differently: a trailing separator, "..", a link to it.
    fs::create_directory_symlink(cur, t.home() / "alias");
    for (std::string same : {cur.string() + "/", (t.home() / "x" / ".." / "games").string(), (t.home() / "alias").string()}) {
        EXPECT_EQ(set_dir(t, same), same);
        EXPECT_EQ(launcher_json(t), recorded);
        EXPECT_TRUE(fs::exists(cur / "instances.json"));
    }
    EXPECT_TRUE(moves(t).empty());

    // Null while the default folder is already the game folder.
    TestApp d;
    write_text(default_dir(d) / "instances.json", "[]");
    EXPECT_EQ(d.ok("game_dir_set", {{"target", nullptr}}), default_dir(d).string());
    EXPECT_FALSE(fs::exists(d.data_dir() / "launcher.json"));
}

TEST(DirMove, Refusals) {
    TestApp t;
    fs::path cur = default_dir(t);
    write_text(cur / "instances.json", "[\"mine\"]");
    write_text(cur / "versions" / "v.json", "v");
    fs::path other = t.home() / "other-game";
    write_text(other / "instances.json", "[\"theirs\"]");
    fs::create_directory_symlink(cur / "versions", t.home() / "into-current");
    fs::path a_file = t.home() / "plain-file";
    write_text(a_file, "f");

    struct Case {
        std::string target;
        std::string error;
    };
    const std::vector<Case> cases = {
        {(cur / "versions" / "sub").string(), "Не можна перенести теку саму в себе"},
        {(t.home() / "into-current" / "deeper").string(), "Не можна перенести теку саму в себе"},
        {(cur / "x" / ".." / "y").string(), "Не можна перенести теку саму в себе"},
        {"relative/folder", "Вкажи повний шлях до теки"},
        {"", "Вкажи повний шлях до теки"},
        {other.string(), "У цій теці вже є інша тека гри — обери порожню теку"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(t.err("game_dir_set", {{"target", c.target}}), c.error);
    }
    // A target below a file: a sentence that names the folder, then the system's text; nothing changes.
    std::string e = t.err("game_dir_set", {{"target", (a_file / "sub").string()}});
    EXPECT_EQ(e.rfind("Не вдалося створити теку " + (a_file / "sub").string() + ": ", 0), 0u) << e;
    EXPECT_NE(e.find("os error"), std::string::npos) << e;

    // A game is running.
    {
        auto& running = t.app().get<game::Running>();
        std::lock_guard<std::mutex> g(running.mutex);
        running.games["inst"] = 12345;
    }
    EXPECT_EQ(t.err("game_dir_set", {{"target", (t.home() / "free").string()}}), "Спершу закрий гру");
    t.app().get<game::Running>().games.clear();

    EXPECT_EQ(read_text(cur / "instances.json"), "[\"mine\"]");
    EXPECT_EQ(read_text(other / "instances.json"), "[\"theirs\"]");
    EXPECT_FALSE(fs::exists(t.home() / "free"));
    EXPECT_FALSE(fs::exists(t.data_dir() / "launcher.json"));
    EXPECT_TRUE(moves(t).empty());
}

TEST(DirMove, OverlapThroughOurFolderName) {
    // A target whose "Dalvo Launcher" folder holds the game folder overlaps it: copying up into it
    // would put files of the game folder's own "game" subfolder back inside the folder being removed.
    TestApp nested;
    fs::path inner = nested.home() / "x" / "Dalvo Launcher" / "game";
    write_text(default_dir(nested) / "instances.json", "[]");
    set_dir(nested, inner.string());
    write_text(inner / "game" / "deep.txt", "would be lost");
    EXPECT_EQ(nested.err("game_dir_set", {{"target", (nested.home() / "x").string()}}), "Не можна перенести теку саму в себе");
    EXPECT_EQ(read_text(inner / "game" / "deep.txt"), "would be lost");

}

// A move that cannot be made says in a sentence what failed and names the file, and the old folder stays in
// charge: a file that cannot be copied, "launcher.json" that cannot be written.
TEST(DirMove, FailuresLeaveTheOldFolderInCharge) {
    TestApp t;
    fs::path cur = default_dir(t);
    write_text(cur / "instances.json", "[]");
    ASSERT_EQ(::mkfifo((cur / "pipe").c_str(), 0644), 0);
    fs::path target = t.home() / "dest";
    std::string e = t.err("game_dir_set", {{"target", target.string()}});
    EXPECT_EQ(e.rfind("Не вдалося скопіювати файл " + (cur / "pipe").string() + ": ", 0), 0u) << e;
    EXPECT_FALSE(fs::exists(t.data_dir() / "launcher.json"));
    EXPECT_TRUE(fs::exists(cur / "instances.json"));
    EXPECT_FALSE(fs::exists(target));  // nothing of the failed move is left

    // "launcher.json" cannot be written: the old folder stays, since it is removed only afterwards.
    TestApp w;
    write_text(default_dir(w) / "instances.json", "[]");
    fs::create_directories(w.data_dir() / "launcher.json" / "blocker");
    e = w.err("game_dir_set", {{"target", (w.home() / "dest").string()}});
    EXPECT_EQ(e.rfind("Не вдалося записати файл " + (w.data_dir() / "launcher.json").string() + ": ", 0), 0u) << e;
    EXPECT_NE(e.find("os error"), std::string::npos) << e;
    EXPECT_TRUE(fs::exists(default_dir(w) / "instances.json"));
    EXPECT_EQ(w.ok("game_dir_get")["path"], default_dir(w).string());
    EXPECT_FALSE(fs::exists(w.home() / "dest"));
}

// A move that fails part-way takes back what it made in the target: the files it copied, the folders it made
// once empty again (the target itself, its missing parents, our folder name inside a folder with other
// files), while what stood there before stays as it was, files of the same names included. A retry then
// lands in the same folder.
TEST(DirMove, AFailedMoveLeavesTheTargetAsItWas) {
    // Every entry below root as "relative path" -> what it is; a missing root as one entry.
    auto snapshot = [](const fs::path& root) {
        std::map<std::string, std::string> out;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(root, ec))) return std::map<std::string, std::string>{{"", "(none)"}};
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), root).string();
            if (it->is_symlink()) out[rel] = "link to " + fs::read_symlink(it->path()).string();
            else if (it->is_directory()) out[rel] = "folder";
            else out[rel] = read_text(it->path());
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;  // files below the home folder
        std::string root, target, lands;                          // below the home folder
    } cases[] = {
        {"a folder that does not exist", {}, "new", "new/games", "new/games"},
        {"an empty folder", {}, "empty", "empty", "empty"},
        {"a folder with other files", {{"docs/letter.txt", "dear"}}, "docs", "docs", "docs/Dalvo Launcher"},
        {"our folder there with files of the same names",
         {{"docs/letter.txt", "dear"}, {"docs/Dalvo Launcher/notes.txt", "theirs"},
          {"docs/Dalvo Launcher/instances/a/options.txt", "their options"}, {"docs/Dalvo Launcher/config/a.txt", "their a"}},
         "docs", "docs", "docs/Dalvo Launcher"},
    };
    const std::vector<std::string> gone = {"instances/a/saves/w/level.dat", "config/z.txt"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp t;
        const fs::path cur = default_dir(t), home = t.home();
        write_text(cur / "instances.json", "[]");
        write_text(cur / "instances" / "a" / "options.txt", "our options");
        write_text(cur / "instances" / "a" / "mods" / "m.jar", "jar");
        write_text(cur / "config" / "a.txt", "our a");
        fs::create_symlink("options.txt", cur / "instances" / "a" / "options-link");
        for (const auto& g : gone) write_text(cur / g, "x");
        fs::create_directories(home / "empty");
        for (const auto& [rel, text] : c.before) write_text(home / rel, text);
        const auto was = snapshot(home / c.root);

        // When the first file has been copied, a file not copied yet goes from the old folder: the move fails.
        const fs::path lands = home / c.lands;
        std::string removed;
        t.app().set_event_sink([&](const std::string& name, const Json&) {
            if (name != "dir-move" || !removed.empty()) return;
            for (const auto& g : gone)
                if (removed.empty() && !fs::exists(lands / g) && fs::remove(cur / g)) removed = g;
        });
        Outcome o = t.call("game_dir_set", {{"target", (home / c.target).string()}});
        ASSERT_FALSE(removed.empty());
        ASSERT_FALSE(o.ok);
        EXPECT_EQ(o.error, "Файл " + (cur / removed).string() + " зник, поки файли переносилися, — спробуй перенести ще раз");
        EXPECT_EQ(snapshot(home / c.root), was);
        EXPECT_EQ(t.ok("game_dir_get")["path"], cur.string());

        EXPECT_EQ(set_dir(t, (home / c.target).string()), lands.string());
        EXPECT_EQ(read_text(lands / "instances" / "a" / "options.txt"), "our options");
        EXPECT_EQ(read_text(lands / "config" / "a.txt"), "our a");
        EXPECT_EQ(fs::read_symlink(lands / "instances" / "a" / "options-link"), "options.txt");
        EXPECT_FALSE(fs::exists(lands / "Dalvo Launcher"));
        for (const auto& [rel, text] : c.before)
            if (rel.find("options.txt") == std::string::npos && rel.find("a.txt") == std::string::npos)
                EXPECT_EQ(read_text(home / rel), text) << rel;
        EXPECT_FALSE(fs::exists(cur));
    }
}

// An entry the old folder cannot lose once the files are copied (immutable as root, in a read-only folder
// otherwise): the move names it; the new folder, already recorded, is the game folder.
TEST(DirMove, AnOldFolderThatCannotBeRemovedNamesTheEntry) {
    TestApp t;
    fs::path cur = default_dir(t);
    write_text(cur / "instances.json", "[]");
    write_text(cur / "stuck" / "file.txt", "kept");
    auto hold = [&](bool on) {
        if (::geteuid() != 0) return ::chmod((cur / "stuck").c_str(), on ? 0500 : 0700) == 0;
        int fd = ::open((cur / "stuck").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        if (fd >= 0) ::close(fd);
        return done;
    };
    if (!hold(true)) GTEST_SKIP() << "this file system cannot make a folder's entries stay";
    fs::path target = t.home() / "dest";
    std::string e = t.err("game_dir_set", {{"target", target.string()}});
    hold(false);
    EXPECT_EQ(e.rfind("Файли скопійовано, але стару теку не вдалося прибрати: " + (cur / "stuck" / "file.txt").string() + ": ", 0),
              0u) << e;
    EXPECT_EQ(read_text(target / "stuck" / "file.txt"), "kept");
    EXPECT_EQ(t.ok("game_dir_get")["path"], target.string());
}

// A file gone between the listing and its copy: a temporary of the launcher's (its writer has given it its
// final name or removed it) is left out and the move goes on; any other file may have been moved elsewhere
// in the folder after the listing, so the move fails naming it and the old folder stays in charge.
TEST(DirMove, FilesGoneSinceTheListing) {
    struct Case {
        const char* what;
        std::vector<std::string> gone;  // two files below the game folder, removed after the first copy
        bool moves;
    } cases[] = {
        {"temporaries", {"versions/1.0/1.0.part", "instances/a/.dalvo-abcdefgh.tmp"}, true},
        {"older temporaries", {"instances/a/options.abcdefgh.tmp", "libraries/x.part"}, true},
        {"the player's files", {"instances/a/saves/w/region.mca", "instances/a/options.txt"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp t;
        fs::path cur = default_dir(t), target = t.home() / "dest";
        write_text(cur / "instances.json", "[]");
        for (const auto& g : c.gone) write_text(cur / g, "x");
        // When the first file has been copied, each of them not copied yet goes from the old folder.
        std::vector<std::string> removed;
        t.app().set_event_sink([&](const std::string& name, const Json&) {
            if (name != "dir-move" || !removed.empty()) return;
            for (const auto& g : c.gone)
                if (!fs::exists(target / g) && fs::remove(cur / g)) removed.push_back(g);
        });
        Outcome o = t.call("game_dir_set", {{"target", target.string()}});
        ASSERT_FALSE(removed.empty());
        if (c.moves) {
            EXPECT_TRUE(o.ok) << o.error;
            for (const auto& g : removed) EXPECT_FALSE(fs::exists(target / g)) << g;
            EXPECT_EQ(read_text(target / "instances.json"), "[]");
            EXPECT_FALSE(fs::exists(cur));
            continue;
        }
        ASSERT_FALSE(o.ok);
        std::vector<std::string> texts;
        for (const auto& g : removed)
            texts.push_back("Файл " + (cur / g).string() + " зник, поки файли переносилися, — спробуй перенести ще раз");
        EXPECT_THAT(texts, ::testing::Contains(o.error));
        EXPECT_FALSE(fs::exists(t.data_dir() / "launcher.json"));
        EXPECT_EQ(read_text(cur / "instances.json"), "[]");
    }
}

// The launcher's temporaries in the game folder stay behind: a ".part" a killed download left (its record
// still young, as when the launcher is started again at once) and one an operation still writes. The
// download of the killed one's file then succeeds in the new folder. A file of that shape that no record
// names is the player's and moves.
TEST(DirMove, TheLaunchersTemporariesStayBehind) {
    std::string body(256 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
    const std::size_t half = body.size() / 2;
    FakeServer srv;
    // "/held": half of the body, then nothing until the test lets it go; "/body": all of it at once.
    HeldBody held(srv.server(), "/held", body, false);
    srv.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
    srv.start();
    TestApp t;
    apply_settings(t.app(), {{"dl_auto", false}, {"dl_retries", 1}});
    const fs::path cur = default_dir(t), pending = pending_dir(t.data_dir());
    write_text(cur / "instances.json", "[]");
    write_text(cur / "config" / "keep.part", "the player's own");
    auto item = [&](const fs::path& jar, const char* at) {
        game::DownloadItem i;
        i.url = srv.url() + at;
        i.path = jar;
        i.sha1 = sha1_hex(body);
        i.size = body.size();
        return i;
    };
    auto download = [&](const game::DownloadItem& i) {
        try {
            game::download_all({i}, t.app(), game::metadata_client(), "mod-progress", "Гра");
            return std::string();
        } catch (const Error& e) {
            return std::string(e.what());
        }
    };

    // A launcher killed while the version's jar downloads: half of it stands in its ".part".
    const fs::path part = cur / "versions" / "1.0" / "1.0.part";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        download(item(cur / "versions" / "1.0" / "1.0.jar", "/held"));
        ::_exit(0);
    }
    auto has_half = [&] {
        std::error_code ec;
        return fs::file_size(part, ec) == half && !ec;
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); !has_half() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    held.release();
    ASSERT_TRUE(has_half()) << "the download was not killed part-way: " << status;
    ASSERT_EQ(recorded_as(pending, part), Recorded::leftover);

    // An operation still writes another.
    TempRecord live(pending);
    const fs::path written = cur / "libraries" / "lib.part";
    fs::create_directories(written.parent_path());
    int fd = live.create(written, O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "half", 4), 4);

    const fs::path target = t.home() / "dest";
    EXPECT_EQ(set_dir(t, target.string()), target.string());
    ::close(fd);
    EXPECT_FALSE(fs::exists(cur));
    EXPECT_FALSE(fs::exists(target / "versions" / "1.0" / "1.0.part"));
    EXPECT_FALSE(fs::exists(target / "libraries" / "lib.part"));
    EXPECT_EQ(read_text(target / "config" / "keep.part"), "the player's own");
    EXPECT_EQ(moves(t), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {2, 2}}));

    const fs::path jar = target / "versions" / "1.0" / "1.0.jar";
    EXPECT_EQ(download(item(jar, "/body")), "");
    EXPECT_EQ(file_sha1_hex(jar.string()).value_or("(missing)"), sha1_hex(body));
    EXPECT_FALSE(fs::exists(target / "versions" / "1.0" / "1.0.part"));
}

// Work in the game folder and its move wait for each other. A move asked while a pack install downloads is
// refused with what to wait for, and the install ends whole, its instance in the folder it began in; a pack
// install asked while the files are being copied is refused.
TEST(DirMove, WorkInTheGameFolderAndTheMoveWaitForEachOther) {
    TestApp t;
    net::set_endpoint("modrinth_api", "http://127.0.0.1:1/v2");  // no picture is looked up
    const std::map<std::string, std::string> jars = {
        {"a.jar", std::string(100 * 1024, 'a')}, {"b.jar", std::string(100 * 1024, 'b')}, {"c.jar", std::string(200 * 1024, 'c')}};
    FakeServer host(true);
    // "/c.jar" sends half of itself, then the rest once the test lets it go.
    HeldBody held_jar(host.server(), "/c.jar", jars.at("c.jar"));
    host.server().Get(R"(/(\w)\.jar)", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(jars.at(req.matches[1].str() + ".jar"), "application/octet-stream");
    });
    host.start();
    Json files = Json::array();
    for (const auto& [name, bytes] : jars)
        files.push_back({{"path", "mods/" + name},
                         {"downloads", Json::array({host.url() + "/" + name})},
                         {"hashes", {{"sha1", sha1_hex(bytes)}}},
                         {"fileSize", bytes.size()},
                         {"env", {{"client", "required"}, {"server", "required"}}}});
    const fs::path pack = t.home() / "packs" / "p.mrpack";
    write_zip(pack, {{"modrinth.index.json", Json({{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "Pack"},
                                                    {"dependencies", {{"minecraft", "1.20.1"}}}, {"files", files}}).dump()}});
    const fs::path cur = default_dir(t), target = t.home() / "dest";

    Outcome installed;
    std::thread install([&] { installed = t.call("modpack_install", {{"path", pack.string()}}); });
    std::string refused = held_jar.wait_held() ? t.err("game_dir_set", {{"target", target.string()}})
                                               : "(the install's download never came)";
    held_jar.release();
    install.join();
    EXPECT_EQ(refused, "Зараз встановлюється модпак — перенеси файли, коли встановлення завершиться");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(t.data_dir() / "launcher.json"));
    ASSERT_TRUE(installed.ok) << installed.error;
    const std::string id = installed.value["id"];
    for (const auto& [name, bytes] : jars) EXPECT_EQ(read_text(cur / "instances" / id / "mods" / name), bytes) << name;
    std::vector<fs::path> left;
    list_files(cur, left);
    for (const auto& p : left) EXPECT_FALSE(ends_with(p.filename().string(), ".part") || ends_with(p.filename().string(), ".tmp")) << p;

    // Once the install has ended the move runs; a pack install asked while it copies is refused.
    Outcome during;
    t.app().set_event_sink([&](const std::string& name, const Json&) {
        if (name == "dir-move" && during.error.empty()) during = t.call("modpack_install", {{"path", pack.string()}});
    });
    EXPECT_EQ(set_dir(t, target.string()), target.string());
    EXPECT_FALSE(during.ok);
    EXPECT_EQ(during.error, "Перенесення вже триває");
    for (const auto& [name, bytes] : jars) EXPECT_EQ(read_text(target / "instances" / id / "mods" / name), bytes) << name;
    EXPECT_EQ(t.ok("instances_list").size(), 1u);
}

// Nothing that changes the game folder runs beside a move. What the player did before it stands after it;
// while the files are being copied, every such change is refused with the move's text and changes nothing
// (so the move cannot undo it or lose it); and a move asked while one of them runs is refused.
TEST(DirMove, NothingChangesTheFolderBesideAMove) {
    TestApp t;
    const fs::path cur = default_dir(t), target = t.home() / "dest";
    auto make = [&](const std::string& name) {
        return t.ok("instance_create", {{"name", name}, {"version", "1.20.1"}, {"loader", "vanilla"}})["id"].get<std::string>();
    };
    auto draft = [&](const std::string& name) {
        write_text(t.home() / (name + ".png"), make_png(64, 64));
        return t.ok("skin_import_path", {{"path", (t.home() / (name + ".png")).string()}})["path"].get<std::string>();
    };
    auto save_skin = [&](const std::string& d, const std::string& name) {
        return t.call("skin_save", {{"draft", d}, {"name", name}, {"model", "classic"}, {"source", "file"}});
    };
    auto mod = [&](const std::string& id, const char* file) {
        return Json{{"instance", id}, {"kind", "mod"}, {"file", file}};
    };
    const std::string kept = make("Kept"), gone = make("Gone");
    for (const char* m : {"a.jar", "b.jar", "c.jar"}) write_text(cur / "instances" / kept / "mods" / m, m);
    write_text(cur / "installers" / "loader.jar", "in the cache");
    write_text(cur / "instances" / kept / "logs" / "2026-01-01-1.log.gz", "old log");
    const std::string first_draft = draft("first"), second_draft = draft("second");

    // Before the move.
    t.ok("instance_delete", {{"id", gone}});
    const std::string made = make("Made");
    write_text(cur / "instances" / made / "options.txt", "fov:90");
    t.ok("instance_update", {{"id", kept}, {"name", "Renamed"}});
    Json off = mod(kept, "a.jar");
    off["enabled"] = false;
    t.ok("content_toggle", off);
    t.ok("content_remove", mod(kept, "b.jar"));
    Outcome saved = save_skin(first_draft, "First");
    ASSERT_TRUE(saved.ok) << saved.error;

    // While the files are being copied.
    std::vector<std::pair<std::string, Outcome>> during;
    t.app().set_event_sink([&](const std::string& name, const Json&) {
        if (name != "dir-move" || !during.empty()) return;
        Json c_off = mod(kept, "c.jar");
        c_off["enabled"] = false;
        during = {
            {"instance_delete", t.call("instance_delete", {{"id", kept}})},
            {"instance_create", t.call("instance_create", {{"name", "Late"}, {"version", "1.20.1"}, {"loader", "vanilla"}})},
            {"instance_update", t.call("instance_update", {{"id", made}, {"name", "Other"}})},
            {"content_toggle", t.call("content_toggle", c_off)},
            {"content_remove", t.call("content_remove", mod(kept, "c.jar"))},
            {"skin_save", save_skin(second_draft, "Second")},
            {"storage_clean cache", t.call("storage_clean", {{"what", "cache"}})},
            {"storage_clean logs", t.call("storage_clean", {{"what", "logs"}})},
        };
    });
    EXPECT_EQ(set_dir(t, target.string()), target.string());
    t.events().attach(t.app());
    ASSERT_EQ(during.size(), 8u);
    for (auto& [what, o] : during) {
        EXPECT_FALSE(o.ok) << what;
        EXPECT_EQ(o.error, "Перенесення вже триває") << what;
    }
    EXPECT_FALSE(fs::exists(cur));
    std::map<std::string, std::string> listed;
    for (auto& i : t.ok("instances_list")) listed[i["id"]] = i["name"];
    EXPECT_EQ(listed, (std::map<std::string, std::string>{{kept, "Renamed"}, {made, "Made"}}));
    std::set<std::string> folders;
    for (auto& e : fs::directory_iterator(target / "instances")) folders.insert(e.path().filename().string());
    EXPECT_EQ(folders, (std::set<std::string>{kept, made}));
    const fs::path mods = target / "instances" / kept / "mods";
    EXPECT_EQ(read_text(mods / "a.jar.disabled"), "a.jar");
    EXPECT_FALSE(fs::exists(mods / "a.jar"));
    EXPECT_FALSE(fs::exists(mods / "b.jar"));
    EXPECT_EQ(read_text(mods / "c.jar"), "c.jar");
    EXPECT_FALSE(fs::exists(mods / "c.jar.disabled"));
    Json skins = t.ok("skins_list");
    ASSERT_EQ(skins["mine"].size(), 1u);
    EXPECT_EQ(skins["mine"][0]["name"], "First");
    EXPECT_TRUE(fs::exists(target / "skins" / "drafts" / fs::path(second_draft).filename()));
    EXPECT_EQ(read_text(target / "installers" / "loader.jar"), "in the cache");
    EXPECT_EQ(read_text(target / "instances" / kept / "logs" / "2026-01-01-1.log.gz"), "old log");

    // A move asked while each of them runs is refused, and the change is then made.
    const fs::path back = t.home() / "back";
    std::map<std::string, std::string> refused;
    for (const char* name : {"instance_delete", "instance_create", "instance_update", "content_toggle", "content_remove", "skin_save"}) {
        Command wrapped = *t.app().commands().find(name);
        wrapped.handler = [&refused, &t, back, inner = wrapped.handler](Call& c) {
            Outcome o = t.call("game_dir_set", {{"target", back.string()}});
            refused[c.name] = o.ok ? "(moved)" : o.error;
            return inner(c);
        };
        t.app().commands().add(std::move(wrapped));
    }
    Json c_off = mod(kept, "c.jar");
    c_off["enabled"] = false;
    const std::string late = make("Late");
    t.ok("instance_update", {{"id", made}, {"name", "Other"}});
    t.ok("content_toggle", c_off);
    t.ok("content_remove", mod(kept, "c.jar"));
    saved = save_skin(t.ok("skin_import_path", {{"path", (t.home() / "second.png").string()}})["path"], "Second");
    EXPECT_TRUE(saved.ok) << saved.error;
    t.ok("instance_delete", {{"id", kept}});
    EXPECT_EQ(refused.size(), 6u);
    for (auto& [name, text] : refused) EXPECT_EQ(text, "Лаунчер саме зберігає зміни — спробуй ще раз за мить") << name;
    EXPECT_FALSE(fs::exists(back));
    listed.clear();
    for (auto& i : t.ok("instances_list")) listed[i["id"]] = i["name"];
    EXPECT_EQ(listed, (std::map<std::string, std::string>{{made, "Other"}, {late, "Late"}}));
    EXPECT_FALSE(fs::exists(target / "instances" / kept));
    EXPECT_EQ(t.ok("skins_list")["mine"].size(), 2u);
}

TEST(DirMove, RecordsBeforeRemoving) {
    TestApp t;
    fs::path from = t.home() / "from", to = t.home() / "to";
    write_text(from / "a" / "b.txt", "b");
    bool old_still_there = false;
    move_game_files(t.app(), from, to, [&] { old_still_there = fs::exists(from / "a" / "b.txt"); });
    EXPECT_TRUE(old_still_there);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_text(to / "a" / "b.txt"), "b");

    std::vector<fs::path> files;
    list_files(t.home() / "missing", files);
    EXPECT_TRUE(files.empty());
}

TEST(DirMove, PickAsksForAFolder) {
    TestApp t;
    {
        std::lock_guard<std::mutex> g(t.shell().mutex);
        t.shell().dialog_answers = {fs::path("/mnt/games"), std::nullopt};
    }
    EXPECT_EQ(t.ok("game_dir_pick"), "/mnt/games");
    EXPECT_TRUE(t.ok("game_dir_pick").is_null());
    ASSERT_EQ(t.shell().dialogs_asked.size(), 2u);
    EXPECT_EQ(t.shell().dialogs_asked[0].title, "Куди перенести файли гри");
    EXPECT_EQ(t.shell().dialogs_asked[0].kind, DialogRequest::Kind::PickFolder);
    EXPECT_TRUE(t.shell().dialogs_asked[0].filters.empty());
}
