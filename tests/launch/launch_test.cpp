// The whole launch through the dispatcher, against loopback services and a real JVM.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <set>

#include "accounts/accounts.hpp"
#include "app/sweep.hpp"
#include "accounts/session.hpp"
#include "game/dir/dir.hpp"
#include "net/endpoints.hpp"
#include "game/launch/launch.hpp"
#include "launch_world.hpp"
#include "../dalvo/maker_fakes.hpp"
#include "dalvo/launch_link.hpp"
#include "settings/settings.hpp"
#include "support/crypto.hpp"
#include "support/temp_record.hpp"

// Drives complete game launches through the app's command dispatcher, with a fake game in a real
// JVM and fake services on loopback. A test writes a script into an instance, calls "launch", and
// waits for the "game" event that reports how the run ended, because the call itself answers while
// the game is still running. It then reads what the run left on disk, the recorded events and the
// requests the fake servers counted. Events and request counts pile up within a test, so they are
// cleared before a second launch whose results must stand alone. Several tests hold a launch or a
// folder move halfway, try a conflicting command, and then let it go.
extern char** environ;

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Each test gets a fresh app and fake world. The destructor body runs before the members are
// destroyed, so games still running after a failed assertion are stopped while the app and the
// servers they use still exist.
struct LaunchTest : ::testing::Test {
    TestApp t;
    LaunchWorld world;
    ~LaunchTest() override { stop_all_games(t); }

    // Matches on both id and state, and gives a null Json when the time runs out, so callers
    // assert on null before reading fields. Events already recorded count too: before relaunching
    // the same id, clear them, or the previous "exited" would match at once.
    Json game_event(const std::string& id, const std::string& state) {
        return t.events().wait_for("game", [&](const Json& j) { return j["id"] == id && j["state"] == state; },
                                   std::chrono::seconds(180));
    }
    // Starts a launch of id that is held inside its asset downloads; false (the asset let go again) when
    // the launch never got there.
    bool launch_held(const std::string& id, std::future<Outcome>& launch) {
        // The block has to be in place before the launch starts, or the asset could be served
        // before anyone holds it. On success the caller owns the next steps: release the asset,
        // then get the future. On failure the release here matters because a future from
        // std::async waits for its thread when destroyed, and a launch still held would hang the
        // test there.
        world.block_asset();
        launch = std::async(std::launch::async, [this, id] { return t.call("launch", {{"id", id}}); });
        if (world.wait_asset_held()) return true;
        world.release_asset();
        return false;
    }
    // Gives a null Json when the id is not listed, which lets tests check presence with is_null().
    Json instance_record(const std::string& id) {
        for (auto& i : t.ok("instances_list"))
            if (i["id"] == id) return i;
        return Json();
    }
    // Splits on '\n' alone. Empty lines in the middle are kept and a last line without a newline
    // still counts: "a\n\nb" gives "a", "", "b", while "a\n" gives just "a".
    std::vector<std::string> lines(const fs::path& p) {
        std::vector<std::string> out;
        std::string s = read_text(p), cur;
        for (char c : s) {
            if (c == '\n') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) out.push_back(cur);
        return out;
    }
};

}  // namespace

TEST_F(LaunchTest, VanillaGameRunsLogsAndExits) {
    make_offline_account(t, "Steve");
    std::string id = make_instance(t, "Vanilla", "1.0");
    // Each command feeds a check further down: the xml line must come back as a structured console
    // entry, the "Connecting to" line must raise a game-server event, and the err line must arrive
    // with level ERROR.
    write_script(t, id,
                 "xml Hello from the game\n"
                 "out plain line\n"
                 "out [12:00:00] [Render thread/INFO]: Connecting to mc.example.org, 25565\n"
                 "err something on stderr\n"
                 "sleep 200\n"
                 "exit 0\n");
    EXPECT_EQ(t.ok("launch", {{"id", id}, {"ramGb", 2}}), Json(nullptr));

    Json exited = game_event(id, "exited");
    ASSERT_FALSE(exited.is_null());
    EXPECT_EQ(exited, Json({{"id", id}, {"state", "exited"}, {"message", ""}}));

    // progress stages in order, and "running" only after "start"
    std::vector<std::string> order;
    // Progress repeats within a stage, so neighbouring duplicates are folded: game, game, assets
    // becomes game, assets. A stage that came back later would be added again and fail the
    // comparison, which is what makes this a check of order and not just of presence.
    for (auto& e : t.events().all()) {
        if (e.name == "launch-progress") {
            std::string s = e.payload["stage"];
            if (order.empty() || order.back() != s) order.push_back(s);
        } else if (e.name == "game" && e.payload["state"] == "running") {
            order.push_back("running");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"game", "assets", "java", "start", "running"}));

    fs::path dir = instance_path(t, id);
    // These lines are the game's own view of its surroundings: its library and natives were
    // usable, and its working directory was the instance folder.
    auto facts = lines(dir / "facts.txt");
    EXPECT_EQ(facts[0], "lib=ok");
    EXPECT_EQ(facts[1], "natives=ok");
    EXPECT_EQ(facts[2], "cwd=" + dir.string());
    EXPECT_TRUE(fs::exists(dir / "natives" / "libfake.so"));
    // The natives archive's manifest must be left out when the native libraries are unpacked.
    EXPECT_FALSE(fs::exists(dir / "natives" / "MANIFEST.MF"));

    auto args = lines(dir / "args.txt");
    // Gives the argument that follows a flag, or "(none)" when the flag is absent or stands last,
    // so a missing flag shows up as a readable mismatch and nothing past the end is read.
    auto after = [&](const std::string& flag) {
        auto it = std::find(args.begin(), args.end(), flag);
        return it == args.end() || it + 1 == args.end() ? std::string("(none)") : *(it + 1);
    };
    EXPECT_EQ(after("--username"), "Steve");
    EXPECT_EQ(after("--version"), "1.0");
    EXPECT_EQ(after("--gameDir"), dir.string());
    EXPECT_EQ(after("--assetIndex"), "test-index");
    EXPECT_EQ(after("--accessToken"), "0");
    EXPECT_EQ(after("--userType"), "legacy");
    // A UUID has 36 characters with its four hyphens; 32 means the launch passes it without them.
    EXPECT_EQ(after("--uuid").size(), 32u);
    EXPECT_EQ(after("--width"), "1280");
    // No server was given to this launch, so the flag must be absent altogether, not present with
    // an empty value.
    EXPECT_EQ(std::find(args.begin(), args.end(), "--quickPlayMultiplayer"), args.end());

    // the recorded command line: the Java executable, then the arguments, the token masked
    auto cmd = lines(dir / "logs" / "launch-command.txt");
    EXPECT_EQ(cmd[0], (game_dir(t.app()) / "runtime" / "java-runtime-test" / "bin" / "java").string());
    // Follows from "ramGb": 2 in the launch call above.
    EXPECT_EQ(cmd[1], "-Xmx2G");
    auto tok = std::find(cmd.begin(), cmd.end(), "--accessToken");
    ASSERT_NE(tok, cmd.end());
    EXPECT_EQ(*(tok + 1), "<token>");
    EXPECT_NE(std::find(cmd.begin(), cmd.end(),
                        "-Dlog4j.configurationFile=" + (game_dir(t.app()) / "assets/log_configs/client-test.xml").string()),
              cmd.end());
    EXPECT_EQ(read_text(game_dir(t.app()) / "runtime" / "java-runtime-test" / ".version"), "17.0.99");
    // Masks out the other permission bits, so only the owner's execute bit is compared. A
    // downloaded file has no such bit by itself; without it the runtime could not be started.
    EXPECT_EQ(fs::status(game_dir(t.app()) / "runtime/java-runtime-test/bin/java").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    // the console and the launcher log
    Json log = t.ok("game_log", {{"id", id}});
    ASSERT_GE(log.size(), 4u);
    Json hello;  // the two pipes' lines may interleave in any order
    for (auto& l : log)
        if (l["text"] == "Hello from the game") hello = l;
    ASSERT_FALSE(hello.is_null());
    // Level and thread come from the structured event, not from the text, which arrives stripped
    // of its markup. The time is checked by length only, since its value changes: eight
    // characters, as in "12:00:00".
    EXPECT_EQ(hello["level"], "WARN");
    EXPECT_EQ(hello["thread"], "Render thread");
    EXPECT_EQ(hello["time"].get<std::string>().size(), 8u);
    bool has_err = false;
    for (auto& l : log)
        if (l["level"] == "ERROR" && l["text"] == "something on stderr") has_err = true;
    EXPECT_TRUE(has_err);
    // The script logged "mc.example.org, 25565"; the event carries the host alone, without the
    // port.
    auto server = t.events().wait_for("game-server");
    EXPECT_EQ(server, Json({{"id", id}, {"host", "mc.example.org"}}));
    std::string out = read_text(dir / "logs" / "launcher-output.log");
    EXPECT_NE(out.find("plain line\n"), std::string::npos);
    EXPECT_NE(out.find("something on stderr\n"), std::string::npos);

    // bookkeeping: no longer running, play time and last played stamped
    EXPECT_EQ(t.ok("games_running"), Json::array());
    Json rec = instance_record(id);
    EXPECT_TRUE(rec["last_played"].is_number());
    EXPECT_TRUE(rec["played_secs"].is_number());
    EXPECT_FALSE(game::launch_in_progress());

    // a second launch needs no download at all
    world.server.clear_requests();
    write_script(t, id, "exit 0\n");
    t.events().clear();
    EXPECT_EQ(t.ok("launch", {{"id", id}}), Json(nullptr));
    ASSERT_FALSE(game_event(id, "exited").is_null());
    EXPECT_EQ(world.file_requests(), 0u);
    EXPECT_EQ(world.server.count("/mc/game/version_manifest_v2.json"), 0u);
}

TEST_F(LaunchTest, CrashStopAndOneGameAtATime) {
    make_offline_account(t);
    std::string a = make_instance(t, "First", "1.0");
    std::string b = make_instance(t, "Second", "1.0");
    write_script(t, a, "err fatal problem\ncrash boom\nexit 3\n");
    // a failing pre-launch command does not stop the launch; the post-exit command runs at the end
    t.ok("instance_overrides", {{"id", a}, {"overrides", {{"pre_launch", "echo \"$DV_VERSION\" > pre.txt; exit 1"},
                                                          {"post_exit", "echo \"$DV_INSTANCE\" > post.txt"}}}});
    EXPECT_EQ(t.ok("launch", {{"id", a}}), Json(nullptr));
    Json crashed = game_event(a, "crashed");
    ASSERT_FALSE(crashed.is_null());
    EXPECT_EQ(read_text(instance_path(t, a) / "pre.txt"), "1.0\n");
    // The post-exit command runs after the "crashed" event: wait for its line with a generous deadline (the
    // shell makes the file before it writes to it, so its being there is not enough).
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         read_text(instance_path(t, a) / "post.txt") != "First\n" && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_text(instance_path(t, a) / "post.txt"), "First\n");
    // Drops both commands again so that the later launch of this instance runs without them.
    t.ok("instance_overrides", {{"id", a}, {"overrides", Json::object()}});
    // The number in the message is the game's exit code, from "exit 3" in the script.
    EXPECT_EQ(crashed["message"], "Гра закрилась з помилкою (код 3). Лог: logs/latest.log у теці збірки");
    EXPECT_FALSE(t.ok("game_log", {{"id", a}}).empty());  // the console outlives the game

    // "wait" keeps the game alive until it is stopped, so the refusals below meet a game that is
    // really running.
    write_script(t, a, "out ready\nwait\n");
    t.events().clear();
    EXPECT_EQ(t.ok("launch", {{"id", a}}), Json(nullptr));
    ASSERT_FALSE(game_event(a, "running").is_null());
    EXPECT_EQ(t.ok("games_running"), Json::array({a}));
    // The two refusals differ on purpose: the same instance is reported as already running,
    // another one is told that only one game may run at a time.
    EXPECT_EQ(t.err("launch", {{"id", a}}), "Ця збірка вже запущена");
    EXPECT_EQ(t.err("launch", {{"id", b}}), "Гра вже запущена. Одночасно можна грати лише в одну збірку.");
    EXPECT_EQ(t.ok("game_stop", {{"id", a}}), Json(nullptr));
    // A game ended by game_stop must be reported as "exited" with an empty message, although it
    // did not reach an exit of its own. Without that distinction, every stop would look like a
    // crash to the user.
    Json stopped = game_event(a, "exited");
    ASSERT_FALSE(stopped.is_null());
    EXPECT_EQ(stopped["message"], "");
    EXPECT_TRUE(t.events().named("game").size() == 2u);  // running, exited: no "crashed"
    EXPECT_EQ(t.err("game_stop", {{"id", a}}), "Гра вже не запущена");
    EXPECT_EQ(t.ok("games_running"), Json::array());
}

TEST_F(LaunchTest, CancelDuringAssetsThenResume) {
    make_offline_account(t);
    std::string a = make_instance(t, "First", "1.0");
    std::string b = make_instance(t, "Second", "1.0");
    write_script(t, a, "exit 0\n");
    // The first launch is held inside its asset downloads, whatever else it fetched by then.
    std::future<Outcome> first;
    ASSERT_TRUE(launch_held(a, first));
    EXPECT_TRUE(game::launch_in_progress());
    // At this point no game is running yet, only a launch in preparation, so the wording differs
    // from the refusal given while a game is open.
    EXPECT_EQ(t.err("launch", {{"id", b}}), "Інша збірка вже запускається. Зачекай, поки вона відкриється.");
    EXPECT_EQ(t.ok("launch_cancel"), Json(nullptr));
    // Cancel comes first and release second: the held download then resumes into a launch already
    // marked as cancelled. The other way round, the launch could finish before the cancel reached
    // it.
    world.release_asset();
    Outcome o = first.get();
    EXPECT_FALSE(o.ok);
    // A fixed marker instead of a message for the user, so a cancelled launch can be told from a
    // failed one.
    EXPECT_EQ(o.error, "__cancelled");
    EXPECT_FALSE(game::launch_in_progress());
    EXPECT_TRUE(t.events().named("game").empty());
    EXPECT_EQ(t.ok("games_running"), Json::array());

    // Which objects the first run completed depends on timing; what it left is the measure.
    const fs::path objects = game_dir(t.app()) / "assets" / "objects";
    // Objects are addressed by content hash, with the first two digits as a folder: a hash
    // starting "ab12" lives at ab/ab12..., both on the server and on disk.
    auto object_url = [&](const std::string& s) {
        std::string h = world.asset_hash(s);
        return "/assets/" + h.substr(0, 2) + "/" + h;
    };
    auto object_file = [&](const std::string& s) {
        std::string h = world.asset_hash(s);
        return objects / h.substr(0, 2) / h;
    };
    const std::vector<std::string> names = {"a1", "a2", "blocked-asset"};
    // The held request is on record once its answer is out (the server notes it after the handler).
    for (int i = 0; i < 2400 && world.server.count(object_url("blocked-asset")) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::map<std::string, bool> complete;
    for (auto& n : names) {
        EXPECT_LE(world.server.count(object_url(n)), 1u) << n;
        // Each test object's content is its own name, so comparing the text tells a complete file
        // from a partial one.
        complete[n] = fs::exists(object_file(n)) && read_text(object_file(n)) == n;
    }

    // The next launch clears the flag and fetches exactly what is still missing, each object once.
    world.server.clear_requests();
    EXPECT_EQ(t.ok("launch", {{"id", a}}), Json(nullptr));
    ASSERT_FALSE(game_event(a, "exited").is_null());
    EXPECT_EQ(world.server.count("/files/"), 0u);
    for (auto& n : names) {
        // An object that was complete must not be fetched again, and one that was missing must be
        // fetched exactly once; afterwards the content is right in both cases.
        EXPECT_EQ(world.server.count(object_url(n)), complete[n] ? 0u : 1u) << n;
        EXPECT_EQ(read_text(object_file(n)), n);
    }
}

TEST_F(LaunchTest, FolderMoveAndLaunchExcludeEachOther) {
    make_offline_account(t);
    std::string a = make_instance(t, "First", "1.0");
    write_script(t, a, "exit 0\n");
    const fs::path old_dir = game_dir(t.app());
    const fs::path target = t.home() / "moved games";

    // A launch held in its downloads: the folder may not move under it, and the cache it installs its
    // loader from is not cleaned; both are refused with what to wait for.
    write_text(old_dir / "installers" / "loader.jar", "in use");
    std::future<Outcome> first;
    ASSERT_TRUE(launch_held(a, first));
    EXPECT_EQ(t.err("game_dir_set", {{"target", target.string()}}),
              "Гра запускається — зачекай, поки запуск завершиться, і закрий гру");
    EXPECT_EQ(t.err("storage_clean", {{"what", "cache"}}),
              "Гра запускається — очисти кеш, коли гра відкриється або запуск завершиться");
    EXPECT_EQ(read_text(old_dir / "installers" / "loader.jar"), "in use");
    // A refused move must have no side effects: the target was not even created and the setting
    // still names the old folder.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(game_dir(t.app()), old_dir);
    world.release_asset();
    Outcome o = first.get();
    EXPECT_TRUE(o.ok) << o.error;
    ASSERT_FALSE(game_event(a, "exited").is_null());

    // A move held at its first progress event: no launch begins until it is over.
    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool reached = false, go = false;
    };
    auto hold = std::make_shared<Hold>();
    // Blocking inside the sink stops the move in the middle of its work, since the event is
    // delivered on the moving thread. This takes the place of the recording sink, so t.events()
    // sees nothing until it is attached again. Once "go" is set, later dir-move events pass
    // straight through, and the time limit keeps a broken test from hanging.
    t.app().set_event_sink([hold](const std::string& name, const Json&) {
        if (name != "dir-move") return;
        std::unique_lock<std::mutex> g(hold->m);
        hold->reached = true;
        hold->cv.notify_all();
        hold->cv.wait_for(g, std::chrono::seconds(120), [&] { return hold->go; });
    });
    auto release = [hold] {
        std::lock_guard<std::mutex> g(hold->m);
        hold->go = true;
        hold->cv.notify_all();
    };
    auto move = std::async(std::launch::async, [&] { return t.call("game_dir_set", {{"target", target.string()}}); });
    bool reached;
    {
        std::unique_lock<std::mutex> g(hold->m);
        reached = hold->cv.wait_for(g, std::chrono::seconds(120), [&] { return hold->reached; });
    }
    // Release before the assertion: a failed ASSERT returns from the test, and the future's
    // destructor would then wait for a move that is still held.
    if (!reached) release();
    ASSERT_TRUE(reached);
    // The launch is turned away with the move's own message, and it must not leave the
    // launch-in-progress flag set behind it.
    EXPECT_EQ(t.err("launch", {{"id", a}}), "Перенесення вже триває");
    EXPECT_FALSE(game::launch_in_progress());
    release();
    Outcome moved = move.get();
    ASSERT_TRUE(moved.ok) << moved.error;
    EXPECT_EQ(moved.value, target.string());
    // Puts the recording sink back. Without this the next game_event would wait its full time and
    // give null.
    t.events().attach(t.app());

    // Afterwards the game starts from the new place.
    t.events().clear();
    EXPECT_EQ(t.ok("launch", {{"id", a}}), Json(nullptr));
    ASSERT_FALSE(game_event(a, "exited").is_null());
    EXPECT_EQ(instance_path(t, a), target / "instances" / a);
    EXPECT_FALSE(fs::exists(old_dir));
    // The game was told the new path as well, so nothing in the command line still points at the
    // folder that is gone.
    auto args = lines(target / "instances" / a / "args.txt");
    EXPECT_NE(std::find(args.begin(), args.end(), (target / "instances" / a).string()), args.end());
}

TEST_F(LaunchTest, AnInstanceIsNotDeletedUnderItsLaunch) {
    make_offline_account(t);
    std::string a = make_instance(t, "First", "1.0");
    write_script(t, a, "exit 0\n");

    // Held in its downloads, the launch keeps its instance: the delete is refused with what to wait for,
    // and the game then starts from the instance as it was.
    std::future<Outcome> first;
    ASSERT_TRUE(launch_held(a, first));
    EXPECT_EQ(t.err("instance_delete", {{"id", a}}),
              "Збірка запускається — зачекай, поки гра відкриється або запуск завершиться");
    EXPECT_FALSE(instance_record(a).is_null());
    world.release_asset();
    Outcome o = first.get();
    EXPECT_TRUE(o.ok) << o.error;
    ASSERT_FALSE(game_event(a, "exited").is_null());

    // While a delete has the instance, no launch begins on it, and none makes its folder again.
    fs::remove_all(instance_path(t, a));
    {
        // Claims the instance the way a delete in progress does, without running one. The inner
        // scope keeps the claim for just the refused launch.
        WorkLedger::Ticket deleting = t.app().work().claim(WorkKind::remove, WorkTarget::instance(a));
        EXPECT_EQ(t.err("launch", {{"id", a}}), "Цю збірку саме видаляють");
    }
    EXPECT_FALSE(game::launch_in_progress());
    EXPECT_FALSE(fs::exists(instance_path(t, a)));
}

TEST_F(LaunchTest, FabricProfileServerAndOldForm) {
    make_offline_account(t, "Alex");
    std::string f = make_instance(t, "Fabric", "1.0", "fabric", std::string("0.1"));
    write_script(t, f, "exit 0\n");
    EXPECT_EQ(t.ok("launch", {{"id", f}, {"server", "play.example.net:25570"}}), Json(nullptr));
    ASSERT_FALSE(game_event(f, "exited").is_null());
    auto args = lines(instance_path(t, f) / "args.txt");
    // The newer argument form takes the server as a single value, host and port together, exactly
    // as it was passed in.
    auto qp = std::find(args.begin(), args.end(), "--quickPlayMultiplayer");
    ASSERT_NE(qp, args.end());
    EXPECT_EQ(*(qp + 1), "play.example.net:25570");
    // These two flags, one for the game and one for the JVM, show that the loader profile's
    // arguments were merged into the version's own on both sides.
    EXPECT_NE(std::find(args.begin(), args.end(), "--fabric"), args.end());
    EXPECT_EQ(world.server.count("/fabric/v2/versions/loader/1.0/0.1/profile/json"), 1u);
    EXPECT_EQ(world.server.count("/maven/net/fabricmc/fabric-lib/0.1/fabric-lib-0.1.jar"), 1u);
    auto cmd = lines(instance_path(t, f) / "logs" / "launch-command.txt");
    EXPECT_NE(std::find(cmd.begin(), cmd.end(), "-Dfabric=yes"), cmd.end());

    // a Fabric instance without a loader version fails before any profile request
    std::string nv = make_instance(t, "No version", "1.0", "fabric");
    // Drops the successful launch's profile request, so the zero below speaks for the failing
    // launch alone.
    world.server.clear_requests();
    EXPECT_EQ(t.err("launch", {{"id", nv}}), "Не вибрано версію Fabric");
    EXPECT_EQ(world.server.count("/fabric/"), 0u);

    // the older argument form joins a server with --server and --port
    std::string old = make_instance(t, "Old", "old");
    write_script(t, old, "exit 0\n");
    EXPECT_EQ(t.ok("launch", {{"id", old}, {"server", "mc.example.org"}}), Json(nullptr));
    ASSERT_FALSE(game_event(old, "exited").is_null());
    auto oargs = lines(instance_path(t, old) / "args.txt");
    auto srv = std::find(oargs.begin(), oargs.end(), "--server");
    ASSERT_NE(srv, oargs.end());
    EXPECT_EQ(*(srv + 1), "mc.example.org");
    // The arguments stand as --server, host, --port, port, so the port is three places after the
    // flag. The call named no port, and 25565 is filled in.
    EXPECT_EQ(*(srv + 3), "25565");
    // The version document is stored exactly as served, not parsed and written out again in
    // another layout.
    EXPECT_EQ(read_text(game_dir(t.app()) / "versions/old/old.json"), world.versions["old"].dump());
}

TEST_F(LaunchTest, FailuresLeaveNothingStuck) {
    std::string a = make_instance(t, "First", "1.0");
    // no account
    std::string no_account = t.err("launch", {{"id", a}});
    EXPECT_FALSE(no_account.empty());
    EXPECT_FALSE(game::launch_in_progress());
    make_offline_account(t);
    EXPECT_EQ(t.err("launch", {{"id", "missing"}}), "Збірку не знайдено");

    std::string unknown = make_instance(t, "Unknown", "9.9");
    EXPECT_EQ(t.err("launch", {{"id", unknown}}), "Версії 9.9 немає у списку Mojang");

    // a Java file that cannot be executed
    fs::path fake_java = t.home() / "not-java";
    // A plain text file has no execute permission, so the system refuses to start it and the error
    // must carry the system's reason after the launcher's own prefix.
    write_text(fake_java, "just text");
    apply_settings(t.app(), {{"java_mode", "custom"}, {"java_path", fake_java.string()}});
    std::string e = t.err("launch", {{"id", a}});
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(e.rfind("Не вдалося запустити Java: ", 0), 0u) << e;
    EXPECT_NE(e.find("Permission denied"), std::string::npos) << e;
    // No process came to life, so there must be neither "running" nor "crashed", and the slot for
    // a running game must be free again.
    EXPECT_TRUE(t.events().named("game").empty());
    EXPECT_EQ(t.ok("games_running"), Json::array());
    EXPECT_FALSE(game::launch_in_progress());
    EXPECT_EQ(world.server.count(std::string("/v1/products/java-runtime/")), 0u);  // custom Java: no index request
}

// The launch's own files in the instance and runtime folders replace whatever another program put at
// their names (a FIFO, a link to one, a link to a file elsewhere): the launch answers at once, nothing is
// written through a link, and the game starts with its output in a new log.
TEST_F(LaunchTest, OwnFilesReplaceWhatStandsAtTheirNames) {
    make_offline_account(t);
    std::string id = make_instance(t, "Planted", "1.0");
    write_script(t, id, "out from the game\nexit 0\n");
    const fs::path dir = instance_path(t, id), outside = t.home() / "outside.txt";
    const fs::path runtime = game_dir(t.app()) / "runtime" / "java-runtime-test";
    // The order matters below: names[0] is the output log, names[1] the recorded command, names[2]
    // the runtime's version file.
    const std::vector<fs::path> names = {dir / "logs" / "launcher-output.log", dir / "logs" / "launch-command.txt",
                                         runtime / ".version"};
    for (const auto& kind : planted_kinds()) {
        SCOPED_TRACE(kind.name);
        for (const auto& p : names) {
            fs::create_directories(p.parent_path());
            // Every round has to start empty: the launch of the round before left a regular file
            // at p, and a planted link may have left its target. Removing a path that does not
            // exist is no error.
            fs::path target = p;
            target += ".fifo-target";
            fs::remove(p);
            fs::remove(target);
            kind.put(p, outside);
        }
        t.events().clear();
        // Opening a FIFO for writing blocks until a reader appears, so a launch that opened the
        // planted name instead of replacing it would never answer. The bounded wait turns that
        // into a failure.
        Json answer = answers_in_time(
            [&] {
                Outcome o = t.call("launch", {{"id", id}});
                // An error comes back as a string, so the comparison with null prints the message
                // when it fails.
                return o.ok ? o.value : Json(o.error);
            },
            game_dir(t.app()));
        EXPECT_EQ(answer, Json(nullptr));
        ASSERT_FALSE(game_event(id, "exited").is_null());
        // symlink_status does not follow links. With plain status, a link to a regular file would
        // pass as the file itself.
        for (const auto& p : names) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
        EXPECT_NE(read_text(names[0]).find("from the game\n"), std::string::npos);
        EXPECT_EQ(lines(names[1]).at(0), (runtime / "bin" / "java").string());
        EXPECT_EQ(read_text(names[2]), "17.0.99");
        if (fs::exists(outside)) EXPECT_EQ(read_text(outside), kOutsideText);
        EXPECT_FALSE(game::launch_in_progress());
    }
}

// A launcher killed just before one of its files takes its name (a block texture, a mod icon, the launch's
// logs, the runtime's version file, the version document) leaves nothing that the next start does not
// clear: the data folder then holds no file that the same run, not killed, would not have left.
TEST_F(LaunchTest, AKilledWriterLeavesNothingAfterTheNextStart) {
    make_offline_account(t);
    std::string id = make_instance(t, "Killed", "1.0");
    write_script(t, id, "exit 0\n");
    const fs::path game = game_dir(t.app()), inst = instance_path(t, id);
    // Gives game_art something to extract: a version jar holding one block texture. The mod below
    // does the same for content_list, with an icon that its metadata names.
    write_text(game / "versions" / "1.21" / "1.21.jar", zip_of({{"assets/minecraft/textures/block/diamond_ore.png", "ORE"}}));
    const std::string mod = zip_of({{"fabric.mod.json", R"({"name":"Fabric Mod","icon":"i.png"})"}, {"i.png", "PNGDATA"}});
    write_text(inst / "mods" / "fabric.jar", mod);
    // Every outside service at a closed loopback port, but the launch world's.
    Json addresses = Json::parse(read_text(fixture("../shell/loopback-endpoints.json")));
    addresses["mojang_manifest"] = world.base;
    addresses["mojang_assets"] = world.base + "/assets";
    const fs::path endpoints = t.home() / "endpoints.json";
    write_text(endpoints, addresses.dump());
    const std::string tool = std::string(DALVO_BUILD_DIR) + "/tests/invoke";

    // One run of the invoke tool on a copy of the data folder; its wait status.
    int runs = 0;
    // Copying the data folder gives every run the same starting point and keeps one kill's
    // leftovers out of the next case. The copy's path is handed back through data.
    auto run = [&](const std::string& command, const Json& args, const std::string& kill_at, fs::path& data) {
        data = t.home() / ("run-" + std::to_string(++runs));
        fs::copy(t.data_dir(), data, fs::copy_options::recursive);
        fs::remove_all(pending_dir(data));  // this process's own record
        std::vector<std::string> argv = {tool, "--data-dir", data.string(), "--endpoints", endpoints.string(), command, args.dump()};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        // The variable is set for the child alone, and names the final file name at which the
        // process is to die. Without it the same run goes through to its end and serves as the
        // baseline.
        if (!kill_at.empty()) env.push_back("DALVO_KILL_BEFORE_RENAME=" + kill_at);
        // The pointers refer to the strings' own buffers, so neither vector may change after this.
        // The closing null marks the end of the list, as posix_spawn requires.
        auto pointers = [](std::vector<std::string>& v) {
            std::vector<char*> out;
            for (auto& x : v) out.push_back(x.data());
            out.push_back(nullptr);
            return out;
        };
        auto argp = pointers(argv), envp = pointers(env);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The output goes next to the data folder, not into it, where it would be counted as a
        // file the run left behind.
        posix_spawn_file_actions_addopen(&fa, 1, (data.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // On Linux -1 reads neither as a normal exit nor as SIGKILL, so a failed spawn fails both
        // assertions on the status.
        if (rc != 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    // The regular files below data, as paths relative to it.
    auto files = [](const fs::path& data) {
        std::set<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(data))
            if (fs::is_regular_file(fs::symlink_status(e.path()))) out.insert(fs::relative(e.path(), data).string());
        return out;
    };

    const Json launch = {{"id", id}};
    const Json list = {{"instance", id}, {"kind", "mod"}};
    // kill_at is the bare name of the file being written; the mod icon's is the SHA-1 of the mod
    // archive plus ".png". args is a reference: launch and list outlive the array, and the
    // temporary objects in the braces live as long as it does.
    struct Case {
        const char* command;
        const Json& args;
        std::string kill_at;
    } cases[] = {
        {"game_art", Json::object(), "diamond_ore.png"},
        {"content_list", list, sha1_hex(mod) + ".png"},
        {"launch", launch, "1.0.json"},
        {"launch", launch, ".version"},
        {"launch", launch, "launch-command.txt"},
        {"launch", launch, "launcher-output.log"},
    };
    std::map<std::string, std::set<std::string>> whole;  // what each command leaves when it runs to its end
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kill_at);
        fs::path data;
        // The baseline is made once per command, so the four launch cases share one complete run.
        if (!whole.count(c.command)) {
            int status = run(c.command, c.args, "", data);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << read_text(data.string() + ".out");
            whole[c.command] = files(data);
        }
        int status = run(c.command, c.args, c.kill_at, data);
        // A normal exit would mean that the named file was never about to be put in place, and the
        // case would then prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "not killed before the rename: " << status << ": " << read_text(data.string() + ".out");

        // The next start, once what the kill left is old enough to be no running writer's.
        age_tree(data);
        {
            AppOptions o;
            o.data_dir = data;
            App next(std::move(o));
            load_settings(next);
            sweep_temp_files(next);
        }
        // Compared in one direction only: a killed run may well lack files the complete one has,
        // but it may not have any that the complete one lacks.
        std::vector<std::string> extra;
        for (const auto& f : files(data))
            if (!whole[c.command].count(f)) extra.push_back(f);
        EXPECT_EQ(extra, std::vector<std::string>{});
    }
}

TEST_F(LaunchTest, ElyByAgentAndTokenNeverLogged) {
    // Declared before the server, whose handler refers to it, so it is still there until the
    // server has gone.
    const std::string token = "ely-access-token-0123456789";
    FakeServer ely;
    ely.server().Post("/auth/refresh", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(Json({{"accessToken", token}, {"selectedProfile", {{"name", "ElyPlayer"}}}}).dump(), "application/json");
    });
    ely.start();
    net::set_endpoint("elyby_auth", ely.url());
    net::set_endpoint("ely_agent", ely.url());
    std::string uuid = "12345678-1234-1234-1234-123456789abc";
    accounts::add_account(t.app(), {"ely:" + uuid, accounts::AccountKind::Elyby, "ElyPlayer", uuid});
    // The stored token is an old one; the launch must use the one that the refresh returns, which
    // the last checks find in the game's arguments.
    platform::open_credential(accounts::ely_account_id(uuid))->set_password(R"({"access":"old","client":"c"})");
    fs::path agent = game_dir(t.app()) / "authlib" / "authlib-injector.jar";
    write_text(agent, GameJars::get().agent);

    std::string id = make_instance(t, "Ely", "1.0");
    // The token is made to leak on both streams: "args" prints the game's arguments and the err
    // line writes it to stderr. Each place that records output has to mask it.
    write_script(t, id, "args\nerr stderr " + token + "\nexit 0\n");
    EXPECT_EQ(t.ok("launch", {{"id", id}}), Json(nullptr));
    ASSERT_FALSE(game_event(id, "exited").is_null());
    EXPECT_EQ(ely.count("/artifact/"), 0u);  // the agent is present: no request for it
    EXPECT_EQ(read_text(instance_path(t, id) / "agent.txt"), "ely.by");

    auto cmd = lines(instance_path(t, id) / "logs" / "launch-command.txt");
    EXPECT_NE(std::find(cmd.begin(), cmd.end(), "-javaagent:" + agent.string() + "=ely.by"), cmd.end());
    std::string recorded = read_text(instance_path(t, id) / "logs" / "launch-command.txt");
    std::string output = read_text(instance_path(t, id) / "logs" / "launcher-output.log");
    EXPECT_EQ(recorded.find(token), std::string::npos);
    EXPECT_EQ(output.find(token), std::string::npos);
    EXPECT_NE(output.find("--accessToken <token>"), std::string::npos);
    EXPECT_NE(output.find("stderr <token>"), std::string::npos);
    for (auto& l : t.ok("game_log", {{"id", id}})) EXPECT_EQ(l["text"].get<std::string>().find(token), std::string::npos);
    auto args = lines(instance_path(t, id) / "args.txt");
    auto it = std::find(args.begin(), args.end(), "--accessToken");
    ASSERT_NE(it, args.end());
    EXPECT_EQ(*(it + 1), token);  // the game itself gets the real token
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "--username") + 1), "ElyPlayer");
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "--userType") + 1), "mojang");
}

TEST_F(LaunchTest, ForgeOlderFormFollowsLatestLog) {
    make_offline_account(t);
    std::string id = make_instance(t, "Forge", "old", "forge", std::string("47.0"));
    // An installer already in place: its profile names the loader and the older argument form.
    Json version = {{"id", "old-forge-47.0"},
                    {"mainClass", "dalvo.FakeGame"},
                    {"minecraftArguments", "--username ${auth_player_name} --version ${version_name}"},
                    {"libraries", Json::array()}};
    Json install = {{"libraries", Json::array()}, {"processors", Json::array()}, {"data", Json::object()}};
    write_text(game_dir(t.app()) / "installers" / "forge-old-47.0-installer.jar",
               zip_of({{"version.json", version.dump()}, {"install_profile.json", install.dump()}}));
    // The same game writes to stdout, stderr and logs/latest.log, so the checks can tell which
    // source fed the console. The sleep leaves the follower time to pick up the new lines before
    // the game exits.
    write_script(t, id,
                 "out stdout only\n"
                 "latest [10:00:00] [Render thread/WARN]: From latest.log\n"
                 "latest \tat a.b.C(D.java:1)\n"
                 "err from stderr\n"
                 "sleep 1500\n"
                 "exit 0\n");
    EXPECT_EQ(t.ok("launch", {{"id", id}}), Json(nullptr));
    ASSERT_FALSE(game_event(id, "exited").is_null());
    t.app().wait_idle();  // the follower ends after the game

    auto args = lines(instance_path(t, id) / "args.txt");
    // ${version_name} is filled with the loader profile's id, not with the game version "old" that
    // the instance names.
    EXPECT_EQ(*(std::find(args.begin(), args.end(), "--version") + 1), "old-forge-47.0");
    EXPECT_TRUE(fs::exists(game_dir(t.app()) / "versions/old-forge-47.0/old-forge-47.0.jar"));
    Json log = t.ok("game_log", {{"id", id}});
    std::vector<std::string> texts;
    for (auto& l : log) texts.push_back(l["text"]);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "From latest.log"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "\tat a.b.C(D.java:1)"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "from stderr"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "stdout only"), texts.end());  // the standard output stays out
    // A stack trace line has no header of its own, so it takes the level of the entry before it,
    // here WARN.
    for (auto& l : log)
        if (l["text"] == "\tat a.b.C(D.java:1)") EXPECT_EQ(l["level"], "WARN");
    // Stdout is kept out of the console only; the log file on disk still receives it.
    EXPECT_NE(read_text(instance_path(t, id) / "logs" / "launcher-output.log").find("stdout only\n"), std::string::npos);
}

TEST_F(LaunchTest, LinkedPlayerIsConfirmedOnTheMakersServer) {
    FakeOrigin site("dalvo_site");
    FakeOrigin auth("dalvo_auth");
    site.reply("/api/launcher/whoami", {{"ip", "192.0.2.10"}});
    // Replaces the pause between confirmation attempts with nothing, so the row that ends in
    // "timeout" does not take real time. The guard below restores the default on every way out,
    // including a failed assertion.
    link::set_confirm_sleeper([](std::chrono::milliseconds) {});
    struct Reset {
        ~Reset() { link::set_confirm_sleeper(nullptr); }
    } reset;
    make_offline_account(t, "Steve");
    platform::open_credential("dalvo-key:steve")->set_password("steve-key");

    struct Row {
        Answer confirm;
        std::string state;
    };
    // One answer from the confirm service per row, with the state it must lead to. The last row
    // shows that the result is matched exactly: lower-case "verified" is not a confirmation, and
    // the attempts go on until they run out.
    std::vector<Row> rows = {
        {json_answer({{"result", "VERIFIED"}}), "verified"},
        {json_answer({{"error", "revoked"}}, 401), "unlinked"},
        {{404, "", "text/plain"}, "offline"},
        {json_answer({{"result", "verified"}}), "timeout"},
    };
    int n = 0;
    for (auto& row : rows) {
        // The handler refers to this round's row. The round waits for the final state and for the
        // app to be idle before it ends, so no request from it is answered with the next row.
        auth.on("/api/launcher/confirm", [&](const httplib::Request&) { return row.confirm; });
        std::string id = make_instance(t, "Linked " + std::to_string(++n), "1.0");
        // The host is logged in mixed case and must still be recognised, since this line is what
        // sets off the confirmation.
        write_script(t, id,
                     "out [12:00:00] [Render thread/INFO]: Connecting to Play.Dalvo.Example, 25565\n"
                     "exit 0\n");
        t.events().clear();
        EXPECT_EQ(t.ok("launch", {{"id", id}}), Json(nullptr));
        Json last = t.events().wait_for("dalvo-auth", [&](const Json& j) { return j["state"] != "waiting"; },
                                        std::chrono::seconds(60));
        EXPECT_EQ(last, Json({{"id", id}, {"name", "Steve"}, {"state", row.state}}));
        ASSERT_FALSE(game_event(id, "exited").is_null());
        // Waits for background work before counting, so a surplus state event would be seen.
        // Exactly two are expected: "waiting", then the outcome.
        t.app().wait_idle();
        auto states = t.events().named("dalvo-auth");
        ASSERT_EQ(states.size(), 2u) << row.state;
        EXPECT_EQ(states[0], Json({{"id", id}, {"name", "Steve"}, {"state", "waiting"}}));
    }
    // The key is the one stored for the account, and the address is the one the site reported
    // through whoami. Retries must send the same body as the first attempt.
    for (auto& b : auth.bodies("/api/launcher/confirm")) EXPECT_EQ(b, "key=steve-key&ip=192.0.2.10");
}
