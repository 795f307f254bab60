// The statistics and administration panels against loopback TLS stand-ins of the web site, the
// authentication service and Mojang's session service, with a Microsoft player from the loopback chain.
#include <gtest/gtest.h>

#include "admin/state.hpp"
#include "build_config.hpp"
#include "identity_fakes.hpp"
#include "settings/settings.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Runs the stats_* and admin_* commands in a test app and checks both ends: what the command
// returns, and the exact requests that the fake servers recorded. A sign-in has three steps: the
// panel's server hands out a serverId, the player's game token joins at Mojang with it, and the
// panel's server trades name and serverId for a token. The token is kept in StatsSession or
// AdminSession in the app's state, and later commands send it as a bearer header. Each test builds
// its own PanelFixture, so replies and tokens do not pass from one to another.
const std::string kSiteChallenge = "/api/launcher/admin/challenge";
const std::string kSiteSession = "/api/launcher/admin/session";
const std::string kStats = "/api/launcher/admin/stats";
const std::string kAuthChallenge = "/api/admin/challenge";
const std::string kAuthSession = "/api/admin/session";
const std::string kAccounts = "/api/admin/accounts";
const std::string kAction = "/api/admin/action";

const char* kMsOnly = "Адмін-панель відкривається лише з ліцензійного акаунта Microsoft";
// Both panels give this text for a 401, whether it answers the challenge, before there is any
// token, or a later call that carries one.
const char* kSessionOver = "Сесія адміністратора закінчилась — увійди ще раз";

// The default replies let both panels sign in and work; a test then calls reply() again for the
// one path it wants to fail. The two servers hand out different serverIds and tokens, so a value
// that crosses from one panel to the other shows up as a wrong string.
struct PanelFixture : IdentityFixture {
    PanelFixture() {
        site.reply(kSiteChallenge, {{"serverId", "srv-site"}});
        site.reply(kSiteSession, {{"token", "stats-secret"}});
        site.reply(kStats, {{"players", 42}});
        auth.reply(kAuthChallenge, {{"serverId", "srv-auth"}});
        // admin_login returns this name to its caller, while stats_login returns null.
        auth.reply(kAuthSession, {{"token", "admin-secret"}, {"name", "Owner"}});
        auth.reply(kAccounts, {{"accounts", Json::array()}});
        auth.reply(kAction, {{"ok", true}});
    }
    // Reads the app's state, since the command itself returns the name and not the token. The copy
    // is made under the session's mutex; an empty optional means signed out.
    std::optional<std::string> admin_token() {
        auto& s = t.app().get<admin::AdminSession>();
        std::lock_guard<std::mutex> g(s.mutex);
        return s.token;
    }
    std::optional<std::string> stats_token() {
        auto& s = t.app().get<admin::StatsSession>();
        std::lock_guard<std::mutex> g(s.mutex);
        return s.token;
    }
};

}  // namespace

TEST(Stats, LoginThenStatisticsWithTheBearerToken) {
    PanelFixture f;
    EXPECT_EQ(f.t.ok("stats_login"), Json(nullptr));
    auto challenge = f.site.seen(kSiteChallenge);
    // ASSERT stops the test here, because challenge[0] on an empty list would read past its end.
    ASSERT_EQ(challenge.size(), 1u);
    EXPECT_EQ(challenge[0].method, "POST");
    // The challenge names nobody; the player's name first reaches the site with the session
    // request.
    EXPECT_EQ(challenge[0].body, "");
    EXPECT_EQ(challenge[0].header("User-Agent"), "DalvoLauncher/2.0");
    f.expect_join("srv-site");
    auto session = f.site.seen(kSiteSession);
    ASSERT_EQ(session.size(), 1u);
    // The statistics session is asked for in JSON, the administration session with a form body
    // (see LoginAccountsActionAndLogout).
    EXPECT_EQ(session[0].body, R"({"name":"Steve","serverId":"srv-site"})");
    EXPECT_EQ(session[0].header("Content-Type"), "application/json");
    EXPECT_EQ(f.stats_token(), "stats-secret");
    EXPECT_FALSE(f.admin_token());

    EXPECT_EQ(f.t.ok("stats_get"), (Json{{"players", 42}}));
    EXPECT_EQ(f.site.seen(kStats).at(0).header("Authorization"), "Bearer stats-secret");
    EXPECT_EQ(f.site.seen(kStats).at(0).method, "GET");

    // A session that ended empties the statistics session; the next call asks for a sign-in first.
    f.site.reply(kStats, {}, 401);
    EXPECT_EQ(f.t.err("stats_get"), kSessionOver);
    EXPECT_FALSE(f.stats_token());
    // Counted after the 401, so an unchanged count below shows that the refusal came without a
    // request.
    std::size_t before = f.site.seen(kStats).size();
    EXPECT_EQ(f.t.err("stats_get"), "Спершу увійди");
    EXPECT_EQ(f.site.seen(kStats).size(), before);
}

TEST(Stats, OtherFailuresKeepTheSession) {
    PanelFixture f;
    EXPECT_EQ(f.t.err("stats_get"), "Спершу увійди");
    EXPECT_EQ(f.site.seen(kStats).size(), 0u);
    // This one sign-in serves all the rows below: a row that lost the token would also make the
    // next one fail with the sign-in text.
    f.t.ok("stats_login");
    struct Row {
        int status;
        std::string body;
        std::string text;
    };
    // A 404 has a text of its own. Otherwise a string under "error" is shown as it came, and a
    // body that is no JSON, or whose "error" is a number such as 42, gives the general text.
    for (const Row& row : std::vector<Row>{
             {404, "", "Сервер ще не оновлено до версії з адмін-панеллю"},
             {500, R"({"error":"Статистика недоступна"})", "Статистика недоступна"},
             {500, "<html>oops</html>", "Сервер DALVO Auth не відповів"},
             {403, R"({"error":42})", "Сервер DALVO Auth не відповів"},
         }) {
        // Sent as raw text but labelled JSON in each row, so the HTML row tests the parsing of the
        // body and not its content type.
        f.site.reply_text(kStats, row.body, row.status, "application/json");
        EXPECT_EQ(f.t.err("stats_get"), row.text) << row.status << " " << row.body;
        EXPECT_EQ(f.stats_token(), "stats-secret");
    }
}

TEST(Admin, LoginAccountsActionAndLogout) {
    PanelFixture f;
    // Signed in to statistics as well, so that the end of the test can show that admin_logout
    // leaves this token alone.
    f.t.ok("stats_login");
    EXPECT_EQ(f.t.ok("admin_login"), "Owner");
    auto session = f.auth.seen(kAuthSession);
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0].body, "name=Steve&serverId=srv-auth");
    EXPECT_EQ(session[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(f.auth.seen(kAuthChallenge).at(0).method, "POST");
    // Mojang has seen two joins by now, srv-site and then srv-auth; expect_join checks the latest.
    f.expect_join("srv-auth");
    EXPECT_EQ(f.admin_token(), "admin-secret");

    EXPECT_EQ(f.t.ok("admin_accounts", {{"query", "a b&c"}}), (Json{{"accounts", Json::array()}}));
    auto acc = f.auth.server.requests().back();
    EXPECT_EQ(acc.method, "GET");
    EXPECT_EQ(acc.header("Authorization"), "Bearer admin-secret");
    // Challenge, session and accounts make three: listing the accounts starts no new sign-in.
    EXPECT_EQ(f.auth.server.requests().size(), 3u);

    // The first action leaves confirm out and the second passes null; both must arrive as an empty
    // "confirm=", not as a missing field.
    f.t.ok("admin_action", {{"action", "ban"}, {"name", "Bob Два"}});
    f.t.ok("admin_action", {{"action", "delete"}, {"name", "Bob"}, {"confirm", nullptr}});
    f.t.ok("admin_action", {{"action", "delete"}, {"name", "Bob"}, {"confirm", "Bob"}});
    // In the form body a space becomes "+", and other characters become their UTF-8 bytes: "Д" is
    // D0 94, so "Два" gives %D0%94%D0%B2%D0%B0.
    EXPECT_EQ(f.auth.bodies(kAction), (std::vector<std::string>{"action=ban&name=Bob+%D0%94%D0%B2%D0%B0&confirm=",
                                                                 "action=delete&name=Bob&confirm=",
                                                                 "action=delete&name=Bob&confirm=Bob"}));
    for (auto& r : f.auth.seen(kAction)) {
        EXPECT_EQ(r.header("Authorization"), "Bearer admin-secret");
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    }

    // A 401 from an action leaves the session; one from the accounts list empties it.
    f.auth.reply(kAction, {}, 401);
    EXPECT_EQ(f.t.err("admin_action", {{"action", "ban"}, {"name", "Bob"}}), kSessionOver);
    EXPECT_EQ(f.admin_token(), "admin-secret");
    f.auth.reply(kAccounts, {}, 401);
    // The token outlived the action's 401, so this call still goes to the server and meets a 401
    // of its own.
    EXPECT_EQ(f.t.err("admin_accounts", {{"query", ""}}), kSessionOver);
    EXPECT_FALSE(f.admin_token());
    std::size_t before = f.auth.server.requests().size();
    EXPECT_EQ(f.t.err("admin_accounts", {{"query", ""}}), "Спершу увійди в адмін-панель");
    EXPECT_EQ(f.t.err("admin_action", {{"action", "ban"}, {"name", "Bob"}}), "Спершу увійди в адмін-панель");
    // Both refusals above were made locally, without asking the server.
    EXPECT_EQ(f.auth.server.requests().size(), before);

    // Logout empties the administration session only.
    f.t.ok("admin_login");
    EXPECT_EQ(f.t.ok("admin_logout"), Json(nullptr));
    EXPECT_FALSE(f.admin_token());
    EXPECT_EQ(f.stats_token(), "stats-secret");
}

TEST(Admin, TheQueryIsFormEncoded) {
    PanelFixture f;
    f.t.ok("admin_login");
    f.t.ok("admin_accounts", {{"query", "a b&c=d"}});
    // The fake's record decodes the query; the raw target is checked through the stand-in's handler.
    std::string target;
    f.auth.on(kAccounts, [&](const httplib::Request& r) {
        // target is the request line's path and query as sent, before httplib decodes the
        // parameters.
        target = r.target;
        return json_answer(Json::array());
    });
    f.t.ok("admin_accounts", {{"query", "a b&c=d~ї"}});
    // Space gives "+", "&" %26, "=" %3D and "ї" its two bytes D1 97. "~" becomes %7E, as form
    // encoding has it; plain URI escaping would leave it as it is.
    EXPECT_EQ(target, kAccounts + "?q=a+b%26c%3Dd%7E%D1%97");
}

// The name in the session reply is optional: when it is missing, or is not a string (7 below), the
// command returns the active account's name and the sign-in still succeeds.
TEST(Admin, LoginWithoutANameReturnsThePlayer) {
    PanelFixture f;
    f.auth.reply(kAuthSession, {{"token", "admin-secret"}});
    EXPECT_EQ(f.t.ok("admin_login"), "Steve");
    f.auth.reply(kAuthSession, {{"token", "admin-secret"}, {"name", 7}});
    EXPECT_EQ(f.t.ok("admin_login"), "Steve");
}

// Every way the proof and the sign-in fail, for both panels.
TEST(Admin, SignInFailures) {
    struct Row {
        std::string what;
        // Receives the fixture, the panel's origin, its challenge path and its session path, so
        // one row can be written once and run against either panel.
        std::function<void(PanelFixture&, FakeOrigin&, const std::string&, const std::string&)> setup;
        std::string text;
        // Set for the rows that fail on the account itself, before the challenge: then none of the
        // three hosts may get a request.
        bool nothing_sent = false;
    };
    // The rows follow the order of the sign-in: account, challenge, Mojang's join, session. The
    // steps before the broken one succeed through the fixture's defaults. A 403 with an error text
    // is shown as it came when the panel's server sends it, but Mojang's becomes the advice to
    // sign in to the account again.
    std::vector<Row> rows = {
        {"offline account", [](PanelFixture& f, FakeOrigin&, auto&, auto&) { f.offline_active(); }, kMsOnly, true},
        {"no account",
         [](PanelFixture& f, FakeOrigin&, auto&, auto&) { f.t.ok("account_remove", {{"id", "ms:" + kPlayerId}}); },
         "Спершу додай акаунт", true},
        {"challenge unreachable",
         [](PanelFixture&, FakeOrigin& o, auto&, auto&) { o.server.stop(); }, "Немає зв'язку з сервером"},
        {"challenge 404", [](PanelFixture&, FakeOrigin& o, auto& c, auto&) { o.reply_text(c, "", 404); },
         "Сервер ще не оновлено до версії з адмін-панеллю"},
        {"challenge 401", [](PanelFixture&, FakeOrigin& o, auto& c, auto&) { o.reply(c, {}, 401); }, kSessionOver},
        {"challenge error text",
         [](PanelFixture&, FakeOrigin& o, auto& c, auto&) { o.reply(c, {{"error", "Вхід закрито"}}, 403); }, "Вхід закрито"},
        {"challenge not JSON", [](PanelFixture&, FakeOrigin& o, auto& c, auto&) { o.reply_text(c, "no", 502); },
         "Сервер DALVO Auth не відповів"},
        {"no serverId", [](PanelFixture&, FakeOrigin& o, auto& c, auto&) { o.reply(c, {{"serverId", 5}}); },
         "Дивна відповідь сервера"},
        {"Mojang unreachable", [](PanelFixture& f, FakeOrigin&, auto&, auto&) { f.mojang.server.stop(); },
         "Немає зв'язку з Mojang"},
        {"Mojang refuses",
         [](PanelFixture& f, FakeOrigin&, auto&, auto&) { f.mojang.reply(kJoin, {{"error", "ForbiddenOperationException"}}, 403); },
         "Mojang не підтвердив вхід — спробуй перезайти в акаунт Microsoft"},
        {"no token", [](PanelFixture&, FakeOrigin& o, auto&, auto& s) { o.reply(s, {{"name", "Owner"}}); },
         "Дивна відповідь сервера"},
        {"session refused", [](PanelFixture&, FakeOrigin& o, auto&, auto& s) { o.reply(s, {{"error", "Не адмін"}}, 403); },
         "Не адмін"},
    };
    for (const auto& row : rows) {
        for (bool stats : {true, false}) {
            // Setups stop servers and remove the account, so each row and panel starts from a new
            // fixture.
            PanelFixture f;
            FakeOrigin& origin = stats ? f.site : f.auth;
            const std::string& challenge = stats ? kSiteChallenge : kAuthChallenge;
            const std::string& session = stats ? kSiteSession : kAuthSession;
            row.setup(f, origin, challenge, session);
            // Counted after setup, so that only the requests of the sign-in itself are compared.
            std::size_t before = f.outside_requests();
            EXPECT_EQ(f.t.err(stats ? "stats_login" : "admin_login"), row.text) << row.what << (stats ? " (stats)" : " (admin)");
            if (row.nothing_sent) EXPECT_EQ(f.outside_requests(), before) << row.what;
            EXPECT_FALSE(stats ? f.stats_token() : f.admin_token()) << row.what;
        }
    }
}

TEST(Admin, SessionRequestsThatCannotBeSentGiveTheClientsText) {
    PanelFixture f;
    // A reply past the memory bound fails like one that could not be sent.
    f.auth.reply_text(kAuthSession, std::string((16u << 20) + 1, ' '), 200, "application/json");
    std::string e = f.t.err("admin_login");
    // The bound is 16u << 20, or 16777216 bytes, and the reply is one byte longer. Unlike an
    // unreachable challenge, which gives a short fixed text, a failure at this step names the
    // request's URL.
    EXPECT_NE(e.find("error sending request for url (" + f.auth.server.url() + kAuthSession + ")"), std::string::npos) << e;
    EXPECT_FALSE(f.admin_token());
    // Exactly at the bound the reply is read (and is no JSON here).
    f.auth.reply_text(kAuthSession, std::string(16u << 20, ' '), 200, "application/json");
    // The different text proves that the body was read to its end: it is the same one that a JSON
    // reply without a token gives.
    EXPECT_EQ(f.t.err("admin_login"), "Дивна відповідь сервера");
}

TEST(Stats, PingFollowsTheSettings) {
    struct Row {
        std::string what;
        Json settings;
        Json args;
        std::optional<std::string> body;  // none: nothing is sent
    };
    const std::string v = DALVO_VERSION;
    // Only a boolean false turns the ping off: a missing "stats" and the string "no" both count as
    // on. A missing nick and a null one are both sent as null. The bodies are compared as text, so
    // the order of the keys matters too.
    std::vector<Row> rows = {
        {"default on, no nick", Json{{"install_id", "iid-1"}}, Json{{"event", "start"}},
         R"({"event":"start","id":"iid-1","nick":null,"v":")" + v + "\"}"},
        {"nick", Json{{"install_id", "iid-1"}, {"stats", true}}, Json{{"event", "game"}, {"nick", "Steve"}},
         R"({"event":"game","id":"iid-1","nick":"Steve","v":")" + v + "\"}"},
        {"null nick, stats not a bool", Json{{"install_id", "iid-1"}, {"stats", "no"}}, Json{{"event", "game"}, {"nick", nullptr}},
         R"({"event":"game","id":"iid-1","nick":null,"v":")" + v + "\"}"},
        {"stats off", Json{{"install_id", "iid-1"}, {"stats", false}}, Json{{"event", "start"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        PanelFixture f;
        write_text(f.t.data_dir() / "settings.json", row.settings.dump());
        // The fixture's app exists before the file is written, so the settings are loaded by hand.
        load_settings(f.t.app());
        f.site.reply("/api/launcher/ping", {{"ok", true}});
        // The command returns null whether or not it sent anything, so only the site's record
        // tells the rows apart.
        EXPECT_EQ(f.t.ok("stats_ping", row.args), Json(nullptr)) << row.what;
        auto seen = f.site.seen("/api/launcher/ping");
        if (!row.body) {
            EXPECT_TRUE(seen.empty()) << row.what;
            continue;
        }
        // Read right after the command, with no waiting: the ping has to have arrived by the time
        // ok() returns.
        ASSERT_EQ(seen.size(), 1u) << row.what;
        EXPECT_EQ(seen[0].body, *row.body) << row.what;
        EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
        EXPECT_EQ(seen[0].header("User-Agent"), "DalvoLauncher/2.0");
    }
}

TEST(Stats, PingIgnoresEveryOutcome) {
    PanelFixture f;
    write_text(f.t.data_dir() / "settings.json", R"({"install_id":"iid-1"})");
    load_settings(f.t.app());
    f.site.reply("/api/launcher/ping", {{"error", "no"}}, 500);
    EXPECT_EQ(f.t.ok("stats_ping", {{"event", "start"}}), Json(nullptr));
    // After an error status comes a server that no longer listens; neither may surface as an error
    // of the command.
    f.site.server.stop();
    EXPECT_EQ(f.t.ok("stats_ping", {{"event", "start"}}), Json(nullptr));
}
