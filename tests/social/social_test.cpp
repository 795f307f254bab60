// The friends service client against loopback TLS stand-ins of the web site and Mojang's session
// service, with a Microsoft player from the loopback chain and the in-memory credential store.
#include <gtest/gtest.h>

#include "admin/identity_fakes.hpp"
#include "app/commands.hpp"
#include "social/social.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// `social_call` adds the "/api/social" part itself, so a test passes "/friends" and looks for
// "/api/social/friends" here.
const std::string kChallenge = "/api/social/challenge";
const std::string kSession = "/api/social/session";
const std::string kUpload = "/api/social/upload";

// An entry that is absent and a store that fails both come back as nullopt. A test must lift a
// simulated fault before it trusts an empty result.
std::optional<std::string> stored_session() {
    try {
        return platform::open_credential("social-session")->get_password();
    } catch (...) {
        return std::nullopt;
    }
}

// Adds the friends service to the identity fixture: the constructor prepares the replies of a
// successful sign-in, and a test replaces one of them to make that step go wrong. The token can be
// read from its two places, memory and the credential store, separately.
struct SocialFixture : IdentityFixture {
    SocialFixture() {
        site.reply(kChallenge, {{"serverId", "srv-social"}});
        site.reply(kSession, {{"token", "social-secret"}, {"user", {{"name", "Steve"}}}});
    }
    std::optional<std::string> memory_token() {
        auto& s = t.app().get<social::Social>();
        // Commands may touch the token from other threads, so the read takes the same lock as they
        // do.
        std::lock_guard<std::mutex> g(s.token_mutex);
        return s.token;
    }
    // Writes the store only and leaves memory empty, which is the state right after a restart.
    void seed_session(const std::string& token = "stored-secret") {
        platform::open_credential("social-session")->set_password(token);
    }
};

}  // namespace

// Follows one sign-in through its steps: the site hands out a server id, the player joins it at
// Mojang, and the site then exchanges name and id for a token. The page gets the user but not the
// token.
TEST(SocialLogin, ProvesTheIdentityAndKeepsTheTokenFromThePage) {
    SocialFixture f;
    Json reply = f.t.ok("social_login");
    EXPECT_EQ(reply, (Json{{"user", {{"name", "Steve"}}}}));
    // Searches the whole text of the reply, so the token would be found under any key and at any
    // depth.
    EXPECT_EQ(reply.dump().find("social-secret"), std::string::npos);
    auto challenge = f.site.seen(kChallenge);
    ASSERT_EQ(challenge.size(), 1u);
    EXPECT_EQ(challenge[0].method, "POST");
    EXPECT_EQ(challenge[0].body, "");
    // There is no session yet, so neither sign-in request may carry a token.
    EXPECT_EQ(challenge[0].header("Authorization"), "");
    EXPECT_EQ(challenge[0].header("User-Agent"), "DalvoLauncher/2.0");
    f.expect_join("srv-social");
    auto session = f.site.seen(kSession);
    ASSERT_EQ(session.size(), 1u);
    // The exact body shows that only the name and the server id go to the site.
    EXPECT_EQ(session[0].body, R"({"name":"Steve","serverId":"srv-social"})");
    EXPECT_EQ(session[0].header("Content-Type"), "application/json");
    EXPECT_EQ(session[0].header("Authorization"), "");
    EXPECT_EQ(stored_session(), "social-secret");
    EXPECT_EQ(f.memory_token(), "social-secret");

    // The store failing does not fail the sign-in; the token is then only in memory.
    platform::set_memory_credentials_fault("store broken");
    // This reply has no user, so the command returns an empty object.
    f.site.reply(kSession, {{"token", "second-secret"}});
    EXPECT_EQ(f.t.ok("social_login"), Json::object());
    // The fault is lifted first because `stored_session` would otherwise report an empty store.
    platform::set_memory_credentials_fault(std::nullopt);
    EXPECT_EQ(f.memory_token(), "second-secret");
    // The failed write leaves the earlier token in the store, while memory already holds the new
    // one.
    EXPECT_EQ(stored_session(), "social-secret");
}

// Breaks the sign-in at one step per row. Whatever step fails, no token may be left in memory or
// in the store.
TEST(SocialLogin, Failures) {
    struct Row {
        std::string what;
        std::function<void(SocialFixture&)> setup;
        std::string text;
        bool nothing_sent = false;
    };
    // An `error` text from the site is shown as it is. Without one, a 401 speaks of an ended
    // session and other statuses give a general text. A reply of the right status but without the
    // needed field counts as a strange answer.
    std::vector<Row> rows = {
        {"offline account", [](SocialFixture& f) { f.offline_active(); }, "Друзі доступні для ліцензійних акаунтів Microsoft", true},
        {"challenge unreachable", [](SocialFixture& f) { f.site.server.stop(); }, "Немає зв'язку з сервером друзів"},
        {"challenge 404", [](SocialFixture& f) { f.site.reply_text(kChallenge, "", 404); }, "Сервер друзів не відповів"},
        {"challenge 401", [](SocialFixture& f) { f.site.reply_text(kChallenge, "", 401); },
         "Сесія закінчилась — увійди в друзів ще раз"},
        {"challenge 401 with text", [](SocialFixture& f) { f.site.reply(kChallenge, {{"error", "Бан"}}, 401); }, "Бан"},
        {"no serverId", [](SocialFixture& f) { f.site.reply(kChallenge, Json::array()); }, "Дивна відповідь сервера"},
        {"Mojang unreachable", [](SocialFixture& f) { f.mojang.server.stop(); }, "Немає зв'язку з Mojang"},
        {"Mojang refuses", [](SocialFixture& f) { f.mojang.reply_text(kJoin, "", 403); },
         "Mojang не підтвердив вхід — перезайди в акаунт Microsoft"},
        {"no token", [](SocialFixture& f) { f.site.reply(kSession, {{"token", nullptr}}); }, "Дивна відповідь сервера"},
        {"session refused", [](SocialFixture& f) { f.site.reply(kSession, {{"error", "Немає гри"}}, 403); }, "Немає гри"},
    };
    for (const auto& row : rows) {
        // A new fixture per row, since a stopped server or a replaced reply would otherwise carry
        // over into the next one.
        SocialFixture f;
        row.setup(f);
        // Counted after the setup, so requests made while preparing the row are not blamed on the
        // sign-in.
        std::size_t before = f.outside_requests();
        EXPECT_EQ(f.t.err("social_login"), row.text) << row.what;
        if (row.nothing_sent) EXPECT_EQ(f.outside_requests(), before) << row.what;
        EXPECT_FALSE(f.memory_token()) << row.what;
        EXPECT_FALSE(stored_session()) << row.what;
    }
}

TEST(SocialCall, PathRuleComesFirst) {
    SocialFixture f;
    // Covers missing slashes, dot pairs, encoded dots in either case, backslashes, fragments, and
    // blanks or control characters, including those outside ASCII. The "\x01" string is joined
    // from two parts because a hex escape would take the following "b" as another digit.
    for (std::string bad : std::vector<std::string>{"", "friends", "/a/../b", "/..", "..", "/a..b", "/%2e%2e/x", "/%2E%2e", "/x/%2e", "/a\\b",
                            "/a#b", "/a b", "/a\tb", "/a\nb", std::string("/a\x01") + "b", "/a\x7f", "/a\u00a0b",
                            "/a\u0085b", "/a\u2028b", "/a\u3000b"}) {
        EXPECT_EQ(f.t.err("social_call", {{"method", "GET"}, {"path", bad}}), "Bad path") << bad;
    }
    // Good paths without a session ask for a sign-in.
    for (std::string good : {"/", "/friends", "/messages?with=Bob&since=5", "/a%2Fb", "/a.b/c", "/друзі"})
        EXPECT_EQ(f.t.err("social_call", {{"method", "GET"}, {"path", good}}), "Потрібен вхід") << good;
    // Neither list caused a request: bad paths stop at the rule, good ones at the missing session.
    EXPECT_EQ(f.site.server.requests().size(), 0u);
    EXPECT_NE(f.t.err("social_call", {{"method", "GET"}}).find("invalid args `path` for command `social_call`"), std::string::npos);
}

TEST(SocialCall, MethodsBodiesAndReplies) {
    SocialFixture f;
    f.seed_session();  // as after a restart: the first call reads the stored token
    f.site.reply("/api/social/friends", {{"friends", Json::array({"Bob"})}});
    EXPECT_EQ(f.t.ok("social_call", {{"method", "GET"}, {"path", "/friends"}}), (Json{{"friends", Json::array({"Bob"})}}));
    // The first call copies the stored token into memory.
    EXPECT_EQ(f.memory_token(), "stored-secret");

    struct Row {
        Json args;
        std::string method;
        std::string body;
    };
    // Only the exact text "GET" is sent as GET, so "get" and "DELETE" both become POST. A missing
    // or null body turns into "{}", the keys keep their order with "z" before "a", and a body
    // given with GET is dropped.
    std::vector<Row> rows = {
        {{{"method", "get"}, {"path", "/friends"}}, "POST", "{}"},
        {{{"method", "POST"}, {"path", "/friends"}}, "POST", "{}"},
        {{{"method", "POST"}, {"path", "/friends"}, {"body", nullptr}}, "POST", "{}"},
        {{{"method", "DELETE"}, {"path", "/friends"}, {"body", {{"z", 1}, {"a", "Їжак"}}}}, "POST", R"({"z":1,"a":"Їжак"})"},
        {{{"method", "GET"}, {"path", "/friends?x=1"}, {"body", {{"a", 1}}}}, "GET", ""},
    };
    for (const auto& row : rows) {
        f.site.server.clear_requests();
        f.t.ok("social_call", row.args);
        auto seen = f.site.server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, row.method) << row.args.dump();
        EXPECT_EQ(seen[0].body, row.body) << row.args.dump();
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer stored-secret");
        if (row.method == "POST") EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    }

    struct Reply {
        int status;
        std::string body;
        Outcome expected;
    };
    auto ok = [](Json v) { return Outcome{true, std::move(v), ""}; };
    auto err = [](std::string t) { return Outcome{false, nullptr, std::move(t)}; };
    // Any of the 2xx statuses here counts as success, and a body that is not JSON then reads as
    // null. For the others a text under `error` is shown, while a null there falls back to the
    // general message.
    for (const auto& r : std::vector<Reply>{
             {200, "not json", ok(nullptr)},
             {204, "", ok(nullptr)},
             {201, "[1,2]", ok(Json::array({1, 2}))},
             {403, R"({"error":"Не друг"})", err("Не друг")},
             {401, "", err("Сесія закінчилась — увійди в друзів ще раз")},
             {404, "", err("Сервер друзів не відповів")},
             {500, R"({"error":null})", err("Сервер друзів не відповів")},
         }) {
        f.site.reply_text("/api/social/x", r.body, r.status, "application/json");
        Outcome o = f.t.call("social_call", {{"method", "GET"}, {"path", "/x"}});
        EXPECT_EQ(o.ok, r.expected.ok) << r.status << " " << r.body;
        if (o.ok)
            EXPECT_EQ(o.value, r.expected.value);
        else
            EXPECT_EQ(o.error, r.expected.error);
    }
    // A 401 does not end the session: only a logout does.
    EXPECT_EQ(f.memory_token(), "stored-secret");
}

TEST(SocialCall, UnsendableOversizedAndStalledRequests) {
    SocialFixture f;
    f.seed_session();
    // One byte above 16 MiB: 16777217 blanks. The failure is reported like a lost connection.
    f.site.reply_text("/api/social/big", std::string((16u << 20) + 1, ' '), 200, "application/json");
    EXPECT_EQ(f.t.err("social_call", {{"method", "GET"}, {"path", "/big"}}), "Немає зв'язку з сервером друзів");

    // A reply that stops coming fails after the silence limit instead of hanging.
    social::set_request_idle_limit(1);
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    FakeServer stall(true);
    // Sends the first byte of a body and then nothing, so the client has its headers and waits in
    // the middle of the reply.
    stall.server().Get("/api/social/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
            sink.write("{", 1);
            std::unique_lock<std::mutex> g(m);
            // The 60 s bound ends the handler even if the test never releases it.
            cv.wait_for(g, std::chrono::seconds(60), [&] { return released; });
            return false;
        });
    });
    stall.start();
    // The endpoint is shared by everything in the process, so the old address is kept to be put
    // back afterwards.
    std::string site = f.site.server.url();
    net::set_endpoint("dalvo_site", stall.url());
    EXPECT_EQ(f.t.err("social_call", {{"method", "GET"}, {"path", "/stall"}}), "Немає зв'язку з сервером друзів");
    social::set_request_idle_limit(0);
    {
        std::lock_guard<std::mutex> g(m);
        released = true;
    }
    // The handler must be woken before the server is stopped, as it may still be waiting inside
    // its reply.
    cv.notify_all();
    stall.stop();
    net::set_endpoint("dalvo_site", site);

    // Comes last because the main site stays down from here on.
    f.site.server.stop();
    EXPECT_EQ(f.t.err("social_call", {{"method", "GET"}, {"path", "/friends"}}), "Немає зв'язку з сервером друзів");
}

TEST(SocialUpload, SizeLimitDialogAndReply) {
    SocialFixture f;
    f.seed_session();
    f.site.reply(kUpload, {{"image", "img-7"}});
    fs::path exact = f.t.home() / "exact.png";
    fs::path over = f.t.home() / "over.png";
    std::string bytes(social::kMaxUpload, '\0');
    // 7 is odd, so the pattern runs through all 256 byte values, NUL included. An upload treated
    // as text or cut at a NUL would not match.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    write_text(exact, bytes);
    write_text(over, bytes + "x");
    {
        std::lock_guard<std::mutex> g(f.t.shell().mutex);
        // The answers are used in order, one per upload: a file of the largest size, one a byte
        // longer, a cancelled dialog and a path that does not exist.
        f.t.shell().dialog_answers = {exact, over, std::nullopt, f.t.home() / "missing.png"};
    }
    EXPECT_EQ(f.t.ok("social_upload"), "img-7");
    auto seen = f.site.seen(kUpload);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, bytes);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer stored-secret");

    // The limit itself is allowed, since `exact` went through, and one more byte is refused.
    EXPECT_EQ(f.t.err("social_upload"), "Картинка завелика — до 3 МБ");
    EXPECT_EQ(f.t.ok("social_upload"), Json(nullptr));  // cancelled
    EXPECT_EQ(f.t.err("social_upload"), "No such file or directory");
    // Still the single upload from the first call: the size, the cancel and the missing file all
    // end the command before anything is sent.
    EXPECT_EQ(f.site.seen(kUpload).size(), 1u);
    {
        std::lock_guard<std::mutex> g(f.t.shell().mutex);
        // The dialog was opened for each of the four calls, so the size check comes after the
        // choice.
        ASSERT_EQ(f.t.shell().dialogs_asked.size(), 4u);
        auto& d = f.t.shell().dialogs_asked[0];
        EXPECT_EQ(d.kind, DialogRequest::Kind::OpenFile);
        EXPECT_EQ(d.title, "Картинка для друга");
        ASSERT_EQ(d.filters.size(), 1u);
        EXPECT_EQ(d.filters[0].name, "Картинки");
        EXPECT_EQ(d.filters[0].patterns, (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif"}));
    }

    // A reply without an "image" text gives null; a refusal its text; no session asks for a sign-in.
    f.site.reply(kUpload, {{"image", 5}});
    f.t.shell().dialog_answers = {exact, exact, exact};
    EXPECT_EQ(f.t.ok("social_upload"), Json(nullptr));
    f.site.reply(kUpload, {{"error", "Не картинка"}}, 415);
    EXPECT_EQ(f.t.err("social_upload"), "Не картинка");
    f.t.ok("social_logout");
    EXPECT_EQ(f.t.err("social_upload"), "Потрібен вхід");
}

TEST(SocialSession, LogoutForgetsTheTokenAndARestartReadsTheStore) {
    SocialFixture f;
    f.t.ok("social_login");
    // Another App over the same store, as after a restart: no new sign-in.
    {
        // A second App starts with no token in memory but uses the same credential store and the
        // same site.
        App again;
        register_states(again, false);
        register_all_commands(again.commands());
        f.site.reply("/api/social/me", {{"me", true}});
        Outcome o = call_command(again, "social_call", {{"method", "GET"}, {"path", "/me"}});
        EXPECT_TRUE(o.ok) << o.error;
        EXPECT_EQ(f.site.seen("/api/social/me").at(0).header("Authorization"), "Bearer social-secret");
        // Still the one challenge from the first sign-in, so the stored token alone was enough.
        EXPECT_EQ(f.site.seen(kChallenge).size(), 1u);
    }
    EXPECT_EQ(f.t.ok("social_logout"), Json(nullptr));
    // Both copies have to go. A token left in the store would sign the user in again at the next
    // call.
    EXPECT_FALSE(f.memory_token());
    EXPECT_FALSE(stored_session());
    EXPECT_EQ(f.t.err("social_connect"), "Потрібен вхід");
    EXPECT_EQ(f.t.err("social_call", {{"method", "GET"}, {"path", "/me"}}), "Потрібен вхід");
    // A store that cannot be used reads as signed out; logout ignores it.
    platform::set_memory_credentials_fault("locked");
    EXPECT_EQ(f.t.ok("social_logout"), Json(nullptr));
    EXPECT_EQ(f.t.err("social_connect"), "Потрібен вхід");
    // The fault is set for the whole process and would break the store for tests that run later.
    platform::set_memory_credentials_fault(std::nullopt);
}
