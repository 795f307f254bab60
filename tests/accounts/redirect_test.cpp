// Requests that carry passwords or tokens follow no redirect: a service answering with one cannot send
// them on to another address.
#include "accounts/accounts.hpp"
#include "accounts/session.hpp"
#include "fake_services.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
namespace acc = dalvo::accounts;

namespace {

const std::string kId = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Gives the Error text of a failed resolve, or a marker that is itself not empty, so the test has
// to compare against the marker as well as check for empty text.
std::string session_error(App& app) {
    try {
        acc::resolve_session(app);
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(CredentialRedirects, NoSecretFollowsARedirect) {
    struct Case {
        const char* step;  // the request that answers with a redirect
        const char* action;
    };
    // The four "ms session" steps run one after another in a single resolve, so a redirect at
    // /xsts/authorize is reached only if the token and user-authentication replies before it
    // succeed.
    std::vector<Case> cases = {
        {"/auth/authenticate", "ely sign-in"},
        {"/auth/refresh", "ely session"},
        {"/consumers/oauth2/v2.0/devicecode", "ms start"},
        {"/consumers/oauth2/v2.0/token", "ms session"},
        {"/user/authenticate", "ms session"},
        {"/xsts/authorize", "ms session"},
        {"/authentication/login_with_xbox", "ms session"},
    };
    // 307 and 308 tell a client to repeat the same method and body at the new address, which would
    // resend the secret. 302 is commonly followed with a GET, so the second server answers both
    // methods.
    for (int status : {307, 308, 302})
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.step) + " " + std::to_string(status));
            TestApp t;
            FakeServices fake;
            FakeServer thief;
            thief.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
            thief.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
            thief.start();
            fake.xbox_ok("Steve", kId, "mc-a");
            fake.reply("/consumers/oauth2/v2.0/token", {{"token_type", "Bearer"}, {"access_token", "ms-access"}, {"refresh_token", "r2"}});
            fake.reply("/consumers/oauth2/v2.0/devicecode",
                       {{"device_code", "dc"}, {"user_code", "UC"}, {"verification_uri", "https://example.invalid/link"},
                        {"expires_in", 900}, {"interval", 5}});
            // Registered after the good replies so that it takes the place of the one for this
            // step and leaves the others working.
            fake.on(c.step, [&](const httplib::Request&) {
                FakeReply r{status, "", "text/plain"};
                r.location = thief.url() + "/steal";
                return r;
            });
            std::string action = c.action;
            std::string error;
            if (action == "ely sign-in") {
                error = t.err("account_add_elyby", {{"login", "erick"}, {"password", "secret"}});
            } else if (action == "ely session") {
                acc::add_account(t.app(), {"ely:" + kId, acc::AccountKind::Elyby, "Erick", acc::format_uuid(kId)});
                platform::open_credential("ely:" + kId)->set_password(R"({"access":"old","client":"c"})");
                error = session_error(t.app());
            } else if (action == "ms start") {
                error = t.err("ms_start");
            } else {
                acc::add_account(t.app(), {"ms:" + kId, acc::AccountKind::Microsoft, "Steve", acc::format_uuid(kId)});
                // The Microsoft entry is named by the bare id, while the Ely.by entry above keeps
                // its "ely:" prefix.
                platform::open_credential(kId)->set_password("refresh-1");
                error = session_error(t.app());
            }
            EXPECT_FALSE(error.empty());
            EXPECT_NE(error, "<no error>");
            // Exactly one request shows that the action got as far as the redirecting step and did
            // not retry it. Without this check, a failure at an earlier step would also leave the
            // second server untouched and pass.
            EXPECT_EQ(fake.seen(c.step).size(), 1u);
            EXPECT_EQ(thief.requests().size(), 0u);
        }
}
