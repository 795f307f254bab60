#pragma once
// The game's own pictures for the page: title-screen panoramas and block textures.
// This folder: panoramas and block textures read from the game's jars and Mojang's assets (art.cpp).
#include <filesystem>
#include <optional>
#include <string>

#include "net/http.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::game {

// The panoramas found in the local assets and among the downloaded ones; never fails.
Json scan_local_panoramas(const std::filesystem::path& game);
// The folder of the downloaded panorama set that the page shows for this background setting: the set a
// "pano:" value names, else the newest set (the home card shows it whatever the background is). None when
// that set is one of the game's own or there is no set at all.
std::optional<std::filesystem::path> shown_downloaded_panorama(const std::filesystem::path& game, const Json& background);
// GET a body of Mojang's panorama download; fails with "Немає зв'язку з Mojang — …" when no answer comes
// (or it breaks off), with "Mojang надіслав завелику відповідь" past max_body, and with "Mojang не віддав
// панораму (код N)" for an error status.
std::string fetch_bytes(const net::HttpClient& client, const std::string& url,
                        std::uint64_t max_body = net::kMaxReplyBytes);

void register_art_commands(CommandTable& t);

}  // namespace dalvo::game
