// The game console: parsing the game's output, the line buffer, the readers and the log follower.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "dalvo/launch_link.hpp"
#include "dalvo/state.hpp"
#include "accounts/session.hpp"
#include "net/endpoints.hpp"
#include "support/fake_server.hpp"
#include "game/console/console.hpp"
#include "game/process/process.hpp"
#include "game/state.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::game;
using namespace dalvo::game::console;
using dalvo::test::FakeServer;
using dalvo::test::fixture;
using dalvo::test::read_text;
using dalvo::test::TestApp;
using dalvo::test::write_text;

namespace {

// Feeds game output through the console code and checks what comes out at the far end. Single
// lines go straight into one parser or helper, while whole streams travel through a real pipe into
// the stdout or stderr reader, and the follower runs on its own thread over a growing file.
// Results are read back with the game_log command and from the events TestApp records. The tests
// reuse instance id "i", so phases that need an empty buffer reset it first. TzUtc pins the time
// zone to UTC for its scope, because expected clock times depend on it, and then puts the old
// setting back.
struct TzUtc {
    std::string old;
    bool had;
    TzUtc() {
        // getenv returns a pointer into the environment that the setenv below may invalidate, so
        // the value is copied into old first. had keeps an unset TZ apart from one set to an empty
        // value.
        const char* o = getenv("TZ");
        had = o != nullptr;
        if (o) old = o;
        setenv("TZ", "UTC", 1);
        // The C library caches the zone; tzset makes it read TZ again. The destructor needs the
        // same call after it restores the variable.
        tzset();
    }
    ~TzUtc() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

std::vector<Json> feed_all(const std::vector<std::string>& lines) {
    // One parser serves the whole list because an event spans several lines: feed gives nothing
    // back until a console line is complete, so the output can be shorter than the input.
    OutputParser p("i");
    std::vector<Json> out;
    for (auto& l : lines)
        if (auto x = p.feed(l)) out.push_back(x->to_json());
    return out;
}

// Runs a reader over a pipe that holds `data`.
void run_reader_of(App& app, const std::string& id, const std::string& data, int log_fd, bool follow,
                   bool stderr_reader = false, const std::string& token = "0") {
    // The data goes through a real pipe so that the reader meets partial reads and a true end of
    // input. ASSERT_EQ returns from the enclosing function, which is why this helper has to return
    // void.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The writer needs its own thread: a pipe holds a limited amount, so writing several MiB
    // before anyone reads would block forever.
    std::thread writer([&] {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = write(fds[1], data.data() + off, data.size() - off);
            if (n <= 0) break;
            off += n;
        }
        // Closing the write end is what gives the reader its end of input; without it the call
        // below would keep waiting.
        close(fds[1]);
    });
    // The reader runs on the calling thread and returns after the end of input, so callers can
    // check the buffer at once without waiting for events.
    if (stderr_reader) read_stderr(app, id, fds[0], log_fd, token);
    else read_game_output(app, id, fds[0], log_fd, follow, token);
    // The writer uses data and fds by reference, so it must be finished before they go out of
    // scope.
    writer.join();
}

void run_reader(App& app, const std::string& data, int log_fd, bool follow, bool stderr_reader = false,
                const std::string& token = "0") {
    run_reader_of(app, "i", data, log_fd, follow, stderr_reader, token);
}

}  // namespace

TEST(Console, Log4jAndPlainLines) {
    TzUtc utc;
    auto lines = feed_all({
        R"(<log4j:Event logger="net.minecraft.client.Minecraft" timestamp="1700000000123" level="WARN" thread="Render thread">)",
        R"(  <log4j:Message><![CDATA[Setting user: Steve]]></log4j:Message>)",
        R"(</log4j:Event>)",
        R"(<log4j:Event logger="x" timestamp="-5" level="ERROR" thread="main">)",
        R"(  <log4j:Message><![CDATA[Failed to load]]></log4j:Message>)",
        R"(  <log4j:Throwable><![CDATA[java.lang.RuntimeException: boom)",
        "\tat a.b.C.d(C.java:1)",
        R"(]]></log4j:Throwable>)",
        R"(</log4j:Event>)",
        "   ",
        "  Hello",
        R"(<log4j:Event timestamp="abc" level="INFO" thread="t">)",
        R"(<log4j:Message><![CDATA[line one)",
        R"(line two  ]]></log4j:Message>)",
        R"(</log4j:Event>)",
    });
    // Fifteen input lines give four console lines: three log4j events and the plain "  Hello". The
    // line of spaces is dropped.
    ASSERT_EQ(lines.size(), 4u);
    // 1700000000123 ms is 1700000000 whole seconds, which is 80000 seconds into a UTC day: 22 h 13
    // min 20 s.
    EXPECT_EQ(lines[0], Json::parse(R"({"id":"i","level":"WARN","time":"22:13:20","thread":"Render thread","text":"Setting user: Steve"})"));
    EXPECT_EQ(lines[1]["text"], "Failed to load\njava.lang.RuntimeException: boom\n\tat a.b.C.d(C.java:1)");  // trailing line break trimmed
    // A negative timestamp costs the event only its time; level, thread and text still arrive.
    EXPECT_EQ(lines[1]["time"], "");
    // A line outside any event becomes INFO with no time or thread, and its leading spaces are
    // kept.
    EXPECT_EQ(lines[2], Json::parse(R"({"id":"i","level":"INFO","time":"","thread":"","text":"  Hello"})"));
    // A message that runs over two input lines is joined with a line feed, and the spaces before
    // the closing mark are trimmed.
    EXPECT_EQ(lines[3]["text"], "line one\nline two");
    EXPECT_EQ(lines[3]["time"], "");
    // the member order of a console line is fixed
    std::vector<std::string> keys;
    for (auto& [k, v] : lines[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "level", "time", "thread", "text"}));
}

TEST(Console, RealStdoutLog) {
    auto text = read_text(fixture("launch/vanilla-1.21.5.launcher-stdout.xml.log"));
    std::vector<std::string> raw;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            // A carriage return before the line feed is removed, so the fixture gives the same
            // lines with either kind of line ending. Text after the last line feed would not be
            // pushed.
            if (!cur.empty() && cur.back() == '\r') cur.pop_back();
            raw.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    auto lines = feed_all(raw);
    ASSERT_FALSE(lines.empty());
    for (auto& l : lines) {
        // If the parser lost track of an event, its markup would come through as plain text, so no
        // trace of it may be left in any line.
        EXPECT_EQ(l["text"].get<std::string>().find("CDATA"), std::string::npos) << l;
        EXPECT_EQ(l["text"].get<std::string>().find("log4j:"), std::string::npos) << l;
        EXPECT_FALSE(l["level"].get<std::string>().empty()) << l;
    }
}

TEST(Console, SmallParsersTable) {
    TzUtc utc;
    EXPECT_EQ(time_of_day("0"), "00:00:00");
    // The argument is milliseconds as text, and a leading plus is accepted. 86399999 is one
    // millisecond short of a full day, hence 23:59:59.
    EXPECT_EQ(time_of_day("+86399999"), "23:59:59");
    EXPECT_EQ(time_of_day("-5"), "");
    EXPECT_EQ(time_of_day(""), "");
    // A number far beyond 64 bits gives an empty time rather than a wrapped one.
    EXPECT_EQ(time_of_day("99999999999999999999999"), "");
    EXPECT_EQ(attribute(R"(<e level="WARN" xlevel="no")", "level"), "WARN");
    // Without a closing quote the value runs to the end of the line.
    EXPECT_EQ(attribute(R"(<e thread="unterminated)", "thread"), "unterminated");
    EXPECT_EQ(attribute(R"(<e>)", "level"), "");

    // The name keeps its case and ends at a comma or a bracket. 253 characters pass and 254 do
    // not, an underscore rules the name out, and the space after "to" is required.
    struct H {
        std::string line;
        std::optional<std::string> host;
    } hosts[] = {
        {"[12:00] [Render thread/INFO]: Connecting to play.example.net, 25565", "play.example.net"},
        {"Connecting to Mc.Example.ORG", "Mc.Example.ORG"},
        {"x Connecting to host.example]<tail", "host.example"},
        {"Connecting to ", std::nullopt},
        {"Connecting to " + std::string(254, 'a'), std::nullopt},
        {"Connecting to " + std::string(253, 'a'), std::string(253, 'a')},
        {"Connecting to bad_name.example, 1", std::nullopt},
        {"Connecting tonothing", std::nullopt},
    };
    for (auto& h : hosts) EXPECT_EQ(connect_host(h.line), h.host) << h.line;

    auto p = parse_latest_line("i", "[12:00:00] [Server thread/WARN]: Can't keep up!");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->time, "12:00:00");
    EXPECT_EQ(p->thread, "Server thread");
    EXPECT_EQ(p->level, "WARN");
    EXPECT_EQ(p->text, "Can't keep up!");
    // A stack trace line has no header, and "[nothread]" has no slash between thread and level, so
    // both give nothing and the caller must decide what to do with them.
    EXPECT_FALSE(parse_latest_line("i", "\tat net.minecraft.Foo.bar(Foo.java:1)"));
    EXPECT_FALSE(parse_latest_line("i", "[12:00:00] [nothread]: x"));

    EXPECT_EQ(decode_log_line("Привіт"), "Привіт");
    // These bytes are not valid UTF-8, so they are read as Windows-1251. 0x98 has no character
    // there and becomes a question mark.
    EXPECT_EQ(decode_log_line("\xcf\xf0\xe8\xe2\xb3\xf2 \xaa\xbf\xa5\xb4 \x98"), "Привіт ЄїҐґ ?");
}

TEST(Console, BufferBoundAndGameLog) {
    TestApp t;
    // An id that has never logged gives an empty array, not an error.
    EXPECT_EQ(t.ok("game_log", {{"id", "never"}}), Json::array());
    for (int i = 1; i <= 3001; ++i) push_log_line(t.app(), {"i", "INFO", "", "", "line " + std::to_string(i)});
    Json got = t.ok("game_log", {{"id", "i"}});
    ASSERT_EQ(got.size(), 3000u);
    EXPECT_EQ(got[0]["text"], "line 2");
    EXPECT_EQ(got[2999]["text"], "line 3001");
    // The bound applies to the buffer alone; each pushed line still sent its event.
    EXPECT_EQ(t.events().named("game-log").size(), 3001u);
    reset_instance_log(t.app(), "i");
    EXPECT_EQ(t.ok("game_log", {{"id", "i"}}), Json::array());
}

TEST(Console, ReadersWriteLogDecodeLossilyAndFindServers) {
    TestApp t;
    fs::path log = t.home() / "launcher-output.log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string tok = "tok-ABCDEFGH-secret";
    // One stream with a CRLF ending, two invalid bytes, a server line, the token and a last line
    // without a line feed.
    std::string out = "plain one\r\nbad \xff\xfe bytes\nConnecting to mc.example.org, 25565\nuser token " + tok +
                      "\nlast without newline";
    run_reader(t.app(), out, fd, false, false, tok);
    Json lines = t.ok("game_log", {{"id", "i"}});
    ASSERT_EQ(lines.size(), 5u);  // the bad bytes do not end the console
    // Each invalid byte turns into its own replacement character, so two bytes give two of them.
    EXPECT_EQ(lines[1]["text"], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
    EXPECT_EQ(lines[3]["text"], "user token <token>");
    EXPECT_EQ(lines[4]["text"], "last without newline");
    // The log file gets the cleaned text as well: the token is masked, the carriage return is gone
    // and the last line gains a line feed.
    EXPECT_EQ(read_text(log), "plain one\nbad \xEF\xBF\xBD\xEF\xBF\xBD bytes\nConnecting to mc.example.org, 25565\n"
                              "user token <token>\nlast without newline\n");
    auto servers = t.events().named("game-server");
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0], Json::parse(R"({"id":"i","host":"mc.example.org"})"));

    // with the follower active the output still reaches the file and the server event, not the console
    reset_instance_log(t.app(), "i");
    int fd2 = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    run_reader(t.app(), "Connecting to other.example\nhello\n", fd2, true);
    EXPECT_EQ(t.ok("game_log", {{"id", "i"}}), Json::array());
    // The events were not cleared, so the count covers both runs: one from the first and one from
    // this.
    EXPECT_EQ(t.events().named("game-server").size(), 2u);

    int fd3 = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    run_reader(t.app(), "Exception in thread\n  \n", fd3, false, true);
    Json errs = t.ok("game_log", {{"id", "i"}});
    // The second line holds only spaces and is dropped on standard error too.
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0]["level"], "ERROR");
}

// Lines past 64 KiB are cut there with a mark (in the console and in launcher-output.log); the rest
// of such a line, however long, is dropped without being held.
TEST(Console, LongLinesAreCutWithAMark) {
    TestApp t;
    const std::size_t max = kMaxLineBytes;
    const std::string mark(kCutMark);
    std::string tok = "tok-ABCDEFGHIJKLMNOP-secret";
    std::string cyr;
    while (cyr.size() < max + 100) cyr += "я";  // two bytes each: the bound falls inside none of them
    struct Case {
        const char* what;
        std::string line;
        std::string text;  // what the console shows
    };
    // "x" shifts the two-byte letters by one, so the bound would split one: "x" plus max - 2 bytes
    // is max - 1, and the next letter needs two. It is left out whole. In the token case just ten
    // of its bytes fit before the bound, and that fragment must still be masked, with the mark
    // placed after it.
    std::vector<Case> cases = {
        {"exactly the bound", std::string(max, 'a'), std::string(max, 'a')},
        {"one past", std::string(max + 1, 'b'), std::string(max, 'b') + mark},
        {"8 MiB", std::string(8u << 20, 'c'), std::string(max, 'c') + mark},
        {"cut in a character", "x" + cyr, "x" + cyr.substr(0, max - 2) + mark},
        {"cut in the token", std::string(max - 10, 'd') + tok, std::string(max - 10, 'd') + "<token>" + mark},
    };
    fs::path log = t.home() / "launcher-output.log";
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_instance_log(t.app(), "i");
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // The "next" line shows that the dropped tail really ends at the line feed and that normal
        // reading resumes there.
        run_reader(t.app(), c.line + "\nnext\n", fd, false, false, tok);
        Json lines = t.ok("game_log", {{"id", "i"}});
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["text"].get<std::string>(), c.text);
        EXPECT_EQ(lines[1]["text"], "next");
        EXPECT_EQ(read_text(log), c.text + "\nnext\n");
    }
    // A last line without a line feed, and standard error, are cut the same way.
    reset_instance_log(t.app(), "i");
    // A log descriptor of -1 means there is no log file; the console still gets the line.
    run_reader(t.app(), std::string(max * 3, 'e'), -1, false, true);
    Json errs = t.ok("game_log", {{"id", "i"}});
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0]["text"].get<std::string>(), std::string(max, 'e') + mark);
}

TEST(Console, LoginConfirmationStartsOncePerRun) {
    TestApp t;
    // The maker's web site and authentication service on one loopback server; "/confirm" holds its
    // answer until the test lets it go, so the second connection line arrives while the first runs.
    FakeServer fake(true);
    std::promise<void> release;
    // A shared_future can be copied into the handler and waited on by more than one request, which
    // a plain future does not allow.
    auto released = release.get_future().share();
    fake.server().Get("/api/launcher/whoami", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ip":"203.0.113.7"})", "application/json");
    });
    fake.server().Post("/api/launcher/confirm", [released](const httplib::Request&, httplib::Response& res) {
        released.wait();
        res.set_content(R"({"result":"VERIFIED"})", "application/json");
    });
    fake.start();
    net::set_endpoint("dalvo_site", fake.url());
    net::set_endpoint("dalvo_auth", fake.url());
    // Pauses in the confirmation return at once, so the test does not wait in real time. The hook
    // is global, hence the guard below, which clears it even when an ASSERT leaves early.
    link::set_confirm_sleeper([](std::chrono::milliseconds) {});
    struct Reset {
        ~Reset() { link::set_confirm_sleeper(nullptr); }
    } reset;
    // The key is stored under "steve" while the player is recorded as "Steve" below, so the lookup
    // has to ignore case.
    platform::open_credential("dalvo-key:steve")->set_password("key-1");

    // no recorded player, or a player without a key: nothing starts
    run_reader(t.app(), "Connecting to play.DALVO.example, 25565\n", -1, false);
    link::record_player(t.app(), "j", "Alex");
    run_reader(t.app(), "Connecting to play.dalvo.example, 25565\n", -1, false);
    // Background work has to finish before an absence is checked, or an event sent late would go
    // unnoticed.
    t.app().wait_idle();
    EXPECT_TRUE(t.events().named("dalvo-auth").empty());

    link::record_player(t.app(), "i", "Steve");
    // Two lines name the same host in different case, and both must match it; the third host must
    // start nothing.
    run_reader(t.app(), "Connecting to play.dalvo.example, 25565\nConnecting to PLAY.dalvo.example, 25565\n"
                        "Connecting to play.other.example\n", -1, false);
    t.events().wait_for("dalvo-auth");
    // Released only after the reader has taken in all three lines. Any earlier, the first
    // confirmation could finish before the second line arrived, and that line could then start
    // another.
    release.set_value();
    t.app().wait_idle();
    EXPECT_EQ(t.events().named("dalvo-auth"),
              (std::vector<Json>{{{"id", "i"}, {"name", "Steve"}, {"state", "waiting"}},
                                 {{"id", "i"}, {"name", "Steve"}, {"state", "verified"}}}));
    auto confirms = fake.requests();
    // The server also answers the whoami request; only the confirmations are counted.
    std::erase_if(confirms, [](const test::SeenRequest& r) { return r.path != "/api/launcher/confirm"; });
    ASSERT_EQ(confirms.size(), 1u);
    // The address in the body is the one whoami returned, so that request must come before the
    // confirmation.
    EXPECT_EQ(confirms[0].body, "key=key-1&ip=203.0.113.7");
    auto& d = t.app().get<link::Dalvo>();
    std::lock_guard<std::mutex> g(d.confirming_mutex);
    // The entry for the running confirmation is gone once the work is done. It is read under the
    // mutex because background tasks share it.
    EXPECT_TRUE(d.confirming.empty());
}

TEST(Console, StoppingLineStartsWatchdog) {
    TestApp t;
    // The delay is global, so the guard puts 30 seconds back however the test ends.
    set_exit_watchdog_delay(std::chrono::milliseconds(300));
    struct Reset {
        ~Reset() { set_exit_watchdog_delay(std::chrono::seconds(30)); }
    } reset;
    auto quiet = start_game_process("/bin/sleep", {"60"}, t.home());
    auto stopping = start_game_process("/bin/sleep", {"60"}, t.home());
    for (auto* g : {&quiet, &stopping}) {
        // The output of these processes is not needed: the log lines are fed through a separate
        // pipe under the same ids.
        close(g->out_fd);
        close(g->err_fd);
    }
    {
        // The watchdog starts from an instance id, so each process has to be listed here before
        // its lines are read.
        auto& r = t.app().get<Running>();
        std::lock_guard<std::mutex> l(r.mutex);
        r.games["quiet"] = quiet.pid;
        r.games["i"] = stopping.pid;
    }
    // Lines that only look like the stopping line come first: a watchdog they started would act before
    // the one started later with the same delay.
    run_reader_of(t.app(), "quiet", "[Render thread/INFO]: Stopping server\nStopping! and Stopping server\n", -1, false);
    run_reader_of(t.app(), "i", "[Render thread/INFO]: Stopping!\n", -1, false);
    int st = 0;
    // Blocks until the process ends. Without the watchdog, sleep would finish by itself after 60
    // seconds and the signal check below would fail.
    ASSERT_EQ(waitpid(stopping.pid, &st, 0), stopping.pid);  // the watchdog killed it
    EXPECT_TRUE(WIFSIGNALED(st));
    // With WNOHANG, 0 means the child exists and has not ended yet.
    EXPECT_EQ(waitpid(quiet.pid, nullptr, WNOHANG), 0);  // still running: no watchdog for those lines
    {
        auto& s = t.app().get<Stopped>();
        std::lock_guard<std::mutex> l(s.mutex);
        EXPECT_TRUE(s.ids.count("i"));
        EXPECT_FALSE(s.ids.count("quiet"));
    }
    ::kill(quiet.pid, SIGKILL);
    // Collects the killed child so that no zombie is left behind.
    waitpid(quiet.pid, nullptr, 0);
}

TEST(Console, FollowerReadsLatestLogAndEndsAfterTheGame) {
    TestApp t;
    fs::path latest = t.home() / "logs" / "latest.log";
    // Stands for "the game is running". Test and follower thread share it, so it is atomic and
    // held by a shared_ptr.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    // Two seconds of slack, so that a file written right away counts as new even where file times
    // are coarse.
    auto earliest = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    std::thread follower([&] { follow_latest_log(t.app(), "i", latest, alive, earliest, "0"); });
    // The follower starts before the file exists and has to keep waiting for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    write_text(latest, "[12:00:00] [Server thread/WARN]: Can't keep up!\n\tat a.b.c(D.java:1)\n");
    t.events().wait_for("game-log", [](const Json& j) { return j["text"] == "\tat a.b.c(D.java:1)"; });
    {
        // Appended through a second open, as a game would do, with Windows-1251 bytes and a CRLF
        // ending. The follower must go on from where it stopped.
        std::ofstream f(latest, std::ios::app | std::ios::binary);
        f << "[12:00:01] [main/INFO]: \xcf\xf0\xe8\xe2\xb3\xf2\r\n";
    }
    t.events().wait_for("game-log", [](const Json& j) { return j["time"] == "12:00:01"; });
    // The flag has to drop before the join; the follower runs for as long as it is set.
    alive->store(false);
    follower.join();
    Json lines = t.ok("game_log", {{"id", "i"}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], Json::parse(R"({"id":"i","level":"WARN","time":"12:00:00","thread":"Server thread","text":"Can't keep up!"})"));
    // A line without a header takes the level of the line before it, here WARN, but not its time.
    EXPECT_EQ(lines[1]["level"], "WARN");
    EXPECT_EQ(lines[1]["time"], "");
    EXPECT_EQ(lines[2]["text"], "Привіт");

    // a line of latest.log past the bound is cut with the mark, the next one is read as usual
    reset_instance_log(t.app(), "i");
    fs::path big = t.home() / "logs2" / "latest.log";
    write_text(big, "[12:00:02] [main/INFO]: " + std::string(4u << 20, 'z') + "\n[12:00:03] [main/INFO]: after\n");
    auto alive3 = std::make_shared<std::atomic<bool>>(true);
    std::thread f3([&] { follow_latest_log(t.app(), "i", big, alive3, earliest, "0"); });
    t.events().wait_for("game-log", [](const Json& j) { return j["time"] == "12:00:03"; });
    alive3->store(false);
    f3.join();
    {
        Json got = t.ok("game_log", {{"id", "i"}});
        ASSERT_EQ(got.size(), 2u);
        // The bound counts the raw line with its header. "[12:00:02] [main/INFO]: " is 24 bytes,
        // so that many fewer letters remain before the mark.
        EXPECT_EQ(got[0]["text"].get<std::string>(), std::string(kMaxLineBytes - 24, 'z') + std::string(kCutMark));
        EXPECT_EQ(got[1]["text"], "after");
    }

    // a log older than the launch is never read; the follower ends with the game
    auto alive2 = std::make_shared<std::atomic<bool>>(true);
    reset_instance_log(t.app(), "i");
    std::thread f2([&] {
        // The earliest accepted file time lies an hour ahead, so the existing log counts as one
        // from before the launch.
        follow_latest_log(t.app(), "i", latest, alive2, fs::file_time_type::clock::now() + std::chrono::hours(1), "0");
    });
    // Leaves the follower time to read the file if it were going to; without the pause the empty
    // result would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    alive2->store(false);
    f2.join();
    EXPECT_EQ(t.ok("game_log", {{"id", "i"}}), Json::array());
}
