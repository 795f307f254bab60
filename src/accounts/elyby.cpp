// Ely.by sign-in: login and password, with the one-time code of a second factor appended to the
// password when the account has one.
#include "accounts/accounts.hpp"
#include "accounts/session.hpp"
#include "lib/dispatch.hpp"
#include "net/http.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace dalvo::accounts {

namespace {

Json reply(bool ok, bool needs_code, Json view) {
    Json out = Json::object();
    out["ok"] = ok;
    out["needs_code"] = needs_code;
    out["view"] = std::move(view);
    return out;
}

// Signs in over the network, stores the tokens, then adds the account, and returns the reply for
// the page. Every failure except a demand for a second factor leaves through fail, which does not
// return; the later dereferences of access, id and name rely on that.
Json add_elyby(App& app, const std::string& raw_login, const std::string& password, const std::optional<std::string>& code) {
    // Only the login is trimmed; spaces in a password are part of it.
    std::string login = trim(raw_login);
    if (login.empty() || password.empty()) fail("Введи логін і пароль Ely.by");
    std::string client_token = uuid_v4();
    std::string sent_password = password;
    if (code) {
        std::string c = trim(*code);
        // Password "abc" with code " 123456 " is sent as "abc:123456"; a blank code counts as
        // none.
        if (!c.empty()) sent_password += ":" + c;
    }

    auto client = net::credential_client();
    Json body = Json::object();
    body["username"] = login;
    body["password"] = sent_password;
    body["clientToken"] = client_token;
    body["requestUser"] = true;
    net::HttpResponse r;
    try {
        r = client.post_json(elyby_auth_base() + "/auth/authenticate", body);
    } catch (const net::TransportError&) {
        fail("Немає зв'язку з Ely.by");
    }
    // A body that does not parse becomes null, so an error page that is not JSON still reaches the
    // status check below.
    Json value = parse_lenient(r.body).value_or(Json(nullptr));

    if (!r.ok()) {
        std::string message = to_lower_unicode(get_string(value, "errorMessage").value_or(""));
        // An ordinary reply rather than a failure, so the page can ask for the code and call again
        // with it.
        if (message.find("two factor") != std::string::npos) return reply(false, true, nullptr);
        if (message.find("invalid credentials") != std::string::npos) fail("Неправильний логін або пароль Ely.by");
        fail("Ely.by відмовив у вході (" + http_status_text(r.status) + ")");
    }

    auto access = get_string(value, "accessToken");
    if (!access) fail("Ely.by не повернув токен");
    std::optional<std::string> id, name;
    if (value.is_object())
        if (auto prof = value.find("selectedProfile"); prof != value.end()) {
            id = get_string(*prof, "id");
            name = get_string(*prof, "name");
        }
    if (!id || !name) fail("На акаунті Ely.by немає профілю гравця");
    std::string uuid = format_uuid(*id);

    // The access token is kept together with the client token it was requested with.
    Json cred = Json::object();
    cred["access"] = *access;
    cred["client"] = client_token;
    // Saved before the account is added, so a failure here leaves the account list unchanged.
    try {
        platform::open_credential(ely_account_id(uuid))->set_password(compact(cred));
    } catch (const std::exception& e) {
        fail(std::string("Не вдалося зберегти вхід: ") + e.what());
    }

    // The account id uses the dashless form of the profile id, while the uuid field holds the
    // dashed one.
    Account a{"ely:" + strip_uuid_dashes(*id), AccountKind::Elyby, *name, uuid};
    return reply(true, false, store_json(add_account(app, a)));
}

}  // namespace

void register_elyby_commands(CommandTable& t) {
    // Only the code is optional: a first attempt can omit it.
    t.add({"account_add_elyby", Mode::Async, {arg("login"), arg("password"), opt("code")}, [](Call& c) {
               return add_elyby(c.app, c.args.text("login"), c.args.text("password"), c.args.opt_text("code"));
           }});
}

}  // namespace dalvo::accounts
