/*
 * Fills the command table by calling the register function of each area in turn, and puts the
 * shared state objects into the App that command handlers reach through their Call. The shell
 * commands defined here are short synchronous lambdas that hand their work to the app or the
 * platform layer. Before open_url reaches the browser, its text goes through browser_url, so what
 * is opened is the parser's own form of the address and not the caller's text. The presence
 * channel is split in two: its sender stays in the Discord state and its receiver goes to that
 * object's start call.
 */
#include "app/commands.hpp"

#include <curl/curl.h>

#include <memory>
#include <thread>

#include "accounts/accounts.hpp"
#include "accounts/ms_state.hpp"
#include "admin/admin.hpp"
#include "admin/state.hpp"
#include "dalvo/link.hpp"
#include "dalvo/news.hpp"
#include "dalvo/state.hpp"
#include "discord/state.hpp"
#include "game/console/console.hpp"
#include "game/dir/dir.hpp"
#include "game/launch/launch.hpp"
#include "game/process/process.hpp"
#include "game/art/art.hpp"
#include "game/crash/crash.hpp"
#include "game/move/move.hpp"
#include "game/import/import.hpp"
#include "game/instances/instance.hpp"
#include "game/modrinth/modpack.hpp"
#include "game/versions/versions.hpp"
#include "game/modrinth/client.hpp"
#include "game/state.hpp"
#include "lib/dispatch.hpp"
#include "ping/ping.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "storage/storage.hpp"
#include "social/social.hpp"
#include "social/state.hpp"
#include "support/text.hpp"
#include "update/pending.hpp"
#include "update/update.hpp"
#include "skin/skin.hpp"
#include "wardrobe/wardrobe.hpp"

namespace dalvo {

std::optional<std::string> browser_url(std::string_view text) {
    // Only what a browser reads the same way as this check: "https://" as written, no white space or
    // control characters anywhere (they could end the address early or hide part of it), and no "\",
    // which browsers read as "/" while the URL parser does not (a host hidden behind "\@").
    if (!starts_with(text, "https://") || !is_valid_utf8(text)) return std::nullopt;
    // Works on code points because a byte test would refuse ordinary letters: the Cyrillic "р" is
    // the bytes D1 80, and 80 alone falls in the refused range 7F to 9F.
    for (char32_t ch : to_u32(text))
        if (ch < 0x20 || (ch >= 0x7f && ch <= 0x9f) || ch == '\\' || is_whitespace(ch)) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
    // curl allocates each part, so it is copied and then released with curl_free; a part the
    // address lacks gives none.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* out = nullptr;
        if (curl_url_get(u.get(), which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
        std::string v(out);
        curl_free(out);
        return v;
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    // An empty optional differs from "https", so a missing scheme is refused here too.
    if (scheme != "https" || !host || host->empty()) return std::nullopt;
    return part(CURLUPART_URL);
}

void register_shell_commands(CommandTable& t) {
    t.add({"open_url", Mode::Sync, {arg("url")}, [](Call& c) {
               auto url = browser_url(c.args.text("url"));
               // The dereference below relies on fail not returning.
               if (!url) fail("Можна відкривати лише https-посилання");
               c.app.shell().open_url(*url);
               return Json(nullptr);
           }});
    t.add({"app_exit", Mode::Sync, {}, [](Call& c) {
               c.app.shell().exit_app(0);
               return Json(nullptr);
           }});
    t.add({"system_info", Mode::Sync, {}, [](Call&) {
               return platform::system_info();
           }});
    t.add({"data_folder", Mode::Sync, {}, [](Call& c) {
               open_in_explorer(c.app, c.app.data_dir());
               return Json(nullptr);
           }});
    t.add({"tray_language", Mode::Sync, {arg("lang")}, [](Call& c) {
               // Every language code but "en" gets the Ukrainian labels.
               if (c.args.text("lang") == "en")
                   c.app.shell().relabel_tray("Open Dalvo Launcher", "Quit");
               else
                   c.app.shell().relabel_tray("Відкрити Dalvo Launcher", "Вийти");
               return Json(nullptr);
           }});
}

void register_all_commands(CommandTable& t) {
    register_shell_commands(t);
    register_settings_commands(t);
    register_game_dir_commands(t);
    game::console::register_console_commands(t);
    game::register_process_commands(t);
    game::register_launch_commands(t);
    game::register_crash_commands(t);
    register_dir_move_commands(t);
    game::register_instance_commands(t);
    game::modrinth::register_modrinth_commands(t);
    game::register_version_commands(t);
    register_storage_commands(t);
    game::register_art_commands(t);
    game::modrinth::register_modpack_commands(t);
    game::importer::register_import_commands(t);
    accounts::register_accounts_commands(t);
    wardrobe::register_wardrobe_commands(t);
    skin::register_skin_commands(t);
    ping::register_ping_commands(t);
    discord::register_discord_commands(t);
    link::register_link_commands(t);
    maker::register_news_commands(t);
    update::register_update_commands(t);
    admin::register_admin_commands(t);
    social::register_social_commands(t);
}

void register_states(App& app, bool start_presence) {
    app.put(std::make_shared<accounts::MsState>());
    app.put(std::make_shared<game::Running>());
    app.put(std::make_shared<game::Stopped>());
    app.put(std::make_shared<update::Pending>());
    app.put(std::make_shared<link::Dalvo>());
    app.put(std::make_shared<admin::AdminSession>());
    app.put(std::make_shared<admin::StatsSession>());
    auto [tx, rx] = discord::PresenceChannel::make();
    auto d = std::make_shared<discord::Discord>();
    // The sender is in place before the object is put into the app, so code that fetches it from
    // there finds a channel end to send on.
    d->sender = std::move(tx);
    // When start_presence is false the receiver is not handed on and ends with this function,
    // while the sender lives on in the Discord state.
    if (start_presence) (void)d->start(std::move(rx));  // a thread that cannot start is done without
    app.put(d);
    app.put(std::make_shared<social::Social>());
    app.put(std::make_shared<game::console::Logs>());
}

}  // namespace dalvo
