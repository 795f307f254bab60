// The desktop shell with a small check page in place of the interface, for the shell's smoke test:
// the page exercises the host bridge and reports what it saw through the settings store.
#include "shell/shell.hpp"

namespace dalvo::testpage {
const assets::AssetSet& page();
}

int main(int argc, char** argv) {
    using namespace dalvo;
    shell::RunOptions o;
    o.assets = &testpage::page();
    o.extra_commands = [](CommandTable& t) {
        // Emits "test-event" {n} count times from the task thread, for checking delivery order.
        t.add({"test_emit", Mode::Async, {arg("count", Kind::U32)}, [](Call& c) {
                   std::uint32_t n = c.args.u32("count");
                   for (std::uint32_t i = 0; i < n; ++i) {
                       Json p = Json::object();
                       p["n"] = i;
                       c.app.emit("test-event", p);
                   }
                   return Json(n);
               }});
    };
    return shell::run(argc, argv, o);
}
