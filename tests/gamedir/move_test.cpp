#include <sys/stat.h>
#include <unistd.h>

#include "game/dir/dir.hpp"
#include "game/move/move.hpp"
#include "game/state.hpp"
#include "support/harness.hpp"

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
    // A target that is a file: the system's text; nothing changes.
    std::string e = t.err("game_dir_set", {{"target", (a_file / "sub").string()}});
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

TEST(DirMove, FailuresLeaveTheOldFolderInCharge) {
    // A file that cannot be copied: its path and the system's text; "launcher.json" is not written.
    TestApp t;
    fs::path cur = default_dir(t);
    write_text(cur / "instances.json", "[]");
    ASSERT_EQ(::mkfifo((cur / "pipe").c_str(), 0644), 0);
    fs::path target = t.home() / "dest";
    std::string e = t.err("game_dir_set", {{"target", target.string()}});
    EXPECT_EQ(e.rfind((cur / "pipe").string() + ": ", 0), 0u) << e;
    EXPECT_FALSE(fs::exists(t.data_dir() / "launcher.json"));
    EXPECT_TRUE(fs::exists(cur / "instances.json"));

    // "launcher.json" cannot be written: the old folder stays, since it is removed only afterwards.
    TestApp w;
    write_text(default_dir(w) / "instances.json", "[]");
    fs::create_directories(w.data_dir() / "launcher.json" / "blocker");
    e = w.err("game_dir_set", {{"target", (w.home() / "dest").string()}});
    EXPECT_NE(e.find("os error"), std::string::npos) << e;
    EXPECT_TRUE(fs::exists(default_dir(w) / "instances.json"));
    EXPECT_EQ(w.ok("game_dir_get")["path"], default_dir(w).string());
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
