// A licensed player's skin by nickname, turned into a draft.
#include "net/http.hpp"
#include "skin/skin.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/text.hpp"
#include "wardrobe/wardrobe.hpp"

namespace dalvo::wardrobe {

// Chains three requests: the nickname gives a profile id, the id gives a session profile, and its
// "textures" property holds base64 JSON naming the picture to download. One response variable is
// reused, so each body has to be parsed before the next get. Every failed check leaves through
// fail, and the code after it relies on that call not returning, because id, value, decoded and
// url are then dereferenced without another test. The picture bytes end in store_skin_draft with
// the name and model found on the way.
SkinDraft skin_lookup(App& app, const std::string& nick_arg) {
    std::string nick = trim(nick_arg);
    bool valid = nick.size() >= 3 && nick.size() <= 16;
    // The nickname is appended to the request path without encoding, so no other characters may
    // get past this loop.
    for (char c : nick)
        if (!skin::is_nick_char(c)) valid = false;
    if (!valid) fail("Нік: 3–16 латинських літер, цифр або _");

    net::HttpClient client = net::http_client();

    net::HttpResponse r;
    try {
        r = client.get(skin::mojang_api_base() + "/users/profiles/minecraft/" + nick);
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Mojang");
    }
    std::optional<Json> profile = r.ok() ? parse_lenient(r.body) : std::nullopt;
    std::optional<std::string> id = profile ? get_string(*profile, "id") : std::nullopt;
    if (!id) fail("Гравця " + nick + " не знайдено (потрібен ліцензійний нік)");
    // The profile's own spelling of the name wins over the typed one.
    std::string draft_name = get_string(*profile, "name").value_or(nick);

    try {
        r = client.get(skin::mojang_session_base() + "/session/minecraft/profile/" + url_encode(*id));
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    std::optional<std::string> value;
    if (auto session = parse_lenient(r.body); session && session->is_object()) {
        auto props = session->find("properties");
        if (props != session->end() && props->is_array()) {
            for (auto& p : *props) {
                if (get_string(p, "name") == std::optional<std::string>("textures")) {
                    value = get_string(p, "value");
                    break;
                }
            }
        }
    }
    if (!value) fail("У гравця немає скіна");

    auto decoded = base64_decode(*value);
    if (!decoded) fail(skin::base64_fault_text(*value));
    Json doc;
    try {
        doc = parse_or_throw(*decoded);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    // Points into doc, so doc has to stay alive and unchanged while skin is used.
    const Json* skin = nullptr;
    if (doc.is_object() && doc.contains("textures") && doc["textures"].is_object() && doc["textures"].contains("SKIN"))
        skin = &doc["textures"]["SKIN"];
    auto url = skin ? get_string(*skin, "url") : std::nullopt;
    if (!url) fail("У гравця стандартний скін");
    std::string address = skin::force_https_all(*url);

    std::string model = "classic";
    if (skin->contains("metadata") && get_string((*skin)["metadata"], "model") == std::optional<std::string>("slim")) model = "slim";

    try {
        r = client.get(address, {}, net::kMaxPictureBytes);
    } catch (const net::TransportError& e) {
        fail(e.what());
    }
    return store_skin_draft(app, draft_name, model, r.body);
}

}  // namespace dalvo::wardrobe
