// The friends event stream against a scripted loopback TLS stand-in of the web site's "/stream": each
// connection answers with a status and bytes written one at a time, then closes or stays open silent.
// The pauses between attempts are recorded on a fake clock instead of slept.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "accounts/fake_services.hpp"
#include "dalvo/maker_fakes.hpp"
#include "social/social.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
using std::chrono::seconds;

namespace {

// One scripted answer, taken from the front of the script by the next request. The bytes count
// only with status 200; any other status gets a fixed "{}" body and stay_open is ignored.
struct Connection {
    int status = 200;
    std::string bytes;
    bool stay_open = false;  // after the bytes: silent until the test ends
    // Bytewise writing puts a chunk boundary inside every line, line ending and multi-byte
    // character. Turned off for the bodies of about a megabyte or many nested brackets.
    bool bytewise = true;    // one write per byte
};

Json ev(const std::string& event, Json data) {
    Json j = Json::object();
    j["event"] = event;
    j["data"] = std::move(data);
    return j;
}
Json st(const std::string& s) { return ev("status", s); }

// The server's handler, the stream's task and the test run on different threads, so m guards the
// script, the counter, the pauses and the released flag. The member t is declared before site, so
// the App is built first and destroyed last.
struct StreamFixture {
    TestApp t;
    FakeServer site{true};
    FakeClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Connection> script;
    bool released = false;
    std::vector<seconds> pauses;
    bool hold_pauses = false;  // pauses wait until the stream is stopped
    int connections = 0;

    StreamFixture() {
        site.server().Get("/api/social/stream", [this](const httplib::Request& req, httplib::Response& res) {
            Connection c;
            {
                std::lock_guard<std::mutex> g(m);
                ++connections;
                // The same session value that the constructor stores as the credential, so this
                // shows the stream sends what was saved.
                EXPECT_EQ(req.get_header_value("Authorization"), "Bearer sess-1");
                EXPECT_EQ(req.get_header_value("User-Agent"), "DalvoLauncher/2.0");
                if (!script.empty()) {
                    c = script.front();
                    script.pop_front();
                } else {
                    // A connection nobody scripted answers 200 and stays silent, so a stream that
                    // outruns its script settles there instead of reconnecting on and on.
                    c.stay_open = true;
                }
            }
            res.status = c.status;
            if (c.status != 200) {
                res.set_content("{}", "application/json");
                return;
            }
            // The connection is copied into the provider because httplib calls it after this
            // handler has returned.
            res.set_chunked_content_provider("text/event-stream", [this, c](std::size_t, httplib::DataSink& sink) {
                if (c.bytewise) {
                    for (char b : c.bytes)
                        if (!sink.write(&b, 1)) return false;
                } else if (!c.bytes.empty() && !sink.write(c.bytes.data(), c.bytes.size())) {
                    return false;
                }
                if (c.stay_open) {
                    std::unique_lock<std::mutex> g(m);
                    // Waiting lets go of m, so other connections and the test go on meanwhile. If
                    // release() came first, the predicate is already true and nothing waits.
                    cv.wait(g, [this] { return released; });
                }
                // Since sink.done() is never called, the chunked body lacks its closing chunk and
                // the client sees a broken connection, not a normal end.
                return false;  // drop the connection
            });
        });
        site.start();
        // The port is known only once the server has started, so the endpoint is set after
        // start().
        net::set_endpoint("dalvo_site", site.url());
        platform::open_credential("social-session")->set_password("sess-1");
        // Runs in the stream's own task in place of a real sleep. The lock is dropped before the
        // hold, or recorded() and the server's handler would block for as long as it lasts.
        social::set_stream_sleeper([this](seconds d, social::StreamStop& stop) {
            bool hold;
            {
                std::lock_guard<std::mutex> g(m);
                pauses.push_back(d);
                hold = hold_pauses;
            }
            clock.advance(d);
            // An hour outlasts every deadline in these tests, so a held stream can end in time
            // only if its stop wakes it.
            if (hold) stop.pause(std::chrono::hours(1));
        });
    }
    // The order matters: stopping the App first keeps it from reconnecting when the silent
    // connections are released, and waiting until it is idle ensures no task still calls the
    // sleeper, which captures this fixture, when it is taken away.
    ~StreamFixture() {
        t.app().stop();
        release();
        t.app().wait_idle();
        social::set_stream_sleeper(nullptr);
    }
    void release() {
        {
            std::lock_guard<std::mutex> g(m);
            released = true;
        }
        cv.notify_all();
    }
    void add(Connection c) {
        std::lock_guard<std::mutex> g(m);
        script.push_back(std::move(c));
    }
    // A copy of the payloads so far, in order of arrival; later events do not change it.
    std::vector<Json> social() { return t.events().named("social"); }
    // Waits until the n-th "social" event has arrived; gives all so far.
    std::vector<Json> wait_events(std::size_t n) {
        // On a timeout this still returns what came, so the caller's comparison fails and shows
        // the shorter list.
        until([&] { return social().size() >= n; });
        return social();
    }
    // Polls a condition with a generous deadline.
    static void until(const std::function<bool()>& cond) {
        // 4000 turns of 5 ms give about 20 seconds. Running out is silent, so callers have to
        // check the outcome themselves.
        for (int i = 0; i < 4000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<seconds> recorded() {
        std::lock_guard<std::mutex> g(m);
        return pauses;
    }
    // Whether every task of the App ended within a generous time.
    bool tasks_end() {
        // Shared with the detached thread, which outlives this call if the tasks do not end within
        // the 400 turns of 50 ms, about 20 seconds.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread([app = &t.app(), done] {
            app->wait_idle();
            *done = true;
        }).detach();
        for (int i = 0; i < 400 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return *done;
    }
};

}  // namespace

// A block ends only at two newlines in a row, so "crlf" with its "\r\n\r\n" runs on into the next
// block, where the later event line wins and only "last" arrives. A comment, data without an event
// name and an emptied name give nothing, while missing or broken data gives null.
TEST(SocialStream, BlocksSplitAtEveryByte) {
    StreamFixture f;
    // The two data lines of "message" are joined with nothing between them; a newline there would
    // be illegal inside the JSON string. The split Cyrillic letters take two bytes each, so
    // single-byte writes also cut them in half.
    f.add({200,
           ": hello\n\n"
           "event: message\ndata: {\"text\":\"При\ndata: віт\"}\n\n"
           "event: typing\n\n"
           "data: {\"orphan\":1}\n\n"
           "event: presence\r\ndata: {\"on\":true}\r\n\n"
           "event: bad\ndata: {oops\n\n"
           "id: 5\nretry: 10\nevent:nospace\nevent: \ndata:{}\n\n"
           "event: crlf\r\n\r\nevent: last\ndata: 1\n\n",
           true});
    f.t.ok("social_connect");
    // Two status events and five named ones: message, typing, presence, bad and last.
    auto got = f.wait_events(7);
    EXPECT_EQ(got, (std::vector<Json>{st("connecting"), st("online"), ev("message", {{"text", "Привіт"}}),
                                      ev("typing", nullptr), ev("presence", {{"on", true}}), ev("bad", nullptr),
                                      ev("last", 1)}))
        << Json(got).dump();

    // A logout makes the open, silent stream stale: it ends without another word.
    f.t.ok("social_logout");
    // The server still holds the connection open here, so only the logout can have ended the task.
    // The counts below are final once it has ended.
    EXPECT_TRUE(f.tasks_end());
    EXPECT_EQ(f.social().size(), got.size());
    EXPECT_EQ(f.connections, 1);
}

// The first connection breaks off inside the block of "b", which must be discarded, not delivered
// half-read; "b" arrives once, with the 2 of the fourth connection.
TEST(SocialStream, DropMidEventResumesWithGrowingPauses) {
    StreamFixture f;
    f.add({200, "event: a\ndata: 1\n\nevent: b\nda", false});
    f.add({503, ""});
    f.add({500, ""});
    f.add({200, "event: b\ndata: 2\n\n", false});
    f.add({200, "event: c\ndata: 3\n\n", true});
    f.t.ok("social_connect");
    // Five connections give 4 + 2 + 2 + 4 + 3 events, one row each in the list below.
    auto got = f.wait_events(15);
    EXPECT_EQ(got, (std::vector<Json>{st("connecting"), st("online"), ev("a", 1), st("offline"),   //
                                      st("connecting"), st("offline"),                             //
                                      st("connecting"), st("offline"),                             //
                                      st("connecting"), st("online"), ev("b", 2), st("offline"),   //
                                      st("connecting"), st("online"), ev("c", 3)}))
        << Json(got).dump();
    // 2, 4, 8 while failing; back to 2 after the 2xx.
    EXPECT_EQ(f.recorded(), (std::vector<seconds>{seconds(2), seconds(4), seconds(8), seconds(2)}));
    // The four pauses add up: 2 + 4 + 8 + 2.
    EXPECT_EQ(f.clock.elapsed(), seconds(16));
}

TEST(SocialStream, UnreachableServiceBacksOffToSixtySeconds) {
    StreamFixture f;
    net::set_endpoint("dalvo_site", closed_origin());
    f.t.ok("social_connect");
    // The fake pauses return at once, so eight failed attempts take little real time.
    f.until([&] { return f.recorded().size() >= 8; });
    f.t.ok("social_logout");
    EXPECT_TRUE(f.tasks_end());
    auto p = f.recorded();
    ASSERT_GE(p.size(), 8u);
    // The stream keeps trying until the logout, so more than eight pauses may be on record. The
    // sixth would be 64 by doubling and is capped at 60.
    p.resize(8);
    EXPECT_EQ(p, (std::vector<seconds>{seconds(2), seconds(4), seconds(8), seconds(16), seconds(32), seconds(60),
                                       seconds(60), seconds(60)}));
    auto got = f.social();
    // Checks whole pairs only, as the logout may fall between a "connecting" and its "offline".
    for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
        EXPECT_EQ(got[i], st("connecting"));
        EXPECT_EQ(got[i + 1], st("offline"));
    }
}

// A 401 is final, unlike the 503 and 500 above: no pause, no second connection, and the stored
// credential stays in place.
TEST(SocialStream, RefusedSessionSignsOutOnce) {
    StreamFixture f;
    f.add({401, ""});
    f.t.ok("social_connect");
    EXPECT_TRUE(f.tasks_end());
    EXPECT_EQ(f.social(), (std::vector<Json>{st("connecting"), st("signed-out")}));
    EXPECT_EQ(f.connections, 1);
    EXPECT_TRUE(f.recorded().empty());
    EXPECT_EQ(platform::open_credential("social-session")->get_password(), "sess-1");
}

TEST(SocialStream, OversizedUnfinishedEventIsABrokenStream) {
    StreamFixture f;
    std::string near(900 * 1024, 'x');
    // The string is never closed and no blank line follows, so the event can only grow, past 1
    // MiB. The server keeps this connection open, so the "offline" at index 2 comes from the
    // client giving up.
    f.add({200, "event: big\ndata: \"" + std::string((1 << 20) + 16, 'y'), true, false});
    // 900 KiB is 921,600 bytes, below the 1,048,576 of 1 MiB, so a large but finished event still
    // gets through whole.
    f.add({200, "event: near\ndata: \"" + near + "\"\n\n", true, false});
    f.t.ok("social_connect");
    auto got = f.wait_events(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2], st("offline"));
    EXPECT_EQ(got[4], st("online"));
    EXPECT_EQ(got[5], ev("near", near));
    EXPECT_EQ(f.recorded(), (std::vector<seconds>{seconds(2)}));
}

// Nesting of 512 is parsed and 513 gives null, without breaking the stream for the events after
// it. The 600 brackets inside a string do not count as depth.
TEST(SocialStream, DeepJsonIsNull) {
    StreamFixture f;
    auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    f.add({200,
           "event: deep\ndata: " + nest(100000) + "\n\n" + "event: limit\ndata: " + nest(512) + "\n\n" +
               "event: over\ndata: " + nest(513) + "\n\n" + "event: quoted\ndata: [\"" + std::string(600, '[') + "\"]\n\n",
           true, false});
    f.t.ok("social_connect");
    auto got = f.wait_events(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2], ev("deep", nullptr));
    EXPECT_EQ(got[3]["event"], "limit");
    EXPECT_TRUE(got[3]["data"].is_array());
    EXPECT_EQ(got[4], ev("over", nullptr));
    EXPECT_EQ(got[5], ev("quoted", Json::array({std::string(600, '[')})));
}

TEST(SocialStream, ANewerStreamOrShutdownEndsTheOldOne) {
    StreamFixture f;
    f.add({200, "event: one\ndata: 1\n\n", true});
    f.t.ok("social_connect");
    f.wait_events(3);
    // A second connect makes the first stale while it is silent; the new one carries on.
    f.add({200, "event: two\ndata: 2\n\n", true});
    f.t.ok("social_connect");
    auto got = f.wait_events(6);
    // Skips the first stream's three events. The replaced stream must not add an "offline" of its
    // own among the new one's.
    EXPECT_EQ(std::vector<Json>(got.begin() + 3, got.end()),
              (std::vector<Json>{st("connecting"), st("online"), ev("two", 2)}));
    EXPECT_EQ(f.connections, 2);
    // The App going away ends the open stream.
    f.t.app().stop();
    EXPECT_TRUE(f.tasks_end());
    EXPECT_EQ(f.social().size(), 6u);
}

TEST(SocialStream, APausingStreamWakesOnLogoutAndShutdown) {
    for (bool logout : {true, false}) {
        StreamFixture f;
        // Set before connecting, so the very first pause is already held.
        f.hold_pauses = true;
        f.add({503, ""});
        f.t.ok("social_connect");
        f.t.events().wait_for("social", [](const Json& e) { return e == st("offline"); });
        if (logout)
            f.t.ok("social_logout");
        else
            f.t.app().stop();
        EXPECT_TRUE(f.tasks_end());
        // No second "connecting" follows: the woken stream ends instead of taking the wake-up for
        // the end of its pause.
        EXPECT_EQ(f.social(), (std::vector<Json>{st("connecting"), st("offline")}));
    }
}
