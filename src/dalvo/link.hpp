#pragma once
// The name link with the maker's authentication service: the form calls to its launcher API, the link
// keys in the credential store, the list of linked names in "dalvo-links.json" and the three commands.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/session.hpp"
#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::link {

// What the authentication service answered: the status and the body as JSON (null when not JSON).
struct AuthReply {
    int status = 0;
    Json body;
};

// POSTs the fields, form-encoded in their order, to the authentication service's launcher API + path.
// Fails with "Немає зв'язку з DALVO Auth" without an answer and with the "not updated" text on 404.
AuthReply post_auth_form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs);

// The credential-store entry of a linked name: "dalvo-key:" and the name, trimmed and lower-cased.
std::string link_key_user(const std::string& name);
std::unique_ptr<platform::Credential> link_key_entry(const std::string& name);

// The links file and its names, in the order of linking. A missing or unreadable file reads as empty
// (an unreadable one is kept as "dalvo-links.json.broken").
std::filesystem::path links_path(const App& app);
std::vector<std::string> load_links(const App& app);
void save_links(const App& app, const std::vector<std::string>& names);

// Equal after trimming and lower-casing both.
bool same_link_name(const std::string& a, const std::string& b);

void register_link_commands(CommandTable& t);

}  // namespace dalvo::link
