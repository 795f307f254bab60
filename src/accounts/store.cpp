/*
 * Keeps the list of accounts and the active one in accounts.json and answers the commands that
 * list, add, switch and remove them. Reading goes from file text through strict parsing to a
 * Store, and a file that cannot be understood counts as an empty list. The commands that change
 * the list take the store lock first and hold it over load, change and save, so that two changes
 * cannot overwrite each other. They return the new list in the same JSON form that is written to
 * disk. The sign-in code shares the uuid, address and reply helpers found here.
 */
#include <cerrno>

#include "accounts/accounts.hpp"
#include "accounts/session.hpp"
#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/store.hpp"
#include "support/text.hpp"

namespace dalvo::accounts {

// These words are stored in the file and must stay in step with parse_kind: a word it does not
// know makes the whole stored list unreadable. The last return serves a value outside the enum.
const char* kind_text(AccountKind k) {
    switch (k) {
        case AccountKind::Microsoft: return "microsoft";
        case AccountKind::Offline: return "offline";
        case AccountKind::Elyby: return "elyby";
    }
    return "offline";
}

std::optional<AccountKind> parse_kind(const std::string& s) {
    if (s == "microsoft") return AccountKind::Microsoft;
    if (s == "offline") return AccountKind::Offline;
    if (s == "elyby") return AccountKind::Elyby;
    return std::nullopt;
}

// Serves both the file and the command replies, so a field added here reaches both. Tokens do not
// belong in it; they are kept in the credential store.
Json store_json(const Store& s) {
    Json out = Json::object();
    out["active"] = s.active ? Json(*s.active) : Json(nullptr);
    out["accounts"] = Json::array();
    for (auto& a : s.accounts) {
        Json j = Json::object();
        j["id"] = a.id;
        j["kind"] = kind_text(a.kind);
        j["name"] = a.name;
        j["uuid"] = a.uuid;
        out["accounts"].push_back(std::move(j));
    }
    return out;
}

// All or nothing: a single account with a missing field or an unknown kind rejects the document,
// and load_at then starts from an empty list. A missing or null active means that no account is
// active.
std::optional<Store> store_from_json(const Json& doc) {
    if (!doc.is_object()) return std::nullopt;
    Store s;
    auto active = doc.find("active");
    if (active != doc.end() && !active->is_null()) {
        if (!active->is_string()) return std::nullopt;
        s.active = active->get<std::string>();
    }
    auto list = doc.find("accounts");
    if (list == doc.end() || !list->is_array()) return std::nullopt;
    for (auto& item : *list) {
        if (!item.is_object()) return std::nullopt;
        auto id = get_string(item, "id");
        auto kind = get_string(item, "kind");
        auto name = get_string(item, "name");
        auto uuid = get_string(item, "uuid");
        if (!id || !kind || !name || !uuid) return std::nullopt;
        auto k = parse_kind(*kind);
        if (!k) return std::nullopt;
        s.accounts.push_back({*id, *k, *name, *uuid});
    }
    return s;
}

// Creates the data directory on each call, so callers can lock, read or write the file straight
// away.
std::filesystem::path accounts_path(App& app) {
    auto dir = app.data_dir();
    create_dirs(dir);
    return dir / "accounts.json";
}

namespace {

Store load_at(const std::filesystem::path& p) {
    StoreFile f = read_store_file(p);
    // A read error must throw. Returned as an empty store, it would let the next save replace a
    // list that is still intact on disk.
    if (f.error != 0) fail(os_error_text(f.error));
    if (!f.bytes) return {};  // missing, or no file and set aside
    std::string text = std::move(*f.bytes);
    auto parsed = parse_strict(text);
    if (!parsed.value) {
        // Text that is not UTF-8 is a read failure; anything else unreadable counts as an empty store.
        if (parsed.fault == JsonFault::NotUtf8) fail(parsed.message);
        // The text is handed over before the empty store is returned, because the next save writes
        // to this same path.
        keep_broken(p, text);
        return {};
    }
    auto s = store_from_json(*parsed.value);
    if (!s) {
        keep_broken(p, text);
        return {};
    }
    return *s;
}

void save_at(const std::filesystem::path& p, const Store& s) { write_store(p, store_json(s)); }

// Accepts 3 to 16 ASCII letters, digits and underscores: "ab" is too short, "abc" passes, and a
// name with a space or a dash is refused.
bool valid_offline_name(const std::string& n) {
    // Length in characters; anything but ASCII is refused anyway, so bytes equal characters here.
    if (n.size() < 3 || n.size() > 16) return false;
    for (unsigned char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace

Store load_accounts(App& app) { return load_at(accounts_path(app)); }

// Takes no lock here, unlike add_account, which spans its load and its save with one.
void save_accounts(App& app, const Store& s) { save_at(accounts_path(app), s); }

// Signing in again replaces the entry with the same id instead of adding a second one. The account
// moves to the front of the list and becomes active.
Store add_account(App& app, const Account& a) {
    auto p = accounts_path(app);
    auto lock = lock_store(p);
    Store s = load_at(p);
    std::erase_if(s.accounts, [&](const Account& x) { return x.id == a.id; });
    s.active = a.id;
    s.accounts.insert(s.accounts.begin(), a);
    save_at(p, s);
    return s;
}

// Groups 32 characters as 8-4-4-4-12: 0123456789abcdef0123456789abcdef becomes
// 01234567-89ab-cdef-0123-456789abcdef. Other lengths, already dashed ids among them, and
// non-ASCII text come back unchanged. The characters are not checked to be hex digits.
std::string format_uuid(const std::string& s) {
    if (s.size() != 32) return s;
    for (unsigned char c : s)
        if (c >= 0x80) return s;
    return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) + "-" + s.substr(20);
}

std::string strip_uuid_dashes(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '-') out += c;
    return out;
}

// The name of the account's entry in the credential store. elyby_session reads under it and
// account_remove deletes under it, so a change here loses the entries already saved.
std::string ely_account_id(const std::string& uuid) { return "ely:" + strip_uuid_dashes(uuid); }

// Derived from the name alone, so the same name gives the same uuid each time. Letter case counts:
// "Steve" and "steve" differ.
std::string offline_uuid(const std::string& name) { return uuid_v3("OfflinePlayer:" + name); }

// Ignores the status, so callers can read error fields from a failed reply. A body that is not
// JSON throws.
Json decode_json_body(const net::HttpResponse& r) {
    auto v = parse_lenient(r.body);
    if (!v) fail("error decoding response body: expected value");
    return *v;
}

std::string ms_login_base() { return net::endpoint({"microsoft_login", "https://login.microsoftonline.com"}); }
std::string minecraft_services_base() {
    return net::endpoint({"minecraft_services", "https://api.minecraftservices.com"});
}
std::string elyby_auth_base() { return net::endpoint({"elyby_auth", "https://authserver.ely.by"}); }

void register_accounts_commands(CommandTable& t) {
    t.add({"accounts_list", Mode::Sync, {}, [](Call& c) { return store_json(load_accounts(c.app)); }});

    t.add({"account_add_offline", Mode::Sync, {arg("name")}, [](Call& c) {
               std::string name = trim(c.args.text("name"));
               if (!valid_offline_name(name)) fail("Нік: 3–16 символів, лише латиниця, цифри і _");
               // The id is lower-cased but the uuid comes from the name as typed. Adding "steve"
               // after "Steve" therefore replaces "offline:steve" and changes its uuid.
               Account a{"offline:" + to_lower_unicode(name), AccountKind::Offline, name, offline_uuid(name)};
               return store_json(add_account(c.app, a));
           }});

    t.add({"account_set_active", Mode::Sync, {arg("id")}, [](Call& c) {
               std::string id = c.args.text("id");
               auto p = accounts_path(c.app);
               auto lock = lock_store(p);
               Store s = load_at(p);
               bool known = std::any_of(s.accounts.begin(), s.accounts.end(), [&](const Account& a) { return a.id == id; });
               // Refused before the save, so the active id written here names a listed account.
               if (!known) fail("Акаунт не знайдено");
               s.active = id;
               save_at(p, s);
               return store_json(s);
           }});

    t.add({"account_remove", Mode::Sync, {arg("id")}, [](Call& c) {
               std::string id = c.args.text("id");
               auto p = accounts_path(c.app);
               auto lock = lock_store(p);
               Store s = load_at(p);
               auto it = std::find_if(s.accounts.begin(), s.accounts.end(), [&](const Account& a) { return a.id == id; });
               // A sign-in being renewed now stores nothing once it ends (its secret would outlive the account).
               c.app.work().retire(WorkTarget::account(id));
               if (it != s.accounts.end() && it->kind != AccountKind::Offline) {
                   // Must give the same names under which the secrets were saved: the bare uuid
                   // for Microsoft, with the ely: prefix for Ely.by. Offline accounts have no
                   // secret to delete.
                   std::string user = it->kind == AccountKind::Microsoft ? strip_uuid_dashes(it->uuid) : ely_account_id(it->uuid);
                   try {
                       platform::open_credential(user)->delete_credential();
                   } catch (const std::exception&) {
                       // The account goes all the same; a stale entry only holds a secret nobody reads.
                   }
               }
               // This erase invalidates the iterator, so the credential had to be dealt with
               // before it. An unknown id removes nothing and the list is returned as it was.
               std::erase_if(s.accounts, [&](const Account& a) { return a.id == id; });
               // If the active account was removed, the first one left takes over: removing active
               // A from A, B, C makes B active. Removing another account leaves the choice alone.
               if (s.active == id) {
                   if (s.accounts.empty()) s.active.reset();
                   else s.active = s.accounts.front().id;
               }
               save_at(p, s);
               return store_json(s);
           }});

    register_microsoft_commands(t);
    register_elyby_commands(t);
}

}  // namespace dalvo::accounts
