// Runs one command through the real dispatcher, the way the page would:
//   invoke [--data-dir D] [--endpoints FILE] [--ca FILE] [--updater-key BASE64] [--install-target FILE] COMMAND 'JSON'
// Prints every event as "event NAME PAYLOAD", then the JSON result (exit 0) or the error text (exit 1).
// With DALVO_KILL_BEFORE_RENAME=NAME in the environment the process ends by SIGKILL just before a file
// named NAME would take its name, as a launcher killed at that moment would.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "game/dir/dir.hpp"
#include "app/commands.hpp"
#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"
#include "support/files.hpp"
#include "update/update.hpp"

int main(int argc, char** argv) {
    using namespace dalvo;
    std::optional<fs::path> data_dir;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--data-dir" && i + 1 < argc) data_dir = fs::path(argv[++i]);
        else if (a == "--endpoints" && i + 1 < argc) {
            auto text = read_file(argv[++i]);
            auto doc = text ? parse_lenient(*text) : std::nullopt;
            if (!doc || !doc->is_object()) {
                std::cerr << "invoke: the endpoints file is not a JSON object\n";
                return 2;
            }
            net::set_endpoint_overrides(*doc);
        } else if (a == "--ca" && i + 1 < argc)
            net::set_ca_file(argv[++i]);
        else if (a == "--updater-key" && i + 1 < argc)
            update::set_updater_key(std::string(argv[++i]));
        else if (a == "--install-target" && i + 1 < argc)
            update::set_install_target(fs::path(argv[++i]));
        else
            rest.push_back(a);
    }
    if (rest.empty() || rest.size() > 2) {
        std::cerr << "usage: invoke [--data-dir D] [--endpoints FILE] [--ca FILE] [--updater-key BASE64] [--install-target FILE] COMMAND ['JSON']\n";
        return 2;
    }
    Json args = Json::object();
    if (rest.size() == 2) {
        auto parsed = parse_lenient(rest[1]);
        if (!parsed) {
            std::cerr << "invoke: the arguments are not JSON\n";
            return 2;
        }
        args = *parsed;
    }
    if (const char* name = std::getenv("DALVO_KILL_BEFORE_RENAME")) {
        static const std::string kill_at = name;
        before_rename_hook = [](const fs::path& target) {
            if (target.filename() == kill_at) ::raise(SIGKILL);
        };
    }
    AppOptions o;
    o.data_dir = data_dir;
    App app(std::move(o));
    std::mutex out_mutex;
    app.set_event_sink([&](const std::string& name, const Json& payload) {
        std::lock_guard<std::mutex> g(out_mutex);
        std::cout << "event " << name << " " << compact(payload) << std::endl;
    });
    register_states(app, false);
    register_all_commands(app.commands());
    load_settings(app);
    allow_game_dir_assets(app);
    Outcome out = call_command(app, rest[0], args);
    app.wait_idle();
    std::lock_guard<std::mutex> g(out_mutex);
    if (out.ok) {
        std::cout << compact(out.value) << std::endl;
        return 0;
    }
    std::cout << out.error << std::endl;
    return 1;
}
