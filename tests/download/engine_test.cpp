// The download engine against a loopback file server with failures, wrong hashes, truncated bodies and
// latency on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "game/download/download.hpp"
#include "settings/settings.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
using dalvo::game::DownloadItem;

namespace {

// Serves /f/<name> with the body "body-of-<name>" (or a set size), and tracks how many requests are in
// progress at once. Behaviour per name: fail the first k requests with 503, truncate the first k bodies,
// serve wrong content, delay.
class Mirror {
public:
    Mirror() {
        // The pool has to be larger than the 64 downloads the engine may run at once. With fewer
        // workers, requests would queue in the server and the peak count would measure the
        // server's limit instead of the engine's.
        srv_.server().new_task_queue = [] { return new httplib::ThreadPool(80); };
        srv_.server().Get(R"(/f/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::string name = req.matches[1];
            int now = ++active_;
            int seen = max_active_.load();
            // Raises the peak without a lock. When another thread changes the value first, the
            // failed exchange reloads seen, and the loop ends once the stored peak is at least
            // now.
            while (now > seen && !max_active_.compare_exchange_weak(seen, now)) {
            }
            if (hold_until > 0) {
                // Hold the first requests until that many are in progress at once (or give up after a while).
                std::unique_lock<std::mutex> g(hold_m_);
                if (active_.load() >= hold_until) reached_ = true;
                hold_cv_.notify_all();
                // The wait gives up hold_m_, so later requests can come in and be counted. The
                // time limit turns an engine that opens too few connections into a failed at_least
                // check rather than a hang.
                hold_cv_.wait_for(g, std::chrono::seconds(120), [&] { return reached_; });
            }
            // Runs on a server thread with neither mutex held and before any answer is sent, so a
            // test can change state while this file is still on its way.
            if (on_request) on_request(name);
            int n;
            {
                std::lock_guard<std::mutex> g(m_);
                // Counts from 1, so n is the number of this attempt for the name. With fail_times
                // 2, attempts 1 and 2 get a 503 and attempt 3 gets the body.
                n = ++hits_[name];
                ++total_hits_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            // Must come before the answer goes out. The client may start its next file as soon as
            // it has this one, and a request still counted here would push the peak above the
            // engine's real limit.
            --active_;
            Rule r = rule(name);
            if (n <= r.fail_times) {
                res.status = 503;
                res.set_content("busy", "text/plain");
                return;
            }
            std::string body = body_of(name);
            // item() hashes body_of(name), so this text fails the SHA-1 check although the
            // transfer itself is complete.
            if (r.wrong) body = "tampered";
            // Uses the same attempt number as fail_times, so attempts answered with 503 count here
            // too. A rule of {1, 2} gives a 503, then one cut body, then the whole file.
            if (n <= r.truncate_times) {
                // Announce the whole length, send half, then drop the connection.
                std::size_t len = body.size();
                res.set_content_provider(len, "application/octet-stream",
                                         [body, len](std::size_t off, std::size_t, httplib::DataSink& sink) {
                                             // The first call, at offset 0, writes half; the
                                             // second sees that offset and returns false, which
                                             // makes httplib close the connection short of the
                                             // announced length. For the 16 bytes of
                                             // "body-of-cut-once", 8 are sent. The body is
                                             // captured by value because this runs after the
                                             // handler has returned.
                                             if (off >= len / 2) return false;
                                             sink.write(body.data(), len / 2);
                                             return true;
                                         });
                return;
            }
            res.set_content(body, "application/octet-stream");
        });
        srv_.start();
    }
    struct Rule {
        int fail_times = 0;
        int truncate_times = 0;
        bool wrong = false;
    };
    void set(const std::string& name, Rule r) {
        std::lock_guard<std::mutex> g(m_);
        rules_[name] = r;
    }
    Rule rule(const std::string& name) {
        std::lock_guard<std::mutex> g(m_);
        auto it = rules_.find(name);
        // A name without a rule gets all zeros, meaning a correct answer at the first attempt.
        return it == rules_.end() ? Rule{} : it->second;
    }
    static std::string body_of(const std::string& name) { return "body-of-" + name; }
    std::string url(const std::string& name) const { return srv_.url() + "/f/" + name; }
    int hits(const std::string& name) {
        std::lock_guard<std::mutex> g(m_);
        return hits_[name];
    }
    int requests() {
        std::lock_guard<std::mutex> g(m_);
        return total_hits_;
    }
    int max_active() const { return max_active_.load(); }
    std::string base() const { return srv_.url(); }

    // This field and the two below are read by server threads without a lock, so set them before
    // starting a download, not during one.
    int delay_ms = 0;
    int hold_until = 0;
    std::function<void(const std::string&)> on_request;

private:
    FakeServer srv_;
    std::mutex m_;
    std::map<std::string, int> hits_;
    int total_hits_ = 0;
    std::map<std::string, Rule> rules_;
    std::atomic<int> active_{0};
    std::mutex hold_m_;
    std::condition_variable hold_cv_;
    // Guarded by hold_m_. It never goes back to false: once the group has met, later requests pass
    // straight through, even when too few files remain to form another group. A Mirror can
    // therefore hold just one group.
    bool reached_ = false;
    std::atomic<int> max_active_{0};
};

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        // Shortens the pauses between attempts so that tests with many failures stay quick. The
        // step and the cancel flag outlive a single test, so TearDown puts both back.
        game::set_retry_step(std::chrono::milliseconds(20));
        game::launch_cancel_flag() = false;
    }
    void TearDown() override {
        game::set_retry_step(std::chrono::milliseconds(600));
        game::launch_cancel_flag() = false;
    }
    void settings(const Json& changes) { apply_settings(t.app(), changes); }
    fs::path dir() { return t.home() / "files"; }
    // The hash and size describe the correct body whatever rule the mirror has for the name.
    // Leaving out the size matters when the target exists, since such a file is taken as already
    // present.
    DownloadItem item(const std::string& name, bool with_hash = true, bool with_size = false) {
        DownloadItem i;
        i.url = mirror.url(name);
        i.path = dir() / name;
        if (with_hash) i.sha1 = sha1_hex(Mirror::body_of(name));
        if (with_size) i.size = Mirror::body_of(name).size();
        return i;
    }
    // Use a new prefix for each call within a test. These items carry no size, so files left by an
    // earlier call would be skipped and no request made.
    std::vector<DownloadItem> many(int n, const std::string& prefix = "obj") {
        std::vector<DownloadItem> out;
        for (int k = 0; k < n; ++k) out.push_back(item(prefix + std::to_string(k)));
        return out;
    }
    // The call's error text, or empty on success.
    std::string run(std::vector<DownloadItem> items, const std::string& event = "launch-progress") {
        auto client = game::metadata_client();
        try {
            // The event name also decides whether the cancel flag is obeyed: "launch-progress"
            // obeys it, "mod-progress" does not.
            game::download_all(std::move(items), t.app(), client, event, "game");
            return "";
        } catch (const Error& e) {
            return e.what();
        }
    }
    std::vector<Json> progress(const std::string& event = "launch-progress") { return t.events().named(event); }

    TestApp t;
    Mirror mirror;
};

}  // namespace

TEST_F(Download, NothingToFetchEmitsOneEventAndNoRequest) {
    EXPECT_EQ(run({}), "");
    write_text(dir() / "have", Mirror::body_of("have"));
    write_text(dir() / "loose", "anything at all");
    auto sized = item("have", true, true);
    auto unsized = item("loose", true, false);  // present without a size: never fetched, whatever it holds
    EXPECT_EQ(run({sized, unsized}), "");
    auto events = progress();
    // One event for the empty list and one for the list whose files are both present.
    ASSERT_EQ(events.size(), 2u);
    for (auto& e : events) EXPECT_EQ(e.dump(), R"({"stage":"game","done":0,"total":0,"bytes":0})");
    EXPECT_EQ(mirror.requests(), 0);
    EXPECT_EQ(read_text(dir() / "loose"), "anything at all");
}

TEST_F(Download, FetchesVerifiesAndReportsProgress) {
    settings({{"dl_auto", false}, {"dl_parallel", 4}});
    write_text(dir() / "stale", "short");  // present with another size: fetched again and replaced
    // The file on disk has 5 bytes and the item asks for 13, so it does not count as present.
    auto stale = item("stale", true, true);
    auto upper = item("upper.jar");
    // The hash comparison must ignore letter case. The cast to unsigned char is needed because
    // toupper is undefined for negative values.
    for (auto& ch : *upper.sha1) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto nohash = item("nohash", false);
    auto nested = item("deep");
    // None of these folders exist yet, so the download has to create the whole chain.
    nested.path = dir() / "a" / "b" / "c" / "deep";
    // A redirect is followed within TLS (never to plain HTTP).
    FakeServer tls(true);
    // The target is a relative path, so it resolves against the same TLS server and stays on
    // HTTPS.
    tls.server().Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/f/moved"); });
    tls.server().Get("/f/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Mirror::body_of("moved"), "application/octet-stream");
    });
    tls.start();
    DownloadItem moved;
    moved.url = tls.url() + "/redirect";
    moved.path = dir() / "moved.bin";
    moved.sha1 = sha1_hex(Mirror::body_of("moved"));
    EXPECT_EQ(run({stale, upper, nohash, nested, moved}), "");
    EXPECT_EQ(read_text(dir() / "stale"), Mirror::body_of("stale"));
    EXPECT_EQ(read_text(dir() / "upper.jar"), Mirror::body_of("upper.jar"));
    EXPECT_EQ(read_text(dir() / "a" / "b" / "c" / "deep"), Mirror::body_of("deep"));
    EXPECT_EQ(read_text(dir() / "moved.bin"), Mirror::body_of("moved"));
    for (auto& e : fs::recursive_directory_iterator(dir())) EXPECT_NE(e.path().extension(), ".part") << e.path();

    auto events = progress();
    // One event at the start with done 0, then one for each of the five files, so done equals the
    // index in the loop below.
    ASSERT_EQ(events.size(), 6u);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < events.size(); ++k) {
        EXPECT_EQ(events[k]["done"], k);
        EXPECT_EQ(events[k]["total"], 5);
        EXPECT_GE(events[k]["bytes"].get<std::uint64_t>(), sum);
        sum = events[k]["bytes"];
    }
    std::uint64_t expect = 0;
    for (auto n : {"stale", "upper.jar", "nohash", "deep", "moved"}) expect += Mirror::body_of(n).size();
    // The last event carries the size of all bodies together: 13 + 17 + 14 + 12 + 13 = 69 bytes.
    EXPECT_EQ(sum, expect);
}

TEST_F(Download, FailuresRetriesAndTexts) {
    settings({{"dl_auto", false}, {"dl_parallel", 8}, {"dl_retries", 3}});
    struct Case {
        const char* name;
        Mirror::Rule rule;
        int hits;
        std::string error;  // empty: the file arrives
    } cases[] = {
        {"twice-busy", {2, 0, false}, 3, ""},
        {"always-busy", {99, 0, false}, 3,
         "Не вдалося завантажити always-busy: HTTP status server error (503 Service Unavailable) for url ("},
        {"cut-once", {0, 1, false}, 2, ""},
        {"tampered", {0, 0, true}, 3, "Не вдалося завантажити tampered: файл пошкоджений при завантаженні"},
    };
    for (auto& c : cases) {
        mirror.set(c.name, c.rule);
        std::string err = run({item(c.name)});
        // dl_retries counts attempts in total, not extra ones: 3 means three requests. The
        // tampered file uses all three, so a hash mismatch is tried again just like a 503.
        EXPECT_EQ(mirror.hits(c.name), c.hits) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(err, "") << c.name;
            EXPECT_EQ(read_text(dir() / c.name), Mirror::body_of(c.name));
        } else {
            // A search anchored at position 0 is a prefix test. The expected text stops before the
            // URL, which holds the server's address.
            EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.name << ": " << err;
            EXPECT_FALSE(fs::exists(dir() / c.name)) << c.name;
        }
        EXPECT_FALSE(fs::exists(dir() / (std::string(c.name) + ".part"))) << c.name;
    }

    // No server at all: the client's description of the transport failure.
    DownloadItem gone;
    // Nothing is expected to listen on port 1, so the connection is refused and no HTTP status
    // exists to report.
    gone.url = "http://127.0.0.1:1/f/x.jar";
    gone.path = dir() / "x.jar";
    std::string err = run({gone});
    EXPECT_EQ(err.rfind("Не вдалося завантажити x.jar: error sending request for url (http://127.0.0.1:1/f/x.jar): ", 0), 0u) << err;
}

TEST_F(Download, AttemptClamps) {
    struct Case {
        Json settings;
        int hits;
    } cases[] = {
        {{{"dl_auto", false}, {"dl_retries", 0}}, 1},
        {{{"dl_auto", false}, {"dl_retries", 25}}, 10},
        {{{"dl_auto", true}, {"dl_retries", 1}}, 5},
    };
    int k = 0;
    for (auto& c : cases) {
        settings(c.settings);
        // Hits add up per name for the life of the mirror, so each case needs a name of its own.
        std::string name = "never" + std::to_string(k++);
        // Far more failures than the 10 attempts allowed at most, so the hit count shows exactly
        // where the engine gave up. In adaptive mode that is 5, whatever dl_retries says.
        mirror.set(name, {1000, 0, false});
        EXPECT_NE(run({item(name)}), "");
        EXPECT_EQ(mirror.hits(name), c.hits) << c.settings.dump();
    }
}

TEST_F(Download, AdaptivePausesBetweenAttempts) {
    game::set_retry_step(std::chrono::milliseconds(600));
    settings({{"dl_auto", true}});
    mirror.set("flaky", {1000, 0, false});
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(run({item("flaky")}), "");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(mirror.hits("flaky"), 5);
    // Five attempts have four pauses between them, each one step longer than the last, 6000 ms in
    // all. Only the lower bound is checked, as a slow machine may take longer.
    EXPECT_GE(took, std::chrono::milliseconds(600 + 1200 + 1800 + 2400));
}

TEST_F(Download, ParallelismFollowsTheSettings) {
    struct Case {
        Json settings;
        int files;
        int hold;  // the server holds requests until this many run at once
        // The engine's limit, which must hold at every moment, while at_least shows that the limit
        // is really used. For a stored 0 both are 1: one file at a time.
        int at_most;
        int at_least;
    } cases[] = {
        {{{"dl_auto", false}, {"dl_parallel", 0}}, 4, 0, 1, 1},
        {{{"dl_auto", false}, {"dl_parallel", 3}}, 9, 3, 3, 3},
        // Clamped to 64; a loaded machine may not open all of them at the same moment, so only ask for
        // clearly more than any lower limit would allow.
        {{{"dl_auto", false}, {"dl_parallel", 100}}, 70, 40, 64, 40},
        {{{"dl_auto", true}, {"dl_auto_level", 1}}, 6, 2, 3, 2},  // starts at 2, rises to 3 after two files
    };
    int k = 0;
    for (auto& c : cases) {
        Mirror m;  // a fresh count of simultaneous requests
        // Keeps each request open long enough for others to overlap it, so an engine that exceeds
        // its limit shows up in the peak.
        m.delay_ms = 100;
        m.hold_until = c.hold;
        settings(c.settings);
        std::vector<DownloadItem> items;
        for (int n = 0; n < c.files; ++n) {
            DownloadItem i;
            // The cases share one target folder, and these items have no size, so a repeated name
            // would be skipped instead of fetched.
            std::string name = "p" + std::to_string(k) + "-" + std::to_string(n);
            i.url = m.url(name);
            i.path = dir() / name;
            items.push_back(i);
        }
        ++k;
        EXPECT_EQ(run(items), "");
        EXPECT_LE(m.max_active(), c.at_most) << c.settings.dump();
        EXPECT_GE(m.max_active(), c.at_least) << c.settings.dump();
    }
}

// The level goes up by one after as many finished files as its current value. From 12 that takes
// 12 + 13 + 14 = 39 files to reach 15, yet the new level is stored only when the call had at least
// 40.
TEST_F(Download, LevelWriteBack) {
    struct Case {
        std::uint64_t stored;
        int files;
        std::uint64_t after;  // the stored level after the call
    } cases[] = {
        {12, 39, 12},  // 39 files: level rose to 15 but is not written
        {12, 40, 15},
        {0, 40, 9},    // starts at 2: 2,3,4,5,6,7,8 take 27 files, 8 more reach 9
        {49, 40, 48},  // clamped to 48: differs from the stored value, so written
    };
    int k = 0;
    for (auto& c : cases) {
        settings({{"dl_auto", true}, {"dl_auto_level", c.stored}});
        EXPECT_EQ(run(many(c.files, "w" + std::to_string(k++) + "-")), "");
        EXPECT_EQ(setting_u64("dl_auto_level"), c.after) << c.stored << "/" << c.files;
    }
    // Reads the file on disk as well, so a level changed in memory alone would not pass. 48 is the
    // result of the last case.
    auto saved = parse_lenient(read_text(t.data_dir() / "settings.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["dl_auto_level"], 48);
}

TEST_F(Download, SimultaneousRetriesNeitherHangNorUnderflow) {
    settings({{"dl_auto", true}, {"dl_auto_level", 48}});
    auto items = many(60, "r");
    // Each file fails twice and arrives on the third attempt, within the five of adaptive mode.
    // That gives 120 failures, many close together, all pulling the level down.
    for (int k = 0; k < 60; ++k) mirror.set("r" + std::to_string(k), {2, 0, false});
    EXPECT_EQ(run(items), "");
    // The exact level depends on thread timing, so only the range is checked. The value is
    // unsigned: a drop below zero would wrap to a huge number and break the upper bound.
    auto level = setting_u64("dl_auto_level");
    EXPECT_GE(level, 2u);
    EXPECT_LE(level, 48u);
    EXPECT_EQ(progress().back()["done"], 60);
}

TEST_F(Download, CancelStopsFilesNotYetStarted) {
    // One file at a time makes the order certain, so d0 is the file under way when the flag is set
    // and d1 has not begun.
    settings({{"dl_auto", false}, {"dl_parallel", 1}});
    game::launch_cancel_flag() = true;
    EXPECT_EQ(run(many(3, "c")), "__cancelled");
    EXPECT_EQ(mirror.requests(), 0);
    // Another event name never looks at the flag.
    EXPECT_EQ(run(many(3, "m"), "mod-progress"), "");
    EXPECT_EQ(mirror.requests(), 3);

    // Cancelled while the first file is on its way: it completes, the rest do not start.
    game::launch_cancel_flag() = false;
    mirror.on_request = [](const std::string&) { game::launch_cancel_flag() = true; };
    EXPECT_EQ(run(many(4, "d")), "__cancelled");
    EXPECT_TRUE(fs::exists(dir() / "d0"));
    EXPECT_FALSE(fs::exists(dir() / "d1"));
    // The finished file was reported, and the files that never started add no further progress.
    EXPECT_EQ(progress().back()["done"], 1);
}

TEST_F(Download, FileSystemFailuresEndAtOnce) {
    // Five attempts are allowed so that the single hits below prove a file system error is not
    // tried again.
    settings({{"dl_auto", false}, {"dl_parallel", 4}, {"dl_retries", 5}});
    write_text(dir() / "blocker", "a file where a folder should be");
    auto blocked = item("inside");
    blocked.path = dir() / "blocker" / "inside";
    // The target is a folder: the rename fails and its ".part" file goes with it.
    fs::create_directories(dir() / "occupied" / "x");
    auto occupied = item("occupied", true, true);
    std::string err = run({item("fine1"), blocked, item("fine2"), occupied});
    // Two files fail in the same call and either may be reported first. On Linux 20 is a path
    // component that is not a folder, 21 a target that is a folder, and 39 a folder that is not
    // empty.
    EXPECT_TRUE(err == "Not a directory (os error 20)" || err.find("(os error 21)") != std::string::npos ||
                err.find("(os error 39)") != std::string::npos)
        << err;
    EXPECT_EQ(mirror.hits("inside"), 1);
    EXPECT_EQ(mirror.hits("occupied"), 1);
    // A failure elsewhere in the list does not abandon the other files: fine2 stands after the
    // blocked item and still arrives.
    EXPECT_EQ(read_text(dir() / "fine1"), Mirror::body_of("fine1"));
    EXPECT_EQ(read_text(dir() / "fine2"), Mirror::body_of("fine2"));
    EXPECT_FALSE(fs::exists(dir() / "occupied.part"));
    EXPECT_TRUE(fs::is_directory(dir() / "occupied" / "x"));
}

TEST_F(Download, OneTargetPathIsFetchedOnce) {
    settings({{"dl_auto", true}});
    auto a = item("shared");
    auto b = item("shared");
    EXPECT_EQ(run({a, b, item("other")}), "");
    EXPECT_EQ(mirror.hits("shared"), 1);
    // The duplicate is dropped before the first event, so the total is 2 rather than 3.
    EXPECT_EQ(progress().front()["total"], 2);
}

TEST_F(Download, PartNamesNeverCollide) {
    // "notes.md" and "notes" share the temporary name "notes.part".
    settings({{"dl_auto", false}, {"dl_parallel", 8}});
    // The delay makes the three downloads overlap. Run one after another, they could reuse one
    // temporary name without any harm and the test would prove nothing.
    mirror.delay_ms = 100;
    EXPECT_EQ(run({item("notes.md"), item("notes"), item("notes.txt")}), "");
    for (auto n : {"notes.md", "notes", "notes.txt"}) EXPECT_EQ(read_text(dir() / n), Mirror::body_of(n)) << n;
}

TEST(DownloadHelpers, PartNamingAndTexts) {
    EXPECT_EQ(game::http_status_error(404, "http://x/y"), "HTTP status client error (404 Not Found) for url (http://x/y)");
    // The address is put into the text as given, without being parsed: "u" is not a valid URL.
    // Codes from 500 say "server error" where 404 says "client error".
    EXPECT_EQ(game::http_status_error(500, "u"), "HTTP status server error (500 Internal Server Error) for url (u)");
}

TEST(DownloadTls, FetchesOverHttpsWithTheTrustedTestCa) {
    TestApp t;
    FakeServer srv(true);
    srv.server().Get("/lib.jar", [](const httplib::Request&, httplib::Response& res) { res.set_content("jar-bytes", "application/java-archive"); });
    srv.server().Get("/doc.json", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"a":[1]})", "application/json"); });
    srv.start();
    apply_settings(t.app(), {{"dl_auto", false}});
    DownloadItem i;
    i.url = srv.url() + "/lib.jar";
    i.path = t.home() / "libs" / "lib.jar";
    i.sha1 = sha1_hex("jar-bytes");
    auto client = game::metadata_client();
    // Called directly rather than through a wrapper that catches errors, so a failed certificate
    // check throws and fails the test.
    game::download_all({i}, t.app(), client, "mod-progress", "mods");
    EXPECT_EQ(read_text(i.path), "jar-bytes");
    // The 9 bytes are the length of "jar-bytes". The last argument of the call comes back as the
    // stage.
    EXPECT_EQ(t.events().named("mod-progress").back().dump(), R"({"stage":"mods","done":1,"total":1,"bytes":9})");
    EXPECT_EQ(game::get_json(client, srv.url() + "/doc.json").dump(), R"({"a":[1]})");
}
