#pragma once
// The account store ("accounts.json"), the sign-in chains and the account commands.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo::net {
class HttpClient;
struct HttpResponse;
}  // namespace dalvo::net

namespace dalvo {
class CommandTable;
}

namespace dalvo::accounts {

enum class AccountKind { Microsoft, Offline, Elyby };

const char* kind_text(AccountKind k);
std::optional<AccountKind> parse_kind(const std::string& s);

struct Account {
    std::string id;
    AccountKind kind = AccountKind::Offline;
    std::string name;
    std::string uuid;  // dashed 8-4-4-4-12 form
};

struct Store {
    std::optional<std::string> active;
    std::vector<Account> accounts;  // newest first
};

Json store_json(const Store& s);
// The store of a parsed document; none when the document does not have the store's shape.
std::optional<Store> store_from_json(const Json& doc);

std::filesystem::path accounts_path(App& app);  // creates the data folder
Store load_accounts(App& app);
void save_accounts(App& app, const Store& s);
Store add_account(App& app, const Account& a);

std::string format_uuid(const std::string& s);
std::string strip_uuid_dashes(const std::string& s);
std::string ely_account_id(const std::string& uuid);
std::string offline_uuid(const std::string& name);

// The JSON body of a reply, or the HTTP client's decoding error text.
Json decode_json_body(const net::HttpResponse& r);

// Xbox Live and game-services sign-in.
struct XboxProfile {
    std::string name;
    std::string id;  // 32 hex digits, no dashes
    std::string access_token;
};
Json post_xbox_json(const net::HttpClient& client, const std::string& url, const Json& body,
                    const std::optional<std::string>& bearer = std::nullopt);
XboxProfile xbox_sign_in(const net::HttpClient& client, const std::string& ms_access_token);

std::string ms_login_base();
std::string minecraft_services_base();
std::string elyby_auth_base();

// The launch session's clock (tests move it forward instead of waiting 20 hours); empty: the steady clock.
void set_session_clock(std::function<std::chrono::steady_clock::time_point()> now);

void register_accounts_commands(CommandTable& t);
void register_microsoft_commands(CommandTable& t);
void register_elyby_commands(CommandTable& t);

}  // namespace dalvo::accounts
