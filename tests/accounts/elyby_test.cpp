/*
 * Runs account_add_elyby against a loopback service and checks the request sent, the result
 * returned and what is stored. Most tests build an ElyFixture, script an answer for kAuthPath, run
 * the command through ok or err, and then read the recorded requests, the in-memory credential
 * store or accounts.json. The answer must be scripted before the command runs, since a path
 * without a route gets a 404.
 */
#include "accounts/accounts.hpp"
#include "accounts/session.hpp"
#include "fake_services.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
namespace acc = dalvo::accounts;

namespace {

const std::string kAuthPath = "/auth/authenticate";
const std::string kProfileId = "ffffffffffffffffffffffffffffffff";
// The digits of kProfileId grouped 8-4-4-4-12: the service sends the plain form and the account
// view shows the dashed one.
const std::string kUuid = "ffffffff-ffff-ffff-ffff-ffffffffffff";

// A full successful answer. The profile id is fixed, so two answers with different names still
// mean the same player. Its clientToken differs from anything the launcher sends, so storing the
// echoed value instead of the sent one would show up.
Json ely_ok(const std::string& access = "ely-access", const std::string& name = "ErickSkrauch") {
    return {{"accessToken", access},
            {"clientToken", "ignored"},
            {"availableProfiles", {{{"id", kProfileId}, {"name", name}}}},
            {"selectedProfile", {{"id", kProfileId}, {"name", name}}},
            {"user", {{"id", kProfileId}, {"username", name}, {"properties", Json::array()}}}};
}

// The app must be built before the fakes, whose constructor sets endpoint overrides that building
// the app would clear; the member order ensures this.
struct ElyFixture {
    TestApp t;
    FakeServices fake;
};

}  // namespace

TEST(ElySignIn, HappyPathStoresTokensInTheCredentialStoreOnly) {
    ElyFixture f;
    f.fake.reply(kAuthPath, ely_ok());
    // Both values are padded with blanks on purpose: the login must be sent trimmed, the password
    // exactly as typed.
    auto r = f.t.ok("account_add_elyby", {{"login", "  erick@skrauch.net "}, {"password", " secret "}});
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["needs_code"], false);
    EXPECT_EQ(r["view"]["active"], "ely:" + kProfileId);
    EXPECT_EQ(r["view"]["accounts"][0],
              Json({{"id", "ely:" + kProfileId}, {"kind", "elyby"}, {"name", "ErickSkrauch"}, {"uuid", kUuid}}));
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    // Compared as an ordered list, so an added, renamed or moved key fails the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "needs_code", "view"}));

    auto seen = f.fake.seen(kAuthPath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), "DalvoLauncher/2.0");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    Json body = Json::parse(seen[0].body);
    std::string client = body["clientToken"];
    // Compared as text, not as parsed JSON, so key order and spacing count too. The client token
    // is generated by the launcher, so it is first read out of the body.
    EXPECT_EQ(seen[0].body, R"({"username":"erick@skrauch.net","password":" secret ","clientToken":")" + client +
                                R"(","requestUser":true})");
    EXPECT_EQ(client.size(), 36u);
    // A version 4 UUID has its version digit here: 8 digits, a hyphen, 4 digits and a hyphen fill
    // indexes 0 to 13.
    EXPECT_EQ(client[14], '4');

    // Both tokens share one credential entry, keyed by the full account id with its "ely:" prefix.
    std::string stored = platform::open_credential("ely:" + kProfileId)->get_password();
    EXPECT_EQ(stored, R"({"access":"ely-access","client":")" + client + R"("})");
    std::string file = read_text(f.t.data_dir() / "accounts.json");
    EXPECT_EQ(file.find("ely-access"), std::string::npos);
    EXPECT_EQ(file.find(client), std::string::npos);
}

TEST(ElySignIn, SecondFactor) {
    ElyFixture f;
    // Decides by the password alone: only the password joined to the code with a colon gets in,
    // and anything else is told that a code is needed.
    auto two_factor = [&](const httplib::Request& req) {
        Json b = Json::parse(req.body);
        if (b["password"] == "P:123456") return json_reply(ely_ok());
        return json_reply({{"error", "ForbiddenOperationException"}, {"errorMessage", "Account protected with TWO FACTOR auth."}}, 401);
    };
    f.fake.on(kAuthPath, two_factor);

    // Needing a code is a normal result, not an error: the command succeeds with ok false and no
    // view.
    EXPECT_EQ(f.t.ok("account_add_elyby", {{"login", "erick"}, {"password", "P"}}),
              Json::parse(R"({"ok": false, "needs_code": true, "view": null})"));
    // A code of blanks counts as no code: the password goes without a colon.
    EXPECT_EQ(f.t.ok("account_add_elyby", {{"login", "erick"}, {"password", "P"}, {"code", "   "}})["needs_code"], true);
    EXPECT_EQ(f.t.ok("account_add_elyby", {{"login", "erick"}, {"password", "P"}, {"code", nullptr}})["needs_code"], true);
    auto r = f.t.ok("account_add_elyby", {{"login", "erick"}, {"password", "P"}, {"code", " 123456 "}});
    EXPECT_EQ(r["ok"], true);

    auto seen = f.fake.seen(kAuthPath);
    // Four commands make four requests, so indexes 0 to 3 below follow the order of the calls
    // above.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(Json::parse(seen[1].body)["password"], "P");
    EXPECT_EQ(Json::parse(seen[2].body)["password"], "P");
    EXPECT_EQ(Json::parse(seen[3].body)["password"], "P:123456");
    // Every attempt has a client token of its own; the stored one is the successful attempt's.
    EXPECT_NE(Json::parse(seen[0].body)["clientToken"], Json::parse(seen[3].body)["clientToken"]);
    EXPECT_EQ(Json::parse(platform::open_credential("ely:" + kProfileId)->get_password())["client"],
              Json::parse(seen[3].body)["clientToken"]);
}

TEST(ElySignIn, Failures) {
    struct Case {
        const char* what;
        // Scripts the reply once the case's own fixture exists.
        std::function<void(FakeServices&)> setup;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"bad credentials",
         [](FakeServices& f) {
             f.reply(kAuthPath, {{"error", "ForbiddenOperationException"}, {"errorMessage", "Invalid Credentials. Invalid nickname or password."}}, 401);
         },
         "Неправильний логін або пароль Ely.by"},
        {"rate limited", [](FakeServices& f) { f.reply_text(kAuthPath, "<html><body>Too many</body></html>", 429); },
         "Ely.by відмовив у вході (429 Too Many Requests)"},
        {"other refusal", [](FakeServices& f) { f.reply(kAuthPath, {{"errorMessage", 5}}, 403); }, "Ely.by відмовив у вході (403 Forbidden)"},
        {"no token", [](FakeServices& f) { f.reply(kAuthPath, {{"selectedProfile", {{"id", kProfileId}, {"name", "n"}}}}); },
         "Ely.by не повернув токен"},
        {"2xx not JSON", [](FakeServices& f) { f.reply_text(kAuthPath, "ok", 200); }, "Ely.by не повернув токен"},
        {"no profile", [](FakeServices& f) { f.reply(kAuthPath, {{"accessToken", "a"}, {"availableProfiles", Json::array()}}); },
         "На акаунті Ely.by немає профілю гравця"},
        {"profile without name", [](FakeServices& f) { f.reply(kAuthPath, {{"accessToken", "a"}, {"selectedProfile", {{"id", kProfileId}}}}); },
         "На акаунті Ely.by немає профілю гравця"},
    };
    // A new fixture for each case, so no reply or account file carries over from the case before.
    for (auto& c : cases) {
        ElyFixture f;
        c.setup(f.fake);
        EXPECT_EQ(f.t.err("account_add_elyby", {{"login", "erick"}, {"password", "pw"}}), c.error) << c.what;
        // A refused sign-in must leave nothing behind: no credential, and not even an empty
        // account file.
        EXPECT_TRUE(platform::memory_credential_users().empty()) << c.what;
        EXPECT_FALSE(fs::exists(f.t.data_dir() / "accounts.json")) << c.what;
    }
}

TEST(ElySignIn, MissingLoginOrPasswordSendsNothing) {
    ElyFixture f;
    // A working answer is scripted so that a request sent by mistake would sign in and break the
    // error check.
    f.fake.reply(kAuthPath, ely_ok());
    for (auto args : {Json{{"login", "   "}, {"password", "pw"}}, Json{{"login", "erick"}, {"password", ""}}})
        EXPECT_EQ(f.t.err("account_add_elyby", args), "Введи логін і пароль Ely.by");
    // Counts requests on every path, so zero shows the input was rejected before any network use.
    EXPECT_EQ(f.fake.total(), 0u);
}

TEST(ElySignIn, NoConnection) {
    TestApp t;
    FakeServer s;
    // Starting and then stopping the server yields an address where nothing listens any more, so
    // the connection itself fails. FakeServices would not do here, as it points the endpoint at a
    // running server.
    s.start();
    net::set_endpoint("elyby_auth", s.url());
    s.stop();
    EXPECT_EQ(t.err("account_add_elyby", {{"login", "erick"}, {"password", "pw"}}), "Немає зв'язку з Ely.by");
}

TEST(ElySignIn, CredentialStoreFailureAddsNoAccount) {
    ElyFixture f;
    f.fake.reply(kAuthPath, ely_ok());
    // The sign-in itself succeeds and only storing the tokens fails. The fault's text must come
    // back unchanged after the prefix, curly quotes included.
    platform::set_memory_credentials_fault("Object does not exist at path “/org/freedesktop/secrets/collection/login”");
    EXPECT_EQ(f.t.err("account_add_elyby", {{"login", "erick"}, {"password", "pw"}}),
              "Не вдалося зберегти вхід: Object does not exist at path “/org/freedesktop/secrets/collection/login”");
    // The fault is set through a free function and not on the fixture, so it is lifted by hand
    // before the account list is read.
    platform::set_memory_credentials_fault(std::nullopt);
    EXPECT_TRUE(f.t.ok("accounts_list")["accounts"].empty());
}

TEST(ElySignIn, SigningInAgainReplacesAccountAndTokens) {
    ElyFixture f;
    f.fake.reply(kAuthPath, ely_ok("first"));
    f.t.ok("account_add_elyby", {{"login", "erick"}, {"password", "pw"}});
    // Puts another account between the two sign-ins, so the checks below can tell replacing an
    // entry from appending one.
    f.t.ok("account_add_offline", {{"name", "Alex"}});
    // Replaces the earlier route for the path; the profile id stays the same while the token and
    // name change.
    f.fake.reply(kAuthPath, ely_ok("second", "Erick2"));
    auto r = f.t.ok("account_add_elyby", {{"login", "erick"}, {"password", "pw"}});
    // Two accounts and not three: the same profile id reuses its entry, which is still ahead of
    // Alex.
    ASSERT_EQ(r["view"]["accounts"].size(), 2u);
    EXPECT_EQ(r["view"]["accounts"][0]["name"], "Erick2");
    EXPECT_EQ(r["view"]["active"], "ely:" + kProfileId);
    EXPECT_EQ(Json::parse(platform::open_credential("ely:" + kProfileId)->get_password())["access"], "second");
}
