/*
 * Finds a player's skin through a chain in which each step feeds the next: nickname to id, id to
 * profile, the profile's Base64 property to a picture address, and the address to the picture,
 * returned as a data URL. An unknown player or a profile without a skin ends the chain with null.
 * A transport error or a body of the wrong shape ends it with an error text, which the helpers
 * here put together.
 */
#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "skin/skin.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace dalvo::skin {

std::string mojang_api_base() { return net::endpoint({"mojang_api", "https://api.mojang.com"}); }
std::string mojang_session_base() { return net::endpoint({"mojang_session", "https://sessionserver.mojang.com"}); }

std::string force_https(std::string_view url) {
    std::string out(url);
    auto at = out.find("http://");
    if (at != std::string::npos) out.replace(at, 7, "https://");
    return out;
}

std::string force_https_all(std::string_view url) {
    std::string out;
    std::size_t i = 0;
    while (i < url.size()) {
        if (url.compare(i, 7, "http://") == 0) {
            out += "https://";
            i += 7;
        } else {
            out += url[i++];
        }
    }
    return out;
}

bool is_nick_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Called after the decoder has refused a text, to find out why. "ab*d" gives "Invalid byte 42,
// offset 2."; an "=" before the end of the data counts as an invalid byte too.
std::string base64_fault_text(std::string_view t) {
    auto in_alphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    std::size_t data_len = t.size();
    while (data_len > 0 && t[data_len - 1] == '=') --data_len;
    for (std::size_t i = 0; i < data_len; ++i)
        if (!in_alphabet(t[i])) return "Invalid byte " + std::to_string(static_cast<unsigned char>(t[i])) + ", offset " + std::to_string(i) + ".";
    // Four characters carry three bytes. One left over, as in "abcde", holds 6 bits and cannot
    // make a byte.
    if (data_len % 4 == 1) return "Encoded text cannot have a 6-bit remainder.";
    return "Invalid padding";
}

std::string decode_error_text(const std::string& detail) { return "error decoding response body: " + detail; }

namespace {

// The JSON reader's own words for a text that is not JSON.
std::string json_error_text(const std::string& text) {
    // parse_lenient only tells that a text is bad, so it is parsed once more by the reader that
    // throws, for the sake of its message.
    try {
        Json ignored = parse_or_throw(text);
        (void)ignored;
    } catch (const std::exception& e) {
        return e.what();
    }
    return "invalid JSON";
}

// The skin address in a decoded textures document, when there is one.
std::optional<std::string> skin_url(const Json& doc) {
    // A missing or wrongly shaped level counts as "no skin" and not as an error, so fetch_skin
    // answers null.
    if (!doc.is_object()) return std::nullopt;
    auto t = doc.find("textures");
    if (t == doc.end() || !t->is_object()) return std::nullopt;
    auto s = t->find("SKIN");
    if (s == t->end()) return std::nullopt;
    return get_string(*s, "url");
}

}  // namespace

Json fetch_skin(const std::string& username) {
    net::HttpOptions o;
    o.user_agent = net::kUserAgent;
    o.total_timeout_ms = 8000;
    net::HttpClient client(std::move(o));

    std::string name;
    // Other characters are dropped, not refused: "St eve/1" is looked up as "Steve1". Nothing left
    // in the name can add a path part or a query to the address.
    for (char c : username)
        if (is_nick_char(c)) name += c;

    net::HttpResponse r;
    try {
        r = client.get(mojang_api_base() + "/users/profiles/minecraft/" + name);
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    // A refused look-up is reported as "no skin", whatever the status.
    if (!r.ok()) return nullptr;
    auto profile = parse_lenient(r.body);
    if (!profile) fail(decode_error_text(json_error_text(r.body)));
    auto id = get_string(*profile, "id");
    if (!id) fail(decode_error_text("missing field `id`"));

    try {
        r = client.get(mojang_session_base() + "/session/minecraft/profile/" + url_encode(*id));
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    auto session = parse_lenient(r.body);
    if (!session) fail(decode_error_text(json_error_text(r.body)));
    if (!session->is_object() || !session->contains("properties") || !(*session)["properties"].is_array())
        fail(decode_error_text("missing field `properties`"));
    std::optional<std::string> value;
    for (auto& p : (*session)["properties"]) {
        auto pname = get_string(p, "name");
        auto pvalue = get_string(p, "value");
        // The whole list is checked, so one malformed property fails the look-up even after the
        // textures were found. Of several "textures" entries the first one counts.
        if (!pname || !pvalue) fail(decode_error_text("invalid property"));
        if (!value && *pname == "textures") value = *pvalue;
    }
    if (!value) return nullptr;

    auto decoded = base64_decode(*value);
    if (!decoded) fail(base64_fault_text(*value));
    auto doc = parse_lenient(*decoded);
    if (!doc) fail(json_error_text(*decoded));
    auto url = skin_url(*doc);
    if (!url) return nullptr;

    try {
        r = client.get(force_https(*url), {}, net::kMaxPictureBytes);
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    return "data:image/png;base64," + base64_encode(r.body);
}

void register_skin_commands(CommandTable& t) {
    t.add({"fetch_skin", Mode::Async, {arg("username")}, [](Call& c) { return fetch_skin(c.args.text("username")); }});
}

}  // namespace dalvo::skin
