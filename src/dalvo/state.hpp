#pragma once
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace dalvo::link {

// Which player name each instance was last launched under, and which instances have a login
// confirmation under way. The two locks are never held together.
struct Dalvo {
    std::mutex players_mutex;
    std::map<std::string, std::string> players;
    std::mutex confirming_mutex;
    std::set<std::string> confirming;
};

}  // namespace dalvo::link
