// Building the game's command line, its recorded form and the hooks.
#include <gtest/gtest.h>

#include <thread>

#include "game/launch/cmdline.hpp"
#include "game/process/process.hpp"
#include "settings/settings.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::game;
using dalvo::test::read_text;
using dalvo::test::TestApp;

namespace {

// Builds command lines for a made-up installation and compares them argument by argument, since
// both the order and the exact text matter to Java and the game. Fixture holds the inputs; a test
// changes a few of them, calls build() and looks at the start, the end or the whole of the result.
// Settings come from the TestApp in each test, so one has to exist before build() runs. The
// remaining tests cover hiding the access token in recorded text and running the user's hook
// commands.
Json J(const char* text) { return Json::parse(text); }

// Everything a command line is built from, with defaults for an instance without server, memory
// request, agent or monitor. The /g paths are never created here; they only appear as text in the
// arguments.
struct Fixture {
    Json doc;
    GameFiles files;
    accounts::LaunchSession session{"Steve", "0123456789abcdef0123456789abcdef", "secret-access-token-123", "msa", false};
    Instance inst;
    std::optional<std::string> server;
    std::optional<std::uint32_t> ram;
    std::optional<fs::path> agent;
    std::optional<MonitorInfo> monitor;

    Fixture() {
        inst.id = "i1";
        inst.name = "My world";
        inst.version = "1.21.1";
        files.assets_dir = "/g/assets";
        files.libraries_dir = "/g/libraries";
        files.asset_index_id = "17";
        files.class_path = {"/g/libraries/a.jar", "/g/versions/1.21.1/1.21.1.jar"};
    }
    // The quick play feature depends on whether a server is set, not on its text, so an empty
    // string also turns it on. Fields may be changed between calls, and each call starts from
    // their current values.
    std::vector<std::string> build() {
        LaunchFeatures f;
        f.is_quick_play_multiplayer = server.has_value();
        CommandLineInput in{doc, files, session, agent, "/g/instances/i1/natives", inst, "/g/instances/i1",
                            server, ram, f, monitor};
        return build_command_line(in);
    }
};

// n must not exceed the size of v, or the start iterator would lie before the beginning.
template <class V>
std::vector<std::string> tail(const V& v, std::size_t n) {
    return std::vector<std::string>(v.end() - static_cast<long>(n), v.end());
}

}  // namespace

TEST(CommandLine, HeapTable) {
    TestApp t;  // settings come from a private home
    // The instance's own "ram_gb" wins over the ram value, and 4 applies when neither is given.
    // Results are held between 1 and 64, so a ram of 0 becomes 1 and an override of 128 becomes
    // 64. An override of 0 means "not set" and falls back to ram, as does the text "7", which is
    // not a number.
    struct Case {
        const char* overrides;
        std::optional<std::uint32_t> ram;
        const char* want;
    } cases[] = {
        {"{}", std::nullopt, "-Xmx4G"},
        {"{}", 8, "-Xmx8G"},
        {"{}", 0, "-Xmx1G"},
        {"{}", 100, "-Xmx64G"},
        {R"({"ram_gb": 0})", 8, "-Xmx8G"},
        {R"({"ram_gb": 6})", 8, "-Xmx6G"},
        {R"({"ram_gb": 128})", std::nullopt, "-Xmx64G"},
        {R"({"ram_gb": "7"})", 3, "-Xmx3G"},
    };
    for (auto& c : cases) {
        Fixture fx;
        fx.inst.overrides = J(c.overrides);
        fx.ram = c.ram;
        auto a = fx.build();
        EXPECT_EQ(a[0], c.want) << c.overrides;
        EXPECT_EQ(a[1], "-Xms512M");
    }
    // the global "ram_gb" setting does not enter
    apply_settings(t.app(), J(R"({"ram_gb": 12})"));
    // A fresh fixture has no override and no ram value, so a global 12 would show up here if it
    // were used.
    Fixture fx;
    EXPECT_EQ(fx.build()[0], "-Xmx4G");
}

TEST(CommandLine, NewFormWithRulesPlaceholdersAndServer) {
    TestApp t;
    Fixture fx;
    // The document mixes plain strings, rules that match and rules that do not, a value given as a
    // string and one given as a list, and a stray number 5, which has to be skipped.
    fx.doc = J(R"({"mainClass": "net.minecraft.client.main.Main",
      "arguments": {
        "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}",
                {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
                {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": "-Dlinux=yes"}, 5],
        "game": ["--username", "${auth_player_name}", "--accessToken", "${auth_access_token}",
                 "--version", "${version_name}", "--unknown", "${not_a_placeholder}",
                 {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}], "value": ["--width", "${resolution_width}"]},
                 {"rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}], "value": ["--quickPlayMultiplayer", "${quickPlayMultiplayer}"]}]}})");
    // The user's arguments are split at runs of spaces without leaving empty ones, and
    // placeholders in them are not filled in: ${auth_uuid} stays as typed.
    fx.inst.overrides = J(R"({"jvm_args": "   -Dx=${auth_uuid}    -XX:+UseG1GC  "})");
    fx.files.logging_argument = "-Dlog4j.configurationFile=/g/assets/log_configs/client.xml";
    fx.agent = fs::path("/g/authlib/authlib-injector.jar");
    auto a = fx.build();
    // The order is heap, agent, user arguments, logging, the document's JVM part, main class, game
    // arguments and window size. An unknown placeholder is passed on unchanged. The document never
    // mentions --height, so the size at the end comes from the launcher itself, and --width must
    // appear only once.
    std::vector<std::string> want = {"-Xmx4G", "-Xms512M", "-javaagent:/g/authlib/authlib-injector.jar=ely.by",
                                     "-Dx=${auth_uuid}", "-XX:+UseG1GC",
                                     "-Dlog4j.configurationFile=/g/assets/log_configs/client.xml",
                                     "-Djava.library.path=/g/instances/i1/natives", "-cp",
                                     "/g/libraries/a.jar:/g/versions/1.21.1/1.21.1.jar", "-Dlinux=yes",
                                     "net.minecraft.client.main.Main", "--username", "Steve", "--accessToken",
                                     "secret-access-token-123", "--version", "1.21.1", "--unknown",
                                     "${not_a_placeholder}", "--width", "854", "--height", "480"};
    // Unlike "ram_gb", the global width and height do reach the command line.
    apply_settings(t.app(), J(R"({"width": 854, "height": 480})"));
    a = fx.build();
    EXPECT_EQ(a, want);

    fx.server = "";  // an empty server text still counts as a server
    a = fx.build();
    auto it = std::find(a.begin(), a.end(), "--quickPlayMultiplayer");
    // Stops the test before the iterator is dereferenced if the argument is missing.
    ASSERT_NE(it, a.end());
    EXPECT_EQ(*(it + 1), "");
    fx.server = "play.example.net:25570";
    a = fx.build();
    it = std::find(a.begin(), a.end(), "--quickPlayMultiplayer");
    ASSERT_NE(it, a.end());
    // Quick play takes host and port as one value, and the separate --server argument must then be
    // absent.
    EXPECT_EQ(*(it + 1), "play.example.net:25570");
    EXPECT_EQ(std::find(a.begin(), a.end(), "--server"), a.end());
}

TEST(CommandLine, OldFormServerAndWindow) {
    TestApp t;
    Fixture fx;
    // The old form has no JVM section, so the library path and class path in the expected list are
    // added by the builder. The double space in the text must not produce an empty argument.
    fx.doc = J(R"({"mainClass": "net.minecraft.launchwrapper.Launch",
                   "minecraftArguments": "--username ${auth_player_name}  --gameDir ${game_directory} --tweakClass x"})");
    fx.files.loader_id = "1.12.2-forge";
    auto a = fx.build();
    std::vector<std::string> head = {"-Xmx4G", "-Xms512M", "-Djava.library.path=/g/instances/i1/natives", "-cp",
                                     "/g/libraries/a.jar:/g/versions/1.21.1/1.21.1.jar",
                                     "net.minecraft.launchwrapper.Launch", "--username", "Steve", "--gameDir",
                                     "/g/instances/i1", "--tweakClass", "x"};
    // Only the beginning is compared, because the window arguments follow it.
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + static_cast<long>(head.size())), head);

    // The text is split at the last colon, which keeps "[::1]" whole. A port that is missing, not
    // a number or above 65535 falls back to 25565, while "+80" is read as 80.
    struct S {
        const char* server;
        std::vector<std::string> want;
    } servers[] = {
        {"mc.example.org:25570", {"--server", "mc.example.org", "--port", "25570"}},
        {"mc.example.org", {"--server", "mc.example.org", "--port", "25565"}},
        {"mc.example.org:abc", {"--server", "mc.example.org", "--port", "25565"}},
        {"mc.example.org:+80", {"--server", "mc.example.org", "--port", "80"}},
        {"mc.example.org:70000", {"--server", "mc.example.org", "--port", "25565"}},
        {"[::1]:25570", {"--server", "[::1]", "--port", "25570"}},
    };
    for (auto& s : servers) {
        fx.server = s.server;
        a = fx.build();
        // The last four arguments are the window size, so the four before them are the server and
        // port pairs.
        auto got = std::vector<std::string>(a.end() - 8, a.end() - 4);
        EXPECT_EQ(got, s.want) << s.server;
    }

    // Sizes never go below 640 by 360. A known monitor also sets an upper limit: 3000 becomes
    // 1920, and a height of 10000 becomes 1020 on a screen 1080 high. Without a monitor 3000
    // stays. On the screen 300 high the minimum wins, giving 360. Values that are not numbers end
    // up as 640 and 360.
    struct W {
        const char* settings;
        std::optional<MonitorInfo> monitor;
        std::vector<std::string> want;
    } windows[] = {
        {R"({"width": 100, "height": 10000})", MonitorInfo{1920, 1080, 1.5}, {"--width", "640", "--height", "1020"}},
        {R"({"width": 3000, "height": 700})", MonitorInfo{1920, 1080, 1.0}, {"--width", "1920", "--height", "700"}},
        {R"({"width": 3000, "height": 700})", std::nullopt, {"--width", "3000", "--height", "700"}},
        {R"({"width": "wide", "height": null})", std::nullopt, {"--width", "640", "--height", "360"}},
        {R"({"width": 800, "height": 600})", MonitorInfo{1024, 300, 10.0}, {"--width", "800", "--height", "360"}},
    };
    fx.server.reset();
    for (auto& w : windows) {
        fx.inst.overrides = J(w.settings);
        fx.monitor = w.monitor;
        EXPECT_EQ(tail(fx.build(), 4), w.want) << w.settings;
    }
    // Fullscreen is a single argument, and it comes last.
    fx.inst.overrides = J(R"({"fullscreen": true})");
    EXPECT_EQ(tail(fx.build(), 1), std::vector<std::string>{"--fullscreen"});
}

TEST(CommandLine, MaskingTable) {
    std::string tok = "eyJhbGciOiJIUzI1NiJ9.payload";
    // The token appears both as a whole argument and inside a longer one, and both must be
    // replaced. The "0" is not the token here, so it stays.
    std::vector<std::string> args = {"--accessToken", tok, "--session=token:" + tok + ":uuid", "0", "plain"};
    auto m = mask_command_line(args, tok);
    EXPECT_EQ(m, (std::vector<std::string>{"--accessToken", "<token>", "--session=token:<token>:uuid", "0", "plain"}));
    // an offline session's token "0" is masked only where it is the whole argument
    auto off = mask_command_line({"--accessToken", "0", "1.20.1", "-Xmx10G"}, "0");
    EXPECT_EQ(off, (std::vector<std::string>{"--accessToken", "<token>", "1.20.1", "-Xmx10G"}));
    // The recorded form puts the program first and then one argument per line, with no newline at
    // the end.
    EXPECT_EQ(command_line_text("/j/bin/java", {"a", "b"}), "/j/bin/java\na\nb");
    EXPECT_EQ(mask_token("Setting token " + tok + " now", tok), "Setting token <token> now");
}

TEST(Hooks, EnvironmentWaitAndBlank) {
    TestApp t;
    // The space in the folder name and the Cyrillic instance name check that values reach the hook
    // in one piece.
    fs::path dir = t.home() / "inst dir";
    fs::create_directories(dir);
    Instance inst;
    inst.name = "Моя збірка";
    inst.version = "1.20.1";
    // The relative out.txt lands in dir, which shows that the command runs there. With waiting on,
    // the file is complete when the call returns.
    run_hook("  printf '%s|%s|%s|%s' \"$DV_INSTANCE\" \"$DV_INSTANCE_DIR\" \"$DV_VERSION\" \"$PWD\" > out.txt  ", dir,
             inst, true);
    EXPECT_EQ(read_text(dir / "out.txt"), "Моя збірка|" + dir.string() + "|1.20.1|" + dir.string());
    run_hook("   ", dir, inst, true);  // nothing to run
    run_hook("exit 3", dir, inst, true);  // a failing command is not an error
    // The delay leaves time for the next check to run before the file appears.
    run_hook("sleep 0.2; echo done > late.txt", dir, inst, false);
    EXPECT_FALSE(fs::exists(dir / "late.txt"));  // not waited for
    // Polls for up to 200 * 50 ms = 10 seconds, so a slow machine does not fail the test, and
    // stops as soon as the file exists.
    for (int i = 0; i < 200 && !fs::exists(dir / "late.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(dir / "late.txt"));
    run_hook("true", t.home() / "missing", inst, true);  // cannot start: ignored
}
