/*
 * Sends requests to the Modrinth API and turns each answer into JSON or into a failure text. The
 * GET and POST functions only fill in a request; answer_json does the sending, the status checks
 * and the parsing for both. A caller makes one client, builds the address from api_base() and
 * encode_list(), and passes both in. The remaining functions pick a version's file, map loader
 * names and read local files.
 */
#include "game/modrinth/client.hpp"

#include <cerrno>
#include <fstream>

#include "build_config.hpp"
#include "game/download/download.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"
#include "support/error.hpp"
#include "support/files.hpp"

namespace dalvo::game::modrinth {

namespace {

constexpr const char* kNoConnection = "Немає зв'язку з Modrinth";
constexpr const char* kTooLarge = "Modrinth надіслав завелику відповідь";

Json answer_json(const net::HttpClient& client, const net::HttpRequest& req, bool not_found_rule) {
    net::HttpResponse resp;
    try {
        resp = client.send(req);
    } catch (const net::TransportError& e) {
        // The size is tested first, so an oversized answer is reported as such whether or not its
        // head had arrived. What is left after both tests is a body that failed after the head
        // came in.
        if (e.too_large) fail(kTooLarge);
        if (!e.head_received) fail(kNoConnection);
        fail(std::string("error decoding response body for url (") + req.url + "): " + e.what());
    }
    // This has to come before the general status test, whose range also contains 404.
    if (not_found_rule && resp.status == 404) fail("На Modrinth такого немає");
    if (resp.status >= 400 && resp.status <= 599) fail(http_status_error(resp.status, req.url));
    auto v = parse_lenient(resp.body);
    if (!v) fail("error decoding response body for url (" + req.url + ")");
    return std::move(*v);
}

}  // namespace

std::string user_agent() { return std::string("DalvoUA/dalvo-launcher/2.0.0 (") + DALVO_DOMAIN + ")"; }

long read_timeout_seconds() {
    // A setting of 0 gives 5 seconds, not an endless wait, and 1000 gives 300.
    std::uint64_t t = setting_u64("dl_timeout");
    if (t < 5) t = 5;
    if (t > 300) t = 300;
    return static_cast<long>(t);
}

net::HttpClient modrinth_client() {
    net::HttpOptions o;
    o.user_agent = user_agent();
    o.connect_timeout_ms = 15000;
    o.read_timeout_s = read_timeout_seconds();
    o.total_timeout_ms = 300000;
    return net::HttpClient(std::move(o));
}

std::string api_base() { return net::base_url(net::kModrinthApi.name, net::kModrinthApi.default_url); }

Json modrinth_get_json(const net::HttpClient& client, const std::string& url) {
    net::HttpRequest req;
    req.url = url;
    return answer_json(client, req, true);
}

Json modrinth_post_json(const net::HttpClient& client, const std::string& url, const Json& body) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = compact(body);
    return answer_json(client, req, false);
}

std::string encode_list(const std::vector<std::string>& values) {
    // Building a JSON array first gets quotes and backslashes inside a value escaped before the
    // percent-encoding. An empty list becomes "%5B%5D".
    Json arr = Json::array();
    for (auto& v : values) arr.push_back(v);
    return url_encode(compact(arr));
}

std::optional<Json> primary_file(const Json& version) {
    if (!version.is_object()) return std::nullopt;
    auto it = version.find("files");
    if (it == version.end() || !it->is_array() || it->empty()) return std::nullopt;
    for (auto& f : *it) {
        if (!f.is_object()) continue;
        auto p = f.find("primary");
        // The type is tested before the value is read, because get<bool>() throws on anything but
        // a boolean. A "primary" holding text or a number counts as not set.
        if (p != f.end() && p->is_boolean() && p->get<bool>()) return f;
    }
    // The fallback is the first entry whatever its type, so a caller cannot rely on getting an
    // object.
    return it->front();
}

std::optional<std::vector<std::string>> modrinth_loaders(std::string_view kind, std::string_view loader) {
    // Resource packs do not depend on the instance's loader, so it is ignored for them.
    if (kind == "resourcepack") return std::vector<std::string>{"minecraft"};
    if (kind != "mod") return std::nullopt;
    if (loader == "fabric") return std::vector<std::string>{"fabric"};
    // Quilt can also run Fabric mods, so both names are given.
    if (loader == "quilt") return std::vector<std::string>{"quilt", "fabric"};
    if (loader == "forge") return std::vector<std::string>{"forge"};
    if (loader == "neoforge") return std::vector<std::string>{"neoforge"};
    return std::vector<std::string>{};
}

std::string loader_display_name(std::string_view loader) {
    if (loader == "fabric") return "Fabric";
    if (loader == "quilt") return "Quilt";
    if (loader == "forge") return "Forge";
    if (loader == "neoforge") return "NeoForge";
    return "ванілли";
}

std::string file_read_error(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("Не вдалося прочитати файл: " + os_error_text(errno));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed stream read need not set errno, so EIO stands in when it is 0.
    if (in.bad()) fail("Не вдалося прочитати файл: " + os_error_text(errno ? errno : EIO));
    return data;
}

}  // namespace dalvo::game::modrinth
