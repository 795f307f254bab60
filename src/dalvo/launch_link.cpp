#include "dalvo/launch_link.hpp"

#include <mutex>
#include <thread>

#include "dalvo/link.hpp"
#include "dalvo/services.hpp"
#include "dalvo/state.hpp"
#include "net/http.hpp"

namespace dalvo::link {

namespace {

std::mutex g_sleeper_mutex;
Sleeper g_sleeper;

void pause(std::chrono::milliseconds d) {
    Sleeper s;
    {
        std::lock_guard<std::mutex> g(g_sleeper_mutex);
        s = g_sleeper;
    }
    if (s)
        s(d);
    else
        std::this_thread::sleep_for(d);
}

// The player's public address as the maker's web site sees it; none when it cannot be learnt.
std::optional<std::string> own_address() {
    try {
        auto client = net::http_client();
        auto r = client.get(maker::site_launcher_api() + "/whoami");
        Json body = maker::body_json(r);
        if (!body.is_object()) return std::nullopt;
        return get_string(body, "ip");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string confirm_state(const std::string& key) {
    auto ip = own_address();
    if (!ip) return "offline";
    for (int attempt = 1; attempt <= 40; ++attempt) {
        pause(attempt <= 25 ? std::chrono::milliseconds(300) : std::chrono::milliseconds(2000));
        AuthReply r;
        try {
            r = post_auth_form("/confirm", {{"key", key}, {"ip", *ip}});
        } catch (const std::exception&) {
            return "offline";
        }
        if (r.status == 200 && r.body.is_object() && get_string(r.body, "result") == std::optional<std::string>("VERIFIED"))
            return "verified";
        if (r.status == 401) return "unlinked";
    }
    return "timeout";
}

void emit_state(App& app, const std::string& id, const std::string& name, const std::string& state) {
    try {
        app.emit("dalvo-auth", Json{{"id", id}, {"name", name}, {"state", state}});
    } catch (...) {
    }
}

}  // namespace

void set_confirm_sleeper(Sleeper s) {
    std::lock_guard<std::mutex> g(g_sleeper_mutex);
    g_sleeper = std::move(s);
}

void record_player(App& app, const std::string& instance_id, const std::string& name) {
    auto d = app.find<Dalvo>();
    if (!d) return;
    std::lock_guard<std::mutex> g(d->players_mutex);
    d->players[instance_id] = name;
}

std::optional<std::string> recorded_player(App& app, const std::string& instance_id) {
    auto d = app.find<Dalvo>();
    if (!d) return std::nullopt;
    std::lock_guard<std::mutex> g(d->players_mutex);
    auto it = d->players.find(instance_id);
    if (it == d->players.end()) return std::nullopt;
    return it->second;
}

void confirm_server_join(App& app, const std::string& instance_id, const std::string& name, const std::string& key) {
    std::string state = "offline";
    try {
        emit_state(app, instance_id, name, "waiting");
        state = confirm_state(key);
    } catch (...) {
    }
    emit_state(app, instance_id, name, state);
    if (auto d = app.find<Dalvo>()) {
        std::lock_guard<std::mutex> g(d->confirming_mutex);
        d->confirming.erase(instance_id);
    }
}

}  // namespace dalvo::link
