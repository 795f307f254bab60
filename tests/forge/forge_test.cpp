/*
 * Checks how a Forge or NeoForge installer is fetched, verified, unpacked and run, and how a
 * launch then uses the result. Tests build small installer archives from a JSON profile, serve
 * them through FakeRepo on the loopback and call the installation with a TestApp that has its own
 * data folder. The processors inside the archives are a real Java program compiled here, so a
 * working javac and java are needed. Results are read back from the files the processors leave,
 * the requests the server counted, the progress events and the exact Ukrainian error texts. The
 * last test goes through the whole launch and starts a small Java program in place of the game.
 */
#include <cstdlib>

#include "game/forge/forge.hpp"
#include "game/forge/install.hpp"
#include "game/instances/instance.hpp"
#include "game/launch/launch.hpp"
#include "settings/settings.hpp"
#include "net/endpoints.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"
#include "support/text.hpp"
#include "support/zip_build.hpp"

using namespace dalvo;
using namespace dalvo::game;
using namespace dalvo::test;

namespace {

// A processor as the installers carry them: a Java program run with the game's Java.
//   write <file> <words...>  writes the words to the file and appends "run" to <file>.runs
//   copy <from> <to>         copies a file
//   fail                     prints eight lines to stderr and one to stdout, exits with 3
//   silent                   exits with 1
const char* kProcessorSource = R"(
import java.nio.file.*;
public class Proc {
    public static void main(String[] a) throws Exception {
        switch (a[0]) {
            case "write": {
                Path p = Paths.get(a[1]);
                Files.createDirectories(p.getParent());
                Files.writeString(p, String.join(" ", java.util.Arrays.copyOfRange(a, 2, a.length)));
                Files.writeString(Paths.get(a[1] + ".runs"), "run\n", StandardOpenOption.CREATE, StandardOpenOption.APPEND);
                break;
            }
            case "copy": {
                Path to = Paths.get(a[2]);
                Files.createDirectories(to.getParent());
                Files.copy(Paths.get(a[1]), to, StandardCopyOption.REPLACE_EXISTING);
                break;
            }
            case "fail":
                for (int i = 1; i <= 8; i++) System.err.println("err " + i);
                System.out.println("out 1");
                System.exit(3);
            case "silent":
                System.exit(1);
        }
    }
}
)";

// A stand-in for the game: records each start in "played.txt" of its working folder and exits.
const char* kGameSource = R"(
import java.nio.file.*;
public class GameMain {
    public static void main(String[] a) throws Exception {
        Files.writeString(Paths.get("played.txt"), "played\n", StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    }
}
)";

// Holds the contents of the jars, not their paths, because the folder they are built in is deleted
// before anyone uses them.
struct CompiledJars {
    std::string processor;
    std::string game;
};

// The processor's and the game's jars, compiled once per test process with javac.
const CompiledJars& compiled() {
    // The static local runs the lambda on the first call and keeps its result. If the lambda
    // throws, the variable stays uninitialised and the next call compiles again.
    static CompiledJars jars = [] {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        fs::path dir = fs::temp_directory_path() / ("dalvo-proc-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        write_text(dir / "Proc.java", kProcessorSource);
        write_text(dir / "GameMain.java", kGameSource);
        std::string cmd = "javac -d '" + dir.string() + "' '" + (dir / "Proc.java").string() + "' '" +
                          (dir / "GameMain.java").string() + "' 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("javac failed");
        // The blank after "Proc" and the CRLF line ends belong to the test: a Main-Class value
        // taken over untrimmed would name a class that does not exist.
        write_zip(dir / "proc.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Proc \r\n\r\n"},
                                     {"Proc.class", read_text(dir / "Proc.class")}});
        // This jar has no manifest; the launch gets the class name from "mainClass" in
        // loader_version_json.
        write_zip(dir / "game.jar", {{"GameMain.class", read_text(dir / "GameMain.class")}});
        // The jars have to be read before the next line removes the folder.
        CompiledJars out{read_text(dir / "proc.jar"), read_text(dir / "game.jar")};
        fs::remove_all(dir);
        return out;
    }();
    return jars;
}

const std::string& processor_jar() { return compiled().processor; }

// Takes the first folder of PATH that holds a "java", as a shell would, and falls back to a fixed
// path when none does or PATH is unset.
fs::path java_exe() {
    for (auto dir : split(std::getenv("PATH") ? std::getenv("PATH") : "", ':'))
        if (fs::exists(fs::path(dir) / "java")) return fs::path(dir) / "java";
    return "/usr/bin/java";
}

// These are 16 bytes, the "size" that standard_profile announces for the helper library. The SHA-1
// there is computed from this string, but the size is written by hand, so change both together.
const std::string kHelper = "helper jar bytes";

// Builds the install profile that most tests start from. Its entries are chosen so that each form
// of value, argument and library leaves a trace that InstallsForgeOnceAndSkipsTheSecondTime can
// check; a change here shifts the expected text and the progress counts there.
Json standard_profile(const std::string& repo) {
    // The first processor is for the server and would exit with 3, so a client installation
    // succeeds only if it is skipped. The second mixes in a malformed classpath entry, an unknown
    // placeholder and a number among its arguments. Of the libraries, the helper has a URL to
    // download from, "proc" has an empty URL and must come from the installer's own "maven/"
    // folder, and the third has a path that climbs out of the libraries folder.
    return Json::parse(R"({
      "spec": 1,
      "data": {
        "MAPPINGS": {"client": "[net.example:mappings:1.0:mappings@txt]", "server": "x"},
        "MOJMAPS": {"client": "//data/client.txt", "server": "/data/server.txt"},
        "QUOTED": {"client": "'hello world'"},
        "PLAIN": {"client": "plain"},
        "SERVERONLY": {"server": "s"},
        "SIDE": {"client": "overridden"}
      },
      "processors": [
        {"sides": ["server"], "jar": "net.example:proc:1.0", "args": ["fail"]},
        {"jar": "net.example:proc:1.0", "classpath": ["net.example:helper:2.0", "bad"],
         "args": ["write", "{ROOT}/out/first.txt", "{MINECRAFT_JAR}", "{SIDE}", "{QUOTED}", "{UNKNOWN}", "{MAPPINGS}",
                  "[net.example:helper:2.0]", 7]},
        {"sides": ["client", "server"], "jar": "net.example:proc:1.0", "args": ["copy", "{MOJMAPS}", "{ROOT}/out/copied.txt"]}
      ],
      "libraries": [
        {"name": "net.example:helper:2.0", "downloads": {"artifact": {"path": "net/example/helper/2.0/helper-2.0.jar",
          "url": ")" + repo + R"(/libs/helper-2.0.jar", "sha1": ")" + sha1_hex(kHelper) + R"(", "size": 16}}},
        {"name": "net.example:proc:1.0", "downloads": {"artifact": {"path": "net/example/proc/1.0/proc-1.0.jar", "url": ""}}},
        {"name": "net.example:evil:1.0", "downloads": {"artifact": {"path": "../../evil.jar", "url": ")" + repo + R"(/libs/evil.jar"}}}
      ]
    })");
}

// Lists the archive's entries as name and content. Files under "maven/" are meant for the
// libraries folder and those under "data/" for the processors. The bare "maven/" is a folder
// entry, and the two names with ".." must not be written outside their target folders.
std::vector<std::pair<std::string, std::string>> installer_entries(
    const Json& profile, const std::string& version_json = R"({"id":"forge-test","mainClass":"cpw.mods.Main","libraries":[]})") {
    return {
        {"version.json", version_json},
        {"install_profile.json", profile.dump()},
        {"maven/", ""},
        {"maven/net/example/proc/1.0/proc-1.0.jar", processor_jar()},
        {"maven/net/example/loader/1.0/loader-1.0.jar", "loader"},
        {"data/client.txt", "client mappings"},
        {"data/server.txt", "server mappings"},
        {"maven/../../../escaped.jar", "no"},
        {"data/../../escaped.txt", "no"},
        {"other/readme.txt", "ignored"},
    };
}

// A loopback maven repository for both loaders, with ".sha1" files beside the installers.
struct FakeRepo {
    // The handler registered in the constructor captures "this", so a FakeRepo must stay where it
    // was created and not be copied or moved.
    FakeServer server;
    std::map<std::string, std::string> files;  // path -> body
    // The key is the installer's path without ".sha1"; the value is sent as the whole checksum
    // answer.
    std::map<std::string, std::string> sha1_override;
    std::map<std::string, int> status;  // path -> forced status
    FakeRepo() {
        // Answers in a fixed order: forced status, stored file, checksum, then 404. The maps are
        // read without a lock, so tests change them between requests, not during one.
        server.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // The match is on the exact path, so a status set for "x.jar.sha1" leaves "x.jar"
            // itself available, and the other way round.
            if (auto s = status.find(req.path); s != status.end()) {
                res.status = s->second;
                return;
            }
            if (auto it = files.find(req.path); it != files.end()) {
                res.set_content(it->second, "application/octet-stream");
                return;
            }
            // The suffix has five characters; cutting them off gives the path of the file the
            // checksum belongs to.
            if (req.path.size() > 5 && req.path.substr(req.path.size() - 5) == ".sha1") {
                std::string base = req.path.substr(0, req.path.size() - 5);
                if (auto o = sha1_override.find(base); o != sha1_override.end()) {
                    res.set_content(o->second, "text/plain");
                    return;
                }
                // Without an override the checksum is computed from the stored bytes, so a test
                // that replaces a file does not have to update its hash.
                if (auto it = files.find(base); it != files.end()) {
                    res.set_content(sha1_hex(it->second), "text/plain");
                    return;
                }
            }
            res.status = 404;
        });
        server.start();
        // Both loaders can share one server because their paths differ: NeoForge's start with
        // "/releases/net/neoforged", Forge's with "/net/minecraftforge".
        net::set_endpoint("forge_maven", server.url());
        net::set_endpoint("neoforge_maven", server.url());
        files["/libs/helper-2.0.jar"] = kHelper;
    }
    std::string url() const { return server.url(); }
};

// The longer form repeats the game version after the loader version: "1.20.1-47.2.0-1.20.1"
// instead of "1.20.1-47.2.0". The installation asks for the shorter one first.
const std::string kForgeLong = "/net/minecraftforge/forge/1.20.1-47.2.0-1.20.1/forge-1.20.1-47.2.0-1.20.1-installer.jar";
const std::string kForgeShort = "/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";
// NeoForge's version stands alone here, without the game version that Forge's paths carry.
const std::string kNeo = "/releases/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-installer.jar";

// Packs the standard entries into a zip and returns its bytes. An entry of "extra" with a known
// name replaces the standard content instead of adding a second entry of the same name:
// "version.json" is replaced, while a new "maven/..." jar is appended.
std::string installer_bytes(const Json& profile, std::vector<std::pair<std::string, std::string>> extra = {}) {
    // All calls in a process use this same file name, so the bytes are read and the file is
    // removed before returning, and two calls must not overlap.
    fs::path tmp = fs::temp_directory_path() / ("dalvo-inst-" + std::to_string(::getpid()) + ".jar");
    auto entries = installer_entries(profile);
    for (auto& e : extra) {
        bool replaced = false;
        for (auto& have : entries)
            if (have.first == e.first) {
                have.second = e.second;
                replaced = true;
            }
        if (!replaced) entries.push_back(e);
    }
    write_zip(tmp, entries);
    std::string bytes = read_text(tmp);
    fs::remove(tmp);
    return bytes;
}

// The version and loader version give "1.20.1-47.2.0" in the repository paths and
// "1.20.1-forge-47.2.0" as the id the tests pass for the version folder.
Instance forge_instance() {
    Instance i;
    i.id = "f1";
    i.name = "Forge";
    i.version = "1.20.1";
    i.loader = "forge";
    i.loader_version = "47.2.0";
    return i;
}

// The id that goes with this instance is "neoforge-21.1.1"; the game version 1.21.1 is not part of
// it.
Instance neo_instance() {
    Instance i;
    i.id = "n1";
    i.name = "Neo";
    i.version = "1.21.1";
    i.loader = "neoforge";
    i.loader_version = "21.1.1";
    return i;
}

fs::path game_of(TestApp& t) { return t.data_dir() / "game"; }

// Runs the installation and turns its outcome into text: the message of an Error, or an empty
// string for success. Exceptions of other types pass through and fail the test.
std::string install_error(TestApp& t, const Instance& inst, const std::string& id, const fs::path& java = java_exe()) {
    try {
        // The game's jar does not have to exist here: the "write" processor receives its path as a
        // word and writes it down without opening it.
        install_forge(game_of(t), id, game_of(t) / "versions" / inst.version / (inst.version + ".jar"), java, t.app(),
                      metadata_client(), inst);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Flattens the progress events, in the order they came, into strings such as "forge 1/2", so a
// whole sequence can be compared at once.
std::vector<std::string> stages(TestApp& t) {
    std::vector<std::string> out;
    for (auto& e : t.events().named("launch-progress"))
        out.push_back(e["stage"].get<std::string>() + " " + std::to_string(e["done"].get<std::uint64_t>()) + "/" +
                      std::to_string(e["total"].get<std::uint64_t>()));
    return out;
}

}  // namespace

// A coordinate is group:name:version with an optional classifier and "@extension". The dots of the
// group become folders, the extension is "jar" unless given, and a fifth part is ignored, as
// "extra" shows. Fewer than three parts give no path.
TEST(Forge, MavenPaths) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a.b:c:1.0", "a/b/c/1.0/c-1.0.jar"},
        {"a.b:c:1.0:natives", "a/b/c/1.0/c-1.0-natives.jar"},
        {"a.b:c:1.0@zip", "a/b/c/1.0/c-1.0.zip"},
        {"a.b:c:1.0:mappings:extra@txt", "a/b/c/1.0/c-1.0-mappings.txt"},
        {"a:b", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& [name, want] : cases) EXPECT_EQ(maven_path(name), want) << name;
    fs::path libs = "/g/libraries";
    EXPECT_EQ(library_file(libs, "a.b:c:1.0"), "/g/libraries/a/b/c/1.0/c-1.0.jar");
    EXPECT_EQ(library_file(libs, "..:..:..").has_value(), false);  // climbing out of the libraries folder
    EXPECT_EQ(library_file(libs, "a:b"), std::nullopt);
}

// An argument wholly in square brackets becomes the path of that library, or an empty string if
// the coordinate is malformed. Otherwise each known "{NAME}" is replaced wherever it stands, and
// an unknown one is left as written.
TEST(Forge, ProcessorArguments) {
    fs::path libs = "/g/libraries";
    ProcessorData data = {{"SIDE", "client"}, {"MINECRAFT_JAR", "/g/versions/1.20.1/1.20.1.jar"}, {"ROOT", "/g"}};
    EXPECT_EQ(expand_processor_arg("[a.b:c:1.0]", data, libs), "/g/libraries/a/b/c/1.0/c-1.0.jar");
    EXPECT_EQ(expand_processor_arg("[a:b]", data, libs), "");
    EXPECT_EQ(expand_processor_arg("{MINECRAFT_JAR}", data, libs), "/g/versions/1.20.1/1.20.1.jar");
    EXPECT_EQ(expand_processor_arg("--side={SIDE}:{SIDE}", data, libs), "--side=client:client");
    EXPECT_EQ(expand_processor_arg("{NOT_THERE}", data, libs), "{NOT_THERE}");
    EXPECT_EQ(expand_processor_arg("[{ROOT}]", data, libs), "");  // a bracketed argument is only a coordinate

    // The tail is the last six lines that are not empty, stderr before stdout. Here there are 2 +
    // 5 = 7 lines, so "e1" drops out, and the "\r" after "e2" is removed.
    EXPECT_EQ(processor_tail("e1\ne2\r\n", "o1\no2\no3\no4\no5\n"), "e2 | o1 | o2 | o3 | o4 | o5");
    EXPECT_EQ(processor_tail("", ""), "");
    EXPECT_EQ(processor_tail("only", ""), "only");
}

// A processor that writes without end keeps only the end of its output.
TEST(Forge, ProcessorOutputKeepsItsEnd) {
    TempHome home;
    fs::path fake_java = home.root() / "java";
    // The script stands in for Java and writes 8 MiB to stdout, then 8 MiB to stderr. Over pipes,
    // a reader that waited for the end of one stream before reading the other would hang, because
    // the script blocks on the full one.
    write_text(fake_java, "#!/bin/sh\nhead -c 8388608 /dev/zero | tr '\\0' x\necho\necho last out\n"
                          "head -c 8388608 /dev/zero | tr '\\0' y >&2\necho >&2\necho last err >&2\nexit 3\n");
    // The script is started directly as a program, so it needs the execute permission.
    fs::permissions(fake_java, fs::perms::owner_all);
    ProcessorRun run = run_forge_processor(fake_java, "cp", "Main", {});
    EXPECT_EQ(run.exit_code, 3);
    // 64u << 10 is 65536 bytes, the limit for each stream on its own.
    EXPECT_LE(run.out.size(), 64u << 10);
    EXPECT_LE(run.err.size(), 64u << 10);
    EXPECT_TRUE(ends_with(run.out, "\nlast out\n"));
    // What is kept makes four lines: the rest of the y's, "last err", the rest of the x's and
    // "last out". That is below the limit of six, so the tail starts inside the y's.
    std::string tail = processor_tail(run.err, run.out);
    EXPECT_TRUE(starts_with(tail, "yyyy")) << tail.substr(0, 40);
    EXPECT_NE(tail.find("y | last err | xx"), std::string::npos);
    EXPECT_TRUE(ends_with(tail, "x | last out"));
}

TEST(Forge, InstallsForgeOnceAndSkipsTheSecondTime) {
    TestApp t;
    FakeRepo repo;
    std::string bytes = installer_bytes(standard_profile(repo.url()));
    repo.files[kForgeLong] = bytes;  // known only in the longer form

    Instance inst = forge_instance();
    EXPECT_EQ(install_error(t, inst, "1.20.1-forge-47.2.0"), "");

    fs::path g = game_of(t);
    fs::path installer = g / "installers" / "forge-1.20.1-47.2.0-installer.jar";
    EXPECT_EQ(read_text(installer), bytes);  // saved under the shorter form's name
    EXPECT_FALSE(fs::exists(g / "installers" / "forge-1.20.1-47.2.0-installer.part"));
    // The shorter form was tried once and answered 404; the checksum is then requested for the
    // longer form, the one that was found.
    EXPECT_EQ(repo.server.count(kForgeShort), 1u);
    EXPECT_EQ(repo.server.count(kForgeLong + ".sha1"), 1u);
    EXPECT_EQ(read_text(g / "libraries" / "net" / "example" / "loader" / "1.0" / "loader-1.0.jar"), "loader");
    EXPECT_EQ(read_text(g / "libraries" / "net" / "example" / "helper" / "2.0" / "helper-2.0.jar"), kHelper);
    EXPECT_FALSE(fs::exists(t.data_dir() / "escaped.jar"));
    EXPECT_FALSE(fs::exists(g / "escaped.jar"));
    EXPECT_FALSE(fs::exists(g / "escaped.txt"));
    EXPECT_FALSE(fs::exists(g / "evil.jar"));
    // Seen from "game/libraries", the path "../../evil.jar" in the profile leads to the data
    // folder, so this is where the file would appear if the path were followed.
    EXPECT_FALSE(fs::exists(t.data_dir() / "evil.jar"));

    // The processor saw its arguments made concrete.
    std::string lib = (g / "libraries").string();
    // SIDE comes from the profile's data and not from the side being installed. The number 7 that
    // ends the profile's arguments has no trace here, since arguments that are not strings are
    // left out.
    EXPECT_EQ(read_text(g / "out" / "first.txt"),
              (g / "versions" / "1.20.1" / "1.20.1.jar").string() + " overridden hello world {UNKNOWN} " + lib +
                  "/net/example/mappings/1.0/mappings-1.0-mappings.txt " + lib + "/net/example/helper/2.0/helper-2.0.jar");
    EXPECT_EQ(read_text(g / "out" / "copied.txt"), "client mappings");  // "/data/..." names the extracted copy
    EXPECT_EQ(read_text(g / "versions" / "1.20.1-forge-47.2.0" / ".dalvo-installed"), "ok");
    // The extracted "data/" files are needed while the processors run and are removed once the
    // installation is done.
    EXPECT_FALSE(fs::exists(g / "installers" / "1.20.1-forge-47.2.0-data"));
    // The library total is 1 because the helper alone is downloaded; the jar with an empty URL and
    // the one with a climbing path are not counted. The processor total is 2 because the server's
    // is left out. A count of 0 is reported before the first step.
    EXPECT_EQ(stages(t), (std::vector<std::string>{"forge-get 0/1", "forge-libs 0/1", "forge-libs 1/1", "forge 0/2",
                                                   "forge 1/2", "forge 2/2"}));

    // The second time the marker says it is done: no request, no processor.
    t.events().clear();
    // Together with clearing the events, this makes the checks below see the second run alone.
    repo.server.clear_requests();
    EXPECT_EQ(install_error(t, inst, "1.20.1-forge-47.2.0"), "");
    // "write" appends one line per run, so a single "run" proves that the processor was not
    // started again.
    EXPECT_EQ(read_text(g / "out" / "first.txt.runs"), "run\n");
    EXPECT_TRUE(repo.server.requests().empty());
    EXPECT_TRUE(stages(t).empty());
}

// Same path as for Forge, with another repository path, installer name and version id.
TEST(Forge, InstallsNeoForge) {
    TestApp t;
    FakeRepo repo;
    Json profile = standard_profile(repo.url());
    profile["processors"].erase(0);  // keep the two client processors
    repo.files[kNeo] = installer_bytes(profile);
    EXPECT_EQ(install_error(t, neo_instance(), "neoforge-21.1.1"), "");
    fs::path g = game_of(t);
    EXPECT_TRUE(fs::exists(g / "installers" / "neoforge-21.1.1-installer.jar"));
    EXPECT_EQ(read_text(g / "versions" / "neoforge-21.1.1" / ".dalvo-installed"), "ok");
    EXPECT_EQ(read_text(g / "out" / "copied.txt"), "client mappings");
}

TEST(Forge, InstallerChecksum) {
    TestApp t;
    FakeRepo repo;
    std::string bytes = installer_bytes(standard_profile(repo.url()));
    repo.files[kForgeShort] = bytes;
    fs::path installer = game_of(t) / "installers" / "forge-1.20.1-47.2.0-installer.jar";

    // Forty zeros have the right form for a SHA-1 but do not match the bytes, so this reaches the
    // comparison and not a parse failure.
    repo.sha1_override[kForgeShort] = std::string(40, '0');
    EXPECT_EQ(install_error(t, forge_instance(), "1.20.1-forge-47.2.0"),
              "Інсталятор не пройшов перевірку контрольної суми — спробуй ще раз");
    EXPECT_FALSE(fs::exists(installer));
    // An empty folder also shows that the partly downloaded ".part" file was cleaned up.
    EXPECT_TRUE(fs::is_empty(game_of(t) / "installers"));

    // No checksum published: not used either.
    repo.sha1_override.clear();
    // The installer itself is still served; its checksum alone is missing, and that is enough to
    // refuse it.
    repo.status[kForgeShort + ".sha1"] = 404;
    std::string e = install_error(t, forge_instance(), "1.20.1-forge-47.2.0");
    EXPECT_EQ(e.rfind("Не вдалося перевірити інсталятор: ", 0), 0u) << e;
    EXPECT_FALSE(fs::exists(installer));

    // The maven form "<hash>  <file name>" and upper-case digits are accepted.
    repo.status.clear();
    std::string upper = sha1_hex(bytes);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    repo.sha1_override[kForgeShort] = upper + "  forge-1.20.1-47.2.0-installer.jar\n";
    // With a null app the fetch works without reporting progress. It returns the path of the saved
    // installer.
    EXPECT_EQ(fetch_forge_installer(forge_instance(), game_of(t), metadata_client(), nullptr), installer);
    EXPECT_EQ(read_text(installer), bytes);
}

TEST(Forge, FetchFailures) {
    TestApp t;
    FakeRepo repo;
    // Like install_error, but stops after the download, so these cases need neither Java nor a
    // readable archive.
    auto fetch_error = [&](const Instance& inst) -> std::string {
        try {
            fetch_forge_installer(inst, game_of(t), metadata_client(), &t.app());
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    };
    Instance none = forge_instance();
    none.loader_version.reset();
    none.loader = "fabric";
    EXPECT_EQ(fetch_error(none), "Не вибрано версію лоадера");  // tested before the loader
    Instance fabric = forge_instance();
    fabric.loader = "fabric";
    EXPECT_EQ(fetch_error(fabric), "Це не Forge");
    // The loader version becomes part of a file name and a URL, so one with path separators is
    // refused before either is built.
    Instance hostile = forge_instance();
    hostile.loader_version = "../../x";
    EXPECT_EQ(fetch_error(hostile), "Неправильна версія лоадера");

    // The repository holds no installer, so both forms answer 404 and the result is "no such
    // version". Each form is asked for once, without retries.
    EXPECT_EQ(fetch_error(forge_instance()), "Такої версії лоадера немає — створи збірку з іншою");
    EXPECT_EQ(repo.server.count(kForgeShort), 1u);
    EXPECT_EQ(repo.server.count(kForgeLong), 1u);

    // A 500 is not taken to mean that the version does not exist; the message carries the server's
    // status instead.
    repo.status[kNeo] = 500;
    std::string e = fetch_error(neo_instance());
    EXPECT_NE(e.find("500 Internal Server Error"), std::string::npos) << e;

    // A present installer is used as it is, without a request.
    write_text(game_of(t) / "installers" / "neoforge-21.1.1-installer.jar", "whatever");
    repo.server.clear_requests();
    EXPECT_EQ(fetch_error(neo_instance()), "");
    EXPECT_TRUE(repo.server.requests().empty());

    // Forge is used here because the NeoForge installer is now on disk and would be returned
    // without a connection. The server is not started again, so this check has to come last.
    repo.server.stop();
    EXPECT_EQ(fetch_error(forge_instance()), "Немає зв'язку з сервером Forge");
}

TEST(Forge, CorruptInstallerIsDeletedAndFetchedAgain) {
    TestApp t;
    FakeRepo repo;
    repo.files[kForgeShort] = installer_bytes(standard_profile(repo.url()));
    fs::path installer = game_of(t) / "installers" / "forge-1.20.1-47.2.0-installer.jar";
    // An installer already on disk is not checked against the repository, so the damage shows up
    // when the archive is opened. Deleting it then is what lets the next attempt download a new
    // one.
    write_text(installer, "this is not a zip archive");
    EXPECT_EQ(install_error(t, forge_instance(), "1.20.1-forge-47.2.0"), "Інсталятор пошкоджений — спробуй ще раз");
    EXPECT_FALSE(fs::exists(installer));
    EXPECT_EQ(install_error(t, forge_instance(), "1.20.1-forge-47.2.0"), "");
    EXPECT_TRUE(fs::exists(game_of(t) / "versions" / "1.20.1-forge-47.2.0" / ".dalvo-installed"));
}

// Each case changes the standard profile, the Java path or the id, and expects a certain message
// and no marker file.
TEST(Forge, ProcessorFailures) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string java;  // empty: the real one
        std::string error;  // expected prefix
    };
    // In the first case the processor prints 8 lines to stderr and 1 to stdout; the last six of
    // these nine are "err 4" to "err 8" and "out 1". The step number counts from 1, and the
    // processors after the failed one do not run. The case with the loader's jar works because
    // that file holds the plain text "loader".
    const std::vector<Case> cases = {
        {"tail_of_six_lines",
         [](Json& p) { p["processors"] = Json::parse(R"([{"jar":"net.example:proc:1.0","args":["fail"]},
                                                         {"jar":"net.example:proc:1.0","args":["silent"]}])"); },
         "", "Підготовка Forge не вдалася (крок 1 з 2): err 4 | err 5 | err 6 | err 7 | err 8 | out 1"},
        {"silent_failure_has_empty_tail",
         [](Json& p) {
             Json list = Json::array();
             for (int i = 0; i < 5; ++i) list.push_back({{"jar", "net.example:proc:1.0"}, {"args", {"silent"}}});
             p["processors"] = list;
         },
         "", "Підготовка Forge не вдалася (крок 1 з 5): "},
        {"no_jar", [](Json& p) { p["processors"] = Json::parse(R"([{"args":["x"]}])"); }, "", "Дивний процесор Forge"},
        {"processor_jar_not_an_archive",
         [](Json& p) { p["processors"] = Json::parse(R"([{"jar":"net.example:loader:1.0"}])"); }, "",
         "Інсталятор пошкоджений — спробуй ще раз"},
        {"java_missing", [](Json&) {}, "/nonexistent/bin/java", "Не вдалося запустити Java: No such file or directory"},
        {"unsafe_id", [](Json&) {}, "", "Неправильна версія лоадера"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app and repository per case keep the files and markers of one case from affecting
        // the next.
        TestApp t;
        FakeRepo repo;
        Json profile = standard_profile(repo.url());
        c.edit(profile);
        repo.files[kForgeShort] = installer_bytes(profile);
        // The id is not a field of Case, so the one case that needs a bad id is picked by its
        // name.
        std::string id = std::string(c.name) == "unsafe_id" ? "../escape" : "1.20.1-forge-47.2.0";
        std::string e = install_error(t, forge_instance(), id, c.java.empty() ? java_exe() : fs::path(c.java));
        EXPECT_EQ(e.rfind(c.error, 0), 0u) << e;
        // The prefix test above would accept any tail, so this case is also compared in full to
        // prove that nothing follows the colon.
        if (std::string(c.name) == "silent_failure_has_empty_tail") EXPECT_EQ(e, c.error);
        // The marker makes later installations do nothing, so it must not exist after a failure.
        EXPECT_FALSE(fs::exists(game_of(t) / "versions" / "1.20.1-forge-47.2.0" / ".dalvo-installed"));
    }
}

TEST(Forge, MainClassMissingAndNoProcessors) {
    {
        TestApp t;
        FakeRepo repo;
        Json profile = standard_profile(repo.url());
        profile["processors"] = Json::parse(R"([{"jar":"net.example:nomain:1.0"}])");
        auto entries = installer_entries(profile);
        // The content is a placeholder; the real bytes go in through entries.back() below, so
        // nothing may be appended in between.
        entries.push_back({"maven/net/example/nomain/1.0/nomain-1.0.jar", ""});
        fs::path tmp = t.home() / "i.jar";
        fs::path nomain = t.home() / "nomain.jar";
        write_zip(nomain, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
        entries.back().second = read_text(nomain);
        write_zip(tmp, entries);
        repo.files[kForgeShort] = read_text(tmp);
        std::string jar = (game_of(t) / "libraries" / "net" / "example" / "nomain" / "1.0" / "nomain-1.0.jar").string();
        EXPECT_EQ(install_error(t, forge_instance(), "1.20.1-forge-47.2.0"), jar + " не має Main-Class");
    }
    {
        TestApp t;
        FakeRepo repo;
        Json profile = standard_profile(repo.url());
        // A profile without a "processors" key is valid: the step is reported once as "0/0" and
        // the marker is still written.
        profile.erase("processors");
        repo.files[kForgeShort] = installer_bytes(profile);
        EXPECT_EQ(install_error(t, forge_instance(), "1.20.1-forge-47.2.0"), "");
        auto s = stages(t);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back(), "forge 0/0");
        // The blank after "forge" keeps "forge-get" and "forge-libs" out of the count.
        EXPECT_EQ(std::count_if(s.begin(), s.end(), [](const std::string& x) { return x.rfind("forge ", 0) == 0; }), 1);
        EXPECT_EQ(read_text(game_of(t) / "versions" / "1.20.1-forge-47.2.0" / ".dalvo-installed"), "ok");
    }
}

// In this form a single install_profile.json holds both "install" and "versionInfo". Reading it
// must give a profile with the same kind of library entries as the newer form.
TEST(Forge, OlderInstallerForm) {
    TestApp t;
    FakeRepo repo;
    Json old = {
        {"install", {{"path", "net.minecraftforge:forge:1.12.2-14.23.4.2705"}, {"filePath", "forge-universal.jar"}}},
        {"versionInfo",
         {{"id", "1.12.2-forge-14.23.4.2705"},
          {"libraries", Json::parse(R"([{"name":"net.minecraftforge:forge:1.12.2-14.23.4.2705"},
                                        {"name":"org.ow2.asm:asm:5.2","url":""},
                                        {"name":"lzma:lzma:0.0.1","url":"https://example.invalid/maven/"}])")}}}};
    write_zip(t.home() / "old.jar", {{"install_profile.json", old.dump()}, {"forge-universal.jar", "universal"}});
    Json profile = read_installer_profile(t.home() / "old.jar");
    // The library named in "install.path" lies in the installer itself, so it gets a path derived
    // from its coordinate and an empty URL, the mark for "do not download".
    EXPECT_EQ(profile["libraries"][0]["downloads"],
              Json::parse(R"({"artifact":{"path":"net/minecraftforge/forge/1.12.2-14.23.4.2705/forge-1.12.2-14.23.4.2705.jar","url":""}})"));
    // An empty URL of another library is replaced by the game's library server, while a URL that
    // is given stays as it is.
    EXPECT_EQ(profile["libraries"][1]["url"], "https://libraries.minecraft.net/");
    EXPECT_EQ(profile["libraries"][2]["url"], "https://example.invalid/maven/");

    // The installation copies the installer's own jar into the libraries.
    Instance inst = forge_instance();
    inst.version = "1.12.2";
    inst.loader_version = "14.23.4.2705";
    repo.files["/net/minecraftforge/forge/1.12.2-14.23.4.2705/forge-1.12.2-14.23.4.2705-installer.jar"] =
        read_text(t.home() / "old.jar");
    EXPECT_EQ(install_error(t, inst, "1.12.2-forge-14.23.4.2705"), "");
    EXPECT_EQ(read_text(game_of(t) / "libraries" / "net" / "minecraftforge" / "forge" / "1.12.2-14.23.4.2705" /
                        "forge-1.12.2-14.23.4.2705.jar"),
              "universal");

    // Profile read errors.
    write_zip(t.home() / "empty.jar", {{"readme", "x"}});
    write_zip(t.home() / "odd.jar", {{"install_profile.json", R"({"install":{}})"}});
    // A "version.json" is enough without install_profile.json, and its content is returned
    // unchanged, even where "libraries" is not a list.
    write_zip(t.home() / "new.jar", {{"version.json", R"({"id":"x","libraries":"kept as is"})"}});
    auto profile_error = [](const fs::path& p) -> std::string {
        try {
            read_installer_profile(p);
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(profile_error(t.home() / "empty.jar"), "В інсталяторі немає install_profile.json");
    EXPECT_EQ(profile_error(t.home() / "odd.jar"), "Незнайомий інсталятор Forge");
    EXPECT_EQ(read_installer_profile(t.home() / "new.jar")["libraries"], "kept as is");
}

namespace {

// Everything a launch needs besides the loader: the game version's document and files on the
// loopback, an offline account and the system's Java chosen as the instance's Java.
void prepare_launch(TestApp& t, FakeRepo& repo, const std::string& version) {
    fs::path empty_jar = t.home() / "client.jar";
    write_zip(empty_jar, {{"client.txt", "the game itself"}});
    // The served bytes are also the source of the "sha1" and "size" in the document below, so the
    // three agree.
    std::string client = read_text(empty_jar);
    repo.files["/client-" + version + ".jar"] = client;
    repo.files["/index.json"] = R"({"objects":{}})";
    Json doc = {{"id", version},
                {"mainClass", "net.minecraft.client.main.Main"},
                {"minecraftArguments", "--version ${version_name}"},
                {"downloads",
                 {{"client", {{"url", repo.url() + "/client-" + version + ".jar"}, {"sha1", sha1_hex(client)}, {"size", client.size()}}}}},
                {"assetIndex", {{"id", "t"}, {"url", repo.url() + "/index.json"}}},
                {"libraries", Json::array()}};
    // The version's document goes straight into the game folder; the client jar and the asset
    // index it names are served by the repository.
    write_text(game_of(t) / "versions" / version / (version + ".json"), doc.dump());
    t.ok("account_add_offline", {{"name", "Steve"}});
    apply_settings(t.app(), {{"java_mode", "custom"}, {"java_path", java_exe().string()}});
}

// The loader's own version document: it inherits from the game version, and its main class takes
// the place of the inherited one. The library has an empty URL, so its jar must come from the
// installer's "maven/" folder.
std::string loader_version_json(const std::string& id, const std::string& inherits) {
    return Json{{"id", id},
                {"inheritsFrom", inherits},
                {"mainClass", "GameMain"},
                {"libraries", Json::parse(R"([{"name":"net.example:game:1.0","downloads":{"artifact":{"path":"net/example/game/1.0/game-1.0.jar","url":""}}}])")}}
        .dump();
}

// Starts the game and waits for its end; returns the final state.
std::string launch_and_wait(TestApp& t, const std::string& id) {
    // Old events have to go first, or the wait below could match the end of an earlier launch of
    // the same instance.
    t.events().clear();
    launch_game(t.app(), id, std::nullopt, 1u);
    // The first state other than "running" ends the wait. A null event means that none came within
    // 120 seconds.
    Json end = t.events().wait_for("game", [&](const Json& e) { return e["id"] == id && e["state"] != "running"; },
                                   std::chrono::seconds(120));
    return end.is_null() ? "timed out" : end["state"].get<std::string>();
}

}  // namespace

// Runs the complete launch twice for each loader. The first must install and then start the game,
// the second must go straight to the game.
TEST(ForgeLaunch, ForgeAndNeoForgeRunTheirProcessorsOnce) {
    struct Case {
        const char* loader;
        const char* version;
        const char* loader_version;
        std::string installer_path;
        std::string loader_id;
    };
    const std::vector<Case> cases = {
        {"forge", "1.20.1", "47.2.0", kForgeShort, "1.20.1-forge-47.2.0"},
        {"neoforge", "1.21.1", "21.1.1", kNeo, "neoforge-21.1.1"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.loader);
        TestApp t;
        FakeRepo repo;
        prepare_launch(t, repo, c.version);
        Json profile = standard_profile(repo.url());
        repo.files[c.installer_path] =
            installer_bytes(profile, {{"version.json", loader_version_json(c.loader_id, c.version)},
                                      {"maven/net/example/game/1.0/game-1.0.jar", compiled().game}});
        Instance inst = create_instance(t.app(), "Modded", c.version, c.loader, std::string(c.loader_version), std::nullopt);

        EXPECT_EQ(launch_and_wait(t, inst.id), "exited");
        fs::path g = game_of(t);
        EXPECT_EQ(read_text(g / "versions" / c.loader_id / ".dalvo-installed"), "ok");
        EXPECT_EQ(read_text(g / "out" / "first.txt.runs"), "run\n");
        std::vector<std::string> forge_stages;
        for (auto& e : t.events().named("launch-progress"))
            if (e["stage"].get<std::string>().rfind("forge", 0) == 0) forge_stages.push_back(e["stage"]);
        EXPECT_NE(std::find(forge_stages.begin(), forge_stages.end(), "forge-get"), forge_stages.end());
        EXPECT_NE(std::find(forge_stages.begin(), forge_stages.end(), "forge"), forge_stages.end());

        // The second launch finds the marker: the processors do not run again, the game does.
        EXPECT_EQ(launch_and_wait(t, inst.id), "exited");
        EXPECT_EQ(read_text(g / "out" / "first.txt.runs"), "run\n");
        // One line per start, written to the working folder, shows that the game ran both times
        // and in the instance's own folder.
        EXPECT_EQ(read_text(g / "instances" / inst.id / "played.txt"), "played\nplayed\n");
        EXPECT_EQ(repo.server.count(c.installer_path), 2u);  // the installer and its ".sha1", once each
        // launch_and_wait cleared the events before the second launch, so this loop looks at that
        // launch alone.
        for (auto& e : t.events().named("launch-progress")) EXPECT_NE(e["stage"], "forge");
    }
}
