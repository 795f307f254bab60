// Instance pictures and banners: stock pictures, the user's own icon, banner values and picture banners.
#include <algorithm>

#include "game/dir/dir.hpp"
#include "game/instances/instance.hpp"
#include "lib/dispatch.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

namespace {

const char* const kPictureExts[] = {"png", "jpg", "jpeg", "webp", "gif"};
constexpr std::uintmax_t kIconLimit = 8ull * 1024 * 1024;
constexpr std::uintmax_t kBannerLimit = 12ull * 1024 * 1024;

Json picture_view_json(App&, const Instance& i) { return instance_to_json(i); }

// A palette number: ASCII digits with an optional leading "+", read as an unsigned 8-bit value, below 64.
bool valid_palette(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    unsigned v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<unsigned>(ch - '0');
        if (v > 255) return false;
    }
    return v < 64;
}

bool is_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

// "grad:#rrggbb,#rrggbb"
bool valid_gradient(std::string_view s) {
    if (s.size() != 20 || s.substr(0, 5) != "grad:" || s[5] != '#' || s[12] != ',' || s[13] != '#') return false;
    for (std::size_t i : {6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19})
        if (!is_hex(s[i])) return false;
    return true;
}

std::optional<std::string> picture_ext(const fs::path& picked) {
    std::string name = picked.filename().string();
    if (!is_valid_utf8(name)) return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = to_lower_unicode(name.substr(dot + 1));
    if (std::none_of(std::begin(kPictureExts), std::end(kPictureExts), [&](const char* e) { return ext == e; }))
        return std::nullopt;
    return ext;
}

DialogRequest picture_dialog(std::string title) {
    DialogRequest r;
    r.kind = DialogRequest::Kind::OpenFile;
    r.title = std::move(title);
    r.filters.push_back({"Картинки", {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif"}});
    return r;
}

// Copies the picked picture into the instance folder under "<prefix><now>.<ext>" and only then removes
// the older files of that prefix, so a source that is itself one of them is never lost.
std::string place_picture(const fs::path& dir, const fs::path& picked, const std::string& prefix, const std::string& ext) {
    std::string name = prefix + std::to_string(unix_now()) + "." + ext;
    fs::path target = dir / name;
    std::error_code ec;
    if (!fs::equivalent(picked, target, ec)) copy_atomic(picked, target, Sync::flush);
    fs::directory_iterator it(dir, ec);
    if (!ec) {
        std::vector<fs::path> old;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string n = lossy_utf8(it->path().filename().native());
            if (starts_with(n, prefix) && it->path().filename() != name) old.push_back(it->path());
        }
        for (auto& p : old) fs::remove(p, ec);
    }
    return name;
}

struct Picked {
    fs::path dir;
    fs::path file;
    std::string ext;
};

// The dialog and the checks common to both pickers; none when the dialog was cancelled.
std::optional<Picked> pick_picture(Call& c, const std::string& title, std::uintmax_t limit, const char* too_big, bool create) {
    std::string id = c.args.text("id");
    fs::path dir = instance_dir(c.app, id);
    if (create) create_dirs(dir);
    else {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) fail("Збірку не знайдено");
    }
    auto picked = c.app.shell().dialog(picture_dialog(title));
    if (!picked) return std::nullopt;
    auto ext = picture_ext(*picked);
    if (!ext) fail("Потрібна картинка: PNG, JPG, WebP або GIF");
    std::error_code ec;
    auto size = fs::file_size(*picked, ec);
    if (!ec && size > limit) fail(too_big);
    return Picked{dir, *picked, *ext};
}

}  // namespace

std::optional<fs::path> find_custom_icon(App& app, const std::string& id) {
    try {
        fs::path dir = instance_dir(app, id);
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return std::nullopt;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return std::nullopt;
            std::string n = it->path().filename().native();
            if (is_valid_utf8(n) && starts_with(n, "custom-icon-")) return fs::absolute(it->path());
        }
    } catch (...) {
    }
    return std::nullopt;
}

void register_picture_commands(CommandTable& t) {
    t.add({"instance_picture", Mode::Sync, {arg("id")}, [](Call& c) -> Json {
               try {
                   fs::path dir = fs::absolute(instance_dir(c.app, c.args.text("id")));
                   for (const char* f : kStockPictures) {
                       std::error_code ec;
                       if (fs::exists(dir / f, ec)) return path_text(dir / f);
                   }
               } catch (...) {
               }
               return nullptr;
           }});
    t.add({"instance_custom_icon", Mode::Sync, {arg("id")}, [](Call& c) -> Json {
               auto p = find_custom_icon(c.app, c.args.text("id"));
               if (!p) return nullptr;
               return path_text(*p);
           }});
    t.add({"instance_icon_use", Mode::Sync, {arg("id")}, [](Call& c) {
               std::string id = c.args.text("id");
               check_instance_id(id);
               auto p = find_custom_icon(c.app, id);
               if (!p) fail("Своєї іконки немає");
               return picture_view_json(c.app, set_instance_image(c.app, id, p->filename().string()));
           }, writes_instance("id")});
    t.add({"instance_banner", Mode::Sync, {arg("id"), opt("banner")}, [](Call& c) {
               std::string id = c.args.text("id");
               check_instance_id(id);
               auto banner = c.args.opt_text("banner");
               if (!banner) return picture_view_json(c.app, set_instance_banner(c.app, id, std::nullopt));
               const std::string& b = *banner;
               if (b == "img") return picture_view_json(c.app, instance_view(c.app, find_instance(c.app, id)));
               bool ok = false;
               if (b.size() > 3 && starts_with(b, "pal:")) ok = valid_palette(std::string_view(b).substr(4));
               else if (starts_with(b, "grad:")) ok = valid_gradient(b);
               if (!ok) fail("Неправильний банер");
               return picture_view_json(c.app, set_instance_banner(c.app, id, b));
           }, writes_instance("id")});
    t.add({"instance_icon_pick", Mode::Async, {arg("id")}, [](Call& c) -> Json {
               auto p = pick_picture(c, "Своя іконка збірки", kIconLimit, "Картинка завелика — до 8 МБ", false);
               if (!p) return nullptr;
               std::string name = place_picture(p->dir, p->file, "custom-icon-", p->ext);
               return picture_view_json(c.app, set_instance_image(c.app, c.args.text("id"), name));
           }, writes_instance("id")});
    t.add({"instance_banner_pick", Mode::Async, {arg("id")}, [](Call& c) -> Json {
               auto p = pick_picture(c, "Картинка для банера збірки", kBannerLimit, "Картинка завелика — до 12 МБ", true);
               if (!p) return nullptr;
               std::string name = place_picture(p->dir, p->file, "banner-", p->ext);
               return picture_view_json(c.app, set_instance_banner(c.app, c.args.text("id"), "img:" + name));
           }, writes_instance("id")});
}

}  // namespace dalvo::game
