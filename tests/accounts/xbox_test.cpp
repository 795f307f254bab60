/*
 * Checks the chain of four requests that turns a Microsoft access token into a Minecraft token and
 * profile. User authentication gives a user token, XSTS exchanges it for a second token and a user
 * hash, the Minecraft login takes both, and the profile request uses the token from that login.
 * The fakes begin with a chain that works, and the failure tests then replace one reply to see
 * which text comes out.
 */
#include "accounts/accounts.hpp"
#include "fake_services.hpp"
#include "net/http.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
namespace acc = dalvo::accounts;

namespace {

// Runs the chain for its error alone and drops the profile. "<no error>" stands for success, so a
// case that wrongly passes shows up as a text mismatch.
std::string chain_error(const std::string& ms_token = "ms-token") {
    try {
        acc::xbox_sign_in(net::http_client(), ms_token);
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(XboxChain, HappyPathRequests) {
    TempHome home;
    FakeServices fake;
    fake.xbox_ok("Steve", "0123456789abcdef0123456789abcdef", "mc-token");

    auto p = acc::xbox_sign_in(net::http_client(), "ms-access");
    EXPECT_EQ(p.name, "Steve");
    EXPECT_EQ(p.id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(p.access_token, "mc-token");

    auto seen = fake.server.requests();
    // Exactly four requests, recorded in order of arrival, so the index below is the step in the
    // chain.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].path, "/user/authenticate");
    // Bodies are compared as text, so key order and spacing count as well. The ticket is the
    // Microsoft token with "d=" in front.
    EXPECT_EQ(seen[0].body,
              R"({"Properties":{"AuthMethod":"RPS","SiteName":"user.auth.xboxlive.com","RpsTicket":"d=ms-access"},)"
              R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(seen[1].path, "/xsts/authorize");
    EXPECT_EQ(seen[1].body,
              R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["user-token"]},)"
              R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    EXPECT_EQ(seen[2].path, "/authentication/login_with_xbox");
    // Joins two values from the XSTS reply: the user hash after "x=", then the token after the
    // semicolon.
    EXPECT_EQ(seen[2].body, R"({"identityToken":"XBL3.0 x=hash;xsts-token"})");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].method, "POST");
        EXPECT_EQ(seen[i].header("Accept"), "application/json");
        EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
        // The first three steps carry their token in the body. The bearer header appears only on
        // the profile request.
        EXPECT_EQ(seen[i].header("Authorization"), "");
    }
    EXPECT_EQ(seen[3].method, "GET");
    EXPECT_EQ(seen[3].path, "/minecraft/profile");
    EXPECT_EQ(seen[3].header("Authorization"), "Bearer mc-token");
    for (auto& r : seen) EXPECT_EQ(r.header("User-Agent"), "DalvoLauncher/2.0");
}

TEST(XboxChain, Failures) {
    struct Case {
        const char* what;
        std::function<void(FakeServices&)> setup;
        std::string error;
    };
    const Json xsts_401_base = {{"Identity", "0"}, {"Message", ""}, {"Redirect", "https://start.ui.xboxlive.com/AddChildToFamily"}};
    // Adds the numeric code to a copy of the base reply. The codes are above 2,147,483,647, the
    // largest signed 32-bit value, hence the 64-bit type.
    auto xerr = [&](std::uint64_t code) {
        Json j = xsts_401_base;
        j["XErr"] = code;
        return j;
    };
    // For XSTS the XErr code is looked at before the status: code 7 is refused even in a 200
    // reply, while a 401 without a code falls back to the status text. Two codes have messages of
    // their own, and others are shown as a number. A status without a standard reason, such as
    // 599, is still reported.
    const std::vector<Case> cases = {
        {"user auth 401 without XErr", [](FakeServices& f) { f.reply_text("/user/authenticate", "", 401); },
         "Помилка входу (401 Unauthorized)"},
        {"user auth odd status", [](FakeServices& f) { f.reply("/user/authenticate", {{"a", 1}}, 599); },
         "Помилка входу (599 <unknown status code>)"},
        {"no Xbox profile", [&](FakeServices& f) { f.reply("/xsts/authorize", xerr(2148916233ull), 401); },
         "У цього Microsoft-акаунта немає Xbox-профілю. Зайди раз на xbox.com і спробуй знову"},
        {"child account", [&](FakeServices& f) { f.reply("/xsts/authorize", xerr(2148916238ull), 401); },
         "Дитячий акаунт: дорослий має додати його в сім'ю Microsoft"},
        {"other XErr", [&](FakeServices& f) { f.reply("/xsts/authorize", xerr(2148916235ull), 401); },
         "Xbox відмовив у вході (2148916235)"},
        {"XErr in a 200 reply", [&](FakeServices& f) { f.reply("/xsts/authorize", xerr(7), 200); }, "Xbox відмовив у вході (7)"},
        {"XSTS 401 without XErr", [](FakeServices& f) { f.reply("/xsts/authorize", {{"x", 1}}, 401); },
         "Помилка входу (401 Unauthorized)"},
        {"empty xui", [](FakeServices& f) { f.reply("/xsts/authorize", {{"Token", "t"}, {"DisplayClaims", {{"xui", Json::array()}}}}); },
         "Xbox не повернув дані входу"},
        {"uhs not a string", [](FakeServices& f) { f.reply("/xsts/authorize", {{"Token", "t"}, {"DisplayClaims", {{"xui", {{{"uhs", 5}}}}}}}); },
         "Xbox не повернув дані входу"},
        {"no XSTS token", [](FakeServices& f) { f.reply("/xsts/authorize", {{"DisplayClaims", {{"xui", {{{"uhs", "h"}}}}}}}); },
         "Xbox не повернув дані входу"},
        {"login without access_token", [](FakeServices& f) { f.reply("/authentication/login_with_xbox", {{"error", "x"}}); },
         "Minecraft не прийняв вхід через цей лаунчер"},
        {"login refused", [](FakeServices& f) { f.reply_text("/authentication/login_with_xbox", "", 403); },
         "Помилка входу (403 Forbidden)"},
        {"profile without the game",
         [](FakeServices& f) {
             // The 404 comes with readable JSON that holds no profile, and this is reported as a
             // missing game, not as a failed sign-in.
             f.reply("/minecraft/profile", {{"path", "/minecraft/profile"}, {"errorType", "NOT_FOUND"}, {"error", "NOT_FOUND"}}, 404);
         },
         "На цьому акаунті немає Minecraft Java — потрібна куплена гра"},
        {"profile not JSON", [](FakeServices& f) { f.reply_text("/minecraft/profile", "<html>", 200); },
         "error decoding response body: expected value"},
    };
    for (auto& c : cases) {
        TempHome home;
        FakeServices fake;
        fake.xbox_ok();
        // Runs after xbox_ok so that its reply replaces a good one. The steps before it still
        // succeed, which places the failure where the case names it.
        c.setup(fake);
        EXPECT_EQ(chain_error(), c.error) << c.what;
    }
}

// A 401 with a JSON body does not stop the chain at this first step, whereas the 401 with an empty
// body in Failures does.
TEST(XboxChain, UserAuthXErrIsPassedOnNotExamined) {
    TempHome home;
    FakeServices fake;
    fake.xbox_ok();
    fake.reply("/user/authenticate", {{"XErr", 2148916233ull}}, 401);
    // The user-authentication reply is taken as it is; its missing Token goes to XSTS as null.
    acc::xbox_sign_in(net::http_client(), "ms-token");
    auto xsts = fake.seen("/xsts/authorize");
    ASSERT_EQ(xsts.size(), 1u);
    // The fake XSTS accepts the null and the chain runs to its end, so the recorded request is the
    // only trace of the missing token.
    EXPECT_EQ(Json::parse(xsts[0].body)["Properties"]["UserTokens"], Json::parse("[null]"));
}

TEST(XboxChain, TransportFailureGivesTheClientText) {
    TempHome home;
    std::string dead;
    {
        // Starting a server and letting it go out of scope yields an address that was just in use
        // and where nothing listens any more, so the connection fails.
        FakeServer s;
        s.start();
        dead = s.url();
    }
    net::set_endpoint("xbox_user_auth", dead);
    std::string e = chain_error();
    // Only the beginning is compared, because the text after the address may depend on how the
    // connection failed.
    EXPECT_EQ(e.rfind("error sending request for url (" + dead + "/user/authenticate)", 0), 0u) << e;
}
