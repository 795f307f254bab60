// The page's commands on instances: list, create, rename and re-icon, launch settings, folder, delete,
// screenshots.
#include <algorithm>

#include "game/dir/dir.hpp"
#include "game/instances/instance.hpp"
#include "game/state.hpp"
#include "lib/dispatch.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace dalvo::game {

namespace fs = std::filesystem;

// Declared here so that register_instance_commands can end by adding the picture commands to the
// same table.
void register_picture_commands(CommandTable& t);

namespace {

// The settings an instance may override. build_overrides copies a key only if it stands here, so a
// new per-instance setting must be added to this list or it is dropped before it reaches the
// store.
const char* const kOverrideKeys[] = {"ram_gb",     "java_mode", "java_path", "jvm_args", "fullscreen",
                                     "width",      "height",    "pre_launch", "post_exit"};

// For records copied out of the store, whose picture names must become full paths before the page
// gets them.
Json view_json(App& app, const Instance& i) { return instance_to_json(instance_view(app, i)); }

}  // namespace

// Keeps listed keys with a non-null value: {"ram_gb": 4, "width": null, "foo": 1} becomes
// {"ram_gb": 4}. Anything but an object gives an empty object, which clears the overrides once
// stored.
Json build_overrides(const Json& given) {
    Json out = Json::object();
    if (!given.is_object()) return out;
    for (auto it = given.begin(); it != given.end(); ++it) {
        if (it.value().is_null()) continue;
        if (std::any_of(std::begin(kOverrideKeys), std::end(kOverrideKeys), [&](const char* k) { return it.key() == k; }))
            out[it.key()] = it.value();
    }
    return sort_keys(std::move(out));
}

// Applies the given changes in one read-modify-write; an argument that is not given leaves its
// field alone. A failure inside the callback leaves modify_instances before its save, so a refused
// name discards the whole change.
Instance update_instance(App& app, const std::string& id, const std::optional<std::string>& name,
                         std::optional<std::uint32_t> icon, bool use_image) {
    std::optional<Instance> changed;
    bool found = false;
    modify_instances(app, [&](std::vector<Instance>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Instance& i) { return i.id == id; });
        if (it == list.end()) return false;
        found = true;
        if (name) {
            auto t = valid_instance_name(*name);
            if (!t) fail("Назва збірки: від 1 до 40 символів");
            it->name = *t;
        }
        // Choosing an icon drops the picture. This runs before the use_image step, so when both
        // are given the icon number is stored and a picture found below is still set.
        if (icon) {
            it->icon = *icon;
            it->image.reset();
        }
        // Goes back to a picture lying in the instance folder: the first name in kStockPictures
        // that exists wins, and with none there the image stays unset.
        if (use_image) {
            fs::path dir = instance_dir(app, id);
            it->image.reset();
            for (const char* f : kStockPictures) {
                std::error_code ec;
                if (fs::exists(dir / f, ec)) {
                    it->image = f;
                    break;
                }
            }
        }
        // Copied as stored; instance_view runs on the copy after the save, so its full paths do
        // not enter the list that is written.
        changed = *it;
        return true;
    });
    if (!found) fail("Збірку не знайдено");
    return instance_view(app, *changed);
}

void register_instance_commands(CommandTable& t) {
    t.add({"instances_list", Mode::Sync, {}, [](Call& c) {
               Json arr = Json::array();
               for (const auto& i : list_instances(c.app)) arr.push_back(instance_to_json(i));
               return arr;
           }});
    t.add({"instance_create",
           Mode::Sync,
           {arg("name"), arg("version"), arg("loader"), opt("loaderVersion"), opt("icon", Kind::U32)},
           [](Call& c) {
               return instance_to_json(create_instance(c.app, c.args.text("name"), c.args.text("version"),
                                                       c.args.text("loader"), c.args.opt_text("loaderVersion"),
                                                       c.args.opt_u32("icon")));
           }, writes_folder()});
    t.add({"instance_update",
           Mode::Sync,
           {arg("id"), opt("name"), opt("icon", Kind::U32), opt("useImage", Kind::Bool)},
           [](Call& c) {
               std::string id = c.args.text("id");
               check_instance_id(id);
               return instance_to_json(update_instance(c.app, id, c.args.opt_text("name"), c.args.opt_u32("icon"),
                                                       c.args.opt_bool("useImage").value_or(false)));
           }, writes_instance("id")});
    t.add({"instance_overrides", Mode::Sync, {arg("id"), arg("overrides", Kind::Any)}, [](Call& c) {
               std::string id = c.args.text("id");
               Json o = build_overrides(c.args.json("overrides"));
               std::optional<Instance> changed;
               modify_instances(c.app, [&](std::vector<Instance>& list) {
                   for (auto& i : list)
                       if (i.id == id) {
                           // Replaces the whole object rather than merging, so the caller must
                           // send every override it wants to keep.
                           i.overrides = o;
                           changed = i;
                           return true;
                       }
                   return false;
               });
               if (!changed) fail("Збірку не знайдено");
               return view_json(c.app, *changed);
           }, writes_instance("id")});
    t.add({"instance_folder", Mode::Sync, {arg("id"), opt("sub")}, [](Call& c) {
               std::string id = c.args.text("id");
               // An empty id opens the "instances" folder itself.
               if (id.find_first_of("/\\.") != std::string::npos || id.find('\0') != std::string::npos)
                   fail("Неправильна збірка");
               fs::path dir = ensure_game_dir(c.app) / "instances";
               if (!id.empty()) dir /= id;
               static const char* const subs[] = {"logs", "mods", "saves", "screenshots", "resourcepacks", "shaderpacks"};
               auto sub = c.args.opt_text("sub");
               // A name outside the list is ignored and the folder chosen so far opens, so the
               // page's text is not joined to the path unchecked.
               if (sub && std::any_of(std::begin(subs), std::end(subs), [&](const char* s) { return *sub == s; }))
                   dir /= *sub;
               // The folder may not exist yet, for example screenshots before the first one is
               // taken, and it must be there before it is opened.
               create_dirs(dir);
               open_in_explorer(c.app, dir);
               return Json(path_text(fs::absolute(dir)));
           }, writes_folder()});
    t.add({"instance_delete", Mode::Sync, {arg("id")}, [](Call& c) {
               std::string id = c.args.text("id");
               check_instance_id(id);
               // Refused while a launch, an install, an update, an export or an import works on the instance;
               // such work is refused until the delete ends, and finds the instance gone after it.
               WorkLedger::Ticket deleting = c.app.work().claim(WorkKind::remove, WorkTarget::instance(id));
               // The mutex is held for this check alone, not during the slow move to the trash;
               // the ticket above covers the rest of the delete.
               if (auto running = c.app.find<Running>()) {
                   std::lock_guard<std::mutex> g(running->mutex);
                   if (running->games.count(id)) fail("Спершу закрий гру");
               }
               // An id the store does not know must fail before the disk is touched, or a stray
               // folder of that name would be moved away.
               auto list = load_instances(c.app);
               if (std::none_of(list.begin(), list.end(), [&](const Instance& i) { return i.id == id; }))
                   fail("Збірку не знайдено");
               fs::path dir = instance_dir(c.app, id);
               std::error_code ec;
               // Looks at the entry itself without following a link, so a dangling link is moved
               // too. With nothing there, only the record is removed.
               if (fs::exists(fs::symlink_status(dir, ec))) {
                   try {
                       // The folder goes first: if the move fails, the record is still in the
                       // store and the delete can be tried again.
                       platform::move_to_trash(dir);
                   } catch (const std::exception& e) {
                       fail(std::string("Не вдалося перемістити в Кошик: ") + e.what());
                   }
               }
               // Works on a fresh list read under the lock, since other writers may have changed
               // the store after the check above. Returns false, and so writes nothing, if the
               // record is already gone.
               modify_instances(c.app, [&](std::vector<Instance>& l) {
                   auto before = l.size();
                   l.erase(std::remove_if(l.begin(), l.end(), [&](const Instance& i) { return i.id == id; }), l.end());
                   return l.size() != before;
               });
               return Json(nullptr);
           }, writes_folder()});
    t.add({"screenshots", Mode::Sync, {}, [](Call& c) {
               fs::path root = ensure_game_dir(c.app) / "instances";
               std::error_code ec;
               fs::directory_iterator it(root, ec);
               if (ec) fail(os_error_text(ec));
               struct Shot {
                   fs::path path;
                   fs::file_time_type time;
               };
               std::vector<Shot> shots;
               for (; it != fs::directory_iterator(); it.increment(ec)) {
                   if (ec) break;
                   std::error_code ec2;
                   fs::directory_iterator sub(it->path() / "screenshots", ec2);
                   // Plain files and instances without a screenshots folder end up here and are
                   // skipped, not reported.
                   if (ec2) continue;
                   for (; sub != fs::directory_iterator(); sub.increment(ec2)) {
                       if (ec2) break;
                       if (to_lower_ascii(sub->path().extension().string()) != ".png") continue;
                       std::error_code ec3;
                       auto t = sub->last_write_time(ec3);
                       // The file may have vanished since it was listed; one such file must not
                       // fail the whole command.
                       if (ec3) continue;
                       shots.push_back({fs::absolute(sub->path()), t});
                   }
               }
               // Newest first over all instances together, and sorted before the cut to 24, so one
               // busy instance can fill the whole result.
               std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.time > b.time; });
               Json out = Json::array();
               for (std::size_t i = 0; i < shots.size() && i < 24; ++i) out.push_back(path_text(shots[i].path));
               return out;
           }});
    register_picture_commands(t);
}

}  // namespace dalvo::game
