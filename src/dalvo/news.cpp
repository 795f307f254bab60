#include "dalvo/news.hpp"

#include "dalvo/services.hpp"
#include "lib/dispatch.hpp"
#include "net/http.hpp"
#include "support/text.hpp"

namespace dalvo::maker {

namespace {

// The texts a news card shows are cut to what it can hold, and the list to the cards the page shows;
// the rest of the document stays as it is.
constexpr std::pair<const char*, std::size_t> kNewsTexts[] = {{"tag", 64}, {"title", 256}, {"text", 2000}, {"cta", 128}};
constexpr std::size_t kNewsItems = 50;

void cut_news(Json& doc) {
    if (!doc.is_array()) return;
    if (doc.size() > kNewsItems) doc.erase(doc.begin() + kNewsItems, doc.end());
    for (auto& item : doc) {
        if (!item.is_object()) continue;
        for (auto [key, chars] : kNewsTexts) {
            auto it = item.find(key);
            if (it != item.end() && it->is_string()) *it = cut_text(it->get_ref<const std::string&>(), chars);
        }
    }
}

Json launcher_news() {
    auto client = net::http_client();
    net::HttpResponse r;
    try {
        r = client.get(site_downloads() + "/news.json");
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    if (!r.ok()) fail("HTTP " + http_status_text(r.status));
    auto doc = parse_lenient(r.body);
    if (!doc) fail("error decoding response body: expected a JSON document");
    cut_news(*doc);
    return std::move(*doc);
}

Json send_feedback(const Json& payload) {
    auto client = net::http_client();
    net::HttpResponse r;
    try {
        r = client.post_json(site_launcher_api() + "/feedback", payload);
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з сервером Dalvo Group. Перевір інтернет");
    }
    Json body = body_json(r);
    if (r.ok()) return body;
    if (r.status == 404) fail("Сервер ще не приймає звернення з лаунчера — спробуй пізніше");
    if (auto e = error_member(body)) fail(*e);
    if (body.is_object())
        if (auto m = get_string(body, "message")) fail(*m);
    fail("Не вдалося надіслати");
}

}  // namespace

void register_news_commands(CommandTable& t) {
    t.add({"launcher_news", Mode::Async, {}, [](Call&) { return launcher_news(); }});
    t.add({"send_feedback", Mode::Async, {arg("payload", Kind::Any)}, [](Call& c) { return send_feedback(c.args.json("payload")); }});
}

}  // namespace dalvo::maker
