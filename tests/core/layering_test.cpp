// The source tree's floors: every include points down. The floors below the subsystems (support, net,
// platform, lib) include nothing above them, app (the command table) is included only by the shell, and
// the subsystems and the game's modules include one another without a circle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// src/game/<module>/... is the unit game/<module>; anything else, its top folder.
std::string unit_of(const std::string& rel) {
    auto slash = rel.find('/');
    if (slash == std::string::npos) return "";
    std::string top = rel.substr(0, slash);
    if (top == "game") {
        auto next = rel.find('/', slash + 1);
        if (next != std::string::npos) return rel.substr(0, next);
    }
    return top;
}

int floor_of(const std::string& unit) {
    static const std::map<std::string, int> floors = {
        {"support", 0}, {"net", 1}, {"platform", 1}, {"lib", 2}, {"app", 8}, {"shell", 9}};
    auto it = floors.find(unit);
    return it == floors.end() ? 5 : it->second;  // the subsystems and the game's modules
}

struct Include {
    std::string from_file;
    std::string to_unit;
};

std::map<std::string, std::vector<Include>> include_graph(const fs::path& src) {
    std::map<std::string, std::vector<Include>> graph;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        auto ext = e.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        std::string rel = fs::relative(e.path(), src).generic_string();
        std::string from = unit_of(rel);
        if (from.empty()) continue;
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line)) {
            auto p = line.find_first_not_of(" \t");
            if (p == std::string::npos || line.compare(p, 8, "#include") != 0) continue;
            auto q1 = line.find('"', p);
            auto q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
            if (q2 == std::string::npos) continue;
            std::string to = unit_of(line.substr(q1 + 1, q2 - q1 - 1));
            if (!to.empty() && to != from) graph[from].push_back({rel, to});
        }
    }
    return graph;
}

}  // namespace

TEST(Layering, EveryIncludePointsDown) {
    fs::path src = fs::path(DALVO_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src / "app")) << src;
    auto graph = include_graph(src);
    ASSERT_GT(graph.size(), 10u);

    for (const auto& [from, incs] : graph)
        for (const auto& inc : incs) {
            EXPECT_LE(floor_of(inc.to_unit), floor_of(from)) << inc.from_file << " includes from " << inc.to_unit;
            if (inc.to_unit == "app") EXPECT_EQ(from, "shell") << inc.from_file;
        }

    // No circle among the units: a depth-first walk that meets a unit still on its path reports the circle.
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::string circle;
    auto walk = [&](auto& self, const std::string& u) -> void {
        state[u] = 1;
        path.push_back(u);
        for (const auto& inc : graph[u]) {
            if (!circle.empty()) break;
            if (state[inc.to_unit] == 1) {
                for (auto it = std::find(path.begin(), path.end(), inc.to_unit); it != path.end(); ++it)
                    circle += *it + " -> ";
                circle += inc.to_unit + " (" + inc.from_file + ")";
            } else if (state[inc.to_unit] == 0) {
                self(self, inc.to_unit);
            }
        }
        path.pop_back();
        state[u] = 2;
    };
    std::vector<std::string> units;
    for (const auto& [u, _] : graph) units.push_back(u);
    for (const auto& u : units)
        if (state[u] == 0 && circle.empty()) walk(walk, u);
    EXPECT_EQ(circle, "") << "an include circle";
}
