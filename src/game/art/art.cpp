#include "game/art/art.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "game/dir/dir.hpp"
#include "game/download/download.hpp"
#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "support/crypto.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/zip_reader.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

namespace {

const std::array<const char*, 16> kPanoramaVersions = {"26.3",   "26.2",   "26.1.2", "1.21.11", "1.21.10", "1.21.8",
                                                        "1.21.5", "1.21.4", "1.21.1", "1.20.1",  "1.19.4",  "1.18.2",
                                                        "1.17.1", "1.16.5", "1.15.2", "1.14.4"};

const std::array<const char*, 20> kBlockNames = {
    "grass_block_side", "crafting_table_front", "diamond_ore", "tnt_side",        "amethyst_block",
    "oak_log",          "furnace_front",        "bookshelf",   "emerald_block",   "obsidian",
    "glowstone",        "copper_block",         "mossy_cobblestone", "sculk",     "end_stone",
    "honeycomb_block",  "netherrack",           "blue_ice",    "cherry_log",      "gold_block"};

struct Faces {
    const char* front;
    const char* top;
    const char* side;
};
const std::array<Faces, 7> kBlockFaces = {{
    {"grass_block_side", "grass_block_top", "grass_block_side"},
    {"crafting_table_front", "crafting_table_top", "crafting_table_side"},
    {"tnt_side", "tnt_top", "tnt_side"},
    {"oak_log", "oak_log_top", "oak_log"},
    {"furnace_front", "furnace_top", "furnace_side"},
    {"bookshelf", "oak_planks", "bookshelf"},
    {"cherry_log", "cherry_log_top", "cherry_log"},
}};

// Block textures are tiny; an entry beyond this is not one we want in the cache.
constexpr std::uint64_t kMaxTexture = 4u << 20;
// Panorama pictures are a few hundred KiB to a few MiB.
constexpr std::uint64_t kMaxPicture = 32u << 20;

std::string panorama_key(int n) {
    return "minecraft/textures/gui/title/background/panorama_" + std::to_string(n) + ".png";
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A JSON document of the game folder (an asset index, a version document): read only when it is a regular
// file of sensible size, so whatever else stands there never holds up or swamps the page's first request.
std::optional<Json> read_json(const fs::path& p) {
    auto text = read_regular(p, kMaxGameDocument);
    if (!text) return std::nullopt;
    return parse_lenient(*text);
}

// The number of an asset index file ("17.json" -> 17); anything that is not a 32-bit number counts 0.
std::uint32_t index_number(const fs::path& p) {
    std::string s = p.stem().string();
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    if (s.empty() || s.size() > 10) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(v);
}

std::vector<fs::path> asset_indexes(const fs::path& game) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(game / "assets" / "indexes", ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".json") out.push_back(it->path());
    }
    return out;
}

// The object file of a hash, or none when the hash cannot name one safely.
std::optional<fs::path> object_path(const fs::path& game, const std::string& hash) {
    if (hash.size() < 2 || !is_safe_component(hash) || !is_safe_component(hash.substr(0, 2))) return std::nullopt;
    return game / "assets" / "objects" / hash.substr(0, 2) / hash;
}

std::optional<std::string> picture_hash(const Json& index, int n) {
    auto objects = index.find("objects");
    if (objects == index.end() || !objects->is_object()) return std::nullopt;
    auto obj = objects->find(panorama_key(n));
    if (obj == objects->end() || !obj->is_object()) return std::nullopt;
    return get_string(*obj, "hash");
}

// Asset index id -> game version, from the installed version documents.
std::map<std::string, std::string> version_map(const fs::path& game) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    fs::directory_iterator it(game / "versions", ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        auto doc = read_json(it->path() / (name + ".json"));
        if (!doc || !doc->is_object()) continue;
        auto ai = doc->find("assetIndex");
        if (ai == doc->end() || !ai->is_object()) continue;
        auto id = get_string(*ai, "id");
        if (!id) continue;
        out.emplace(*id, get_string(*doc, "id").value_or(name));
    }
    return out;
}

Json panorama_set(const std::string& id, const std::string& label, const std::vector<fs::path>& files) {
    Json out = Json::object();
    out["id"] = id;
    out["label"] = label;
    Json f = Json::array();
    for (auto& p : files) f.push_back(path_text(p));
    out["files"] = f;
    return out;
}

fs::path block_cache(const fs::path& game) { return game / "art" / "blocks"; }

std::vector<std::string> needed_textures() {
    std::vector<std::string> out(kBlockNames.begin(), kBlockNames.end());
    for (auto& f : kBlockFaces) {
        out.push_back(f.top);
        out.push_back(f.side);
    }
    return out;
}

void fill_block_cache(const fs::path& game) {
    struct Candidate {
        struct timespec mtime;
        fs::path jar;
    };
    std::vector<Candidate> cands;
    std::error_code ec;
    fs::directory_iterator it(game / "versions", ec), end;
    if (!ec) {
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            fs::path jar = it->path() / (it->path().filename().string() + ".jar");
            struct stat st {};
            if (::stat(jar.c_str(), &st) == 0) cands.push_back({st.st_mtim, jar});
        }
    }
    std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
        return a.jar > b.jar;
    });
    fs::path cache = block_cache(game);
    const auto needed = needed_textures();
    for (auto& c : cands) {
        std::vector<std::string> missing;
        for (auto& n : needed)
            if (!present(cache / (n + ".png")) && std::find(missing.begin(), missing.end(), n) == missing.end())
                missing.push_back(n);
        if (missing.empty()) return;
        auto jar = ZipReader::open(c.jar);
        if (!jar) continue;
        for (auto& n : missing) {
            auto idx = jar->find("assets/minecraft/textures/block/" + n + ".png");
            if (!idx) continue;
            // The folder comes with the first texture: a jar without any leaves the game folder as it was.
            create_dirs(cache);
            // Takes its name only when whole; a texture that cannot be written is left out.
            try {
                jar->extract(*idx, cache / (n + ".png"), kMaxTexture);
            } catch (const Error&) {
            }
        }
    }
}

Json block_lists(const fs::path& game) {
    fs::path cache = block_cache(game);
    Json blocks = Json::array(), tops = Json::array(), sides = Json::array();
    for (const char* name : kBlockNames) {
        fs::path front = cache / (std::string(name) + ".png");
        if (!present(front)) continue;
        fs::path top = front, side = front;
        for (auto& f : kBlockFaces) {
            if (std::string_view(f.front) != name) continue;
            fs::path t = cache / (std::string(f.top) + ".png");
            fs::path s = cache / (std::string(f.side) + ".png");
            top = present(t) ? t : front;
            side = present(s) ? s : front;
        }
        blocks.push_back(path_text(front));
        tops.push_back(path_text(top));
        sides.push_back(path_text(side));
    }
    Json out = Json::object();
    out["blocks"] = blocks;
    out["block_tops"] = tops;
    out["block_sides"] = sides;
    return out;
}

Json newest_panorama(const fs::path& game) {
    Json out = Json::array();
    auto idx = asset_indexes(game);
    if (idx.empty()) return out;
    auto best = std::max_element(idx.begin(), idx.end(), [](const fs::path& a, const fs::path& b) {
        auto na = index_number(a), nb = index_number(b);
        return na != nb ? na < nb : a < b;
    });
    auto doc = read_json(*best);
    if (!doc || !doc->is_object()) return out;
    for (int n = 0; n < 4; ++n) {
        auto h = picture_hash(*doc, n);
        if (!h) continue;
        auto p = object_path(game, *h);
        if (p && present(*p)) out.push_back(path_text(*p));
    }
    return out;
}

fs::path downloaded_dir(const fs::path& game, const std::string& version) { return game / "art" / "panoramas" / version; }

Json parse_body(const std::string& body) {
    try {
        return parse_or_throw(body);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

Json panorama_fetch(App& app, const std::string& version) {
    if (std::find_if(kPanoramaVersions.begin(), kPanoramaVersions.end(),
                     [&](const char* v) { return version == v; }) == kPanoramaVersions.end())
        fail("Невідома версія");
    fs::path game = ensure_game_dir(app);
    net::HttpClient client = metadata_client();

    std::string meta = net::endpoint({"mojang_manifest", "https://piston-meta.mojang.com"});
    Json manifest = parse_body(fetch_bytes(client, meta + "/mc/game/version_manifest_v2.json"));
    std::optional<std::string> url;
    if (auto vs = manifest.find("versions"); vs != manifest.end() && vs->is_array()) {
        for (auto& v : *vs) {
            if (v.is_object() && get_string(v, "id") == version) {
                url = get_string(v, "url");
                break;
            }
        }
    }
    if (!url) fail("Версію не знайдено");
    Json doc = parse_body(fetch_bytes(client, *url));
    std::optional<std::string> index_url;
    if (auto ai = doc.find("assetIndex"); ai != doc.end() && ai->is_object()) index_url = get_string(*ai, "url");
    if (!index_url) fail("Немає індексу ресурсів");
    Json index = parse_body(fetch_bytes(client, *index_url));

    fs::path dir = downloaded_dir(game, version);
    create_dirs(dir);
    std::string objects = net::endpoint({"mojang_assets", "https://resources.download.minecraft.net"});
    for (int n = 0; n < 4; ++n) {
        auto hash = picture_hash(index, n);
        if (!hash || hash->size() < 2) fail("У цій версії немає панорами");
        std::string file = "panorama_" + std::to_string(n) + ".png";
        std::string body = fetch_bytes(client, objects + "/" + hash->substr(0, 2) + "/" + url_encode(*hash), kMaxPicture);
        // The object is named by its digest: bytes that do not match it are not the picture.
        if (body.size() > kMaxPicture || sha1_hex(body) != to_lower_ascii(*hash))
            fail("Не вдалося завантажити " + file + ": файл пошкоджений при завантаженні");
        write_atomic(dir / file, body);
    }
    return scan_local_panoramas(game);
}

}  // namespace

std::string fetch_bytes(const net::HttpClient& client, const std::string& url, std::uint64_t max_body) {
    net::HttpResponse r;
    try {
        r = client.get(url, {}, max_body);
    } catch (const net::TransportError& e) {
        // The player is told what to expect, not the transport's own words with the address in them.
        if (e.too_large) fail("Mojang надіслав завелику відповідь");
        fail("Немає зв'язку з Mojang — панорама завантажиться, коли з'явиться інтернет");
    }
    if (r.status >= 400 && r.status <= 599) fail("Mojang не віддав панораму (код " + std::to_string(r.status) + ")");
    return std::move(r.body);
}

Json scan_local_panoramas(const fs::path& game) {
    Json out = Json::array();
    auto versions = version_map(game);
    auto idx = asset_indexes(game);
    std::stable_sort(idx.begin(), idx.end(),
                     [](const fs::path& a, const fs::path& b) { return index_number(a) > index_number(b); });
    std::set<std::string> seen;
    for (auto& p : idx) {
        std::string raw = p.stem().string();
        std::string id = is_valid_utf8(raw) ? raw : std::string();
        auto doc = read_json(p);
        if (!doc || !doc->is_object()) continue;
        std::vector<fs::path> files;
        std::string first;
        for (int n = 0; n < 4; ++n) {
            auto h = picture_hash(*doc, n);
            if (!h) break;
            auto obj = object_path(game, *h);
            if (!obj || !present(*obj)) break;
            if (n == 0) first = *h;
            files.push_back(*obj);
        }
        if (files.size() != 4 || !seen.insert(first).second) continue;
        auto v = versions.find(id);
        out.push_back(panorama_set("idx:" + id, v == versions.end() ? "Minecraft" : "Minecraft " + v->second, files));
    }
    for (const char* v : kPanoramaVersions) {
        fs::path dir = downloaded_dir(game, v);
        std::vector<fs::path> files;
        for (int n = 0; n < 4; ++n) files.push_back(dir / ("panorama_" + std::to_string(n) + ".png"));
        if (!std::all_of(files.begin(), files.end(), [](const fs::path& f) { return present(f); })) continue;
        auto digest = file_sha1_hex(files[0].string());
        if (!digest || !seen.insert(*digest).second) continue;
        out.push_back(panorama_set(std::string("dl:") + v, std::string("Minecraft ") + v, files));
    }
    return out;
}

std::optional<fs::path> shown_downloaded_panorama(const fs::path& game, const Json& background) {
    Json sets = scan_local_panoramas(game);
    if (sets.empty()) return std::nullopt;
    const Json* shown = &sets[0];
    std::string bg = background.is_string() ? background.get<std::string>() : std::string("pano");
    if (bg.rfind("pano:", 0) == 0) {
        for (auto& s : sets)
            if (s["id"] == bg.substr(5)) {
                shown = &s;
                break;
            }
    }
    std::string id = (*shown)["id"].get<std::string>();
    if (id.rfind("dl:", 0) != 0) return std::nullopt;
    return downloaded_dir(game, id.substr(3));
}

void register_art_commands(CommandTable& t) {
    t.add({"game_art", Mode::Sync, {}, [](Call& c) {
               fs::path game = ensure_game_dir(c.app);
               Json panoramas = scan_local_panoramas(game);
               Json panorama = newest_panorama(game);
               fill_block_cache(game);
               Json blocks = block_lists(game);
               Json out = Json::object();
               out["panorama"] = panorama;
               out["blocks"] = blocks["blocks"];
               out["block_tops"] = blocks["block_tops"];
               out["block_sides"] = blocks["block_sides"];
               out["panoramas"] = panoramas;
               return out;
           }, writes_folder()});
    t.add({"panorama_fetch", Mode::Async, {arg("version")}, [](Call& c) {
               return panorama_fetch(c.app, c.args.text("version"));
           }, writes_folder()});
}

}  // namespace dalvo::game
