/*
 * Fills the command table with stopping a game, cancelling a launch and listing the running games.
 * The state is shared with the launch code: the Running map from instance id to process id, the
 * Stopped set of ids, and the cancel flag.
 */
#include "game/download/download.hpp"
#include "game/process/process.hpp"
#include "lib/dispatch.hpp"
#include "support/error.hpp"

namespace dalvo::game {

void register_process_commands(CommandTable& t) {
    t.add({"game_stop", Mode::Sync, {arg("id")}, [](Call& c) {
               std::string id = c.args.text("id");
               auto pid = running_pid(c.app, id);
               if (!pid) fail("Гра вже не запущена");
               // The id is marked before the kill, so the mark is already there when the process
               // ends. The next launch of this instance erases it.
               if (auto s = c.app.find<Stopped>()) {
                   std::lock_guard<std::mutex> g(s->mutex);
                   s->ids.insert(id);
               }
               kill_process_tree(*pid);
               return Json(nullptr);
           }});
    t.add({"launch_cancel", Mode::Sync, {}, [](Call&) {
               // Nothing is interrupted here: the launch fails at its next cancel check. An
               // admitted launch clears the flag first, so an earlier cancel has no effect on it.
               launch_cancel_flag().store(true);
               return Json(nullptr);
           }});
    t.add({"games_running", Mode::Sync, {}, [](Call& c) {
               Json out = Json::array();
               if (auto r = c.app.find<Running>()) {
                   std::lock_guard<std::mutex> g(r->mutex);
                   for (auto& [id, pid] : r->games) out.push_back(id);
               }
               return out;
           }});
}

}  // namespace dalvo::game
