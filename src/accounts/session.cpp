// The launch session of the active account: offline accounts directly, Ely.by by a token refresh on
// every call, Microsoft accounts from a 20-hour process-wide cache or by a refresh-token grant followed
// by the Xbox chain.
#include "accounts/session.hpp"

#include "accounts/accounts.hpp"
#include "build_config.hpp"
#include "net/http.hpp"
#include "support/error.hpp"

namespace dalvo::accounts {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t kSessionLifetimeSecs = 72000;

struct CachedSession {
    std::string account_id;
    LaunchSession session;
    SteadyClock::time_point stored;
};

std::mutex g_cache_mutex;
std::optional<CachedSession> g_cache;
std::function<SteadyClock::time_point()> g_clock;

SteadyClock::time_point session_now() {
    std::function<SteadyClock::time_point()> clock;
    {
        std::lock_guard<std::mutex> g(g_cache_mutex);
        clock = g_clock;
    }
    return clock ? clock() : SteadyClock::now();
}

std::unique_lock<std::mutex> lock_session_cache() { return std::unique_lock<std::mutex>(g_cache_mutex); }

// One lock per Ely.by account: a refresh invalidates the token it was given, so two refreshes of the
// same account must not run at once (the second would send a token the first already spent).
std::mutex g_refresh_locks_mutex;
std::map<std::string, std::shared_ptr<std::mutex>> g_refresh_locks;

std::shared_ptr<std::mutex> refresh_lock(const std::string& account_id) {
    std::lock_guard<std::mutex> g(g_refresh_locks_mutex);
    auto& m = g_refresh_locks[account_id];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
}

[[noreturn]] void map_refresh_token_error() { fail("Вхід Microsoft застарів — увійди ще раз"); }

// Stores a renewed secret of the account unless the account was removed while it was being renewed.
using StoreSecret = std::function<void(const std::function<void()>&)>;

LaunchSession microsoft_session(const Account& a, const StoreSecret& store_secret) {
    {
        auto lock = lock_session_cache();
        if (g_cache && g_cache->account_id == a.id) {
            auto stored = g_cache->stored;
            auto copy = g_cache->session;
            lock.unlock();
            auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(session_now() - stored).count();
            if (elapsed < kSessionLifetimeSecs) return copy;
        }
    }

    auto cred = platform::open_credential(strip_uuid_dashes(a.uuid));
    std::string refresh_token;
    try {
        refresh_token = cred->get_password();
    } catch (const std::exception&) {
        map_refresh_token_error();
    }

    auto client = net::credential_client();
    net::HttpResponse r;
    try {
        r = client.post_form(ms_login_base() + "/consumers/oauth2/v2.0/token",
                             {{"grant_type", "refresh_token"},
                              {"client_id", DALVO_MS_CLIENT_ID},
                              {"refresh_token", refresh_token},
                              {"scope", "XboxLive.signin offline_access"}});
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Microsoft");
    }
    Json reply = decode_json_body(r);
    auto access = get_string(reply, "access_token");
    if (!access) map_refresh_token_error();
    if (auto renewed = get_string(reply, "refresh_token")) {
        try {
            store_secret([&] { cred->set_password(*renewed); });
        } catch (const std::exception&) {
            // The older token still works until it is revoked; the next refresh tries again.
        }
    }

    auto profile = xbox_sign_in(client, *access);
    LaunchSession s{profile.name, profile.id, profile.access_token, "msa", false};

    auto now = session_now();
    auto lock = lock_session_cache();
    g_cache = CachedSession{a.id, s, now};
    return s;
}

LaunchSession elyby_session(const Account& a, const StoreSecret& store_secret) {
    auto guard = refresh_lock(a.id);
    std::lock_guard<std::mutex> serial(*guard);

    auto cred = platform::open_credential(ely_account_id(a.uuid));
    Json stored;
    try {
        auto parsed = parse_lenient(cred->get_password());
        if (!parsed) throw std::runtime_error("not JSON");
        stored = std::move(*parsed);
    } catch (const std::exception&) {
        fail("Вхід Ely.by застарів — увійди ще раз");
    }
    std::string access = get_string(stored, "access").value_or("");
    std::string client_token = get_string(stored, "client").value_or("");

    auto client = net::credential_client();
    Json body = Json::object();
    body["accessToken"] = access;
    body["clientToken"] = client_token;
    body["requestUser"] = true;
    net::HttpResponse r;
    try {
        r = client.post_json(elyby_auth_base() + "/auth/refresh", body);
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Ely.by");
    }
    if (!r.ok()) fail("Вхід Ely.by застарів — видали акаунт і увійди ще раз");
    Json reply = decode_json_body(r);
    auto renewed = get_string(reply, "accessToken");
    if (!renewed) fail("Ely.by не повернув токен");

    Json cred_json = Json::object();
    cred_json["access"] = *renewed;
    cred_json["client"] = client_token;
    try {
        store_secret([&] { cred->set_password(compact(cred_json)); });
    } catch (const std::exception&) {
        // Ely.by has already spent the old token, so the next launch asks the player to sign in again.
    }

    std::string name = a.name;
    if (reply.is_object()) {
        auto prof = reply.find("selectedProfile");
        if (prof != reply.end())
            if (auto n = get_string(*prof, "name")) name = *n;
    }
    return {name, strip_uuid_dashes(a.uuid), *renewed, "mojang", true};
}

}  // namespace

void set_session_clock(std::function<SteadyClock::time_point()> now) {
    std::lock_guard<std::mutex> g(g_cache_mutex);
    g_clock = std::move(now);
}

LaunchSession resolve_session(App& app, const std::optional<std::string>& account) {
    Store s = load_accounts(app);
    const Account* active = nullptr;
    if (s.active)
        for (auto& a : s.accounts)
            if (a.id == *s.active) {
                active = &a;
                break;
            }
    // Work that began on one account (a wear) sends nothing once the player has switched or signed out.
    if (account && (!active || active->id != *account)) fail(kAccountChanged);
    if (!active) fail("Спершу додай акаунт");
    if (active->kind == AccountKind::Offline)
        return {active->name, strip_uuid_dashes(active->uuid), "0", "legacy", false};
    // A renewed token is stored only while the account still stands: one signed out meanwhile keeps no
    // secret in the credential store.
    WorkLedger::Ticket work = app.work().begin(WorkKind::refresh, {WorkTarget::account(active->id)});
    StoreSecret store_secret = [&](const std::function<void()>& write) { work.while_current(write); };
    switch (active->kind) {
        case AccountKind::Offline: break;
        case AccountKind::Microsoft: return microsoft_session(*active, store_secret);
        case AccountKind::Elyby: return elyby_session(*active, store_secret);
    }
    fail("Спершу додай акаунт");
}

void clear_session_cache() {
    auto lock = lock_session_cache();
    g_cache.reset();
}

}  // namespace dalvo::accounts
