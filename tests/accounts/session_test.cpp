/*
 * Checks how the active account and its stored secret become a launch session. A test puts the
 * account in the store and its secret in the credential store, then resolve_session reads both,
 * exchanges the secret with the fake services and writes the renewed one back. The tests judge the
 * result by the session, the requests the fakes recorded and the secret left behind. Microsoft
 * sessions are cached for a limited time, while Ely.by ones are refreshed on each call. The later
 * tests cover refreshes that overlap each other or the removal of their account.
 */
#include <atomic>
#include <condition_variable>
#include <future>

#include "accounts/accounts.hpp"
#include "accounts/session.hpp"
#include "build_config.hpp"
#include "fake_services.hpp"
#include "net/http.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
namespace acc = dalvo::accounts;

namespace {

const std::string kSessionTokenPath = "/consumers/oauth2/v2.0/token";
const std::string kRefreshPath = "/auth/refresh";
const std::string kIdA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kIdB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kElyId = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";

// The account id carries the "ms:" prefix, but the tests file the refresh token under the bare id.
acc::Account ms_account(const std::string& id, const std::string& name) {
    return {"ms:" + id, acc::AccountKind::Microsoft, name, acc::format_uuid(id)};
}
// The stored name differs from the "Fresh" in the service's reply, so a test can tell which of the
// two a session used.
acc::Account ely_account() { return {"ely:" + kElyId, acc::AccountKind::Elyby, "StoredName", acc::format_uuid(kElyId)}; }

// Turns the outcome into text: the Error's message, or "<no error>" on success. Exceptions of
// other types pass through and fail the test.
std::string resolve_error(App& app) {
    try {
        acc::resolve_session(app);
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

// An app, fake services and a hand-driven clock, set up so that a Microsoft refresh succeeds from
// end to end. Tests override single replies afterwards.
struct SessionFixture {
    TestApp t;
    FakeServices fake;
    FakeClock clock;

    SessionFixture() {
        // The hook captures this fixture, so it must be taken out before the clock is gone. The
        // destructor body does that, since it runs before the members are destroyed.
        acc::set_session_clock([this] { return clock.now(); });
        fake.xbox_ok("Steve", kIdA, "mc-a");
        // The reply's refresh token differs from the "refresh-1" that tests store, which makes the
        // write-back visible.
        fake.reply(kSessionTokenPath, {{"token_type", "Bearer"}, {"access_token", "ms-access"}, {"refresh_token", "refresh-2"}});
    }
    ~SessionFixture() { acc::set_session_clock(nullptr); }

    // Counts the token exchanges so far. A resolve answered from the cache adds none, so tests
    // read cache hits and misses from this number.
    std::size_t refreshes() const { return fake.seen(kSessionTokenPath).size(); }
};

}  // namespace

TEST(MicrosoftSession, RefreshChainAndTwentyHourCache) {
    SessionFixture f;
    acc::add_account(f.t.app(), ms_account(kIdA, "OldName"));
    platform::open_credential(kIdA)->set_password("refresh-1");

    auto s = acc::resolve_session(f.t.app());
    EXPECT_EQ(s.name, "Steve");  // the profile's name, not the stored one
    EXPECT_EQ(s.uuid, kIdA);
    EXPECT_EQ(s.access_token, "mc-a");
    EXPECT_EQ(s.user_type, "msa");
    EXPECT_FALSE(s.ely);

    auto polls = f.fake.seen(kSessionTokenPath);
    ASSERT_EQ(polls.size(), 1u);
    // The body is compared as text, which fixes the field order and the form encoding, where the
    // space between the two scopes becomes a plus sign.
    EXPECT_EQ(polls[0].body, "grant_type=refresh_token&client_id=" DALVO_MS_CLIENT_ID
                             "&refresh_token=refresh-1&scope=XboxLive.signin+offline_access");
    EXPECT_EQ(polls[0].header("User-Agent"), "DalvoLauncher/2.0");
    EXPECT_EQ(polls[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Json::parse(f.fake.seen("/user/authenticate")[0].body)["Properties"]["RpsTicket"], "d=ms-access");
    EXPECT_EQ(platform::open_credential(kIdA)->get_password(), "refresh-2");

    // Within 20 hours: no traffic at all.
    std::size_t before = f.fake.total();
    // 20 hours are 72,000 seconds. At an age of 71,999 the session is still served from the cache,
    // and one second more brings it to exactly 72,000, which already counts as expired.
    f.clock.advance(std::chrono::seconds(71999));
    EXPECT_EQ(acc::resolve_session(f.t.app()).access_token, "mc-a");
    EXPECT_EQ(f.fake.total(), before);

    // At 72,000 seconds the session has aged out.
    f.clock.advance(std::chrono::seconds(1));
    acc::resolve_session(f.t.app());
    EXPECT_EQ(f.refreshes(), 2u);
    // The second exchange must send the token saved by the first, not the original "refresh-1".
    // The closing ampersand makes the match cover the whole value.
    EXPECT_NE(f.fake.seen(kSessionTokenPath)[1].body.find("&refresh_token=refresh-2&"), std::string::npos);

    // Emptied by clear_session_cache.
    acc::resolve_session(f.t.app());
    EXPECT_EQ(f.refreshes(), 2u);
    // The clock has not moved since the second refresh, so the third one can come only from the
    // emptied cache.
    acc::clear_session_cache();
    acc::resolve_session(f.t.app());
    EXPECT_EQ(f.refreshes(), 3u);
}

// The cache holds a single session and is tied to its account: a session cached for A must not be
// handed out once B is active.
TEST(MicrosoftSession, AnotherAccountReplacesTheCachedOne) {
    SessionFixture f;
    acc::add_account(f.t.app(), ms_account(kIdA, "A"));
    platform::open_credential(kIdA)->set_password("refresh-a");
    acc::resolve_session(f.t.app());

    acc::add_account(f.t.app(), ms_account(kIdB, "B"));
    platform::open_credential(kIdB)->set_password("refresh-b");
    f.fake.xbox_ok("B", kIdB, "mc-b");
    EXPECT_EQ(acc::resolve_session(f.t.app()).access_token, "mc-b");
    EXPECT_EQ(f.refreshes(), 2u);
    EXPECT_NE(f.fake.seen(kSessionTokenPath)[1].body.find("refresh_token=refresh-b"), std::string::npos);

    // B replaced A in the cache: switching back to A refreshes again, switching to B again does not.
    f.t.ok("account_set_active", {{"id", "ms:" + kIdA}});
    // The fakes still answer with B's profile here, so the test looks at the number of refreshes
    // and not at the session.
    acc::resolve_session(f.t.app());
    EXPECT_EQ(f.refreshes(), 3u);
}

TEST(MicrosoftSession, Failures) {
    {
        SessionFixture f;
        acc::add_account(f.t.app(), ms_account(kIdA, "A"));
        // No credential entry (deleted, or never written).
        EXPECT_EQ(resolve_error(f.t.app()), "Вхід Microsoft застарів — увійди ще раз");
        // A missing entry is found out locally, before anything is sent.
        EXPECT_EQ(f.fake.total(), 0u);

        // A revoked refresh token: the error reply has no access token; nothing is cached or rewritten.
        platform::open_credential(kIdA)->set_password("revoked");
        // The body decides here, not the status. A 400 with readable JSON but no access_token
        // means an expired sign-in, while the 502 below, whose body is not JSON, gives the
        // decoding error.
        f.fake.reply(kSessionTokenPath, {{"error", "invalid_grant"}, {"error_description", "AADSTS70000"}}, 400);
        EXPECT_EQ(resolve_error(f.t.app()), "Вхід Microsoft застарів — увійди ще раз");
        EXPECT_EQ(platform::open_credential(kIdA)->get_password(), "revoked");
        f.fake.reply_text(kSessionTokenPath, "<html>", 502);
        EXPECT_EQ(resolve_error(f.t.app()), "error decoding response body: expected value");

        // The chain's error text passes unchanged, and nothing is cached after it.
        f.fake.reply(kSessionTokenPath, {{"access_token", "ms-access"}});
        // The token exchange succeeds and the last request of the chain fails, so a session cached
        // too early would show up in the next resolve.
        f.fake.reply("/minecraft/profile", {{"error", "NOT_FOUND"}}, 404);
        EXPECT_EQ(resolve_error(f.t.app()), "На цьому акаунті немає Minecraft Java — потрібна куплена гра");
        f.fake.xbox_ok("Steve", kIdA, "mc-a");
        // The failed attempts above have already reached the token path, so the check is made
        // against the count at this point and not against a fixed number.
        std::size_t before = f.refreshes();
        acc::resolve_session(f.t.app());
        EXPECT_EQ(f.refreshes(), before + 1);
        // A reply without a new refresh token leaves the stored one as it was.
        EXPECT_EQ(platform::open_credential(kIdA)->get_password(), "revoked");
    }
    {
        SessionFixture f;
        acc::add_account(f.t.app(), ms_account(kIdA, "A"));
        platform::open_credential(kIdA)->set_password("refresh-1");
        // With the server stopped there is no reply to judge, and the message speaks of a lost
        // connection instead of an expired sign-in.
        f.fake.server.stop();
        EXPECT_EQ(resolve_error(f.t.app()), "Немає зв'язку з Microsoft");
    }
    {
        // The credential store itself cannot be used: its own text.
        SessionFixture f;
        acc::add_account(f.t.app(), ms_account(kIdA, "A"));
        platform::set_memory_credentials_fault("locked");
        EXPECT_EQ(resolve_error(f.t.app()), "Вхід Microsoft застарів — увійди ще раз");
        platform::set_memory_credentials_fault(std::nullopt);
    }
}

TEST(ElySession, RefreshEveryCallKeepsTheClientToken) {
    SessionFixture f;
    acc::add_account(f.t.app(), ely_account());
    // The Ely.by entry is a small JSON object, because a refresh needs both the access token and
    // the client token it was issued with.
    platform::open_credential("ely:" + kElyId)->set_password(R"({"access":"old","client":"client-1"})");
    f.fake.reply(kRefreshPath, {{"accessToken", "new-1"}, {"clientToken", "client-1"}, {"selectedProfile", {{"id", kElyId}, {"name", "Fresh"}}}});

    auto s = acc::resolve_session(f.t.app());
    EXPECT_EQ(s.name, "Fresh");
    EXPECT_EQ(s.uuid, kElyId);
    EXPECT_EQ(s.access_token, "new-1");
    EXPECT_EQ(s.user_type, "mojang");
    EXPECT_TRUE(s.ely);
    auto seen = f.fake.seen(kRefreshPath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"accessToken":"old","clientToken":"client-1","requestUser":true})");
    EXPECT_EQ(seen[0].header("User-Agent"), "DalvoLauncher/2.0");
    EXPECT_EQ(platform::open_credential("ely:" + kElyId)->get_password(), R"({"access":"new-1","client":"client-1"})");

    // Not cached: the next call refreshes with the new token. Without a profile the stored name is used.
    f.fake.reply(kRefreshPath, {{"accessToken", "new-2"}});
    s = acc::resolve_session(f.t.app());
    EXPECT_EQ(s.name, "StoredName");
    // This reply had no profile, so the name came from the store. The request shows that "new-1"
    // was read back from the entry and that the client token survived the first refresh.
    EXPECT_EQ(f.fake.seen(kRefreshPath)[1].body, R"({"accessToken":"new-1","clientToken":"client-1","requestUser":true})");
}

// Each failure must leave the stored entry exactly as it was, since overwriting it would lose the
// one token that a later attempt could use.
TEST(ElySession, Failures) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;  // none: no entry
        std::function<void(FakeServices&)> setup;
        std::string error;
    };
    const std::string good = R"({"access":"old","client":"c"})";
    const std::vector<Case> cases = {
        {"no entry", std::nullopt, [](FakeServices&) {}, "Вхід Ely.by застарів — увійди ще раз"},
        {"entry not JSON", std::string("plain"), [](FakeServices&) {}, "Вхід Ely.by застарів — увійди ще раз"},
        {"refused", good, [](FakeServices& f) { f.reply(kRefreshPath, {{"error", "ForbiddenOperationException"}}, 403); },
         "Вхід Ely.by застарів — видали акаунт і увійди ще раз"},
        {"no token", good, [](FakeServices& f) { f.reply(kRefreshPath, {{"selectedProfile", nullptr}}); }, "Ely.by не повернув токен"},
        {"not JSON", good, [](FakeServices& f) { f.reply_text(kRefreshPath, "<html>", 200); },
         "error decoding response body: expected value"},
    };
    for (auto& c : cases) {
        SessionFixture f;
        acc::add_account(f.t.app(), ely_account());
        if (c.stored) platform::open_credential("ely:" + kElyId)->set_password(*c.stored);
        c.setup(f.fake);
        EXPECT_EQ(resolve_error(f.t.app()), c.error) << c.what;
        // Checked only where an entry was written, as reading a missing one throws.
        if (c.stored) EXPECT_EQ(platform::open_credential("ely:" + kElyId)->get_password(), *c.stored) << c.what;
    }
    SessionFixture f;
    acc::add_account(f.t.app(), ely_account());
    platform::open_credential("ely:" + kElyId)->set_password(good);
    f.fake.server.stop();
    EXPECT_EQ(resolve_error(f.t.app()), "Немає зв'язку з Ely.by");
}

// Three resolves start together from the token t0. They succeed only if reading the entry,
// refreshing and writing back happen as one unit: t0 gives t1, t1 gives t2 and t2 gives t3. If two
// calls sent t0, the second would be refused with 401.
TEST(ElySession, SimultaneousRefreshesDoNotSpendEachOthersToken) {
    SessionFixture f;
    acc::add_account(f.t.app(), ely_account());
    platform::open_credential("ely:" + kElyId)->set_password(R"({"access":"t0","client":"c"})");
    // Like Ely.by: a refresh spends the token it was given and issues the next one.
    std::mutex m;
    int issued = 0;
    std::string valid = "t0";
    f.fake.on(kRefreshPath, [&](const httplib::Request& req) {
        // The pause comes before the lock so that overlapping requests can pile up with the same
        // token. Sleeping under the lock would only line them up in the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> g(m);
        if (Json::parse(req.body)["accessToken"] != valid) return json_reply({{"error", "ForbiddenOperationException"}}, 401);
        valid = "t" + std::to_string(++issued);
        return json_reply({{"accessToken", valid}});
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            // An exception leaving a thread's function would end the whole program, so failures
            // are counted and checked after the join.
            try {
                acc::resolve_session(f.t.app());
            } catch (const Error&) {
                ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // The last token proves that three refreshes took place and that the newest result is the one
    // stored.
    EXPECT_EQ(Json::parse(platform::open_credential("ely:" + kElyId)->get_password())["access"], "t3");
}

// Holds the exchange open inside the fake server, removes the account, then lets the reply
// through. The late write-back must not bring the deleted secret back. The second half repeats the
// refresh without a removal, so that a refresh which simply stopped saving would not pass.
TEST(Sessions, ARefreshThatEndsAfterItsAccountWasRemovedStoresNoSecret) {
    struct Case {
        const char* what;
        acc::Account account;
        std::string user;     // the credential entry
        std::string stored;   // the secret before the refresh
        std::string path;     // the exchange held until the account is gone
        Json answer;
        std::string renewed;  // what the stored secret holds after a refresh
    };
    const std::vector<Case> cases = {
        {"microsoft", ms_account(kIdA, "A"), kIdA, "refresh-1", kSessionTokenPath,
         {{"token_type", "Bearer"}, {"access_token", "ms-access"}, {"refresh_token", "refresh-2"}}, "refresh-2"},
        {"ely.by", ely_account(), "ely:" + kElyId, R"({"access":"old","client":"c"})", kRefreshPath,
         {{"accessToken", "new-1"}}, "new-1"},
    };
    for (auto& c : cases) {
        SessionFixture f;
        acc::add_account(f.t.app(), c.account);
        platform::open_credential(c.user)->set_password(c.stored);
        std::mutex m;
        std::condition_variable cv;
        // Both flags are guarded by m and share one condition variable. The predicates tell the
        // two waiters apart and cover a notification sent before the wait begins.
        bool reached = false, go = false;
        f.fake.on(c.path, [&](const httplib::Request&) {
            std::unique_lock<std::mutex> g(m);
            reached = true;
            cv.notify_all();
            // The limit lets a broken run end with a failure instead of hanging forever.
            cv.wait_for(g, std::chrono::seconds(120), [&] { return go; });
            return json_reply(c.answer);
        });
        // The launch::async policy matters: a deferred task would not start until get(), and the
        // wait for reached would run out.
        auto refresh = std::async(std::launch::async, [&] { return resolve_error(f.t.app()); });
        {
            std::unique_lock<std::mutex> g(m);
            EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(120), [&] { return reached; })) << c.what;
        }
        // Signed out while the exchange is on its way; the renewed token arrives afterwards.
        f.t.ok("account_remove", {{"id", c.account.id}});
        {
            std::lock_guard<std::mutex> g(m);
            go = true;
            cv.notify_all();
        }
        // Waits for the refresh to finish, so that a late write would already have happened when
        // the entry is checked. Its text is dropped because the outcome of the call is not what is
        // tested.
        refresh.get();
        EXPECT_THROW(platform::open_credential(c.user)->get_password(), std::exception) << c.what;

        // An account that stays keeps its renewed token as before.
        acc::add_account(f.t.app(), c.account);
        platform::open_credential(c.user)->set_password(c.stored);
        // A session kept from the first half could answer the next resolve without an exchange,
        // and then nothing would be renewed.
        acc::clear_session_cache();
        f.fake.reply(c.path, c.answer);
        EXPECT_EQ(resolve_error(f.t.app()), "<no error>") << c.what;
        // A substring search fits both formats: the Microsoft entry is the bare token, while the
        // Ely.by one holds it inside JSON.
        EXPECT_NE(platform::open_credential(c.user)->get_password().find(c.renewed), std::string::npos) << c.what;
    }
}
