// The import scan: the MultiMC family, CurseForge, ATLauncher and GDLauncher, and the frame that runs
// every step in its fixed order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "game/dir/dir.hpp"
#include "game/import/import.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace dalvo::game::importer {

namespace {

// Description files are small; anything larger is not one of ours to read.
constexpr std::uint64_t MAX_DESCRIPTION_BYTES = 16ull * 1024 * 1024;

// An empty variable counts as unset, so an empty XDG_DATA_HOME falls back to ~/.local/share in
// from_environment instead of giving a relative path.
std::optional<std::string> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::string file_name_text(const fs::path& p) { return path_text(p.filename()); }

// Uses the error_code form, so a missing or unreadable path answers false instead of throwing and
// ending the scan. Links are followed.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The rest of the first line that begins with prefix, trimmed; lines end at "\n" (a "\r" before it
// belongs to no line).
std::optional<std::string> first_line_value(const std::string& text, std::string_view prefix) {
    std::size_t pos = 0;
    // The bound includes text.size(), so empty text and the end after a final newline are looked
    // at as one empty line; find then returns npos and the loop breaks.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
        if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first match wins and later lines with the same prefix are ignored. With the prefix
        // "name=", the text "a=1\r\nname= Sky \r\n" gives "Sky". A value may come back empty,
        // which differs from none.
        if (starts_with(line, prefix)) return trim(line.substr(prefix.size()));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return std::nullopt;
}

// Text that is not valid UTF-8 is treated like a missing file, so callers keep their defaults (the
// "instances" folder, the folder's own name).
std::optional<std::string> read_text_utf8(const fs::path& p) {
    auto text = read_small_file(p);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

// ---- the MultiMC family ----

fs::path multimc_instances_dir(const LauncherRoot& root) {
    // Finds where a launcher keeps its instances. With root /d/PolyMC, "InstanceDir=packs" gives
    // /d/PolyMC/packs and "InstanceDir=/games/mc" gives /games/mc; an unreadable config, a missing
    // line or an empty value gives /d/PolyMC/instances.
    if (auto cfg = read_text_utf8(root.folder / root.config)) {
        if (auto v = first_line_value(*cfg, "InstanceDir=")) {
            if (v->empty()) return root.folder / "instances";
            fs::path p(*v);
            if (p.is_absolute()) return p;
            return root.folder / p;
        }
    }
    return root.folder / "instances";
}

// Each folder with a readable mmc-pack.json is taken as an instance. The component list gives the
// version and loader, instance.cfg only the display name, and make_found decides whether the
// record is kept.
void scan_multimc_root(const LauncherRoot& root, std::vector<Found>& out) {
    if (!is_dir(root.folder)) return;
    for (const auto& entry : list_dir(multimc_instances_dir(root))) {
        const fs::path dir = entry.path();
        auto pack = read_launcher_json(dir / "mmc-pack.json");
        if (!pack) continue;
        std::string name = file_name_text(dir);
        if (auto cfg = read_text_utf8(dir / "instance.cfg")) {
            // The configured name replaces the folder name even when it is empty; scan_launchers
            // drops nameless records at its end.
            if (auto v = first_line_value(*cfg, "name=")) name = *v;
        }
        // Stays empty when no "net.minecraft" component is listed, and make_found then refuses the
        // record.
        std::string version;
        std::string loader = "vanilla";
        std::optional<std::string> loader_version;
        const Json& components = get_member(*pack, "components");
        if (components.is_array()) {
            // Components are matched by exact uid and unknown ones are skipped. If several loaders
            // are listed, the last one sets both the loader and its version.
            for (const auto& c : components) {
                std::string uid = get_string(c, "uid").value_or("");
                auto ver = get_string(c, "version");
                if (uid == "net.minecraft") {
                    version = ver.value_or("");
                } else if (uid == "net.neoforged") {
                    loader = "neoforge";
                    loader_version = ver;
                } else if (uid == "net.minecraftforge") {
                    loader = "forge";
                    loader_version = ver;
                } else if (uid == "org.quiltmc.quilt-loader") {
                    loader = "quilt";
                    loader_version = ver;
                } else if (uid == "net.fabricmc.fabric-loader") {
                    loader = "fabric";
                    loader_version = ver;
                }
            }
        }
        fs::path game = dir / ".minecraft";
        // ".minecraft" is preferred and "minecraft" is used only when the first is absent. With
        // neither, game still names the absent ".minecraft" and make_found returns none.
        if (!is_dir(game) && is_dir(dir / "minecraft")) game = dir / "minecraft";
        if (auto f = make_found(root.label, name, version, loader, loader_version, game)) out.push_back(*f);
    }
}

// ---- CurseForge ----

void scan_curseforge(const fs::path& home, std::vector<Found>& out) {
    // Either folder may be absent: list_dir then returns an empty list and the loop moves on.
    for (const fs::path& folder : {home / "curseforge/minecraft/Instances", home / "Documents/Curse/Minecraft/Instances"}) {
        for (const auto& entry : list_dir(folder)) {
            const fs::path dir = entry.path();
            auto doc = read_launcher_json(dir / "minecraftinstance.json");
            if (!doc) continue;
            const Json& base = get_member(*doc, "baseModLoader");
            std::string name = get_string(*doc, "name").value_or(file_name_text(dir));
            // The top-level version wins over the one in baseModLoader. If both are absent the
            // text is empty and make_found drops the record.
            std::string version = get_string(*doc, "gameVersion").value_or(get_string(base, "minecraftVersion").value_or(""));
            auto base_name = get_string(base, "name");
            std::string loader = normalize_loader(base_name.value_or(""));
            std::optional<std::string> loader_version = get_string(base, "forgeVersion");
            // Without a "forgeVersion" the version is taken from the loader's name: "forge-47.2.0"
            // splits into "forge" and "47.2.0", and "fabric-0.15.7-1.20.1" gives "0.15.7". A name
            // without a dash leaves the version unknown.
            if (!loader_version && base_name) {
                auto pieces = split(*base_name, '-');
                if (pieces.size() >= 2) loader_version = pieces[1];
            }
            // A loader name that normalize_loader does not recognise becomes "vanilla" but may
            // still have yielded a version above; it is cleared so that a vanilla record carries
            // none.
            if (loader == "vanilla") loader_version.reset();
            if (auto f = make_found("CurseForge", name, version, loader, loader_version, dir)) out.push_back(*f);
        }
    }
}

// ---- ATLauncher ----

void scan_atlauncher(const fs::path& base, std::vector<Found>& out) {
    // Here the instance folder is itself the game folder, so dir goes to make_found unchanged. The
    // Minecraft version is read from the document's "id" first, then from the "launcher" object.
    for (const auto& entry : list_dir(base / "instances")) {
        const fs::path dir = entry.path();
        auto doc = read_launcher_json(dir / "instance.json");
        if (!doc) continue;
        const Json& l = get_member(*doc, "launcher");
        std::string name = get_string(l, "name").value_or(file_name_text(dir));
        std::string version = get_string(*doc, "id").value_or(get_string(l, "minecraftVersion").value_or(""));
        const Json& lv = get_member(l, "loaderVersion");
        std::string loader = normalize_loader(get_string(lv, "type").value_or(""));
        auto loader_version = get_string(lv, "version");
        if (auto f = make_found("ATLauncher", name, version, loader, loader_version, dir)) out.push_back(*f);
    }
}

// ---- GDLauncher ----

void scan_gdlauncher_carbon(const fs::path& instances, std::vector<Found>& out) {
    // The version and loaders lie three levels deep, under game_configuration, version and
    // Standard. The game files are in the "instance" subfolder, so a folder without it is refused
    // by make_found.
    for (const auto& entry : list_dir(instances)) {
        const fs::path dir = entry.path();
        auto doc = read_launcher_json(dir / "instance.json");
        if (!doc) continue;
        const Json& s = get_member(get_member(get_member(*doc, "game_configuration"), "version"), "Standard");
        std::string version = get_string(s, "release").value_or("");
        const Json& mods = get_member(s, "modloaders");
        // Only the first loader in the list is used. The emptiness check must come before mods[0],
        // since that element does not exist in an empty array.
        const Json& m = mods.is_array() && !mods.empty() ? mods[0] : get_member(Json(), "");
        std::string loader = normalize_loader(get_string(m, "type_").value_or(""));
        auto loader_version = get_string(m, "version");
        std::string name = get_string(*doc, "name").value_or(file_name_text(dir));
        if (auto f = make_found("GDLauncher", name, version, loader, loader_version, dir / "instance")) out.push_back(*f);
    }
}

// The older layout: config.json is read only for the "loader" object, the folder's name serves as
// the display name, and the folder itself is the game folder.
void scan_gdlauncher_next(const fs::path& instances, std::vector<Found>& out) {
    for (const auto& entry : list_dir(instances)) {
        const fs::path dir = entry.path();
        auto doc = read_launcher_json(dir / "config.json");
        if (!doc) continue;
        const Json& l = get_member(*doc, "loader");
        std::string version = get_string(l, "mcVersion").value_or("");
        std::string loader = normalize_loader(get_string(l, "loaderType").value_or(""));
        auto loader_version = get_string(l, "loaderVersion");
        if (auto f = make_found("GDLauncher", file_name_text(dir), version, loader, loader_version, dir)) out.push_back(*f);
    }
}

}  // namespace

// These keys must match those decode_items reads when the page sends the record back: a missing
// one fails the whole import_run. Only loader_version may be null or absent there.
Json found_to_json(const Found& f) {
    Json j = Json::object();
    j["launcher"] = f.launcher;
    j["name"] = f.name;
    j["version"] = f.version;
    j["loader"] = f.loader;
    j["loader_version"] = f.loader_version ? Json(*f.loader_version) : Json(nullptr);
    j["dir"] = f.dir;
    j["mods"] = f.mods;
    j["worlds"] = f.worlds;
    return j;
}

ScanBases ScanBases::from_environment() {
    ScanBases b;
    // HOME is read first because the data and config fallbacks are built from it. Without HOME, a
    // set XDG variable still fills its own folder, while flatpak stays unknown.
    if (auto h = env_path("HOME")) b.home = fs::path(*h);
    if (auto d = env_path("XDG_DATA_HOME")) b.data = fs::path(*d);
    else if (b.home) b.data = *b.home / ".local/share";
    if (auto c = env_path("XDG_CONFIG_HOME")) b.config = fs::path(*c);
    else if (b.home) b.config = *b.home / ".config";
    if (b.home) b.flatpak = *b.home / ".var/app";
    return b;
}

std::optional<std::string> read_small_file(const fs::path& file) { return read_regular(file, MAX_DESCRIPTION_BYTES); }

std::optional<Json> read_launcher_json(const fs::path& file) {
    auto text = read_small_file(file);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    // A view into text, so text must stay alive until the parse below is done. The UTF-8 check
    // comes first, so the parser is given only valid text.
    std::string_view rest(*text);
    static constexpr std::string_view BOM = "\xEF\xBB\xBF";
    while (starts_with(rest, BOM)) rest.remove_prefix(BOM.size());
    return parse_lenient(rest);
}

// Maps free text to one of the five loader names by substring, ignoring ASCII case. "neoforge"
// must be tested before "forge", which it contains: "NeoForge-21.1" would otherwise become
// "forge". Empty or unknown text gives "vanilla".
std::string normalize_loader(const std::string& text) {
    std::string t = to_lower_ascii(text);
    if (t.find("neoforge") != std::string::npos) return "neoforge";  // also "neoforged"
    if (t.find("forge") != std::string::npos) return "forge";
    if (t.find("quilt") != std::string::npos) return "quilt";
    if (t.find("fabric") != std::string::npos) return "fabric";
    return "vanilla";
}

// Takes the whole listing before the caller acts on it. A folder that cannot be opened gives an
// empty list, and an error part-way keeps the entries read so far; neither throws.
std::vector<fs::directory_entry> list_dir(const fs::path& dir) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return out;
    while (it != end) {
        out.push_back(*it);
        it.increment(ec);
        if (ec) break;
    }
    return out;
}

std::uint64_t count_dir_entries(const fs::path& dir, const std::optional<std::string>& ext) {
    std::uint64_t n = 0;
    for (const auto& e : list_dir(dir)) {
        if (ext) {
            std::string name = e.path().filename().string();
            // Only the text after the last dot counts: "sodium.JAR" matches "jar", while
            // "sodium.jar.disabled" has the extension "disabled" and is left out. The entry's type
            // is not checked in this branch.
            auto dot = name.rfind('.');
            if (dot == std::string::npos || dot == 0) continue;  // no extension (a dot file has none)
            if (to_lower_ascii(name.substr(dot + 1)) == to_lower_ascii(*ext)) ++n;
        } else if (is_dir(e.path())) {  // a link to a folder counts
            ++n;
        }
    }
    return n;
}

std::optional<Found> make_found(const std::string& launcher, const std::string& name, const std::string& version,
                                const std::string& loader, const std::optional<std::string>& loader_version,
                                const fs::path& game_dir) {
    // The common gate for the scans in this file: a record needs a version and an existing game
    // folder. The name is not checked here.
    if (version.empty()) return std::nullopt;
    if (!is_dir(game_dir)) return std::nullopt;
    Found f;
    f.launcher = launcher;
    std::u32string chars = to_u32(name);
    // Cut by code points, not bytes, so a multi-byte letter is never split: 40 Cyrillic letters
    // are 80 bytes and stay whole. Trimming comes after the cut because the 40th character may be
    // a space.
    if (chars.size() > 40) chars.resize(40);
    f.name = trim(to_utf8(chars));
    f.version = version;
    f.loader = loader;
    // An empty version is stored as none, so it reaches the page as null rather than as "".
    if (loader_version && !loader_version->empty()) f.loader_version = loader_version;
    f.dir = path_text(game_dir);
    // A missing "mods" or "saves" folder simply counts as 0, because list_dir returns nothing for
    // it.
    f.mods = count_dir_entries(game_dir / "mods", std::string("jar"));
    f.worlds = count_dir_entries(game_dir / "saves", std::nullopt);
    return f;
}

// Every step appends to the one list, so the order of the calls is the order of the result. Steps
// whose base folder is unknown are skipped, and absent launcher folders add nothing.
std::vector<Found> scan_launchers(const ScanBases& b) {
    std::vector<Found> out;

    // 1. The MultiMC family (Prism Launcher, PolyMC, MultiMC), native and Flatpak installs.
    std::vector<LauncherRoot> roots;
    if (b.data) {
        roots.push_back({*b.data / "PrismLauncher", "Prism Launcher", "prismlauncher.cfg"});
        roots.push_back({*b.data / "PolyMC", "PolyMC", "polymc.cfg"});
        roots.push_back({*b.data / "multimc", "MultiMC", "multimc.cfg"});
    }
    if (b.flatpak) {
        roots.push_back({*b.flatpak / "org.prismlauncher.PrismLauncher/data/PrismLauncher", "Prism Launcher", "prismlauncher.cfg"});
        roots.push_back({*b.flatpak / "org.polymc.PolyMC/data/PolyMC", "PolyMC", "polymc.cfg"});
    }
    if (b.home) {
        roots.push_back({*b.home / "MultiMC", "MultiMC", "multimc.cfg"});
        roots.push_back({*b.home / "Desktop/MultiMC", "MultiMC", "multimc.cfg"});
        roots.push_back({*b.home / "Downloads/MultiMC", "MultiMC", "multimc.cfg"});
    }
    for (const auto& r : roots) scan_multimc_root(r, out);

    // 2. The Modrinth App.
    if (b.data) {
        scan_modrinth_app(*b.data / "ModrinthApp", out);
        scan_modrinth_app(*b.data / "com.modrinth.theseus", out);
    }
    if (b.flatpak) scan_modrinth_app(*b.flatpak / "com.modrinth.ModrinthApp/data/ModrinthApp", out);

    // 3. CurseForge.
    if (b.home) scan_curseforge(*b.home, out);

    // 4. ATLauncher.
    if (b.data) scan_atlauncher(*b.data / "ATLauncher", out);
    if (b.home) {
        scan_atlauncher(*b.home / "ATLauncher", out);
        scan_atlauncher(*b.home / ".atlauncher", out);
    }

    // 5. GDLauncher: the carbon layout, then the next one.
    if (b.data) scan_gdlauncher_carbon(*b.data / "gdlauncher_carbon/data/instances", out);
    if (b.config) scan_gdlauncher_next(*b.config / "gdlauncher_next/instances", out);

    // 6. The official launcher's game folder (native and Flatpak).
    std::vector<fs::path> candidates;
    if (b.home) candidates.push_back(*b.home / ".minecraft");
    if (b.flatpak) candidates.push_back(*b.flatpak / "com.mojang.Minecraft/.minecraft");
    scan_dot_minecraft(candidates, out);

    // Nameless records are filtered once here, for all the scans. A name made only of spaces, for
    // example, is trimmed to nothing in make_found but still returned. The order of the rest is
    // kept.
    std::vector<Found> kept;
    kept.reserve(out.size());
    for (auto& f : out)
        if (!f.name.empty()) kept.push_back(std::move(f));
    return kept;
}

}  // namespace dalvo::game::importer
