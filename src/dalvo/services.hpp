#pragma once
// The maker's two online services: its web site and its authentication service ("DALVO Auth"). Their
// addresses come from the endpoint registry ("dalvo_site", "dalvo_auth"), with defaults on the maker's
// domain; replies become the player's texts in one way:
//   no connection        → "Немає зв'язку з …" naming the service (no_connection)
//   status 404           → the caller's "server not updated yet" text
//   other status ≠ 2xx   → the reply's "error" string, else the caller's "did not answer" text
//   success, member gone → "Дивна відповідь сервера" (kStrangeReply, need_string)
#include <optional>
#include <string>
#include <string_view>

#include "build_config.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace dalvo::maker {

inline constexpr std::string_view kSiteEndpoint = net::kDalvoSite.name;
inline constexpr std::string_view kAuthEndpoint = "dalvo_auth";
inline constexpr std::string_view kSiteDefault = net::kDalvoSite.default_url;
inline constexpr std::string_view kAuthDefault = "https://auth." DALVO_DOMAIN;

// Origins without a trailing "/".
inline std::string site_origin() { return net::base_url(kSiteEndpoint, kSiteDefault); }
inline std::string auth_origin() { return net::base_url(kAuthEndpoint, kAuthDefault); }

// The web site's launcher API ("/whoami", "/feedback", "/ping", "/admin/…") and social API.
inline std::string site_launcher_api() { return site_origin() + "/api/launcher"; }
inline std::string site_social_api() { return site_origin() + "/api/social"; }
// The launcher's published files on the web site ("/news.json", "/latest.json").
inline std::string site_downloads() { return site_origin() + "/downloads/dalvo-launcher"; }
// The authentication service's launcher API ("/link", "/status", "/unlink", "/confirm") and admin API.
inline std::string auth_launcher_api() { return auth_origin() + "/api/launcher"; }
inline std::string auth_admin_api() { return auth_origin() + "/api/admin"; }

inline constexpr const char* kStrangeReply = "Дивна відповідь сервера";

// "Немає зв'язку з " and the service's name as the player sees it.
inline std::string no_connection(std::string_view service) {
    return "Немає зв'язку з " + std::string(service);
}

// The reply body as JSON; null when it is not JSON.
inline Json body_json(const net::HttpResponse& r) {
    auto j = parse_lenient(r.body);
    return j ? std::move(*j) : Json(nullptr);
}

// The body's member "error" when the body is an object and the member is a string.
inline std::optional<std::string> error_member(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    return get_string(body, "error");
}

// The body of a 2xx reply; any other status fails: 404 with `not_updated`, else with the reply's
// "error" string or `no_answer`.
inline Json check_reply(const net::HttpResponse& r, std::string_view not_updated, std::string_view no_answer) {
    if (r.status == 404) fail(std::string(not_updated));
    Json body = body_json(r);
    if (r.ok()) return body;
    if (auto e = error_member(body)) fail(*e);
    fail(std::string(no_answer));
}

// A string member the caller needs; fails with "Дивна відповідь сервера" when it is missing.
inline std::string need_string(const Json& body, std::string_view key) {
    if (body.is_object())
        if (auto s = get_string(body, key)) return *s;
    fail(kStrangeReply);
}

}  // namespace dalvo::maker
