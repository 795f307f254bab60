#pragma once
// Shared state of running games and their consoles.
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo::game {

// Instance id -> process id of its running game.
struct Running {
    std::mutex mutex;
    std::map<std::string, int> games;
};

// Whether any game runs now.
inline bool any_game_running(App& app) {
    auto running = app.find<Running>();
    if (!running) return false;
    std::lock_guard<std::mutex> g(running->mutex);
    return !running->games.empty();
}

// Instances whose stop the player asked for.
struct Stopped {
    std::mutex mutex;
    std::set<std::string> ids;
};

namespace console {
// Buffered console lines per instance.
struct Logs {
    std::mutex mutex;
    std::map<std::string, std::deque<Json>> lines;
};
}  // namespace console

}  // namespace dalvo::game
