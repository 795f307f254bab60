/*
 * Drives commands by name through an application's command table and checks the decoded arguments,
 * the reply and the exact error text. The dispatcher tests add small commands of their own to that
 * table, so that name matching, argument kinds, sync and async replies and the holding of the game
 * folder are seen without real work behind them. The shell tests call real commands and look at
 * what reached a fake opener or a fake shell. The last test leaves the application out and puts
 * pairs of works to a fresh ledger, where the first has to be held before the second is asked for.
 */
#include <atomic>
#include <functional>

#include "app/commands.hpp"
#include "lib/dispatch.hpp"
#include "lib/work.hpp"
#include "update/pending.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Commands shaped like the launcher's own, whose handlers echo the decoded arguments.
void add_echo_commands(CommandTable& t) {
    // Builds a handler from a list of keys. The inner lambda copies the list, because the vector
    // passed in is a temporary that is gone long before the command runs. A key that was not given
    // must still be readable through json(k): the "optional object missing" row relies on it.
    auto echo = [](const std::vector<std::string>& keys) {
        return [keys](Call& c) {
            Json out = Json::object();
            for (auto& k : keys) out[k] = c.args.json(k);
            return out;
        };
    };
    // arg marks a key that must be present, opt one that may be missing or null. Without a kind
    // the value has to be text, which is where "expected a string" for id comes from; U32 gives
    // "expected u32".
    t.add({"launch", Mode::Async, {arg("id"), opt("server"), opt("ramGb", Kind::U32)}, echo({"id", "server", "ramGb"})});
    t.add({"instance_update", Mode::Sync,
           {arg("id"), opt("name"), opt("icon", Kind::U32), opt("useImage", Kind::Bool)},
           echo({"id", "name", "icon", "useImage"})});
    t.add({"crash_analyze", Mode::Sync, {arg("id"), arg("since", Kind::U64)}, echo({"id", "since"})});
    // The order of this list matters. Arguments are checked as declared, so
    // {"kind":1,"categories":5}, with query missing as well, reports kind and nothing about the
    // other two.
    t.add({"mr_search", Mode::Async, {arg("kind"), arg("query"), arg("categories", Kind::TextList), opt("offset", Kind::U32)},
           echo({"kind", "query", "categories", "offset"})});
    t.add({"discord_set", Mode::Sync, {opt("presence", Kind::Object)}, echo({"presence"})});
    t.add({"import_run", Mode::Async, {arg("items", Kind::List), arg("worlds", Kind::Bool)}, echo({"items", "worlds"})});
    // Kind::Any drops the check of the type but not of the presence: {"payload":null} passes, {}
    // fails with the missing-key text.
    t.add({"send_feedback", Mode::Async, {arg("payload", Kind::Any)}, echo({"payload"})});
}

// One call and its outcome; args is JSON text that the loop parses before the call.
struct Case {
    const char* name;
    const char* cmd;
    const char* args;
    const char* expect;  // the whole error text, or a prefix ending in '*', or "ok"
};

}  // namespace

// Names are compared as they stand, without folding case or trimming: "Launch" and "launch " are
// both unknown, and the error repeats the name with its blank, hence the two spaces in that row.
// Bad arguments are reported in one form that gives the key, the command and then the reason.
TEST(Dispatcher, MatchesNamesExactlyAndDecodesArguments) {
    TestApp t;
    add_echo_commands(t.app().commands());
    // The rows separate a wrong type from a value out of range. 4.5 for ramGb is an "invalid
    // type", while -1 and 5000000000 are whole numbers outside 0 to 4294967295 and so an "invalid
    // value". The same 5000000000 is accepted for since, which is declared as U64. Unknown members
    // such as ram_gb are passed over, even with a value of the wrong kind.
    const Case cases[] = {
        {"unknown name", "no_such_command", "{}", "Command no_such_command not found"},
        {"upper-case first letter", "Launch", "{\"id\":\"a\"}", "Command Launch not found"},
        {"trailing blank", "launch ", "{\"id\":\"a\"}", "Command launch  not found"},
        {"argument key as a name", "instance", "{}", "Command instance not found"},
        {"too short", "abc", "{}", "Command abc not found"},
        {"too long", "a_very_long_command_name_here", "{}", "Command a_very_long_command_name_here not found"},
        {"missing id", "launch", "{}",
         "invalid args `id` for command `launch`: command launch missing required key id"},
        {"id of the wrong kind", "launch", "{\"id\":5}",
         "invalid args `id` for command `launch`: invalid type: integer `5`, expected a string"},
        {"fractional ramGb", "launch", "{\"id\":\"a\",\"ramGb\":4.5}",
         "invalid args `ramGb` for command `launch`: invalid type: floating point `4.5`, expected u32"},
        {"negative ramGb", "launch", "{\"id\":\"a\",\"ramGb\":-1}",
         "invalid args `ramGb` for command `launch`: invalid value: integer `-1`, expected u32"},
        {"ramGb beyond 32 bits", "launch", "{\"id\":\"a\",\"ramGb\":5000000000}",
         "invalid args `ramGb` for command `launch`: invalid value: integer `5000000000`, expected u32"},
        {"ramGb as text", "launch", "{\"id\":\"a\",\"ramGb\":\"4\"}",
         "invalid args `ramGb` for command `launch`: invalid type: string \"4\", expected u32"},
        {"null optional", "launch", "{\"id\":\"a\",\"ramGb\":null,\"server\":null}", "ok"},
        {"extra members ignored", "launch", "{\"id\":\"a\",\"bogus\":[1,2],\"ram_gb\":\"x\"}", "ok"},
        {"useImage null", "instance_update", "{\"id\":\"a\",\"useImage\":null}", "ok"},
        {"useImage as text", "instance_update", "{\"id\":\"a\",\"useImage\":\"yes\"}",
         "invalid args `useImage` for command `instance_update`: invalid type: string \"yes\", expected a boolean"},
        {"since beyond 32 bits", "crash_analyze", "{\"id\":\"a\",\"since\":5000000000}", "ok"},
        {"since negative", "crash_analyze", "{\"id\":\"a\",\"since\":-5}",
         "invalid args `since` for command `crash_analyze`: invalid value: integer `-5`, expected u64"},
        {"required whole number null", "crash_analyze", "{\"id\":\"a\",\"since\":null}",
         "invalid args `since` for command `crash_analyze`: invalid type: null, expected u64"},
        {"list of texts with a number", "mr_search", "{\"kind\":\"mod\",\"query\":\"\",\"categories\":[\"a\",1]}",
         "invalid args `categories` for command `mr_search`: invalid type: integer `1`, expected a string"},
        {"list given as an object", "mr_search", "{\"kind\":\"mod\",\"query\":\"\",\"categories\":{}}",
         "invalid args `categories` for command `mr_search`: invalid type: map, expected a sequence"},
        {"first failing key is reported", "mr_search", "{\"kind\":1,\"categories\":5}",
         "invalid args `kind` for command `mr_search`: invalid type: integer `1`, expected a string"},
        {"optional object given a list", "discord_set", "{\"presence\":[1]}",
         "invalid args `presence` for command `discord_set`: invalid type: sequence, expected a map"},
        {"optional object missing", "discord_set", "{}", "ok"},
        {"bool given a number", "import_run", "{\"items\":[],\"worlds\":1}",
         "invalid args `worlds` for command `import_run`: invalid type: integer `1`, expected a boolean"},
        {"any value accepts null", "send_feedback", "{\"payload\":null}", "ok"},
        {"any value is still required", "send_feedback", "{}",
         "invalid args `payload` for command `send_feedback`: command send_feedback missing required key payload"},
    };
    for (const auto& c : cases) {
        auto args = Json::parse(c.args);
        Outcome o = t.call(c.cmd, args);
        // "ok" stands for success; whatever else is here is compared with the complete error text.
        std::string expect = c.expect;
        if (expect == "ok") {
            EXPECT_TRUE(o.ok) << c.name << ": " << o.error;
        } else {
            // An unexpected success ends the whole test here, so later rows do not run; a
            // differing text is noted and the loop goes on.
            ASSERT_FALSE(o.ok) << c.name << ": succeeded with " << o.value.dump();
            EXPECT_EQ(o.error, expect) << c.name;
        }
    }
}

// Uses the largest values of both widths, 4294967295 (2^32 - 1) and 18446744073709551615 (2^64 -
// 1), to show that decoding neither cuts nor rounds them.
TEST(Dispatcher, DecodedValuesReachTheHandler) {
    TestApp t;
    add_echo_commands(t.app().commands());
    auto v = t.ok("launch", Json::parse(R"({"id":"inst","ramGb":4294967295,"server":null})"));
    EXPECT_EQ(v["id"], "inst");
    EXPECT_EQ(v["ramGb"], 4294967295u);
    EXPECT_TRUE(v["server"].is_null());
    auto w = t.ok("crash_analyze", Json::parse(R"({"id":"x","since":18446744073709551615})"));
    // Read back as a 64-bit unsigned number: a detour through a double would have rounded it to
    // 2^64, and a signed one cannot hold it.
    EXPECT_EQ(w["since"].get<std::uint64_t>(), UINT64_MAX);
}

// Tells the two modes apart by when the reply comes: a sync command has called it by the time
// dispatch_command returns, an async one leaves the caller free while its handler is still
// waiting.
TEST(Dispatcher, SyncRepliesBeforeReturningAsyncRunsOnATask) {
    TestApp t;
    // The async handler refers to this flag by reference from another thread, so it is atomic, and
    // the tasks must have ended before the test leaves its scope.
    std::atomic<bool> release{false};
    auto& table = t.app().commands();
    table.add({"sync_cmd", Mode::Sync, {}, [](Call&) { return Json("s"); }});
    // Keeps every call open until release is set, so that both are still unfinished when the test
    // looks at got.
    table.add({"async_cmd", Mode::Async, {arg("id")}, [&](Call& c) {
                   while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   return Json(c.args.text("id"));
               }});
    bool replied = false;
    // The reply sets a plain bool without a lock, which is enough because a sync command replies
    // within this call.
    ASSERT_TRUE(dispatch_command(t.app(), "sync_cmd", Json::object(), [&](Outcome o) { replied = o.ok; }));
    EXPECT_TRUE(replied);

    // Two calls of one asynchronous command run side by side; neither blocks the caller.
    std::mutex m;
    std::vector<std::string> got;
    for (auto id : {"one", "two"})
        ASSERT_TRUE(dispatch_command(t.app(), "async_cmd", Json{{"id", id}}, [&](Outcome o) {
            // The two replies may arrive on different threads at the same time, so the list is
            // guarded. Their order is open, which is why the test counts them and does not compare
            // the texts.
            std::lock_guard<std::mutex> g(m);
            got.push_back(o.value.get<std::string>());
        }));
    {
        // Getting here already shows that dispatching did not run the handler on this thread: with
        // release still false, the loop above would not have ended. The lock is needed because the
        // reply callbacks share got.
        std::lock_guard<std::mutex> g(m);
        EXPECT_TRUE(got.empty());
    }
    // This has to come before wait_idle, which would otherwise wait for handlers that are
    // themselves waiting for the flag. Once the application is idle both replies are in, so got is
    // read without the lock.
    release = true;
    t.app().wait_idle();
    EXPECT_EQ(got.size(), 2u);

    // Argument errors of an asynchronous command arrive through the reply as well.
    Outcome o = t.call("async_cmd", Json::object());
    EXPECT_EQ(o.error, "invalid args `id` for command `async_cmd`: command async_cmd missing required key id");
    // A handler error reaches the page unchanged.
    table.add({"failing", Mode::Sync, {}, [](Call&) -> Json { fail("Щось пішло не так\nдругий рядок"); }});
    EXPECT_EQ(t.err("failing"), "Щось пішло не так\nдругий рядок");
}

TEST(ShellCommands, OpenUrlAcceptsOnlyHttps) {
    TestApp t;
    FakeOpener opener(t.home());
    const std::string refused = "Можна відкривати лише https-посилання";
    for (const char* bad : {
             "http://example.com", "HTTPS://example.com", "https:/", "javascript:alert(1)",
             "https://",                            // no host
             "https://example.com/a b",             // white space: the opener would see two words
             "https://exa\tmple.com", "https://example.com/\n", "https://example.com/\r\nX: y",
             "https://example.com/\x7f", "https://example.com/\x01", "https://example.com/\xc2\x85",
             "https://example.com/\xc2\xa0",          // no-break space
             "https://example.com/\xe2\x80\xa8",      // line separator
             "https://example.com/\xff",            // not UTF-8
             "https://evil.example\\@good.example/", // browsers read "\" as "/": another host
             "https://example.com:99999/", "https://[::1", " https://example.com", "https://example.com "}) {
        EXPECT_EQ(t.err("open_url", {{"url", bad}}), refused) << bad;
    }
    // The length is given because the literal holds a zero byte: 20 characters of address, the
    // zero and an "x" make 22. Built without it, the string would end at the zero and become an
    // ordinary address that is accepted.
    EXPECT_EQ(t.err("open_url", {{"url", std::string("https://example.com/\0x", 22)}}), refused);
    // Accepted addresses reach the opener as one argument each, in the parser's normalised form.
    struct Row {
        // What the page asks for and what the opener must receive. Normalising adds the "/" after
        // a bare host and resolves "/a/../b" to "/b"; shell characters, a user part, a port and
        // non-Latin letters stay as they are.
        const char* url;
        const char* opened;
    } rows[] = {
        {"https://example.com", "https://example.com/"},
        {"https://example.com/a;$(x)", "https://example.com/a;$(x)"},
        {"https://example.com/a/../b?q=1#f", "https://example.com/b?q=1#f"},
        {"https://user@example.com:8443/p", "https://user@example.com:8443/p"},
        {"https://приклад.укр/шлях", "https://приклад.укр/шлях"},
    };
    for (const auto& r : rows) EXPECT_TRUE(t.ok("open_url", {{"url", r.url}}).is_null()) << r.url;
    auto calls = opener.calls(std::size(rows));
    std::vector<std::string> want;
    // The opener's record of a call is written as the number of arguments, a colon and the
    // address, so "1:" also shows that "$(x)" and ";" did not split it.
    for (const auto& r : rows) want.push_back(std::string("1:") + r.opened);
    // Both sides are sorted, so the test does not depend on the order in which the opener's calls
    // were recorded.
    std::sort(calls.begin(), calls.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(calls, want);
}

TEST(ShellCommands, SystemInfoFigures) {
    const double gib = 1024.0 * 1024 * 1024;
    struct Row {
        double gib;
        double total;
        unsigned recommended;
    } rows[] = {{6, 6.0, 3}, {5.99, 6.0, 2}, {20, 20.0, 8}, {15.96, 16.0, 6}, {9.99, 10.0, 3}, {10, 10.0, 4},
                {14, 14.0, 6}, {1.25, 1.3, 2}, {0, 0.0, 2}};
    for (auto r : rows) {
        // The cast drops the fraction of a byte, so an amount just under a step, such as 5.99 GiB,
        // stays under it.
        Json j = platform::system_info_for(static_cast<std::uint64_t>(r.gib * gib), 12);
        EXPECT_DOUBLE_EQ(j["total_ram_gb"].get<double>(), r.total) << r.gib;
        EXPECT_EQ(j["recommended_ram_gb"], r.recommended) << r.gib;
    }
    // A thread count of zero, meaning it is not known, is reported as 4.
    EXPECT_EQ(platform::system_info_for(0, 0)["cpu_threads"], 4);
    // Field order is the record's, not alphabetical.
    EXPECT_EQ(platform::system_info_for(8 * static_cast<std::uint64_t>(gib), 8).dump(),
              R"({"total_ram_gb":8.0,"recommended_ram_gb":3,"cpu_threads":8})");
    TestApp t;
    auto live = t.ok("system_info");
    // These figures belong to the machine running the test, so being above zero is as much as can
    // be asked of them.
    EXPECT_GT(live["total_ram_gb"].get<double>(), 0.0);
    EXPECT_GT(live["cpu_threads"].get<int>(), 0);
}

TEST(ShellCommands, UpdateInstallWithoutADownloadAndAfterAFailedInstall) {
    TestApp t;
    const std::string none = "Оновлення ще не завантажене";
    EXPECT_EQ(t.err("update_install"), none);
    {
        // Places a finished download straight into the shared state, as if it had been fetched.
        // The inner block lets go of the mutex before update_install is called; the command takes
        // the value out of this same state, and a std::mutex still held by this thread could block
        // it for good.
        auto& p = t.app().get<update::Pending>();
        std::lock_guard<std::mutex> g(p.mutex);
        p.value = update::Downloaded{"9.9.9", "sig", Json::object(), "installer bytes"};
    }
    std::string first = t.err("update_install");
    // Just the opening words are compared, since what follows them depends on how the installation
    // failed.
    EXPECT_EQ(first.rfind("Не вдалося встановити: ", 0), 0u) << first;
    // The download was taken out by the failed attempt.
    EXPECT_EQ(t.err("update_install"), none);
}

// Both commands act on the fake shell, which records the exit code and the tray labels in place of
// ending the process or touching a real tray.
TEST(ShellCommands, AppExitAndTrayLanguage) {
    TestApp t;
    EXPECT_TRUE(t.ok("app_exit").is_null());
    EXPECT_EQ(t.shell().exit_code, 0);
    t.ok("tray_language", {{"lang", "en"}});
    EXPECT_EQ(t.shell().tray_labels, (std::vector<std::string>{"Open Dalvo Launcher", "Quit"}));
    // The match is exact: "en" gives English and each of these gives Ukrainian. "EN" comes first,
    // while the labels are still English from the call above, so it shows that an unmatched
    // language really sets them again.
    for (auto lang : {"EN", "uk", ""}) {
        t.ok("tray_language", {{"lang", lang}});
        EXPECT_EQ(t.shell().tray_labels, (std::vector<std::string>{"Відкрити Dalvo Launcher", "Вийти"})) << lang;
    }
}

// Nothing may write to the data folder before the check that it does not exist, so this test loads
// no settings and calls no other command. The opener is removed last because the final call needs
// it gone.
TEST(ShellCommands, DataFolderOpensTheApplicationFolder) {
    TestApp t;
    FakeOpener opener(t.home());
    EXPECT_TRUE(t.ok("data_folder").is_null());
    EXPECT_EQ(opener.calls(), (std::vector<std::string>{"1:" + t.data_dir().string()}));
    // The folder is not created by opening it.
    EXPECT_FALSE(fs::exists(t.data_dir()));
    // No handler at all: the system's text comes back.
    opener.remove();
    EXPECT_EQ(t.err("data_folder"), "No such file or directory (os error 2)");
}

TEST(StartUp, StatesAreRegisteredInOrder) {
    TestApp t;
    auto order = t.app().state_order();
    std::vector<std::string> names;
    // type_info::name() is implementation-defined and usually decorated, so the checks below look
    // for the type's name inside it.
    for (auto& ti : order) names.push_back(ti.name());
    // An assertion, because the fixed indexes below need ten entries. Registering another state
    // changes this number and moves the positions after it.
    ASSERT_EQ(names.size(), 10u);
    EXPECT_NE(names[0].find("MsState"), std::string::npos);
    EXPECT_NE(names[1].find("Running"), std::string::npos);
    EXPECT_NE(names[2].find("Stopped"), std::string::npos);
    EXPECT_NE(names[3].find("Pending"), std::string::npos);
    EXPECT_NE(names[4].find("Dalvo"), std::string::npos);
    EXPECT_NE(names[5].find("AdminSession"), std::string::npos);
    EXPECT_NE(names[6].find("StatsSession"), std::string::npos);
    EXPECT_NE(names[7].find("Discord"), std::string::npos);
    EXPECT_NE(names[8].find("Social"), std::string::npos);
    EXPECT_NE(names[9].find("Logs"), std::string::npos);
}

// A command whose row says it writes under the game folder holds the folder (and the instance its argument
// names, when it can name one) while its handler runs, failed or not, and lets go before it answers; it is
// refused, its handler never run, while a move has the folder.
TEST(Dispatcher, WritingCommandsHoldTheGameFolderWhileTheyRun) {
    TestApp t;
    // The ledger as the handler last saw it, in three parts: the game folder, instance "i1" and
    // instance "...". The rows give their held lists in the same order.
    std::vector<std::vector<WorkKind>> seen;
    std::atomic<int> ran{0};
    // Shared by both commands. It reads the ledger from inside the call, the one moment at which
    // the hold can be seen, and does so before it may fail, so the failing row has its picture
    // too.
    auto look = [&](Call& c) -> Json {
        ++ran;
        seen = {c.app.work().holding(WorkTarget::game_dir()), c.app.work().holding(WorkTarget::instance("i1")),
                c.app.work().holding(WorkTarget::instance("..."))};
        if (c.args.has("fail")) fail("broken");
        return nullptr;
    };
    // writes_instance("id") names the argument that holds the instance, so {"id":"i1"} holds the
    // folder and i1. test_folder takes the same argument but is declared with writes_folder(), and
    // i1 stays free.
    t.app().commands().add({"test_write", Mode::Sync, {arg("id"), opt("fail", Kind::Bool)}, look, writes_instance("id")});
    t.app().commands().add({"test_folder", Mode::Async, {arg("id")}, look, writes_folder()});
    const std::vector<WorkKind> change{WorkKind::change}, none;
    struct Row {
        const char* cmd;
        Json args;
        std::vector<std::vector<WorkKind>> held;
        // In the second row "..." cannot name an instance: the command still runs, holding the
        // folder alone.
        const char* error;  // empty: ok
    } rows[] = {
        {"test_write", {{"id", "i1"}}, {change, change, none}, ""},
        {"test_write", {{"id", "..."}}, {change, none, none}, ""},
        {"test_write", {{"id", "i1"}, {"fail", true}}, {change, change, none}, "broken"},
        {"test_folder", {{"id", "i1"}}, {change, none, none}, ""},
    };
    for (auto& r : rows) {
        // Emptied for each row, so a handler that did not run cannot pass on the picture left by
        // the row before.
        seen.clear();
        Outcome o = t.call(r.cmd, r.args);
        EXPECT_EQ(o.ok ? "" : o.error, r.error) << r.cmd << r.args.dump();
        EXPECT_EQ(seen, r.held) << r.cmd << r.args.dump();
        // Looked at straight after the answer, also for the failing row and the async one: the
        // hold must be gone by the time the caller hears back.
        EXPECT_TRUE(t.app().work().holding(WorkTarget::game_dir()).empty()) << r.cmd;
        EXPECT_TRUE(t.app().work().holding(WorkTarget::instance("i1")).empty()) << r.cmd;
    }
    // The rows above have raised the count, so it starts again from zero; still being zero at the
    // end shows that neither handler was entered during the move.
    ran = 0;
    {
        // The ticket has to be kept in a variable, as the move must stay claimed through both
        // calls; it goes at the end of the block.
        WorkLedger::Ticket moving = t.app().work().claim(WorkKind::move, WorkTarget::game_dir());
        EXPECT_EQ(t.err("test_write", {{"id", "i1"}}), "Перенесення вже триває");
        EXPECT_EQ(t.err("test_folder", {{"id", "i1"}}), "Перенесення вже триває");
    }
    EXPECT_EQ(ran, 0);
}

// What waits for what in the ledger, and the words that say what to wait for: a move, a cache clean and
// the launcher's update wait for work in the folder; an export and a change of the same instance's content
// wait for each other; nothing begins while the update restarts the launcher.
TEST(WorkLedgerRules, WhatWaitsForWhat) {
    using Start = std::function<WorkLedger::Ticket(WorkLedger&)>;
    // Sharing the folder is not a conflict in itself. An export holds {i, folder}, and a change of
    // {folder, j} or of {folder} alone begins beside it, while a change of {folder, i} is refused
    // because both name i.
    const WorkTarget folder = WorkTarget::game_dir(), i = WorkTarget::instance("i"), j = WorkTarget::instance("j");
    // These helpers describe a start without making it, since each row needs its own ledger. They
    // copy the kind and the targets, which would otherwise be gone when the loop calls them. begin
    // takes a list of targets, claim a single one and claim_all none.
    auto begin = [](WorkKind k, std::vector<WorkTarget> ts) -> Start { return [=](WorkLedger& l) { return l.begin(k, ts); }; };
    auto claim = [](WorkKind k, WorkTarget t) -> Start { return [=](WorkLedger& l) { return l.claim(k, t); }; };
    auto all = [](WorkKind k) -> Start { return [=](WorkLedger& l) { return l.claim_all(k); }; };
    const char* changing = "Лаунчер саме зберігає зміни — спробуй ще раз за мить";
    const char* cleaning = "Зараз очищується кеш — зачекай, поки очищення завершиться";
    const char* exporting = "Збірка експортується — зачекай, поки експорт завершиться";
    const char* restarting = "Лаунчер оновлюється — зачекай, поки він перезапуститься";
    struct Row {
        const char* name;
        // held is started first and kept, then asked is tried beside it. The text depends on both
        // sides: beside a clean a launch is told to wait for the cleaning, while a clean beside a
        // launch is told when to clean the cache instead.
        Start held, asked;
        const char* error;  // empty: it begins
    } rows[] = {
        {"move beside a change", begin(WorkKind::change, {folder, i}), claim(WorkKind::move, folder), changing},
        {"change beside a move", claim(WorkKind::move, folder), begin(WorkKind::change, {folder}), "Перенесення вже триває"},
        {"move beside a clean", claim(WorkKind::clean, folder), claim(WorkKind::move, folder), cleaning},
        {"launch beside a clean", claim(WorkKind::clean, folder), begin(WorkKind::launch, {i, folder}), cleaning},
        {"change beside a clean", claim(WorkKind::clean, folder), begin(WorkKind::change, {folder}), cleaning},
        {"clean beside a launch", begin(WorkKind::launch, {i, folder}), claim(WorkKind::clean, folder),
         "Гра запускається — очисти кеш, коли гра відкриється або запуск завершиться"},
        {"clean beside a pack install", begin(WorkKind::modpack, {folder}), claim(WorkKind::clean, folder),
         "Зараз встановлюється модпак — очисти кеш, коли встановлення завершиться"},
        {"clean beside an import", begin(WorkKind::importing, {folder}), claim(WorkKind::clean, folder),
         "Зараз переносяться збірки з іншого лаунчера — очисти кеш, коли перенесення завершиться"},
        {"move beside a launch", begin(WorkKind::launch, {i, folder}), claim(WorkKind::move, folder),
         "Гра запускається — зачекай, поки запуск завершиться, і закрий гру"},
        {"change beside an export", begin(WorkKind::exporting, {i, folder}), begin(WorkKind::change, {folder, i}), exporting},
        {"update beside an export", begin(WorkKind::exporting, {i, folder}), begin(WorkKind::update, {i, folder}), exporting},
        {"install beside an export", begin(WorkKind::exporting, {i, folder}), begin(WorkKind::install, {i, folder}), exporting},
        {"export beside a change", begin(WorkKind::change, {folder, i}), begin(WorkKind::exporting, {i, folder}), changing},
        {"export beside an install", begin(WorkKind::install, {i, folder}), begin(WorkKind::exporting, {i, folder}),
         "У збірку встановлюється вміст — зачекай, поки встановлення завершиться"},
        {"export beside an update", begin(WorkKind::update, {i, folder}), begin(WorkKind::exporting, {i, folder}),
         "Вміст збірки оновлюється — зачекай, поки оновлення завершиться"},
        {"change of another instance beside an export", begin(WorkKind::exporting, {i, folder}), begin(WorkKind::change, {folder, j}), ""},
        {"change of the folder beside an export", begin(WorkKind::exporting, {i, folder}), begin(WorkKind::change, {folder}), ""},
        {"two exports", begin(WorkKind::exporting, {i, folder}), begin(WorkKind::exporting, {i, folder}), ""},
        {"launch beside an export", begin(WorkKind::exporting, {i, folder}), begin(WorkKind::launch, {i, folder}), ""},
        {"update of the launcher beside a sign-in renewal", begin(WorkKind::refresh, {WorkTarget::account("a")}), all(WorkKind::restart),
         "Зараз оновлюється вхід в акаунт — спробуй ще раз за мить"},
        {"update of the launcher beside a move", claim(WorkKind::move, folder), all(WorkKind::restart),
         "Зараз переносяться файли гри — встанови оновлення, коли перенесення завершиться"},
        {"update of the launcher beside an export", begin(WorkKind::exporting, {i, folder}), all(WorkKind::restart),
         "Зараз експортується збірка — встанови оновлення, коли експорт завершиться"},
        {"sign-in renewal beside the update", all(WorkKind::restart), begin(WorkKind::refresh, {WorkTarget::account("a")}), restarting},
        {"delete beside the update", all(WorkKind::restart), claim(WorkKind::remove, i), restarting},
        {"update of the launcher beside nothing", [](WorkLedger&) { return WorkLedger::Ticket(); }, all(WorkKind::restart), ""},
    };
    for (auto& r : rows) {
        // A new ledger for each row, so no work from an earlier row can refuse this one.
        WorkLedger ledger;
        WorkLedger::Ticket held = r.held(ledger);
        std::string got;
        try {
            // If this begins, got stays empty and matches the empty error of the rows that expect
            // no refusal.
            r.asked(ledger);
        } catch (const Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, r.error) << r.name;
        // Once the first work has ended, the second begins.
        held.end();
        // Shows that the refusal came from the first work and that the refused attempt left
        // nothing behind. In the "beside nothing" row the ticket ended above is a default-made
        // one.
        EXPECT_NO_THROW(r.asked(ledger)) << r.name;
    }
}
