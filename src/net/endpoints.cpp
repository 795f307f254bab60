/*
 * Maps endpoint names and URL origins to replacement addresses in one process-wide table, and
 * keeps the path of a CA file beside it. Lookups fall back to the caller's default or the
 * unchanged URL, and hand out copies, so no reference into the shared state leaves the lock.
 */
#include "net/endpoints.hpp"

#include <map>
#include <mutex>

namespace dalvo::net {

namespace {
std::mutex g_mutex;
// std::less<> lets find take a string_view without building a string first.
std::map<std::string, std::string, std::less<>> g_overrides;
std::string g_ca_file;
}  // namespace

std::string endpoint(const Endpoint& e) { return endpoint(e.name, e.default_url); }

std::string endpoint(std::string_view name, std::string_view default_url) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_overrides.find(name);
    if (it != g_overrides.end()) return it->second;
    return std::string(default_url);
}

std::string base_url(std::string_view name, std::string_view default_url) {
    // endpoint locks g_mutex itself, and the mutex is not recursive, so it must not be held here.
    std::string b = endpoint(name, default_url);
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

std::string route_address(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    // The origin runs up to the first '/', '?' or '#' after the scheme, port included. A key must
    // match it exactly, so one with a trailing slash is not found.
    auto end = url.find_first_of("/?#", scheme + 3);
    std::string_view origin(url.data(), end == std::string::npos ? url.size() : end);
    std::lock_guard<std::mutex> g(g_mutex);
    if (g_overrides.empty()) return url;
    auto it = g_overrides.find(origin);
    if (it == g_overrides.end()) return url;
    std::string base = it->second;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Path, query and fragment are carried over as they were; trimming the base avoids a double
    // slash.
    return base + (end == std::string::npos ? std::string() : url.substr(end));
}

void set_endpoint_overrides(const Json& overrides) {
    std::lock_guard<std::mutex> g(g_mutex);
    // The new set replaces the old one entirely, so a value that is not an object just empties the
    // table. Entries that are not strings are skipped.
    g_overrides.clear();
    if (!overrides.is_object()) return;
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        if (it->is_string()) g_overrides[it.key()] = it->get<std::string>();
}

void set_endpoint(std::string_view name, std::string url) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_overrides[std::string(name)] = std::move(url);
}

void clear_endpoint_overrides() {
    std::lock_guard<std::mutex> g(g_mutex);
    g_overrides.clear();
}

void set_ca_file(std::string path) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_ca_file = std::move(path);
}

std::string ca_file() {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_ca_file;
}

}  // namespace dalvo::net
