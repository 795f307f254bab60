// The wardrobe's commands: library, drafts, skin files and the nickname look-up.
#include "lib/dispatch.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "wardrobe/wardrobe.hpp"

namespace dalvo::wardrobe {

namespace {

FileFilter png_filter(std::string name) { return FileFilter{std::move(name), {"*.png"}}; }

// The source path is checked before the dialog opens, so an unknown file fails without asking the
// user anything. The answer is true after a write and false when the user cancels.
Json skin_export(App& app, const std::string& path, const std::string& name) {
    fs::path src = page_png_path(app, path);
    // A name made only of dropped characters, such as "***", ends up empty and becomes "skin", so
    // the dialog suggests "skin.png".
    std::string file_name = trim(sanitize_file_name(name));
    if (file_name.empty()) file_name = "skin";

    DialogRequest req;
    req.kind = DialogRequest::Kind::SaveFile;
    req.title = "Зберегти скін";
    req.suggested_name = file_name + ".png";
    req.filters = {png_filter("PNG")};
    auto chosen = app.shell().dialog(req);
    if (!chosen || chosen->empty()) return false;
    // The picture is read and checked before the write, so a missing or non-PNG source fails
    // without touching the chosen target. Only the header is checked here, so the picture may have
    // any size in pixels.
    std::string bytes = read_regular_or_fail(src, kMaxSkinFileBytes);
    check_png_header(bytes);
    write_atomic(*chosen, bytes, 0666);  // the user's own file: the umask decides
    return true;
}

// Returns the picture inline as a data URL, so the receiver can show it without opening the file.
// The path goes through the same page_png_path check as in skin_export.
Json image_data(App& app, const std::string& path) {
    fs::path src = page_png_path(app, path);
    std::string bytes = read_regular_or_fail(src, kMaxSkinFileBytes);
    check_png_header(bytes);
    return encode_png_data_url(bytes);
}

Json skin_pick_file(App& app) {
    DialogRequest req;
    req.kind = DialogRequest::Kind::OpenFile;
    req.title = "Обери скін (PNG 64×64)";
    req.filters = {png_filter("Скін Minecraft")};
    auto chosen = app.shell().dialog(req);
    // A cancelled dialog gives null, not an error. A relative path gives null as well, since its
    // meaning would depend on the process's current folder.
    if (!chosen || chosen->empty() || !chosen->is_absolute()) return nullptr;
    return serialize_skin_draft(import_skin_file(app, *chosen));
}

}  // namespace

void register_wardrobe_commands(CommandTable& t) {
    t.add({"skins_list", Mode::Sync, {}, [](Call& c) { return skins_list(c.app); }, writes_folder()});
    // An absent "replace" adds a new skin, while a given one is the id of the library entry to
    // overwrite.
    t.add({"skin_save", Mode::Sync,
           {arg("draft"), arg("name"), arg("model"), arg("source"), opt("replace"), opt("cape")}, [](Call& c) {
               return skin_json(save_skin(c.app, c.args.text("draft"), c.args.text("name"), c.args.text("model"),
                                          c.args.text("source"), c.args.opt_text("replace"), c.args.opt_text("cape")));
           }, writes_folder()});
    t.add({"skin_update", Mode::Sync, {arg("id"), opt("name"), opt("model"), opt("cape")}, [](Call& c) {
               update_skin(c.app, c.args.text("id"), c.args.opt_text("name"), c.args.opt_text("model"), c.args.opt_text("cape"));
               // update_skin returns nothing, so the handler answers with an explicit null.
               return Json(nullptr);
           }, writes_folder()});
    t.add({"skin_remove", Mode::Sync, {arg("id")}, [](Call& c) {
               remove_skin(c.app, c.args.text("id"));
               return Json(nullptr);
           }, writes_folder()});
    t.add({"skin_import_path", Mode::Sync, {arg("path")}, [](Call& c) {
               return serialize_skin_draft(import_skin_file(c.app, fs::path(c.args.text("path"))));
           }, writes_folder()});
    t.add({"skin_pick_file", Mode::Async, {}, [](Call& c) { return skin_pick_file(c.app); }, writes_folder()});
    // Like skin_pick_file, this command waits on a dialog, and both are registered as Async.
    t.add({"skin_export", Mode::Async, {arg("path"), arg("name")},
           [](Call& c) { return skin_export(c.app, c.args.text("path"), c.args.text("name")); }});
    t.add({"image_data", Mode::Sync, {arg("path")}, [](Call& c) { return image_data(c.app, c.args.text("path")); }});
    // The looked-up skin comes back in the same draft form as an imported file, with path, name,
    // model and data.
    t.add({"skin_lookup", Mode::Async, {arg("nick")},
           [](Call& c) { return serialize_skin_draft(skin_lookup(c.app, c.args.text("nick"))); }, writes_folder()});
    t.add({"skin_apply", Mode::Async, {arg("path"), arg("model"), arg("id"), opt("account")}, [](Call& c) {
               return skin_apply(c.app, c.args.text("path"), c.args.text("model"), c.args.text("id"),
                                 c.args.opt_text("account"));
           }, writes_folder()});
    t.add({"profile_wardrobe", Mode::Async, {}, [](Call& c) { return load_profile_wardrobe(c.app); }, writes_folder()});
    t.add({"cape_set", Mode::Async, {opt("id"), opt("account")}, [](Call& c) {
               cape_set(c.app, c.args.opt_text("id"), c.args.opt_text("account"));
               return Json(nullptr);
           }});
}

}  // namespace dalvo::wardrobe
