#pragma once
// Requests whose reply is kept in memory only up to a bound: a longer reply fails the request like one
// that could not be sent, so that no service can make the program hold an unbounded body.
#include <cstddef>
#include <string>

#include "net/http.hpp"

namespace dalvo::net {

inline constexpr std::size_t kReplyCap = std::size_t(16) << 20;

inline HttpResponse send_capped(const HttpClient& client, HttpRequest req, std::size_t cap = kReplyCap) {
    std::string body;
    bool over = false;
    req.on_data = [&](const char* p, std::size_t n) {
        if (body.size() + n > cap) {
            over = true;
            return false;
        }
        body.append(p, n);
        return true;
    };
    HttpResponse r = client.send(req);
    if (over) throw TransportError(body_too_large_error(req.url), false, false, true);
    r.body = std::move(body);
    return r;
}

// A POST of the given content type.
inline HttpRequest post_request(std::string url, const char* type, std::string body, Headers headers = {}) {
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.headers.emplace_back("Content-Type", type);
    r.body = std::move(body);
    return r;
}

inline HttpRequest json_request(std::string url, const Json& body, Headers headers = {}) {
    return post_request(std::move(url), "application/json", compact(body), std::move(headers));
}

inline HttpRequest form_request(std::string url, const std::vector<std::pair<std::string, std::string>>& fields,
                                Headers headers = {}) {
    return post_request(std::move(url), "application/x-www-form-urlencoded", form_encode(fields), std::move(headers));
}

inline HttpRequest get_request(std::string url, Headers headers = {}) {
    HttpRequest r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
}

}  // namespace dalvo::net
