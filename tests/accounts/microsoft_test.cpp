/*
 * Runs ms_start, ms_finish and ms_cancel against loopback services without real waiting. ms_start
 * fetches a device code and leaves a sign-in pending; ms_finish pauses, polls kTokenPath and, once
 * granted, goes through the Xbox steps and stores the account. MsFixture replaces the clock and
 * the sleep inside MsState, so a pause is recorded and moves the fake time at once. Tests script
 * the device and token replies first, then check the pauses, the requests and the stored state.
 */
#include "accounts/accounts.hpp"
#include "accounts/ms_state.hpp"
#include "accounts/session.hpp"
#include "build_config.hpp"
#include "fake_services.hpp"
#include "net/http.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
namespace acc = dalvo::accounts;

namespace {

const std::string kDevicePath = "/consumers/oauth2/v2.0/devicecode";
const std::string kTokenPath = "/consumers/oauth2/v2.0/token";
const std::string kMsProfileId = "0123456789abcdef0123456789abcdef";

// A TestApp with fake Microsoft and Xbox services, and a poll loop whose clock only moves when it sleeps.
struct MsFixture {
    // Declared before fake because the endpoint overrides have to be set after the app is built.
    TestApp t;
    FakeServices fake;
    FakeClock clock;
    // Guards sleeps and during_sleep, which the replaced sleep touches on whichever thread runs
    // ms_finish.
    std::mutex mutex;
    std::vector<std::uint64_t> sleeps;
    std::function<void()> during_sleep;  // runs inside the next sleep (once)

    MsFixture() {
        // The Xbox steps succeed by default, so a test scripts only the replies it is about.
        fake.xbox_ok("Steve", kMsProfileId);
        auto& st = t.app().get<acc::MsState>();
        std::lock_guard<std::mutex> g(st.mutex);
        // Both functions capture this, so the fixture must outlive any command that still polls.
        st.now = [this] { return clock.now(); };
        st.sleep = [this](std::chrono::seconds s) {
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> g(mutex);
                sleeps.push_back(static_cast<std::uint64_t>(s.count()));
                // Taken out and then cleared explicitly, because a moved-from std::function has no
                // guaranteed state. Clearing it also makes the hook run only once.
                hook = std::move(during_sleep);
                during_sleep = nullptr;
            }
            // Time moves before the hook runs, so the hook sees the clock as it is at the end of
            // the pause. The lock is already released, so the hook may run commands, set a new
            // hook or call slept().
            clock.advance(s);
            if (hook) hook();
        };
    }

    // Merges extra over a complete default reply: a null value removes the key and any other value
    // replaces it. For example, {"interval", null} plays a reply without an interval, and
    // {"interval", 3} one that asks for 3 seconds.
    void device_code(Json extra = Json::object()) {
        Json j = {{"device_code", "dev-1"}, {"user_code", "ABCD-EFGH"}, {"verification_uri", "https://www.microsoft.com/link"},
                  {"expires_in", 900}, {"interval", 5}, {"message", "..."}};
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            if (it->is_null()) j.erase(it.key());
            else j[it.key()] = *it;
        }
        fake.reply(kDevicePath, j);
    }

    // Token replies in order; the last one repeats.
    void token_replies(std::vector<Json> replies) {
        // The state is held by shared pointers because the server copies the route for each
        // request; a counter stored in the lambda itself would start at 0 again in every copy.
        auto shared = std::make_shared<std::vector<Json>>(std::move(replies));
        auto index = std::make_shared<std::size_t>(0);
        auto m = std::make_shared<std::mutex>();
        fake.on(kTokenPath, [=](const httplib::Request&) {
            std::lock_guard<std::mutex> g(*m);
            // With two replies the indexes used are 0, 1, 1 and so on. The list must not be empty,
            // as size() - 1 would then wrap to a huge number.
            const Json& j = (*shared)[std::min(*index, shared->size() - 1)];
            ++*index;
            // The status follows the content: a reply with an "error" key goes out as 400, any
            // other as 200.
            return json_reply(j, j.contains("error") ? 400 : 200);
        });
    }

    std::vector<std::uint64_t> slept() {
        std::lock_guard<std::mutex> g(mutex);
        return sleeps;
    }
};

Json pending() { return {{"error", "authorization_pending"}, {"error_description", "AADSTS70016: pending"}}; }
Json granted(bool with_refresh = true) {
    Json j = {{"token_type", "Bearer"}, {"scope", "XboxLive.signin offline_access"}, {"expires_in", 3600}, {"access_token", "ms-access"}};
    if (with_refresh) j["refresh_token"] = "ms-refresh";
    return j;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& f) { return net::form_encode(f); }

}  // namespace

TEST(MicrosoftSignIn, HappyPath) {
    MsFixture f;
    f.device_code();
    // One pending answer before the grant makes two polls, hence the two 5-second pauses expected
    // below.
    f.token_replies({pending(), granted()});

    auto code = f.t.ok("ms_start");
    EXPECT_EQ(code, Json::parse(R"({"user_code": "ABCD-EFGH", "verification_uri": "https://www.microsoft.com/link", "expires_in": 900})"));
    // Comparing Json values need not notice key order, so the first key is checked separately.
    EXPECT_EQ(code.begin().key(), "user_code");

    auto store = f.t.ok("ms_finish");
    EXPECT_EQ(store["active"], "ms:" + kMsProfileId);
    EXPECT_EQ(store["accounts"][0],
              Json({{"id", "ms:" + kMsProfileId}, {"kind", "microsoft"}, {"name", "Steve"}, {"uuid", "01234567-89ab-cdef-0123-456789abcdef"}}));
    // The credential is keyed by the bare profile id, without the "ms:" prefix that the account id
    // carries.
    EXPECT_EQ(platform::open_credential(kMsProfileId)->get_password(), "ms-refresh");
    EXPECT_EQ(f.slept(), (std::vector<std::uint64_t>{5, 5}));

    auto dev = f.fake.seen(kDevicePath);
    ASSERT_EQ(dev.size(), 1u);
    EXPECT_EQ(dev[0].body, "client_id=" DALVO_MS_CLIENT_ID "&scope=XboxLive.signin+offline_access");
    EXPECT_EQ(dev[0].header("Content-Type"), "application/x-www-form-urlencoded");
    auto polls = f.fake.seen(kTokenPath);
    ASSERT_EQ(polls.size(), 2u);
    for (auto& p : polls) {
        EXPECT_EQ(p.body, form({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                {"client_id", DALVO_MS_CLIENT_ID},
                                {"device_code", "dev-1"}}));
        // rfind with position 0 is a starts-with test. The literal checks the escaping on its own,
        // since the expected body above is built with the launcher's own form_encode.
        EXPECT_EQ(p.body.rfind("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=", 0), 0u);
    }
    for (auto& r : f.fake.server.requests()) EXPECT_EQ(r.header("User-Agent"), "DalvoLauncher/2.0") << r.path;
    // The Microsoft access token is handed to the Xbox step with "d=" in front.
    EXPECT_EQ(Json::parse(f.fake.seen("/user/authenticate")[0].body)["Properties"]["RpsTicket"], "d=ms-access");

    // No secret reaches the account file; nothing is pending any more.
    std::string file = read_text(f.t.data_dir() / "accounts.json");
    EXPECT_EQ(file.find("ms-refresh"), std::string::npos);
    EXPECT_EQ(file.find("ms-access"), std::string::npos);
    EXPECT_EQ(file.find("mc-token"), std::string::npos);
    // A finished sign-in is used up, so a second ms_finish has nothing to continue.
    EXPECT_EQ(f.t.err("ms_finish"), "Вхід Microsoft не розпочато");
}

TEST(MicrosoftSignIn, IntervalAndLifetimeRules) {
    struct Case {
        Json interval;  // null: missing
        std::uint64_t expected;
    };
    // Only a whole number above 5 changes the pause: 6 and 10 are kept, while a missing value, 3,
    // 0, -7, 5.5 and the string "10" all give 5.
    for (auto c : std::vector<Case>{{nullptr, 5}, {3, 5}, {0, 5}, {-7, 5}, {5.5, 5}, {"10", 5}, {6, 6}, {10, 10}}) {
        MsFixture f;
        f.device_code({{"interval", c.interval}});
        f.token_replies({pending(), granted()});
        f.t.ok("ms_start");
        f.t.ok("ms_finish");
        EXPECT_EQ(f.slept(), (std::vector<std::uint64_t>{c.expected, c.expected})) << c.interval.dump();
    }

    MsFixture f;
    // The nulls remove the three keys, so this checks the fallbacks: an empty user code, the
    // standard address and 900 seconds.
    f.device_code({{"expires_in", nullptr}, {"verification_uri", nullptr}, {"user_code", nullptr}});
    auto code = f.t.ok("ms_start");
    EXPECT_EQ(code, Json::parse(R"({"user_code": "", "verification_uri": "https://www.microsoft.com/link", "expires_in": 900})"));
    // The deadline is 900 seconds away.
    auto& st = f.t.app().get<acc::MsState>();
    // Held to the end of the test while pending is read directly; no command is run after this
    // point.
    std::lock_guard<std::mutex> g(st.mutex);
    ASSERT_TRUE(st.pending);
    // Nothing has slept since ms_start, so the fake clock has not moved and the difference is
    // exactly 900.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(st.pending->deadline - f.clock.now()).count(), 900);
}

TEST(MicrosoftSignIn, ExpiryStopsPolling) {
    MsFixture f;
    // Not a multiple of the 5-second pause: at 10 seconds the deadline of 12 is still ahead, so
    // one more pause starts and ends at 15.
    f.device_code({{"expires_in", 12}});
    f.token_replies({pending()});
    EXPECT_EQ(f.t.ok("ms_start")["expires_in"], 12);
    EXPECT_EQ(f.t.err("ms_finish"), "Час на вхід вийшов — спробуй ще раз");
    // Polls at 5, 10 and 15 seconds; the check before the next pause finds the deadline passed.
    EXPECT_EQ(f.fake.seen(kTokenPath).size(), 3u);
    EXPECT_EQ(f.clock.elapsed().count(), 15);
}

TEST(MicrosoftSignIn, SlowDownWaitsFiveSecondsMore) {
    MsFixture f;
    f.device_code({{"interval", 7}});
    f.token_replies({{{"error", "slow_down"}}, pending(), granted()});
    f.t.ok("ms_start");
    f.t.ok("ms_finish");
    // Poll after 7 and get slow_down, wait the extra 5, then two more normal pauses of 7. The
    // extra wait is a pause of its own and the interval does not grow.
    EXPECT_EQ(f.slept(), (std::vector<std::uint64_t>{7, 5, 7, 7}));
}

TEST(MicrosoftSignIn, ErrorCodes) {
    struct Case {
        const char* code;
        std::string error;
    };
    // The first two codes have texts of their own; the other two are shown as they came, after
    // "Microsoft: ".
    for (auto& c : std::vector<Case>{{"expired_token", "Час на вхід вийшов — спробуй ще раз"},
                                      {"authorization_declined", "Вхід відхилено"},
                                      {"bad_verification_code", "Microsoft: bad_verification_code"},
                                      {"invalid_grant", "Microsoft: invalid_grant"}}) {
        MsFixture f;
        f.device_code();
        f.token_replies({{{"error", c.code}}});
        f.t.ok("ms_start");
        EXPECT_EQ(f.t.err("ms_finish"), c.error) << c.code;
        // The sign-in stays pending: another ms_finish polls the same code again.
        f.token_replies({granted()});
        EXPECT_EQ(f.t.ok("ms_finish")["active"], "ms:" + kMsProfileId) << c.code;
        // One refused poll and one granted, both on the path of a single ms_start.
        EXPECT_EQ(f.fake.seen(kTokenPath).size(), 2u);
    }
}

TEST(MicrosoftSignIn, FinishWithoutStart) {
    MsFixture f;
    EXPECT_EQ(f.t.err("ms_finish"), "Вхід Microsoft не розпочато");
    EXPECT_EQ(f.fake.total(), 0u);
}

TEST(MicrosoftSignIn, CancelDuringSleep) {
    MsFixture f;
    f.device_code();
    // A grant is waiting, so a poll made after the cancel would sign in and break the error check.
    f.token_replies({granted()});
    f.t.ok("ms_start");
    // Runs inside the pause of ms_finish, so the cancel arrives while that command is still
    // waiting.
    f.during_sleep = [&] { EXPECT_TRUE(f.t.ok("ms_cancel").is_null()); };
    EXPECT_EQ(f.t.err("ms_finish"), "Вхід скасовано");
    // No poll at all: the cancel is noticed after the pause and before the request.
    EXPECT_EQ(f.fake.seen(kTokenPath).size(), 0u);
    EXPECT_EQ(f.t.err("ms_finish"), "Вхід Microsoft не розпочато");
}

TEST(MicrosoftSignIn, NewStartReplacesTheWaitingOne) {
    MsFixture f;
    f.device_code();
    f.token_replies({granted()});
    f.t.ok("ms_start");
    // Starts a second sign-in while the first ms_finish is still in its pause.
    f.during_sleep = [&] {
        f.device_code({{"device_code", "dev-2"}});
        f.t.ok("ms_start");
    };
    // The waiting call must not take over the new code; it ends as cancelled and leaves the new
    // sign-in pending.
    EXPECT_EQ(f.t.err("ms_finish"), "Вхід скасовано");
    EXPECT_EQ(f.fake.seen(kTokenPath).size(), 0u);
    // The hook has already been used, so this pause passes normally and the poll carries dev-2.
    f.t.ok("ms_finish");
    auto polls = f.fake.seen(kTokenPath);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_NE(polls[0].body.find("device_code=dev-2"), std::string::npos);
}

TEST(MicrosoftSignIn, StartFailures) {
    {
        MsFixture f;
        f.fake.reply(kDevicePath, {{"error", "invalid_client"}, {"error_description", "AADSTS700016"}}, 400);
        EXPECT_EQ(f.t.err("ms_start"), "Microsoft не видав код входу");
        // The earlier reply was valid JSON without a device code; this body is not JSON and gives
        // the decoding error instead, whatever its status.
        f.fake.reply_text(kDevicePath, "<html>busy</html>", 503);
        EXPECT_EQ(f.t.err("ms_start"), "error decoding response body: expected value");
        // Neither failed start may leave a sign-in pending.
        EXPECT_EQ(f.t.err("ms_finish"), "Вхід Microsoft не розпочато");
    }
    {
        TestApp t;
        FakeServer s;
        s.start();
        net::set_endpoint("microsoft_login", s.url());
        s.stop();
        EXPECT_EQ(t.err("ms_start"), "Немає зв'язку з Microsoft");
    }
}

TEST(MicrosoftSignIn, PollTransportFailureKeepsThePendingSignIn) {
    MsFixture f;
    f.device_code();
    f.t.ok("ms_start");
    // Stopped only after ms_start has its code, so the poll is the first request to fail.
    f.fake.server.stop();
    EXPECT_EQ(f.t.err("ms_finish"), "Немає зв'язку з Microsoft");
    // A lost connection does not use up the code, so ms_finish can be tried again.
    EXPECT_TRUE(f.t.app().get<acc::MsState>().pending.has_value());
}

TEST(MicrosoftSignIn, ChainFailureAddsNoAccountAndClearsThePending) {
    MsFixture f;
    f.device_code();
    f.token_replies({granted()});
    // Overrides only the last of the four Xbox steps; the three before it still succeed.
    f.fake.reply("/minecraft/profile", {{"error", "NOT_FOUND"}}, 404);
    f.t.ok("ms_start");
    EXPECT_EQ(f.t.err("ms_finish"), "На цьому акаунті немає Minecraft Java — потрібна куплена гра");
    EXPECT_TRUE(f.t.ok("accounts_list")["accounts"].empty());
    EXPECT_TRUE(platform::memory_credential_users().empty());
    // Unlike a refused poll, a failure after the grant ends the sign-in, and the user has to start
    // again.
    EXPECT_EQ(f.t.err("ms_finish"), "Вхід Microsoft не розпочато");
}

TEST(MicrosoftSignIn, NoAccessTokenInTheGrant) {
    MsFixture f;
    f.device_code();
    // A successful status with neither an error nor an access token; the Xbox steps must not be
    // started.
    f.token_replies({{{"token_type", "Bearer"}}});
    f.t.ok("ms_start");
    EXPECT_EQ(f.t.err("ms_finish"), "Microsoft не видав токен");
    EXPECT_EQ(f.fake.seen("/user/authenticate").size(), 0u);
}

TEST(MicrosoftSignIn, CredentialStoreFailureAddsNoAccount) {
    MsFixture f;
    f.device_code();
    f.token_replies({granted()});
    f.t.ok("ms_start");
    // Set just before ms_finish, so the whole chain succeeds and only storing the refresh token
    // fails.
    platform::set_memory_credentials_fault("Cannot autolaunch D-Bus without X11 $DISPLAY");
    EXPECT_EQ(f.t.err("ms_finish"), "Не вдалося зберегти вхід у Windows: Cannot autolaunch D-Bus without X11 $DISPLAY");
    platform::set_memory_credentials_fault(std::nullopt);
    EXPECT_TRUE(f.t.ok("accounts_list")["accounts"].empty());
}

TEST(MicrosoftSignIn, WithoutRefreshTokenAndSigningInAgain) {
    MsFixture f;
    f.device_code();
    // Without a refresh token the account is still added, but nothing is written to the credential
    // store.
    f.token_replies({granted(false)});
    f.t.ok("ms_start");
    f.t.ok("ms_finish");
    EXPECT_TRUE(platform::memory_credential_users().empty());

    f.t.ok("account_add_offline", {{"name", "Alex"}});
    // Replaces the Xbox routes with the same profile id and a new name, as after a rename.
    f.fake.xbox_ok("SteveRenamed", kMsProfileId);
    f.token_replies({granted()});
    f.t.ok("ms_start");
    auto s = f.t.ok("ms_finish");
    // Two accounts and not three: the entry is replaced, and this time the refresh token is
    // stored.
    ASSERT_EQ(s["accounts"].size(), 2u);
    EXPECT_EQ(s["accounts"][0]["name"], "SteveRenamed");
    EXPECT_EQ(s["active"], "ms:" + kMsProfileId);
    EXPECT_EQ(platform::open_credential(kMsProfileId)->get_password(), "ms-refresh");
}
