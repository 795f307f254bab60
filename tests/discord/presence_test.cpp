/*
 * Runs the launcher's Discord presence thread against fake Discord clients on Unix sockets in a
 * private runtime folder. A presence given to the discord_set command goes through a
 * PresenceChannel to the thread, which connects, shakes hands and sends activity frames; the fake
 * records them, and the tests wait on that record instead of sleeping. Tests that look at frames
 * need a channel attached before they set a presence, and the runtime folder in place before the
 * thread starts. Other tests check the command's argument errors and how fast the thread stops.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "build_config.hpp"
#include "discord/state.hpp"
#include "net/endpoints.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
using discord::Discord;
using discord::PresenceChannel;
using discord::PresenceOptions;

namespace {

// One message as read from the socket: op 0 is the handshake and op 1 a command such as
// SET_ACTIVITY. The payload is kept as raw text, so tests can check its exact spelling too.
struct Frame {
    std::uint32_t op = 0;
    std::string payload;
};

// A Discord client stand-in: a Unix socket that takes connections, answers the handshake as told and
// records every frame.
class FakeDiscord {
public:
    // Ready completes the handshake, HugeLength announces far more bytes than it sends, and
    // Nothing reads on without answering.
    enum class Reply { Ready, HugeLength, Nothing };

    explicit FakeDiscord(fs::path path, Reply reply = Reply::Ready) : path_(std::move(path)), reply_(reply) {
        fs::create_directories(path_.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address is zeroed and one byte is held back, so the path stays null-terminated. The
        // path has to fit in sun_path, since a longer one would be cut and name another file.
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on " + path_.string());
        // Started only when the socket listens, so the loop has a valid descriptor from its first
        // turn.
        accept_ = std::thread([this] { accept_loop(); });
    }
    ~FakeDiscord() { stop(); }

    // Hangs up every connection and takes the socket away, as a Discord client that quits.
    void stop() {
        // Sets the flag that ends the accept loop and makes a second call do nothing, as when a
        // test stops the fake itself and the destructor follows.
        if (stopped_.exchange(true)) return;
        // Joined first: after this nothing adds to conns_ or threads_, so the loops below see the
        // final lists.
        accept_.join();
        ::close(fd_);
        {
            std::lock_guard<std::mutex> g(mutex_);
            // Wakes the serving threads blocked in recv, which would otherwise keep the joins
            // below waiting for the client to hang up.
            for (int c : conns_) ::shutdown(c, SHUT_RDWR);
        }
        // Joined without the mutex, because serve() takes it at its end to count the hangup;
        // holding it here would deadlock.
        for (auto& t : threads_) t.join();
        std::error_code ec;
        // Frees the name, as bind fails on an existing file and a later fake may want the same
        // path. The error_code form keeps this from throwing inside the destructor.
        fs::remove(path_, ec);
    }

    // Returns a copy, so callers can go through it while more frames arrive.
    std::vector<Frame> frames() const {
        std::lock_guard<std::mutex> g(mutex_);
        return frames_;
    }
    // Counts every connection accepted so far, including those already closed.
    int connections() const {
        std::lock_guard<std::mutex> g(mutex_);
        return accepted_;
    }
    // Counts connections whose serving loop has ended, whether the client hung up or stop() did.
    int hangups() const {
        std::lock_guard<std::mutex> g(mutex_);
        return hangups_;
    }
    // Waits (generously) until the recorded state satisfies pred. pred takes the lock itself, so it runs
    // unlocked; a change made meanwhile bumps changes_, and the wait only sleeps while nothing changed since
    // pred last looked (else a change landing during pred would be slept through until the deadline).
    bool wait(const std::function<bool()>& pred) const {
        // Fixed once for the whole wait, so a steady stream of changes cannot push it back.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::unique_lock<std::mutex> g(mutex_);
        for (;;) {
            auto seen = changes_;
            g.unlock();
            bool ok = pred();
            g.lock();
            if (ok) return true;
            if (!cv_.wait_until(g, deadline, [&] { return changes_ != seen; })) {
                // Time is up: pred gets one last look, unlocked because it locks the same
                // non-recursive mutex.
                g.unlock();
                return pred();
            }
        }
    }
    // The activities of the set-activity frames received so far, in order.
    std::vector<Json> activities() const {
        std::vector<Json> out;
        // Handshakes are left out by their op. A cleared presence appears as a null entry, so
        // callers check for null before reading its fields.
        for (auto& f : frames())
            if (f.op == 1) out.push_back(Json::parse(f.payload)["args"]["activity"]);
        return out;
    }
    bool wait_activities(std::size_t n) const {
        return wait([&] { return activities().size() >= n; });
    }

private:
    void accept_loop() {
        while (!stopped_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit brings the loop back to look at stopped_; a plain blocking accept
            // would leave stop() stuck in its join.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard<std::mutex> g(mutex_);
            ++accepted_;
            ++changes_;
            conns_.push_back(c);
            threads_.emplace_back([this, c] { serve(c); });
            cv_.notify_all();
        }
    }

    // A stream socket may deliver a frame in pieces, so this reads on until n bytes are there. It
    // gives false on an error or a hangup, even halfway, and true at once for n = 0, which is how
    // an empty body passes.
    static bool read_exact(int fd, char* buf, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            ssize_t r = ::recv(fd, buf + done, n - done, 0);
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

    // Writes the eight-byte header, op then length, lowest byte first whatever the host's order:
    // op 1 with length 258 becomes 01 00 00 00 02 01 00 00. The length is given apart from the
    // body so that a reply can announce more than it carries. MSG_NOSIGNAL turns a client that has
    // gone into an ignored error instead of a SIGPIPE that would end the test process.
    static void send_frame(int fd, std::uint32_t op, std::uint32_t len, const std::string& body) {
        char h[8];
        for (int i = 0; i < 4; ++i) {
            h[i] = static_cast<char>((op >> (8 * i)) & 0xFF);
            h[4 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
        }
        std::string out(h, 8);
        out += body;
        (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    void serve(int c) {
        for (;;) {
            char h[8];
            if (!read_exact(c, h, 8)) break;
            std::uint32_t op = 0, len = 0;
            for (int i = 0; i < 4; ++i) {
                // The step through unsigned char matters where char is signed: a length byte of
                // 0x90 would otherwise widen to 0xFFFFFF90 and fill the upper bytes with ones.
                op |= static_cast<std::uint32_t>(static_cast<unsigned char>(h[i])) << (8 * i);
                len |= static_cast<std::uint32_t>(static_cast<unsigned char>(h[4 + i])) << (8 * i);
            }
            std::string body(len, '\0');
            if (!read_exact(c, body.data(), len)) break;
            {
                std::lock_guard<std::mutex> g(mutex_);
                // Recorded only when whole, and before any reply goes out, so a test that sees the
                // effect of a reply finds the handshake already in the record.
                frames_.push_back({op, body});
                ++changes_;
                cv_.notify_all();
            }
            if (op == 0 && reply_ == Reply::Ready) {
                std::string ready = R"({"cmd":"DISPATCH","data":{"v":1,"user":{"username":"x"}},"evt":"READY","nonce":null})";
                send_frame(c, 1, static_cast<std::uint32_t>(ready.size()), ready);
            } else if (op == 0 && reply_ == Reply::HugeLength) {
                // Announces 4294967295 bytes but sends five, then goes back to reading, so the
                // connection ends when the client gives up on it.
                send_frame(c, 1, 0xFFFFFFFFu, "{\"a\":");
            }
        }
        std::lock_guard<std::mutex> g(mutex_);
        ++hangups_;
        ++changes_;
        cv_.notify_all();
    }

    fs::path path_;
    Reply reply_;
    int fd_ = -1;
    std::atomic<bool> stopped_{false};
    // Mutable, so that the const readings can lock it.
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Frame> frames_;
    std::vector<int> conns_;
    std::vector<std::thread> threads_;
    int accepted_ = 0;
    int hangups_ = 0;
    // Compared only for being different from the last look, so one bump can stand for several
    // changes at once.
    std::uint64_t changes_ = 0;  // bumped under mutex_ with every change the waits look at
    std::thread accept_;
};

// A private runtime folder for the test's Discord sockets.
class RuntimeDir {
public:
    explicit RuntimeDir(const fs::path& home) : dir_(home / "run") {
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all);
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // The destructor tells "was unset" from "was empty" by the optional.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    ~RuntimeDir() {
        if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    const fs::path& path() const { return dir_; }

private:
    fs::path dir_;
    std::optional<std::string> old_;
};

// A fresh channel for the App's presence state (the test App starts no thread of its own).
PresenceChannel::Receiver attach(App& app) {
    auto [tx, rx] = PresenceChannel::make();
    auto d = app.find<Discord>();
    // The sender is shared with the command that queues presences, so it is swapped under the
    // state's own mutex.
    std::lock_guard<std::mutex> g(d->mutex);
    d->sender = std::move(tx);
    // The explicit move is needed: rx is a structured binding, which a return statement does not
    // move by itself.
    return std::move(rx);
}

// Runs the presence thread for the App with a short wake period.
void start_presence(App& app, PresenceOptions o, std::optional<PresenceChannel::Receiver> rx = std::nullopt) {
    // A caller that has already queued messages passes its own receiver; attaching again here
    // would replace the sender and leave those messages behind.
    if (!rx) rx.emplace(attach(app));
    // A failing ASSERT returns from this helper only; the calling test is marked failed but goes
    // on.
    ASSERT_TRUE(app.find<Discord>()->start(std::move(*rx), o));
}

// The wake period is cut to 100 ms to keep the tests short. The I/O limit is a parameter because
// one test needs it long.
PresenceOptions quick(std::chrono::milliseconds io = std::chrono::seconds(5)) {
    PresenceOptions o;
    o.wake = std::chrono::milliseconds(100);
    o.io = io;
    return o;
}

class DiscordPresence : public ::testing::Test {
protected:
    TestApp t;
    // Declared after t, whose home folder it is built in.
    RuntimeDir run{t.home()};

    // A fixed address, so that the button's url in base_activity() is known beforehand.
    void SetUp() override { net::set_endpoint("dalvo_site", "https://site.test"); }
    fs::path ipc(int n) const { return run.path() / ("discord-ipc-" + std::to_string(n)); }
    void set(const Json& presence) { t.ok("discord_set", {{"presence", presence}}); }
};

Json presence(const std::string& details, Json extra = Json::object()) {
    Json p = {{"details", details}, {"state", "st"}};
    // Extra keys are written last and so replace the defaults: {"state", "ignored"} takes the
    // place of "st".
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return p;
}

// The activity expected for a presence holding only details and the state "st". Tests add to it
// and sort its keys before comparing.
Json base_activity(const std::string& details) {
    return {{"assets", {{"large_image", "logo"}, {"large_text", "Dalvo Launcher — український лаунчер Minecraft"}}},
            {"buttons", Json::array({{{"label", "Dalvo Launcher"}, {"url", "https://site.test"}}})},
            {"details", details},
            {"state", "st"}};
}

TEST_F(DiscordPresence, HandshakeAndSetActivityFrames) {
    FakeDiscord peer(ipc(0));
    start_presence(t.app(), quick());
    set(presence("У головному меню"));
    // Looks for a non-null activity rather than for the first one, as the thread may send a null
    // before the presence reaches it.
    ASSERT_TRUE(peer.wait([&] {
        for (auto& a : peer.activities())
            if (!a.is_null()) return true;
        return false;
    }));
    auto frames = peer.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].op, 0u);
    // Compared as text, which fixes the key order and the absence of spaces as well as the values.
    EXPECT_EQ(frames[0].payload, std::string(R"({"client_id":")") + DALVO_DISCORD_APP_ID + R"(","v":1})");
    const Frame& last = frames.back();
    EXPECT_EQ(last.op, 1u);
    Json f = Json::parse(last.payload);
    // Compact, keys in ascending order at every level.
    EXPECT_EQ(last.payload, compact(sort_keys(f, true)));
    EXPECT_EQ(f["cmd"], "SET_ACTIVITY");
    // The thread runs inside the test process, so the pid is the test's own.
    EXPECT_EQ(f["args"]["pid"], static_cast<std::int64_t>(::getpid()));
    // The pattern of a random (version 4) UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(f["nonce"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(f["args"]["activity"], sort_keys(base_activity("У головному меню"), true));
    // Until a presence was set the thread had shown nothing: only null activities before it.
    auto acts = peer.activities();
    for (std::size_t i = 0; i + 1 < acts.size(); ++i) EXPECT_TRUE(acts[i].is_null());
}

TEST_F(DiscordPresence, EqualRecordsSendOneFrameAndEmptyDetailsClear) {
    FakeDiscord peer(ipc(0));
    // Attached without starting the thread, so the messages below wait in the channel.
    auto rx = attach(t.app());
    set(presence("A"));  // queued before the thread runs: its first wake-up is this message
    set(presence("A"));
    set(presence("B"));
    set(presence("", {{"state", "ignored"}}));
    set(nullptr);
    set(presence("C"));
    start_presence(t.app(), quick(), std::move(rx));
    ASSERT_TRUE(peer.wait([&] {
        auto a = peer.activities();
        return !a.empty() && a.back().is_object() && a.back()["details"] == "C";
    }));
    std::vector<std::string> seen;
    for (auto& a : peer.activities()) seen.push_back(a.is_null() ? "null" : a["details"].get<std::string>());
    // Six messages give four frames: the second "A" equals the first, and empty details and a null
    // presence both mean "clear", so the second of these changes nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "null", "C"}));
}

TEST_F(DiscordPresence, ActivityRules) {
    FakeDiscord peer(ipc(0));
    start_presence(t.app(), quick());
    // Builds an expected activity from the base one plus the change under test.
    auto with = [](const std::string& d, std::function<void(Json&)> f) {
        Json a = base_activity(d);
        f(a);
        return a;
    };
    struct Case {
        Json presence;
        Json activity;
    };
    // A start of zero or below is left out. A party shows only when its count is above zero and
    // within its size, so 5/20 passes while 0/20 and 21/20 do not. An empty small image takes its
    // text along with it, whereas an image without a text gets an empty one.
    std::vector<Case> cases = {
        {presence("start 0", {{"start", 0}}), base_activity("start 0")},
        {presence("start -5", {{"start", -5}}), base_activity("start -5")},
        {presence("start 1", {{"start", 1}}), with("start 1", [](Json& a) { a["timestamps"] = {{"start", 1}}; })},
        {presence("party 0/20", {{"party", {0, 20}}}), base_activity("party 0/20")},
        {presence("party 21/20", {{"party", {21, 20}}}), base_activity("party 21/20")},
        {presence("party null", {{"party", nullptr}}), base_activity("party null")},
        {presence("party 5/20", {{"party", {5, 20}}}),
         with("party 5/20", [](Json& a) { a["party"] = {{"id", "dalvo-launcher-server"}, {"size", {5, 20}}}; })},
        {presence("small empty", {{"small", ""}, {"small_text", "Fabric"}}), base_activity("small empty")},
        {presence("small, no text", {{"small", "fabric"}}),
         with("small, no text", [](Json& a) { a["assets"]["small_image"] = "fabric", a["assets"]["small_text"] = ""; })},
        {presence("small with text", {{"small", "forge"}, {"small_text", "Forge 47"}}),
         with("small with text", [](Json& a) { a["assets"]["small_image"] = "forge", a["assets"]["small_text"] = "Forge 47"; })},
        {presence("unknown keys ignored", {{"colour", "red"}}), base_activity("unknown keys ignored")},
    };
    std::size_t before = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.presence.dump());
        set(c.presence);
        // The details tell which case a frame belongs to, so they have to differ from case to
        // case; otherwise the wait could be met by the previous frame.
        ASSERT_TRUE(peer.wait([&] {
            auto a = peer.activities();
            return !a.empty() && a.back().is_object() && a.back()["details"] == c.presence["details"];
        }));
        auto acts = peer.activities();
        // A new frame must have arrived for this case.
        EXPECT_GT(acts.size(), before);
        before = acts.size();
        EXPECT_EQ(acts.back(), sort_keys(c.activity, true));
    }
}

TEST_F(DiscordPresence, CommandRejectsMalformedPresences) {
    auto prefix = std::string("invalid args `presence` for command `discord_set`: ");
    struct Case {
        Json presence;
        std::string detail;
    };
    // Each row breaks one rule. Numbers sit one past their range: 2147483648 for a party's i32 and
    // 9223372036854775808 for a start's i64. A null small is refused here, although ActivityRules
    // shows that a null party is accepted.
    std::vector<Case> cases = {
        {Json::array({1}), "invalid type: sequence, expected struct Presence"},
        {{{"state", "x"}}, "missing field `details`"},
        {{{"details", "x"}}, "missing field `state`"},
        {{{"details", 5}, {"state", "x"}}, "invalid type: integer `5`, expected a string"},
        {presence("x", {{"small", nullptr}}), "invalid type: null, expected a string"},
        {presence("x", {{"start", 1.5}}), "invalid type: floating point `1.5`, expected i64"},
        {presence("x", {{"start", 9223372036854775808ull}}), "invalid value: integer `9223372036854775808`, expected i64"},
        {presence("x", {{"party", {1}}}), "invalid length 1, expected an array of length 2"},
        {presence("x", {{"party", {1, 2, 3}}}), "invalid length 3, expected an array of length 2"},
        {presence("x", {{"party", {1, 2147483648ll}}}), "invalid value: integer `2147483648`, expected i32"},
        {presence("x", {{"party", {-2147483649ll, 2}}}), "invalid value: integer `-2147483649`, expected i32"},
        {presence("x", {{"party", {"1", 2}}}), "invalid type: string \"1\", expected i32"},
        {presence("x", {{"party", "1/2"}}), "invalid type: string \"1/2\", expected an array of length 2"},
    };
    for (auto& c : cases) EXPECT_EQ(t.err("discord_set", {{"presence", c.presence}}), prefix + c.detail) << c.presence.dump();
    // Limits of the ranges pass.
    t.ok("discord_set", {{"presence", presence("x", {{"party", {-2147483648ll, 2147483647}}, {"start", INT64_MIN}})}});
    // Leaving the presence out altogether is accepted too.
    t.ok("discord_set", Json::object());
}

TEST_F(DiscordPresence, ReconnectsAfterDiscordRestarts) {
    auto first = std::make_unique<FakeDiscord>(ipc(0));
    start_presence(t.app(), quick());
    set(presence("before"));
    // Waits for "before" to arrive, so the stop below breaks a working connection and not one
    // still being made.
    ASSERT_TRUE(first->wait([&] {
        auto a = first->activities();
        return !a.empty() && a.back().is_object();
    }));
    first->stop();
    // Can be made only after the stop, which removes the socket file this one binds again.
    FakeDiscord second(ipc(0));
    set(presence("after"));
    ASSERT_TRUE(second.wait([&] {
        auto a = second.activities();
        return !a.empty() && a.back().is_object() && a.back()["details"] == "after";
    }));
    EXPECT_EQ(second.frames().front().op, 0u);  // a fresh handshake first
}

TEST_F(DiscordPresence, OnlyOurOwnSocketsAreUsed) {
    // discord-ipc-0: a link to a live socket; discord-ipc-1: another user's socket (when we may give it
    // away); the Flatpak folder holds the real one.
    FakeDiscord linked(t.home() / "elsewhere" / "sock");
    // Connecting through the link would succeed, so a count of zero below shows that it was turned
    // down and not merely unreachable.
    fs::create_symlink(t.home() / "elsewhere" / "sock", ipc(0));
    FakeDiscord foreign(ipc(1));
    // Giving a file away needs privileges. Without them the socket stays ours, and its count is
    // not checked.
    bool chowned = ::chown(ipc(1).c_str(), 65534, 65534) == 0;
    FakeDiscord real(run.path() / "app" / "com.discordapp.Discord" / "discord-ipc-0");
    start_presence(t.app(), quick());
    set(presence("flatpak"));
    // Waits for the real one first, so the counts below are read after the thread has made its
    // choice.
    ASSERT_TRUE(real.wait([&] { return !real.activities().empty(); }));
    EXPECT_EQ(linked.connections(), 0);
    if (chowned) EXPECT_EQ(foreign.connections(), 0);
}

TEST_F(DiscordPresence, HugeReplyLengthIsRefused) {
    // A long I/O limit: only refusing the announced length ends the handshake quickly.
    FakeDiscord peer(ipc(0), FakeDiscord::Reply::HugeLength);
    // Waiting for the announced bytes would last up to 120 seconds, well past the 30 that wait()
    // allows, so the test passes only if the length itself is refused.
    start_presence(t.app(), quick(std::chrono::seconds(120)));
    // The second connection shows that the thread tries again after hanging up.
    ASSERT_TRUE(peer.wait([&] { return peer.hangups() >= 1 && peer.connections() >= 2; }));
}

TEST(DiscordShutdown, ThreadStopsPromptlyEvenWhileWaitingOnDiscord) {
    TempHome home;
    RuntimeDir run(home.root());
    FakeDiscord silent(run.path() / "discord-ipc-0", FakeDiscord::Reply::Nothing);
    // The two places where the thread can be blocked when its owner goes away: reading from
    // Discord, and waiting on its channel.
    for (bool stuck : {true, false}) {
        SCOPED_TRACE(stuck ? "stuck in the handshake" : "waiting for a message with the full wake period");
        auto d = std::make_unique<Discord>();
        auto [tx, rx] = PresenceChannel::make();
        d->sender = std::move(tx);
        PresenceOptions o;  // the real wake period
        o.io = std::chrono::seconds(120);
        if (stuck) {
            o.wake = std::chrono::milliseconds(50);
            ASSERT_TRUE(d->start(std::move(rx), o));
            // The handshake frame has arrived and will get no answer, so the thread is now waiting
            // for one. The other round has no such check, as frames left from this one would meet
            // it at once.
            ASSERT_TRUE(silent.wait([&] { return !silent.frames().empty(); }));
        } else {
            ASSERT_TRUE(d->start(std::move(rx), o));
        }
        // Destroying the state has to end the thread. It runs aside so that the test can time it:
        // ten seconds are far below the I/O limit of 120.
        auto gone = std::async(std::launch::async, [&] { d.reset(); });
        EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The task refers to d, so it has to finish before this round ends, even when it was too
        // slow.
        gone.wait();
    }
}

}  // namespace
