#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "game/launch/cmdline.hpp"
#include "game/process/process.hpp"
#include "game/java/java.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

extern char** environ;

namespace dalvo::game {

namespace {

const char* kElyDomain = "ely.by";

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

Placeholders placeholder_table(const CommandLineInput& in) {
    Placeholders t;
    t["auth_player_name"] = in.session.name;
    t["version_name"] = in.files.loader_id ? *in.files.loader_id : in.instance.version;
    t["game_directory"] = path_text(in.instance_dir);
    t["assets_root"] = path_text(in.files.assets_dir);
    t["game_assets"] = path_text(in.files.assets_dir);
    t["assets_index_name"] = in.files.asset_index_id;
    t["auth_uuid"] = in.session.uuid;
    t["auth_access_token"] = in.session.access_token;
    t["auth_session"] = in.session.access_token;
    t["user_type"] = in.session.user_type;
    t["user_properties"] = "{}";
    t["clientid"] = "";
    t["auth_xuid"] = "";
    t["version_type"] = "Dalvo Launcher";
    t["natives_directory"] = path_text(in.natives_dir);
    t["launcher_name"] = "dalvo-launcher";
    t["launcher_version"] = "2.0.26";
    t["classpath"] = class_path_text(in.files.class_path);
    t["classpath_separator"] = platform::os().classpath_separator;
    t["library_directory"] = path_text(in.files.libraries_dir);
    t["quickPlayMultiplayer"] = in.server.value_or("");
    return t;
}

// One pass over the text: a value put in is never scanned again, so a path that happens to contain
// "${...}" stays as it is.
std::string expand_placeholders(const std::string& text, const Placeholders& table) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = text.find("${", i);
        if (start == std::string::npos) break;
        std::size_t end = text.find('}', start + 2);
        if (end == std::string::npos) break;
        out.append(text, i, start - i);
        auto it = table.find(text.substr(start + 2, end - start - 2));
        if (it != table.end()) {
            out += it->second;
            i = end + 1;
        } else {
            out += "${";
            i = start + 2;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

std::vector<std::string> collect_arguments(const Json& list, const Placeholders& table, const LaunchFeatures& features) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& e : list) {
        if (e.is_string()) {
            out.push_back(expand_placeholders(e.get<std::string>(), table));
        } else if (e.is_object()) {
            auto rules = e.find("rules");
            if (!rules_allow(rules == e.end() ? Json() : *rules, features)) continue;
            auto v = e.find("value");
            if (v == e.end()) continue;
            if (v->is_string()) {
                out.push_back(expand_placeholders(v->get<std::string>(), table));
            } else if (v->is_array()) {
                for (const auto& x : *v)
                    if (x.is_string()) out.push_back(expand_placeholders(x.get<std::string>(), table));
            }
        }
    }
    return out;
}

std::vector<std::string> expand_legacy_arguments(const std::string& text, const Placeholders& table) {
    std::vector<std::string> out;
    for (auto& piece : split_whitespace(text)) out.push_back(expand_placeholders(piece, table));
    return out;
}

std::pair<std::string, std::uint16_t> parse_server_address(const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return {text, 25565};
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    std::size_t i = 0;
    if (!port.empty() && port[0] == '+') i = 1;
    if (i >= port.size()) return {host, 25565};
    std::uint32_t n = 0;
    for (; i < port.size(); ++i) {
        char c = port[i];
        if (c < '0' || c > '9') return {host, 25565};
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        if (n > 65535) return {host, 25565};
    }
    return {host, static_cast<std::uint16_t>(n)};
}

std::vector<std::string> build_command_line(const CommandLineInput& in) {
    std::vector<std::string> a;
    const Instance& inst = in.instance;

    // Heap: the instance override, else the launch's choice, else 4 GB.
    std::uint64_t n = 4;
    bool has_override = inst.overrides.is_object() && inst.overrides.contains("ram_gb");
    std::uint64_t ov = has_override ? effective_number(inst, "ram_gb") : 0;
    if (ov != 0)
        n = static_cast<std::uint32_t>(ov);
    else if (in.ram_gb)
        n = *in.ram_gb;
    n = std::clamp<std::uint64_t>(n, 1, 64);
    a.push_back("-Xmx" + std::to_string(n) + "G");
    a.push_back("-Xms512M");

    if (in.agent_jar) a.push_back("-javaagent:" + path_text(*in.agent_jar) + "=" + kElyDomain);

    for (auto& piece : split_whitespace(text_or_empty(effective_setting(inst, "jvm_args")))) a.push_back(piece);

    if (in.files.logging_argument) a.push_back(*in.files.logging_argument);

    Placeholders table = placeholder_table(in);
    const Json& doc = in.doc;
    auto args = doc.is_object() ? doc.find("arguments") : doc.end();
    std::string main_class = doc.is_object() ? text_or_empty(doc.value("mainClass", Json())) : std::string();
    if (doc.is_object() && args != doc.end() && args->is_object()) {
        auto jvm = args->find("jvm");
        for (auto& s : collect_arguments(jvm == args->end() ? Json() : *jvm, table, in.features)) a.push_back(s);
        a.push_back(main_class);
        auto game = args->find("game");
        for (auto& s : collect_arguments(game == args->end() ? Json() : *game, table, in.features)) a.push_back(s);
    } else {
        a.push_back("-Djava.library.path=" + path_text(in.natives_dir));
        a.push_back("-cp");
        a.push_back(table["classpath"]);
        a.push_back(main_class);
        std::string legacy = doc.is_object() ? text_or_empty(doc.value("minecraftArguments", Json())) : std::string();
        for (auto& s : expand_legacy_arguments(legacy, table)) a.push_back(s);
        if (in.server) {
            auto [host, port] = parse_server_address(*in.server);
            a.push_back("--server");
            a.push_back(host);
            a.push_back("--port");
            a.push_back(std::to_string(port));
        }
    }

    Json fullscreen = effective_setting(inst, "fullscreen");
    if (fullscreen.is_boolean() && fullscreen.get<bool>()) {
        a.push_back("--fullscreen");
    } else {
        std::uint64_t w = std::clamp<std::uint64_t>(effective_number(inst, "width"), 640, 7680);
        std::uint64_t h = std::clamp<std::uint64_t>(effective_number(inst, "height"), 360, 4320);
        if (in.monitor) {
            std::uint64_t mw = in.monitor->width, mh = in.monitor->height;
            double tf = 40.0 * in.monitor->scale;
            std::uint64_t t = tf > 0 ? static_cast<std::uint64_t>(tf) : 0;
            std::uint64_t avail = mh > t ? mh - t : 0;
            w = std::max<std::uint64_t>(std::min(w, mw), 640);
            h = std::max<std::uint64_t>(std::min(h, avail), 360);
        }
        a.push_back("--width");
        a.push_back(std::to_string(w));
        a.push_back("--height");
        a.push_back(std::to_string(h));
    }
    return a;
}

std::vector<std::string> mask_command_line(const std::vector<std::string>& args, const std::string& token) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& a : args) out.push_back(a == token ? std::string("<token>") : mask_token(a, token));
    return out;
}

std::string command_line_text(const fs::path& java, const std::vector<std::string>& masked) {
    std::string out = path_text(java);
    out += "\n";
    for (std::size_t i = 0; i < masked.size(); ++i) {
        if (i) out += "\n";
        out += masked[i];
    }
    return out;
}

void set_gpu_preference(const fs::path&) {}

}  // namespace dalvo::game
