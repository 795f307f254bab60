/*
 * Signs the player in to two separate panels, one for statistics and one for account
 * administration, and sends usage events. Both sign-ins first prove the game identity through a
 * challenge and a Mojang join, then trade the name and server id for a panel token. Each token
 * lives in its own session object behind a mutex. Later panel calls copy the token out, send it as
 * a bearer header and pass the reply through a common check, which may also end the session. Usage
 * events need no sign-in and never report a failure to their caller.
 */
#include "admin/admin.hpp"

#include "accounts/accounts.hpp"
#include "accounts/session.hpp"
#include "admin/state.hpp"
#include "build_config.hpp"
#include "dalvo/services.hpp"
#include "lib/dispatch.hpp"
#include "net/capped.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"

namespace dalvo::admin {

namespace {

// The first word must stay the one that speaks of the session, because kSessionWord is cut from it
// by length: five Cyrillic letters at two bytes each in UTF-8 make the 10 bytes. Rewording the
// start of this text changes what panel_call looks for.
constexpr const char* kSessionOver = "Сесія адміністратора закінчилась — увійди ще раз";
// The word that marks a failure text as the end of the session, ours or the service's (its first word).
constexpr std::string_view kSessionWord = std::string_view(kSessionOver).substr(0, 10);

net::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Returns a copy, so the mutex is free again before the slow network call starts. The template
// serves both session types, which need just a mutex and an optional token.
template <class Session>
std::optional<std::string> read_token(Session& s) {
    std::lock_guard<std::mutex> g(s.mutex);
    return s.token;
}

// Passing nullopt signs the session out.
template <class Session>
void put_token(Session& s, std::optional<std::string> token) {
    std::lock_guard<std::mutex> g(s.mutex);
    s.token = std::move(token);
}

// A panel request that could not be sent fails with the HTTP client's own text.
net::HttpResponse send_or_fail(const net::HttpClient& client, net::HttpRequest req) {
    try {
        return net::send_capped(client, std::move(req));
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
}

// A panel call with the session's token: a failure text that speaks of the session empties it first.
template <class Session>
Json panel_call(Session& session, const net::HttpClient& client, net::HttpRequest req, bool empty_on_session_end) {
    auto r = send_or_fail(client, std::move(req));
    try {
        return check_admin_reply(r);
    } catch (const Error& e) {
        // The word is searched for anywhere in the text, so it matches kSessionOver from a 401 as
        // well as a message the service words itself. The error goes on to the caller whether or
        // not the token was dropped.
        if (empty_on_session_end && std::string_view(e.what()).find(kSessionWord) != std::string_view::npos) put_token(session, std::nullopt);
        throw;
    }
}

// Fails before a request is built when nobody is signed in to the admin panel.
std::string admin_token(AdminSession& s) {
    auto t = read_token(s);
    if (!t) fail("Спершу увійди в адмін-панель");
    return *t;
}

// Every call below carries a secret (the game's access token in the join, a panel token in the others),
// so none follows a redirect; only the usage event goes through the common client.
Json stats_login(App& app) {
    auto client = net::credential_client();
    auto who = prove_game_identity(app, client, maker::site_launcher_api() + "/admin/challenge", admin_proof_texts());
    // The panel service receives the name and the server id that were just used in the join; the
    // game access token is not sent to it.
    auto r = send_or_fail(client, net::json_request(maker::site_launcher_api() + "/admin/session",
                                                    Json{{"name", who.name}, {"serverId", who.server_id}}));
    Json body = check_admin_reply(r);
    std::string token = maker::need_string(body, "token");
    // Stored as the last step, so a sign-in that fails earlier leaves the former token in place.
    put_token(app.get<StatsSession>(), token);
    return nullptr;
}

Json stats_get(App& app) {
    auto& s = app.get<StatsSession>();
    auto token = read_token(s);
    if (!token) fail("Спершу увійди");
    auto client = net::credential_client();
    // The final true empties the session once the service reports its end, and the next call then
    // asks for a sign-in without sending a stale token.
    return panel_call(s, client, net::get_request(maker::site_launcher_api() + "/admin/stats", bearer(*token)), true);
}

Json admin_login(App& app) {
    auto client = net::credential_client();
    auto who = prove_game_identity(app, client, maker::auth_admin_api() + "/challenge", admin_proof_texts());
    auto r = send_or_fail(client, net::form_request(maker::auth_admin_api() + "/session",
                                                    {{"name", who.name}, {"serverId", who.server_id}}));
    Json body = check_admin_reply(r);
    std::string token = maker::need_string(body, "token");
    put_token(app.get<AdminSession>(), token);
    // The name the service returns wins over the one from the game profile.
    if (auto name = get_string(body, "name")) return *name;
    return who.name;
}

Json admin_accounts(App& app, const std::string& query) {
    auto& s = app.get<AdminSession>();
    std::string token = admin_token(s);
    auto client = net::credential_client();
    // Encoding keeps the search text inside the q parameter: an & typed by the user would
    // otherwise begin a new one.
    std::string url = maker::auth_admin_api() + "/accounts?" + net::form_encode({{"q", query}});
    return panel_call(s, client, net::get_request(url, bearer(token)), true);
}

Json admin_action(App& app, const std::string& action, const std::string& name, const std::string& confirm) {
    auto& s = app.get<AdminSession>();
    std::string token = admin_token(s);
    auto client = net::credential_client();
    auto req = net::form_request(maker::auth_admin_api() + "/action",
                                 {{"action", action}, {"name", name}, {"confirm", confirm}}, bearer(token));
    // With false here, a failure that speaks of the session still reaches the caller, but the
    // token stays stored, unlike in the two reading calls.
    return panel_call(s, client, std::move(req), false);
}

// Sends one usage event if the settings allow it. The result is null whether the event was sent,
// skipped or lost.
Json stats_ping(const std::string& event, const std::optional<std::string>& nick) {
    Json on = get_setting("stats");
    // Only an explicit false switches the events off; a missing value or one of another type lets
    // them through.
    if (on.is_boolean() && !on.get<bool>()) return nullptr;
    Json id = get_setting("install_id");
    std::string install_id = id.is_string() ? id.get<std::string>() : "";
    // Without an install id there is nothing to file the event under, so none is sent.
    if (install_id.empty()) return nullptr;
    Json ping = Json::object();  // members in ascending order
    ping["event"] = event;
    ping["id"] = install_id;
    ping["nick"] = nick ? Json(*nick) : Json(nullptr);
    ping["v"] = DALVO_VERSION;
    // The reply is ignored and every exception is swallowed, so an unreachable server does not
    // disturb the action that caused the event.
    try {
        auto client = net::http_client();
        net::send_capped(client, net::json_request(maker::site_launcher_api() + "/ping", ping));
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

std::string mojang_session_origin() { return net::base_url("mojang_session", "https://sessionserver.mojang.com"); }

// Filled by position: the text for a wrong account type, for an unreachable challenge service and
// for a refused join, then the reply check. The three texts have the same form, so a swapped pair
// would still compile and show the wrong message.
ProofTexts admin_proof_texts() {
    return {"Адмін-панель відкривається лише з ліцензійного акаунта Microsoft", "Немає зв'язку з сервером",
            "Mojang не підтвердив вхід — спробуй перезайти в акаунт Microsoft", check_admin_reply};
}

// Proves that the player holds the active Microsoft account: makes a launch session, fetches a
// server id from the challenge address and joins it at Mojang with the game token. The caller
// supplies the texts and the reply check, so other services can use the same steps.
Identity prove_game_identity(App& app, const net::HttpClient& client, const std::string& challenge_url,
                             const ProofTexts& texts) {
    accounts::LaunchSession s = accounts::resolve_session(app);
    // Only a Microsoft session has the type "msa". Offline ("legacy") and Ely.by ("mojang")
    // accounts stop here, before a challenge is requested.
    if (s.user_type != "msa") fail(texts.wrong_account);

    net::HttpResponse r;
    try {
        net::HttpRequest req;
        req.method = "POST";
        req.url = challenge_url;
        r = net::send_capped(client, std::move(req));
    } catch (const net::TransportError&) {
        fail(texts.no_challenge);
    }
    // The caller's own check judges the challenge reply, so its failures carry that service's
    // wording.
    Json challenge = texts.check(r);
    std::string server_id = maker::need_string(challenge, "serverId");

    Json join = Json::object();
    join["accessToken"] = s.access_token;
    // The profile id is sent without dashes, whichever form the session holds.
    join["selectedProfile"] = accounts::strip_uuid_dashes(s.uuid);
    join["serverId"] = server_id;
    net::HttpResponse j;
    try {
        j = net::send_capped(client, net::json_request(mojang_session_origin() + "/session/minecraft/join", join));
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Mojang");
    }
    // Success is judged by the status alone, and the body of the join reply is not read.
    if (!j.ok()) fail(texts.mojang_refused);
    return {s.name, server_id};
}

// Status 401 is handled ahead of the general check so that its text holds the word panel_call
// searches for. Without this, an expired token would stay in the session.
Json check_admin_reply(const net::HttpResponse& r) {
    if (r.status == 401) fail(kSessionOver);
    return maker::check_reply(r, "Сервер ще не оновлено до версії з адмін-панеллю", "Сервер DALVO Auth не відповів");
}

void register_admin_commands(CommandTable& t) {
    t.add({"stats_login", Mode::Async, {}, [](Call& c) { return stats_login(c.app); }});
    t.add({"stats_get", Mode::Async, {}, [](Call& c) { return stats_get(c.app); }});
    t.add({"admin_login", Mode::Async, {}, [](Call& c) { return admin_login(c.app); }});
    t.add({"admin_accounts", Mode::Async, {arg("query")}, [](Call& c) { return admin_accounts(c.app, c.args.text("query")); }});
    // A missing confirm is sent as an empty string, so the form always has the same three fields.
    t.add({"admin_action", Mode::Async, {arg("action"), arg("name"), opt("confirm")}, [](Call& c) {
               return admin_action(c.app, c.args.text("action"), c.args.text("name"),
                                   c.args.opt_text("confirm").value_or(""));
           }});
    // Forgets the admin token locally without telling the server. The statistics session is
    // separate and stays signed in.
    t.add({"admin_logout", Mode::Sync, {}, [](Call& c) {
               put_token(c.app.get<AdminSession>(), std::nullopt);
               return Json(nullptr);
           }});
    // A missing nick reaches the service as JSON null, not as an empty string.
    t.add({"stats_ping", Mode::Async, {arg("event"), opt("nick")}, [](Call& c) {
               return stats_ping(c.args.text("event"), c.args.opt_text("nick"));
           }});
}

}  // namespace dalvo::admin
