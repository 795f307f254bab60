#include "dalvo/link.hpp"

#include <algorithm>
#include <set>

#include "dalvo/launch_link.hpp"
#include "dalvo/services.hpp"
#include "lib/dispatch.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/store.hpp"
#include "support/text.hpp"

namespace dalvo::link {

namespace {

constexpr const char* kAuthName = "DALVO Auth";
constexpr const char* kNotUpdated = "Сервер ще не оновлено — спробуй трохи пізніше";

std::string folded(const std::string& name) { return to_lower_unicode(trim(name)); }

// A key read from the store: the key, none when the store says there is none; other store failures throw.
std::optional<std::string> stored_key(const std::string& name) {
    auto entry = link_key_entry(name);
    if (!entry) fail("Немає доступу до сховища Windows");
    try {
        return entry->get_password();
    } catch (const platform::NoCredential&) {
        return std::nullopt;
    }
}

std::vector<std::string> names_of(const Json& doc) {
    std::vector<std::string> out;
    for (auto& v : doc) out.push_back(v.get<std::string>());
    return out;
}

// Reads the file; the caller holds the file's lock.
std::vector<std::string> load_locked(const fs::path& p) {
    StoreRead r = read_store(p);
    if (!r.doc) return {};
    const Json& doc = *r.doc;
    bool ok = doc.is_array() && std::all_of(doc.begin(), doc.end(), [](const Json& v) { return v.is_string(); });
    if (!ok) {
        keep_broken(p, r.text);
        return {};
    }
    return names_of(doc);
}

void save_locked(const fs::path& p, const std::vector<std::string>& names) {
    try {
        create_dirs(p.parent_path());
    } catch (const Error&) {
    }
    Json doc = Json::array();
    for (auto& n : names) doc.push_back(n);
    write_atomic(p, compact(doc));
}

Json link(App& app, const std::string& name, const std::string& password, const std::optional<std::string>& code) {
    AuthReply r = post_auth_form("/link", {{"name", trim(name)}, {"password", password}, {"code", code ? trim(*code) : ""}});
    if (r.status == 202) return Json{{"result", "MFA"}};
    if (r.status != 200) {
        if (auto e = maker::error_member(r.body)) fail(*e);
        fail("DALVO Auth не відповів");
    }
    if (!r.body.is_object()) fail(maker::kStrangeReply);
    auto key = get_string(r.body, "key");
    auto linked = get_string(r.body, "name");
    if (!key || !linked) fail(maker::kStrangeReply);

    auto entry = link_key_entry(*linked);
    if (!entry) fail("Немає доступу до сховища Windows");
    entry->set_password(*key);

    fs::path p = links_path(app);
    auto lock = lock_store(p);
    auto names = load_locked(p);
    std::erase(names, *linked);
    names.push_back(*linked);
    save_locked(p, names);
    return Json{{"name", *linked}};
}

Json links(App& app) {
    fs::path p = links_path(app);
    std::vector<std::string> names;
    {
        auto lock = lock_store(p);
        names = load_locked(p);
    }
    // The checks run outside the file's lock; afterwards only the names found gone are taken out, so a
    // link made meanwhile stays.
    std::set<std::string> dropped;
    for (auto& name : names) {
        std::optional<std::string> key;
        try {
            key = stored_key(name);
        } catch (const std::exception&) {
            continue;  // a store that cannot answer proves nothing: the name stays
        }
        if (!key) {
            dropped.insert(name);
            continue;
        }
        AuthReply r;
        try {
            r = post_auth_form("/status", {{"key", *key}});
        } catch (const std::exception&) {
            continue;
        }
        if (r.status != 401) continue;
        // The refused key goes only when it is still the stored one (a new link may have replaced it).
        try {
            auto now = stored_key(name);
            if (now && *now == *key) {
                if (auto e = link_key_entry(name)) e->delete_credential();
                dropped.insert(name);
            } else if (!now) {
                dropped.insert(name);
            }
        } catch (const std::exception&) {
        }
    }
    auto lock = lock_store(p);
    auto current = load_locked(p);
    std::erase_if(current, [&](const std::string& n) { return dropped.count(n) > 0; });
    try {
        save_locked(p, current);
    } catch (const std::exception&) {
    }
    Json out = Json::array();
    for (auto& n : current) out.push_back(Json{{"name", n}});
    return out;
}

Json unlink(App& app, const std::string& name) {
    // A store that cannot answer fails the call: the key must not stay alive behind a "done".
    auto key = stored_key(name);
    if (key) {
        try {
            (void)post_auth_form("/unlink", {{"key", *key}});
        } catch (const std::exception&) {
        }
        auto entry = link_key_entry(name);
        if (!entry) fail("Немає доступу до сховища Windows");
        try {
            entry->delete_credential();
        } catch (const platform::NoCredential&) {
        }
    }
    fs::path p = links_path(app);
    auto lock = lock_store(p);
    auto names = load_locked(p);
    std::erase_if(names, [&](const std::string& n) { return same_link_name(n, name); });
    save_locked(p, names);
    return nullptr;
}

}  // namespace

AuthReply post_auth_form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Every form here carries a password or a link key: a redirect must not take it to another host.
    auto client = net::credential_client();
    net::HttpResponse r;
    try {
        r = client.post_form(maker::auth_launcher_api() + path, pairs);
    } catch (const net::TransportError&) {
        fail(maker::no_connection(kAuthName));
    }
    if (r.status == 404) fail(kNotUpdated);
    return {r.status, maker::body_json(r)};
}

std::string link_key_user(const std::string& name) { return "dalvo-key:" + folded(name); }

std::unique_ptr<platform::Credential> link_key_entry(const std::string& name) {
    try {
        return platform::open_credential(link_key_user(name));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<std::string> read_link_key(const std::string& name) {
    try {
        return stored_key(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path links_path(const App& app) { return app.data_dir() / "dalvo-links.json"; }

std::vector<std::string> load_links(const App& app) {
    try {
        fs::path p = links_path(app);
        auto lock = lock_store(p);
        return load_locked(p);
    } catch (const std::exception&) {
        return {};
    }
}

void save_links(const App& app, const std::vector<std::string>& names) {
    fs::path p = links_path(app);
    auto lock = lock_store(p);
    save_locked(p, names);
}

bool same_link_name(const std::string& a, const std::string& b) { return folded(a) == folded(b); }

void register_link_commands(CommandTable& t) {
    t.add({"dalvo_link", Mode::Async, {arg("name"), arg("password"), opt("code")}, [](Call& c) {
               return link(c.app, c.args.text("name"), c.args.text("password"), c.args.opt_text("code"));
           }});
    t.add({"dalvo_links", Mode::Async, {}, [](Call& c) { return links(c.app); }});
    t.add({"dalvo_unlink", Mode::Async, {arg("name")}, [](Call& c) { return unlink(c.app, c.args.text("name")); }});
}

}  // namespace dalvo::link
