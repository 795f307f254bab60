// Serves the launch tests' loopback world on 127.0.0.1 for page flows over the real core: Mojang's
// manifest, the version documents ("1.0", "old"), libraries, assets, the Java runtime index and the
// Fabric profile service, with a game made of a small compiled Java class (dalvo.FakeGame, which follows
// the script "fake-game.txt" in its instance folder).
//   launch_world ENDPOINTS.json
// Writes the endpoint overrides for serve_ui --endpoints to ENDPOINTS.json, then prints one line
// {"base": "<address>"} on standard output and serves until standard input closes.
#include <iostream>
#include <string>

#include "launch/launch_world.hpp"

int main(int argc, char** argv) {
    using namespace dalvo;
    if (argc < 2) {
        std::cerr << "usage: launch_world ENDPOINTS.json\n";
        return 2;
    }
    test::LaunchWorld world;
    Json endpoints = {{"mojang_manifest", world.base},
                      {"mojang_assets", world.base + "/assets"},
                      {"fabric_meta", world.base + "/fabric"},
                      {"quilt_meta", world.base + "/quilt"}};
    test::write_text(argv[1], endpoints.dump());
    std::cout << Json({{"base", world.base}}).dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
