#pragma once
// Talking to Modrinth: the client of every content command, GET and POST with JSON answers and the
// content subsystem's error texts, the percent-encoder, the primary-file rule and the loader tables.
// This folder: the client (client.cpp), the content store (store.cpp), catalog search and project
// pages (search.cpp), installs with dependencies (install.cpp), the content list (list.cpp), and
// updates, toggle and remove (updates.cpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::game::modrinth {

// The user agent of every Modrinth request: "DalvoUA/dalvo-launcher/2.0.0 (<the maker's domain>)".
std::string user_agent();

// The read time-out of the client: "dl_timeout" seconds clamped to 5..300.
long read_timeout_seconds();

// A fresh client for one command: 15 s to connect, the read time-out above, 300 s for a whole request.
// One command sends all its requests on its one client, one after the other (its connection is reused),
// and hands the same client to the download engine for its files.
net::HttpClient modrinth_client();

// The API base without a trailing "/" (registry name "modrinth_api"); paths are appended unchanged.
std::string api_base();

// GET base + path_and_query and parse the answer as JSON. Fails with "Немає зв'язку з Modrinth" when
// no answer arrives, "Modrinth надіслав завелику відповідь" for a body (announced or unpacked) past the
// reply bound, "На Modrinth такого немає" for 404, the client's status text for other statuses 400-599,
// and the client's decoding text for a body that is not JSON.
Json modrinth_get_json(const net::HttpClient& client, const std::string& url);
// POST a JSON body; the same failures but without the 404 rule (a 404 is a status error).
Json modrinth_post_json(const net::HttpClient& client, const std::string& url, const Json& body);

// Percent-encoding of a path segment or query value (unreserved characters A-Z a-z 0-9 - . _ ~ kept).
using dalvo::url_encode;
// A list value of a query: compact JSON, percent-encoded (["1.20.1"] -> %5B%221.20.1%22%5D).
std::string encode_list(const std::vector<std::string>& values);

// The file of a version: the first of its "files" whose "primary" is true, else the first; none when
// "files" is missing, not a list or empty.
std::optional<Json> primary_file(const Json& version);

// Modrinth loader names for a kind of content on an instance loader; none for kinds without a list
// (shaders). An empty list (mods on vanilla) matches nothing.
std::optional<std::vector<std::string>> modrinth_loaders(std::string_view kind, std::string_view loader);

// The loader's name in messages ("Fabric", "Quilt", "Forge", "NeoForge", else "ванілли").
std::string loader_display_name(std::string_view loader);

// The whole content of a local file, or the failure "Не вдалося прочитати файл: <system's text>".
std::string file_read_error(const std::filesystem::path& p);

// The content commands: catalog search and project, install, list, updates, update, toggle, remove.
void register_modrinth_commands(CommandTable& t);

}  // namespace dalvo::game::modrinth
