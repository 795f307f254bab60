#pragma once
// The wardrobe: the local skin library ("skins/skins.json" and its PNG files), drafts waiting to be
// saved, the game's default skins, skin files for the page, the nickname look-up, the skin upload and
// the profile wardrobe with the active cape.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::wardrobe {

namespace fs = std::filesystem;

// One library skin (also the shape of the default skins that "skins_list" returns).
struct Skin {
    std::string id;
    std::string name;
    std::string model;   // "classic" or "slim"
    std::string path;    // absolute path of the PNG file
    std::string source;  // "file", "nick" or "default"
    std::optional<std::string> cape;
};

// The content of "skins.json".
struct Library {
    std::vector<Skin> skins;             // newest first
    Json active = Json::object();        // offline player name -> id of the library skin worn
};

// A picture waiting to be named and saved.
struct SkinDraft {
    std::string path;
    std::string name;
    std::string model;
    std::string data;  // PNG data URL
};

inline constexpr std::uint64_t kMaxSkinFileBytes = 1'000'000;
inline constexpr std::uint64_t kDraftMaxAgeSecs = 3600;

// ---- folders and the library file ----
fs::path skins_dir(App& app);          // "skins" of the game folder (not created)
fs::path ensure_skins_dir(App& app);   // fails with the text of ensure_game_dir or the system's text
fs::path ensure_drafts_dir(App& app);
fs::path default_skins_dir(App& app);  // "art/skins" of the game folder (not created)

// The skin-picture rule: a PNG 64 wide and 64 or 32 high. Fails with its error text.
void check_skin_png(std::string_view bytes);
// Only the PNG signature and header length (pictures served to the page). Fails with "Це не PNG-картинка".
void check_png_header(std::string_view bytes);

Json skin_json(const Skin& s);
// Reads the text of "skins.json" in either of its forms; none when it is unreadable.
std::optional<Library> parse_library(std::string_view text);
std::string library_text(const Library& lib);

// Serialises read-modify-write cycles of "skins.json" (the synchronous commands and the upload task, and
// another process on the same folder).
StoreLock lock_library(App& app);
// Never fails: a missing or unreadable file is an empty library (an unreadable one is kept as
// "skins.json.broken" first).
Library load_library(App& app);
void save_library(App& app, const Library& lib);  // crash-safe; fails with the system's text

// ---- library commands ----
// Deletes drafts older than an hour (mtime more than kDraftMaxAgeSecs whole seconds before now).
void clean_drafts(const fs::path& drafts_dir);
void clean_drafts(const fs::path& drafts_dir, std::chrono::system_clock::time_point now);
std::vector<Skin> prepare_default_skins(App& app);
Json skins_list(App& app);
Skin save_skin(App& app, const std::string& draft, const std::string& name, const std::string& model,
               const std::string& source, const std::optional<std::string>& replace, const std::optional<std::string>& cape);
void update_skin(App& app, const std::string& id, const std::optional<std::string>& name,
                 const std::optional<std::string>& model, const std::optional<std::string>& cape);
void remove_skin(App& app, const std::string& id);

// ---- drafts and skin files ----
std::string encode_png_data_url(std::string_view bytes);
Json serialize_skin_draft(const SkinDraft& d);
SkinDraft store_skin_draft(App& app, const std::string& name, const std::string& model, std::string_view bytes);
SkinDraft import_skin_file(App& app, const fs::path& path);
std::string sanitize_file_name(std::string_view text);
// A page path that may be served: inside the game folder once links and ".." are resolved, with the
// extension "png". Returns the resolved path; fails with "Невідомий файл".
fs::path page_png_path(App& app, const std::string& path);

// ---- nickname look-up ----
SkinDraft skin_lookup(App& app, const std::string& nick);

// ---- upload and profile wardrobe ----
// skin_apply and cape_set act on the active account; given an account id, only while that account is the
// active one (a wear keeps to the account it began on), else they fail with accounts::kAccountChanged.
Json skin_apply(App& app, const std::string& path, const std::string& model, const std::string& id,
                const std::optional<std::string>& account = std::nullopt);
Json load_profile_wardrobe(App& app);
void cape_set(App& app, const std::optional<std::string>& id, const std::optional<std::string>& account = std::nullopt);

void register_wardrobe_commands(CommandTable& t);

}  // namespace dalvo::wardrobe
