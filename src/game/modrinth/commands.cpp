// The content commands in the command table.
#include "game/modrinth/client.hpp"
#include "game/modrinth/install.hpp"
#include "game/modrinth/list.hpp"
#include "game/modrinth/search.hpp"
#include "game/modrinth/updates.hpp"
#include "lib/dispatch.hpp"

namespace dalvo::game::modrinth {

// The handlers only unpack arguments and call the function that does the work, and a failure
// leaves them as an exception. The names read through c.args have to match those declared in the
// same entry, so rename both together.
void register_modrinth_commands(CommandTable& t) {
    t.add({"mr_search", Mode::Async,
           {arg("kind"), arg("query"), arg("categories", Kind::TextList), opt("sort"), opt("offset", Kind::U32), opt("instance"),
            opt("gameVersion"), opt("loader")},
           [](Call& c) {
               SearchQuery q;
               q.kind = c.args.text("kind");
               q.query = c.args.text("query");
               q.categories = c.args.texts("categories");
               q.sort = c.args.opt_text("sort");
               // A missing offset becomes 0, the start of the results. The other optional values
               // are passed on as optionals, so the search can tell an absent one from an empty
               // one.
               q.offset = c.args.opt_u32("offset").value_or(0);
               q.instance = c.args.opt_text("instance");
               q.game_version = c.args.opt_text("gameVersion");
               q.loader = c.args.opt_text("loader");
               return mr_search(c.app, q);
           }});
    // The project page is fetched by id alone, so no instance or app state is handed over.
    t.add({"mr_project", Mode::Async, {arg("id")}, [](Call& c) { return mr_project(c.args.text("id")); }});
    t.add({"mr_install", Mode::Async, {arg("instance"), arg("project"), arg("kind")}, [](Call& c) {
               return install_project(c.app, c.args.text("instance"), c.args.text("project"), c.args.text("kind"));
           }});
    // This entry carries writes_folder() even though it returns a list; do not drop it on the
    // assumption that listing only reads.
    t.add({"content_list", Mode::Async, {arg("instance"), arg("kind")}, [](Call& c) {
               return content_list(c.app, c.args.text("instance"), c.args.text("kind"));
           }, writes_folder()});
    t.add({"content_updates", Mode::Async, {arg("instance"), arg("kind")}, [](Call& c) {
               return content_updates(c.app, c.args.text("instance"), c.args.text("kind"));
           }});
    // One letter apart from the command above: that one takes an instance and a kind and returns
    // its findings, while this one takes a single file and the version to move it to, and answers
    // null.
    t.add({"content_update", Mode::Async, {arg("instance"), arg("kind"), arg("file"), arg("versionId")}, [](Call& c) {
               content_update(c.app, c.args.text("instance"), c.args.text("kind"), c.args.text("file"), c.args.text("versionId"));
               return Json(nullptr);
           }});
    // The caller sends the wanted state in "enabled" instead of asking for a flip. The text given
    // to writes_instance repeats the name of the argument that holds the instance id, so the two
    // change together.
    t.add({"content_toggle", Mode::Sync, {arg("instance"), arg("kind"), arg("file"), arg("enabled", Kind::Bool)}, [](Call& c) {
               content_toggle(c.app, c.args.text("instance"), c.args.text("kind"), c.args.text("file"), c.args.boolean("enabled"));
               return Json(nullptr);
           }, writes_instance("instance")});
    t.add({"content_remove", Mode::Sync, {arg("instance"), arg("kind"), arg("file")}, [](Call& c) {
               content_remove(c.app, c.args.text("instance"), c.args.text("kind"), c.args.text("file"));
               return Json(nullptr);
           }, writes_instance("instance")});
}

}  // namespace dalvo::game::modrinth
