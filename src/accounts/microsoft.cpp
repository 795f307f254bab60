// Microsoft device-code sign-in and the Xbox Live / game-services chain that turns a Microsoft access
// token into the player's game profile.
#include <thread>

#include "accounts/accounts.hpp"
#include "accounts/ms_state.hpp"
#include "accounts/session.hpp"
#include "build_config.hpp"
#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace dalvo::accounts {

namespace {

// Published values of the Xbox Live services.
constexpr const char* kXboxSiteName = "user.auth.xboxlive.com";
// This value and kGameRelyingParty name the audience a token is issued for. They go out as data in
// the request bodies, and no request is sent to them as addresses.
constexpr const char* kXboxRelyingParty = "http://auth.xboxlive.com";
constexpr const char* kGameRelyingParty = "rp://api.minecraftservices.com/";
constexpr const char* kXboxWebSite = "xbox.com";
// Shown to the player when the device-code reply carries no verification_uri of its own.
constexpr const char* kDeviceLoginPage = "https://www.microsoft.com/link";

// Fifteen minutes in seconds, used when the reply has no readable expires_in.
constexpr std::uint64_t kDefaultExpiresIn = 900;
// A lifetime beyond this is taken as this (a year), so the deadline stays representable.
constexpr std::uint64_t kMaxExpiresIn = 365ull * 24 * 3600;

std::string xbox_user_auth_base() { return net::endpoint({"xbox_user_auth", "https://user.auth.xboxlive.com"}); }
std::string xbox_xsts_base() { return net::endpoint({"xbox_xsts", "https://xsts.auth.xboxlive.com"}); }

// Returns a pointer into obj, so it is good only while obj lives unchanged. Null means that obj is
// no object or lacks the key; a key whose value is JSON null still gives a pointer, which is why
// the XErr test below also checks is_null.
const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

}  // namespace

// A successful reply whose body does not parse comes back as JSON null, so the caller notices it
// as a missing field. A failing status normally throws, with one exception for replies that carry
// an XErr code.
Json post_xbox_json(const net::HttpClient& client, const std::string& url, const Json& body,
                    const std::optional<std::string>& bearer) {
    net::Headers headers{{"Accept", "application/json"}};
    if (bearer) headers.emplace_back("Authorization", "Bearer " + *bearer);
    net::HttpResponse r;
    try {
        r = client.post_json(url, body, headers);
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    Json value = parse_lenient(r.body).value_or(Json(nullptr));
    if (r.ok()) return value;
    // Xbox explains a refusal in XErr under a failing status. Throwing here would lose the code,
    // and xbox_sign_in could not turn 2148916233, for example, into its advice about the missing
    // Xbox profile.
    if (auto x = member(value, "XErr"); x && !x->is_null()) return value;
    fail("Помилка входу (" + http_status_text(r.status) + ")");
}

// Each step feeds the next: the Microsoft token buys a user token, that buys an XSTS token, and
// that buys the game token which opens the profile. Both ms_finish and microsoft_session come
// through here. The first step that cannot go on throws, so a returned profile has all its fields.
XboxProfile xbox_sign_in(const net::HttpClient& client, const std::string& ms_access_token) {
    // 1. Xbox Live user authentication.
    Json auth = Json::object();
    auth["Properties"] = Json::object();
    auth["Properties"]["AuthMethod"] = "RPS";
    auth["Properties"]["SiteName"] = kXboxSiteName;
    auth["Properties"]["RpsTicket"] = "d=" + ms_access_token;
    auth["RelyingParty"] = kXboxRelyingParty;
    auth["TokenType"] = "JWT";
    Json user = post_xbox_json(client, xbox_user_auth_base() + "/user/authenticate", auth);
    const Json* user_token = member(user, "Token");

    // 2. XSTS authorisation for the game services.
    Json xsts_req = Json::object();
    xsts_req["Properties"] = Json::object();
    xsts_req["Properties"]["SandboxId"] = "RETAIL";
    // A missing user token is sent as null, so the sign-in then fails on the reply to this second
    // request and not on the first.
    xsts_req["Properties"]["UserTokens"] = Json::array({user_token ? *user_token : Json(nullptr)});
    xsts_req["RelyingParty"] = kGameRelyingParty;
    xsts_req["TokenType"] = "JWT";
    Json xsts = post_xbox_json(client, xbox_xsts_base() + "/xsts/authorize", xsts_req);
    // This must come before the claims are read: post_xbox_json hands back a refusal like a normal
    // reply, and without this test the player would see the vaguer text about missing sign-in
    // data.
    if (auto xerr = get_u64(xsts, "XErr")) {
        if (*xerr == 2148916233ull)
            fail(std::string("У цього Microsoft-акаунта немає Xbox-профілю. Зайди раз на ") + kXboxWebSite +
                 " і спробуй знову");
        if (*xerr == 2148916238ull) fail("Дитячий акаунт: дорослий має додати його в сім'ю Microsoft");
        fail("Xbox відмовив у вході (" + std::to_string(*xerr) + ")");
    }
    std::optional<std::string> uhs;
    // The user hash sits at DisplayClaims.xui[0].uhs. Each level is tested before it is entered,
    // so a reply of another shape leaves uhs empty and ends in the failure below.
    if (auto claims = member(xsts, "DisplayClaims"))
        if (auto xui = member(*claims, "xui"); xui && xui->is_array() && !xui->empty())
            uhs = get_string((*xui)[0], "uhs");
    if (!uhs) fail("Xbox не повернув дані входу");
    auto xsts_token = get_string(xsts, "Token");
    if (!xsts_token) fail("Xbox не повернув дані входу");

    // 3. Game-services login with the Xbox identity.
    Json login_req = Json::object();
    // The user hash and the XSTS token travel in one string: hash 123 and token abc give "XBL3.0
    // x=123;abc".
    login_req["identityToken"] = "XBL3.0 x=" + *uhs + ";" + *xsts_token;
    Json login = post_xbox_json(client, minecraft_services_base() + "/authentication/login_with_xbox", login_req);
    auto mc_token = get_string(login, "access_token");
    if (!mc_token) fail("Minecraft не прийняв вхід через цей лаунчер");

    // 4. The game profile; an account without the game has none.
    net::HttpResponse r;
    try {
        r = client.get(minecraft_services_base() + "/minecraft/profile", {{"Authorization", "Bearer " + *mc_token}});
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    // The status is not looked at. A JSON error body has no name and id, and so ends in the text
    // about the game not being owned.
    Json profile = decode_json_body(r);
    auto name = get_string(profile, "name");
    auto id = get_string(profile, "id");
    if (!name || !id) fail("На цьому акаунті немає Minecraft Java — потрібна куплена гра");
    return {*name, *id, *mc_token};
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// The clock and the pause of the poll loop, copied out of MsState so that they can be called
// without its mutex.
struct PollHooks {
    std::function<SteadyClock::time_point()> now;
    std::function<void(std::chrono::seconds)> sleep;
};

// Sleeping under the mutex would block ms_cancel for the whole pause, so the functions are copied
// under the lock and called after it is released. Empty ones are replaced in the copy, which
// callers can then call without a check.
PollHooks hooks_of(MsState& st) {
    std::lock_guard<std::mutex> g(st.mutex);
    PollHooks h{st.now, st.sleep};
    if (!h.now) h.now = [] { return SteadyClock::now(); };
    if (!h.sleep) h.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
    return h;
}

// Gets a device code, remembers it as the pending sign-in and returns what the player has to see.
// The device code itself stays in MsState, where ms_finish picks it up.
Json ms_start(App& app) {
    auto& st = app.get<MsState>();
    auto hooks = hooks_of(st);
    auto client = net::credential_client();
    net::HttpResponse r;
    try {
        // The offline_access scope asks for a refresh token, which ms_finish saves so that later
        // launches need no new sign-in.
        r = client.post_form(ms_login_base() + "/consumers/oauth2/v2.0/devicecode",
                             {{"client_id", DALVO_MS_CLIENT_ID}, {"scope", "XboxLive.signin offline_access"}});
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Microsoft");
    }
    Json reply = decode_json_body(r);
    auto device_code = get_string(reply, "device_code");
    if (!device_code) fail("Microsoft не видав код входу");
    std::uint64_t expires_in = get_u64(reply, "expires_in").value_or(kDefaultExpiresIn);
    std::uint64_t interval = 5;
    // Five seconds is the floor: a reply of 2 or 5 polls every 5 seconds, a reply of 10 every 10.
    if (auto i = get_u64(reply, "interval"); i && *i >= 6) interval = *i;

    // Taken from the hooked clock, the same one ms_finish compares with. The cap applies to the
    // deadline alone; expires_in is returned below as received.
    auto deadline = hooks.now() + std::chrono::seconds(std::min(expires_in, kMaxExpiresIn));
    {
        std::lock_guard<std::mutex> g(st.mutex);
        // A second start overwrites the first. Its new generation number, handed out under the
        // mutex, lets an ms_finish still waiting on the older code see that it was replaced.
        st.pending = MsPending{*device_code, interval, deadline, st.next_generation++};
    }

    Json out = Json::object();
    out["user_code"] = get_string(reply, "user_code").value_or("");
    out["verification_uri"] = get_string(reply, "verification_uri").value_or(kDeviceLoginPage);
    out["expires_in"] = expires_in;
    return out;
}

// Polls Microsoft until the player has answered, then runs the Xbox chain, saves the refresh token
// and adds the account. It needs an earlier ms_start and blocks its thread between polls.
Json ms_finish(App& app) {
    auto& st = app.get<MsState>();
    std::optional<MsPending> mine;
    {
        std::lock_guard<std::mutex> g(st.mutex);
        mine = st.pending;
    }
    if (!mine) fail("Вхід Microsoft не розпочато");
    auto hooks = hooks_of(st);
    auto client = net::credential_client();

    Json reply;
    for (;;) {
        // The deadline is tested before the pause, so the last poll can go out one interval after
        // it.
        if (hooks.now() > mine->deadline) fail("Час на вхід вийшов — спробуй ще раз");
        hooks.sleep(std::chrono::seconds(mine->interval));
        {
            std::lock_guard<std::mutex> g(st.mutex);
            // The pause is where a cancel or a new start most likely falls, so the pending sign-in
            // is compared again before the code is sent.
            if (!st.pending || st.pending->generation != mine->generation ||
                st.pending->device_code != mine->device_code)
                fail("Вхід скасовано");
        }
        net::HttpResponse r;
        try {
            r = client.post_form(ms_login_base() + "/consumers/oauth2/v2.0/token",
                                 {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                  {"client_id", DALVO_MS_CLIENT_ID},
                                  {"device_code", mine->device_code}});
        } catch (const net::TransportError&) {
            fail("Немає зв'язку з Microsoft");
        }
        reply = decode_json_body(r);
        auto error = get_string(reply, "error");
        // The outcome is read from the error field and not from the status, since a sign-in still
        // waiting for the player is also reported as an error.
        if (!error) break;
        if (*error == "authorization_pending") continue;
        if (*error == "slow_down") {
            hooks.sleep(std::chrono::seconds(5));
            continue;
        }
        if (*error == "expired_token") fail("Час на вхід вийшов — спробуй ще раз");
        if (*error == "authorization_declined") fail("Вхід відхилено");
        fail("Microsoft: " + *error);
    }

    {
        std::lock_guard<std::mutex> g(st.mutex);
        st.pending.reset();
    }
    auto access = get_string(reply, "access_token");
    if (!access) fail("Microsoft не видав токен");
    auto profile = xbox_sign_in(client, *access);

    // The credential is filed under the profile id, which is known only after the Xbox chain.
    // microsoft_session finds it again by stripping the dashes from the account's uuid. If saving
    // fails, the account is not added.
    if (auto refresh = get_string(reply, "refresh_token")) {
        try {
            platform::open_credential(profile.id)->set_password(*refresh);
        } catch (const std::exception& e) {
            fail(std::string("Не вдалося зберегти вхід у Windows: ") + e.what());
        }
    }
    Account a{"ms:" + profile.id, AccountKind::Microsoft, profile.name, format_uuid(profile.id)};
    return store_json(add_account(app, a));
}

}  // namespace

void register_microsoft_commands(CommandTable& t) {
    t.add({"ms_start", Mode::Async, {}, [](Call& c) { return ms_start(c.app); }});
    t.add({"ms_finish", Mode::Async, {}, [](Call& c) { return ms_finish(c.app); }});
    // Clearing the pending entry is the whole cancel: an ms_finish in its pause finds out when it
    // wakes and fails there.
    t.add({"ms_cancel", Mode::Sync, {}, [](Call& c) {
               auto& st = c.app.get<MsState>();
               std::lock_guard<std::mutex> g(st.mutex);
               st.pending.reset();
               return Json(nullptr);
           }});
}

}  // namespace dalvo::accounts
