/*
 * Runs the built invoke tool as a separate process and checks its exit code and what it prints.
 * The runs share one data directory inside a TempHome, and the first leaves its settings.json
 * there to be read back.
 */
#include <cstdio>

#include "support/harness.hpp"

using namespace dalvo::test;

namespace {

struct Run {
    int code;
    std::string out;
};

Run run(const std::string& cmdline) {
    Run r{};
    FILE* p = popen(cmdline.c_str(), "r");
    // Standard output is read to its end before pclose waits for the process; standard error is
    // not captured, so the error text checked below has to come on standard output.
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    int st = pclose(p);
    // A process ended by a signal has no exit code and gives -1, which matches neither expected
    // code.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

TEST(InvokeTool, RunsOneCommandThroughTheDispatcher) {
    TempHome home;
    std::string tool = std::string(DALVO_BUILD_DIR) + "/tests/invoke";
    std::string dir = (home.root() / "data").string();
    auto r = run(tool + " --data-dir '" + dir + "' settings_set '{\"changes\":{\"theme\":\"ocean\"}}'");
    EXPECT_EQ(r.code, 0) << r.out;
    auto result = dalvo::Json::parse(r.out);
    EXPECT_EQ(result["theme"], "ocean");
    EXPECT_EQ(dalvo::Json::parse(read_text(fs::path(dir) / "settings.json"))["theme"], "ocean");

    r = run(tool + " --data-dir '" + dir + "' launch '{}'");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.find("not found") != std::string::npos || r.out.find("missing required key id") != std::string::npos) << r.out;

    write_text(home.root() / "ep.json", R"({"mojang_manifest":"http://127.0.0.1:9/m.json"})");
    r = run(tool + " --data-dir '" + dir + "' --endpoints '" + (home.root() / "ep.json").string() + "' system_info");
    EXPECT_EQ(r.code, 0) << r.out;
}
