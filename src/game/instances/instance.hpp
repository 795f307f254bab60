#pragma once
// The instance store ("instances.json" in the game folder) and the instance folders.
// This folder: the store and folders (instance.cpp), the instance commands (commands.cpp) and the
// instance pictures (pictures.cpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::game {

struct Instance {
    std::string id;
    std::string name;
    std::string version;
    std::string loader;  // "vanilla", "fabric", "quilt", "forge", "neoforge"
    std::optional<std::string> loader_version;
    std::uint64_t created = 0;
    std::optional<std::uint64_t> last_played;
    std::uint64_t played_secs = 0;
    std::uint32_t icon = 0;
    std::optional<std::string> image;
    Json overrides = Json::object();  // keys in byte order
    std::optional<std::string> banner;
};

Json instance_to_json(const Instance& i);  // the stored record, members in declaration order

std::vector<Instance> load_instances(App& app);
void save_instances(App& app, const std::vector<Instance>& list);
// Runs fn on the loaded list under the store's lock and saves the list afterwards when fn returns true.
// Every read-modify-write of the store goes through here.
void modify_instances(App& app, const std::function<bool(std::vector<Instance>&)>& fn);
std::filesystem::path instance_dir(App& app, const std::string& id);  // checks the id; creates nothing
Instance instance_view(App& app, const Instance& i);
std::vector<Instance> list_instances(App& app);
std::string serialize_instances(const std::vector<Instance>& list);
Instance find_instance(App& app, const std::string& id);
// Work of the given kind on an instance (and so in the game folder), held until the ticket ends; the
// instance as it stands once held, failing when it is gone or being deleted, or the folder is moving.
struct InstanceWork {
    WorkLedger::Ticket ticket;
    Instance instance;
};
InstanceWork begin_instance_work(App& app, WorkKind kind, const std::string& id);
Instance set_instance_image(App& app, const std::string& id, const std::string& file_name);
Instance create_instance(App& app, const std::string& name, const std::string& version, const std::string& loader,
                         const std::optional<std::string>& loader_version, std::optional<std::uint32_t> icon);

// Refuses an id that cannot name a folder ("Неправильна збірка"): empty, or with "/", "\\" or ".".
void check_instance_id(const std::string& id);
// Sets or (none) removes the banner and saves; answers the view.
Instance set_instance_banner(App& app, const std::string& id, const std::optional<std::string>& banner);
// The trimmed name when it has 1 to 40 characters.
std::optional<std::string> valid_instance_name(const std::string& name);
// A game or loader version that may become part of a path or an address: no separators, not "." or "..".
bool is_safe_version_text(const std::string& v);
// The id stem of a new instance made from its trimmed name.
std::string instance_slug(const std::string& trimmed_name);
// The picture files an instance folder may hold under a stock name, in the order they are looked for.
inline constexpr const char* kStockPictures[] = {"icon.png", "icon.webp", "icon.gif", "icon.jpg", "icon.jpeg"};

// The user's own icon of an instance ("custom-icon-..."), none when there is none or on any fault.
std::optional<std::filesystem::path> find_custom_icon(App& app, const std::string& id);

// The instance commands, the picture and banner commands.
void register_instance_commands(CommandTable& t);

}  // namespace dalvo::game
