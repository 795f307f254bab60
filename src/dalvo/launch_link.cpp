#include "dalvo/launch_link.hpp"

#include <mutex>

#include "dalvo/state.hpp"

namespace dalvo::link {

namespace {
std::mutex g_mutex;
LinkServices g_services;

LinkServices services() {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_services;
}
}  // namespace

void set_link_services(LinkServices s) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_services = std::move(s);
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

std::optional<std::string> read_link_key(const std::string& name) {
    auto s = services();
    if (!s.read_link_key) return std::nullopt;
    try {
        return s.read_link_key(name);
    } catch (...) {
        return std::nullopt;
    }
}

void confirm_server_join(App& app, const std::string& instance_id, const std::string& name, const std::string& key) {
    auto s = services();
    try {
        if (s.confirm_server_join) s.confirm_server_join(app, instance_id, name, key);
    } catch (...) {
    }
    if (auto d = app.find<Dalvo>()) {
        std::lock_guard<std::mutex> g(d->confirming_mutex);
        d->confirming.erase(instance_id);
    }
}

}  // namespace dalvo::link
