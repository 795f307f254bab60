// Drafts (pictures waiting to be saved into the library) and the wardrobe page's skin files.
#include <sys/stat.h>

#include "game/dir/dir.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "wardrobe/wardrobe.hpp"

namespace dalvo::wardrobe {

namespace {

// Cuts by code points, not bytes, so a letter is never split: "Мій скін" counts as 8 characters
// although it takes 15 bytes in UTF-8.
std::string first_chars(std::string_view s, std::size_t n) {
    std::u32string u = to_u32(s);
    if (u.size() > n) u.resize(n);
    return to_utf8(u);
}

}  // namespace

std::string encode_png_data_url(std::string_view bytes) { return "data:image/png;base64," + base64_encode(bytes); }

Json serialize_skin_draft(const SkinDraft& d) {
    Json j = Json::object();
    j["path"] = d.path;
    j["name"] = d.name;
    j["model"] = d.model;
    j["data"] = d.data;
    return j;
}

// The picture is checked before anything is created, so a rejected one leaves no file. The fresh
// UUID keeps drafts apart, and the file lies directly in the drafts folder because save_skin
// accepts no other place.
SkinDraft store_skin_draft(App& app, const std::string& name, const std::string& model, std::string_view bytes) {
    check_skin_png(bytes);
    fs::path dir = ensure_drafts_dir(app);
    fs::path file = dir / (uuid_v4() + ".png");
    write_atomic(file, bytes);
    SkinDraft d;
    d.path = path_text(file);
    d.name = first_chars(name, 32);
    d.model = model;
    d.data = encode_png_data_url(bytes);
    return d;
}

SkinDraft import_skin_file(App& app, const fs::path& path) {
    std::string ext = path.extension().native();
    // The extension includes its dot, so ".PNG" becomes "png" after the cut. The size test must
    // come first, because substr(1) on an empty string throws.
    if (ext.size() < 2 || to_lower_ascii(ext.substr(1)) != "png") fail("Скін має бути PNG-картинкою");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(os_error_text(errno));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSkinFileBytes) fail("Файл завеликий для скіна");
    std::string bytes = read_regular_or_fail(path, kMaxSkinFileBytes + 1);
    // The file may have grown between the look and the read.
    if (bytes.size() > kMaxSkinFileBytes) fail("Файл завеликий для скіна");
    std::string name = path.has_stem() ? lossy_utf8(path.stem().native()) : std::string("Мій скін");
    return store_skin_draft(app, name, "", bytes);
}

// Dots and separators are dropped, so "a/b: c.png" becomes "ab cpng". The result may be empty, and
// the caller has to supply a fallback.
std::string sanitize_file_name(std::string_view text) {
    std::u32string out;
    for (char32_t c : to_u32(text))
        if (is_alphanumeric(c) || c == U' ' || c == U'_' || c == U'-') out += c;
    return to_utf8(out);
}

fs::path page_png_path(App& app, const std::string& path) {
    fs::path gd = ensure_game_dir(app);
    fs::path p(path);
    if (path.empty() || p.extension().native() != ".png") fail("Невідомий файл");
    if (!is_inside_canonical(gd, p)) fail("Невідомий файл");
    std::error_code ec;
    fs::path real = fs::weakly_canonical(p, ec);
    if (ec) fail("Невідомий файл");
    // The resolved path is returned, so callers read the real file rather than a link to it.
    return real;
}

}  // namespace dalvo::wardrobe
