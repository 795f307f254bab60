/*
 * Checks how the launcher explains a crashed game and how it opens a crash report. Most tests lay
 * out an instance folder with mod jars, logs and reports, run crash_analyze through the command
 * layer and compare the JSON verdict; the mod index, which supplies display names and jar names,
 * is also read directly. Several verdicts depend on file times, so those tests set a file's time
 * after its last write, as writing would renew it. The crash_open tests put a fake opener in place
 * of the default handler and compare what reached it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <set>

#include "game/crash/crash.hpp"
#include "support/harness.hpp"
#include "support/zip_build.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// An instance folder with a small set of mods: Fabric, Quilt (disabled), Forge mods.toml, NeoForge, and junk.
fs::path make_instance(TestApp& t, const std::string& id) {
    // This is the path under which crash_analyze finds an instance by its id, so the same folder
    // serves the command tests and the tests that read the index directly.
    fs::path dir = t.data_dir() / "game" / "instances" / id;
    fs::create_directories(dir / "mods");
    write_zip(dir / "mods" / "modmenu-7.2.jar", {{"fabric.mod.json", read_text(fixture("mods/modmenu.fabric.mod.json"))}});
    // The suffix after ".jar" marks a mod that is switched off. It still belongs in the index, as
    // a log may name it.
    write_zip(dir / "mods" / "axolotl.jar.disabled",
              {{"quilt.mod.json", read_text(fixture("mods/axolotlclient.quilt.mod.json"))}});
    // This descriptor's id is the literal text ${modId}, and its dependency sections name forge
    // and minecraft, so one jar brings three ids into the index.
    write_zip(dir / "mods" / "jei.jar", {{"META-INF/mods.toml", read_text(fixture("mods/jei-forge.mods.toml"))}});
    write_zip(dir / "mods" / "sodium.jar", {{"fabric.mod.json", R"({"id":"sodium","name":"Sodium"})"}});
    // With no name in the descriptor, the index has to fall back to the id.
    write_zip(dir / "mods" / "nameless.jar", {{"fabric.mod.json", R"({"id":"nameless"})"}});
    // Has the right extension but cannot be opened as an archive: it must add nothing and must not
    // stop the jars around it from being read.
    write_text(dir / "mods" / "broken.jar", "not a zip");
    // A valid archive with a valid descriptor, so its file name is the one thing that keeps
    // notamod out of the index.
    write_zip(dir / "mods" / "readme.txt", {{"fabric.mod.json", R"({"id":"notamod"})"}});
    return dir;
}

// Sets access and modification time to the same whole second, so comparisons with a launch moment
// do not depend on when the test runs. A failed ASSERT leaves just this helper, not the calling
// test.
void set_mtime(const fs::path& p, std::int64_t secs) {
    struct timespec ts[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// since is the launch moment in seconds. With the default 0 no report or log is too old, so tests
// that do not care about age can leave it out.
Json analyze(TestApp& t, const std::string& id, std::uint64_t since = 0) {
    return t.ok("crash_analyze", {{"id", id}, {"since", since}});
}

// One row of the rules table: the texts found in the instance folder and the verdict they must
// give. latest and output may be empty but not null, because both files are written for each row.
struct Case {
    const char* name;
    const char* report;  // nullptr: no crash report
    const char* latest;
    const char* output;
    const char* kind;
    const char* detail;          // expected detail (exact), or nullptr to skip
    // Compared as a whole list, so order counts: the mod that the log line complains about comes
    // before the one it conflicts with, as in sodium, optifine.
    std::vector<std::string> mods;  // ids of "mods"
};

}  // namespace

// Reads the index without the command. The absent id is asked for with count, because looking it
// up with [] would add it to a standard map and spoil the size check at the end.
TEST(Crash, ModIndexReadsEveryDescriptorKind) {
    TestApp t;
    fs::path dir = make_instance(t, "a");
    auto index = game::build_mod_index(dir / "mods");
    EXPECT_EQ(index["modmenu"].name, "Mod Menu");
    EXPECT_EQ(index["modmenu"].file, "modmenu-7.2.jar");
    EXPECT_EQ(index["axolotlclient"].name, "AxolotlClient");
    EXPECT_EQ(index["axolotlclient"].file, "axolotl.jar");  // ".disabled" dropped
    // The id is kept as the descriptor spells it; the placeholder is not expanded.
    EXPECT_EQ(index["${modId}"].name, "Just Enough Items");
    EXPECT_EQ(index["forge"].name, "forge");  // dependency sections count too
    EXPECT_EQ(index["nameless"].name, "nameless");
    EXPECT_FALSE(index.count("notamod"));
    // Five jars declare one id apiece, and the dependency sections of jei.jar add forge and
    // minecraft: 5 + 2 = 7. The broken archive and the text file add none.
    EXPECT_EQ(index.size(), 7u);  // modmenu, axolotlclient, ${modId}, forge, minecraft, sodium, nameless
}

// Where a row's texts match two rules, the row fixes which one wins: an outdated Java over a full
// heap, a system short of memory over a full heap, a mixin failure over a broken config, a missing
// dependency over a suspect. Changing the order of the rules therefore shows up here even when
// each rule still works alone. Some rows also hold a near miss before the real match, such as a
// mixin line naming ghost, which is in no jar, followed by one naming sodium.
TEST(Crash, RulesTable) {
    // The first row traced: fabric-api is wanted by Mod Menu and by Sodium, and the detail keeps
    // the first of them; the demands for minecraft and java are dropped, as no mod can fill them.
    // The architectury pair comes from the launcher's output, not from latest.log, yet stands
    // first because the pairs are sorted by the missing id. The list of mods stays empty, since
    // the jars present are not to blame.
    const std::vector<Case> cases = {
        {"missing_dep", nullptr,
         "[main/ERROR]: Incompatible mods found!\n"
         "\t - Mod 'Mod Menu' (modmenu) 7.2.2 requires any version of mod 'fabric-api', which is missing!\n"
         "\t - Mod 'Sodium' (sodium) 0.5 requires any version of mod 'fabric-api', which is missing!\n"
         "\t - Mod 'Sodium' (sodium) 0.5 requires version 1.20 of mod 'minecraft', which is missing!\n"
         "\t - Mod 'Sodium' (sodium) 0.5 requires any version of mod 'java', which is missing!\n",
         "\tMod ID: 'architectury', Requested by: 'axolotlclient', Expected range: [9,)\n",
         "missing_dep", "architectury потрібен для AxolotlClient; fabric-api потрібен для Mod Menu", {}},
        {"missing_dep_parenthesised", nullptr,
         "Mod 'Sodium' (sodium) requires any version of Fabric API (fabric-api), which is missing!\n", "", "missing_dep",
         "fabric-api потрібен для Sodium", {}},
        {"wrong_version_needs_parens", nullptr,
         "Mod resolution failed: requires 'Minecraft' 1.19\n"
         "Mod 'Sodium' (sodium) 0.5.3 requires version 1.20.1 of minecraft, but only the wrong version is present\n",
         "", "wrong_version",
         "Sodium не підходить до цієї версії Minecraft. Вимкни його або знайди версію для своєї гри в каталозі.",
         {"sodium"}},
        {"incompatible_parens", nullptr, "", "Mod 'Sodium' (sodium) 0.5 is incompatible with Mod Menu (modmenu)\n",
         "incompatible", "Sodium конфліктує з Mod Menu. Вимкни один із них.", {"sodium", "modmenu"}},
        {"incompatible_quotes", nullptr, "Mod 'Sodium' (sodium) is incompatible with 'optifine'\n", "", "incompatible",
         "Sodium конфліктує з optifine. Вимкни один із них.", {"sodium", "optifine"}},
        {"java", nullptr,
         "java.lang.UnsupportedClassVersionError: Foo has been compiled by a more recent version of the Java Runtime\n"
         "java.lang.OutOfMemoryError: Java heap space\n",
         "", "java", nullptr, {}},
        {"memory_heap", nullptr, "Exception: java.lang.OutOfMemoryError: Java heap space\n", "", "memory",
         "Збірці не вистачило виділеної пам’яті. Додай 1–2 ГБ у налаштуваннях збірки (вкладка «Запуск»).", {}},
        {"memory_system", nullptr, "", "Error occurred during initialization of VM\nCould not reserve enough space for object heap\n",
         "memory",
         "Виділено більше пам’яті, ніж система може дати. Зменш пам’ять у налаштуваннях (Java і пам’ять) або закрий "
         "важкі програми.",
         {}},
        {"memory_insufficient", nullptr,
         "java.lang.OutOfMemoryError: Java heap space\nThere is insufficient memory for the Java Runtime Environment to continue.\n",
         "", "memory",
         "Виділено більше пам’яті, ніж система може дати. Зменш пам’ять у налаштуваннях (Java і пам’ять) або закрий "
         "важкі програми.",
         {}},
        {"mixin_skips_unknown_mod", nullptr,
         "[main/ERROR]: Mixin apply failed from mod ghost] something\n"
         "[main/ERROR]: Mixin apply for mod sodium failed sodium.mixins.json:Foo from mod sodium -> net.minecraft.X\n",
         "", "mixin",
         "Sodium не зміг вбудуватися в гру — найчастіше він не для цієї версії або конфліктує з іншим модом.",
         {"sodium"}},
        {"mixin_from_config_name", nullptr, "Mixin transformation error in mixins.modmenu.json\n", "", "mixin", nullptr,
         {"modmenu"}},
        {"config", nullptr,
         "[main/ERROR]: Mixin apply failed from mod ghost] x\n"
         "  [modloading/ERROR]: Failed loading config file jei-client.toml of type CLIENT for modid jei  \n",
         "", "config",
         "Гра не змогла прочитати конфіг: [modloading/ERROR]: Failed loading config file jei-client.toml of type CLIENT "
         "for modid jei. Видали цей файл у теці config збірки — мод створить новий.",
         {}},
        {"suspect", "---- Minecraft Crash Report ----\nSuspected Mods: \n\tSodium (sodium), Version: 0.5\n\t\tIssue tracker: x\n"
                    "\tGhost (ghost)\n\tSodium (sodium)\n\tMod Menu (modmenu)\n\tfar\n\tJEI (${modId})\n",
         "", "", "suspect", "У звіті про краш підозрюється: Sodium, Mod Menu. Спробуй вимкнути й запустити ще раз.",
         {"sodium", "modmenu"}},
        {"unknown_with_report", "---- Minecraft Crash Report ----\nSomething odd\n", "", "", "unknown",
         "Точну причину не впізнали. Подивись звіт про краш або надішли його нам — розберемося.", {}},
        {"unknown_without_report", nullptr, "[main/INFO]: bye\n", "", "unknown",
         "Звіту про краш немає — гра закрилась ще до завантаження. Останні рядки логу нижче.", {}},
        // Ordering: a missing dependency wins over a suspect named by the report.
        {"missing_before_suspect", "Suspected Mod:\n\tSodium (sodium)\n",
         "Mod 'Mod Menu' (modmenu) requires any version of mod 'fabric-api', which is missing!\n", "", "missing_dep",
         nullptr, {}},
        // Ordering: a mixin failure wins over a broken config.
        {"mixin_before_config", nullptr,
         "Failed loading config file a.toml\nMixin apply failed from mod modmenu]\n", "", "mixin", nullptr, {"modmenu"}},
    };
    // A new app and instance for each row, so that no report or log of one row can decide the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        fs::path dir = make_instance(t, "inst");
        if (c.report) write_text(dir / "crash-reports" / "crash-2026-01-01_client.txt", c.report);
        write_text(dir / "logs" / "latest.log", c.latest);
        // The same rules run over this file as over latest.log; some rows put their telling line
        // here and leave the other file empty.
        write_text(dir / "logs" / "launcher-output.log", c.output);
        Json r = analyze(t, "inst");
        std::string kind = c.kind;
        EXPECT_EQ(r["kind"], kind);
        if (c.detail) EXPECT_EQ(r["detail"], c.detail);
        std::vector<std::string> ids;
        for (auto& m : r["mods"]) ids.push_back(m["id"]);
        EXPECT_EQ(ids, c.mods);
        // The report's path is returned whenever a report was found, even if the verdict came from
        // a log, as in missing_before_suspect.
        EXPECT_EQ(r["report"].is_null(), c.report == nullptr);
        EXPECT_FALSE(r["title"].get<std::string>().empty());
        // The texts speak of this system, never of another one.
        EXPECT_EQ((r["title"].get<std::string>() + r["detail"].get<std::string>()).find("Windows"), std::string::npos);
    }
}

// The log has CRLF line ends, and launcher-output.log does not exist at all: neither may disturb
// the result.
TEST(Crash, ResultShapeAndMissingPairs) {
    TestApp t;
    fs::path dir = make_instance(t, "inst");
    write_text(dir / "logs" / "latest.log",
               "Mod 'Mod Menu' (modmenu) requires any version of mod 'fabric-api', which is missing!\r\n"
               "Mod 'Sodium' (sodium) requires any version of mod 'cloth-config', which is missing!\r\n");
    Json r = analyze(t, "inst");
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    // Compared in iteration order, which is not alphabetical here, so this also fixes the order in
    // which the keys are written.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "title", "detail", "mods", "missing", "report", "tail"}));
    // Each pair is the missing id, then the id of the mod that asked for it. cloth-config comes
    // first although its line is the second in the log: the pairs are sorted.
    EXPECT_EQ(r["missing"], Json::parse(R"([["cloth-config","sodium"],["fabric-api","modmenu"]])"));
    EXPECT_EQ(r["title"], "Бракує мода, без якого інші не працюють");
    // Two lines, each with its line end, give two entries; the last line end does not add an empty
    // third.
    EXPECT_EQ(r["tail"].size(), 2u);
    EXPECT_EQ(r["tail"][0], "Mod 'Mod Menu' (modmenu) requires any version of mod 'fabric-api', which is missing!");

    // A mod ref for a known id carries its jar; an unknown one has no file.
    write_text(dir / "logs" / "latest.log", "Mod 'Sodium' (sodium) is incompatible with 'optifine'\n");
    r = analyze(t, "inst");
    EXPECT_EQ(r["mods"][0], Json::parse(R"({"id":"sodium","name":"Sodium","file":"sodium.jar"})"));
    EXPECT_EQ(r["mods"][1], Json::parse(R"({"id":"optifine","name":"optifine","file":null})"));
}

// The three reports differ in age, and only old.txt names a suspect, so the kind of the verdict
// also tells whether the wrong report was read.
TEST(Crash, ReportChoiceAndTail) {
    TestApp t;
    fs::path dir = make_instance(t, "inst");
    write_text(dir / "crash-reports" / "old.txt", "Suspected Mod:\n\tSodium (sodium)\n");
    write_text(dir / "crash-reports" / "new.txt", "nothing to see\n");
    write_text(dir / "crash-reports" / "newer-but-before.txt", "x\n");
    set_mtime(dir / "crash-reports" / "old.txt", 1000);
    set_mtime(dir / "crash-reports" / "new.txt", 2000);
    std::string log;
    for (int i = 1; i <= 100; ++i) log += "line " + std::to_string(i) + "\n";
    write_text(dir / "logs" / "latest.log", log);

    // The report must be newer than since - 5 s; the newest such report is used.
    set_mtime(dir / "crash-reports" / "newer-but-before.txt", 500);
    // The limit is 1995 - 5 = 1990: new.txt at 2000 passes, the reports at 1000 and 500 do not.
    Json r = analyze(t, "inst", 1995);
    EXPECT_EQ(r["report"], (dir / "crash-reports" / "new.txt").string());
    // new.txt matches no rule. A suspect here would mean that old.txt had been read as well.
    EXPECT_EQ(r["kind"], "unknown");
    // The tail holds the last 40 lines at most: of 100 lines, 61 to 100.
    ASSERT_EQ(r["tail"].size(), 40u);
    EXPECT_EQ(r["tail"][0], "line 61");
    EXPECT_EQ(r["tail"][39], "line 100");

    // Now the limit is 2006 - 5 = 2001, one second past the newest report, so none is left to use.
    r = analyze(t, "inst", 2006);  // later than every report + 5 s
    EXPECT_TRUE(r["report"].is_null());
    EXPECT_EQ(r["detail"], "Звіту про краш немає — гра закрилась ще до завантаження. Останні рядки логу нижче.");

    // All three reports qualify, and the newest is taken by its time; by name, old.txt would be
    // the last.
    r = analyze(t, "inst", 0);
    EXPECT_EQ(r["report"], (dir / "crash-reports" / "new.txt").string());
}

// Hostile logs: a FIFO or a folder in place of a log or report is skipped without waiting, and of a
// huge log only its end is read.
TEST(Crash, OnlyTheEndsOfRegularFilesAreRead) {
    TestApp t;
    fs::path dir = make_instance(t, "inst");
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "crash-reports");
    write_text(dir / "crash-reports" / "real.txt", "Suspected Mod:\n\tSodium (sodium)\n");
    set_mtime(dir / "crash-reports" / "real.txt", 1000);
    // This FIFO was made just now, so by time it beats real.txt from second 1000. It has to be
    // ruled out by its file type, before anything opens it for reading.
    ASSERT_EQ(::mkfifo((dir / "crash-reports" / "newest.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "logs" / "latest.log").c_str(), 0600), 0);
    fs::create_directories(dir / "logs" / "launcher-output.log");
    // Runs on a second thread so that this one can notice when the analysis hangs in a FIFO.
    auto run = std::async(std::launch::async, [&] { return analyze(t, "inst"); });
    // Failing at once would not end the test: the future returned by std::async waits in its
    // destructor for the task, which a blocked reader never finishes. The readers are therefore
    // released first. The loop repeats because the analysis may get past one FIFO and then block
    // in the other.
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Let every blocked reader go (a writer that opens and closes ends its read) before failing.
        while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            for (auto name : {"logs/latest.log", "crash-reports/newest.txt"}) {
                // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody is reading
                // it, so this loop cannot get stuck itself.
                int fd = ::open((dir / name).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        FAIL() << "a FIFO blocked the analysis";
    }
    Json r = run.get();
    EXPECT_EQ(r["report"], (dir / "crash-reports" / "real.txt").string());
    EXPECT_EQ(r["kind"], "suspect");
    // Neither log can be read, so there is no tail, while the report alone still gives the
    // verdict.
    EXPECT_TRUE(r["tail"].empty());

    // A 64 MiB latest.log (sparse): a rule line at its start is not read, the end is.
    fs::remove(dir / "logs" / "latest.log");
    fs::path latest = dir / "logs" / "latest.log";
    write_text(latest, "Mod 'Mod Menu' (modmenu) requires any version of mod 'fabric-api', which is missing!\n");
    // Growing the file fills it with zero bytes up to 67108864 without writing them to disk, which
    // pushes the first line far away from the end.
    fs::resize_file(latest, 64u << 20);
    {
        // Append mode puts the new text behind the zeros. Its leading line break ends that run of
        // zeros, so that the Sodium text starts a line of its own.
        std::ofstream f(latest, std::ios::app | std::ios::binary);
        f << "\nMod 'Sodium' (sodium) is incompatible with 'optifine'\n";
        // Fifty lines push the Sodium line out of the 40-line tail. The rules must still find it,
        // so they have to look further back than what the tail shows.
        for (int i = 1; i <= 50; ++i) f << "line " << i << "\n";
    }
    r = analyze(t, "inst");
    // The line about fabric-api at the start would give missing_dep. The report from before still
    // names Sodium as a suspect, and the conflict in the log wins over it.
    EXPECT_EQ(r["kind"], "incompatible");
    ASSERT_EQ(r["tail"].size(), 40u);
    EXPECT_EQ(r["tail"][39], "line 50");
    // The tail of a long file starts at a whole line.
    std::string tail = game::read_tail_lossy(latest, 20);
    EXPECT_EQ(tail, "line 49\nline 50\n");
}

// A mod jar that is not a regular file (another program's FIFO, a link to a device, a folder named like a
// jar) is skipped at once; the other jars still name their mods.
TEST(Crash, ModJarsThatAreNotRegularFilesAreSkipped) {
    TestApp t;
    fs::path dir = make_instance(t, "inst");
    write_text(dir / "logs" / "latest.log", "Mod 'Sodium' (sodium) is incompatible with 'optifine'\n");
    for (const auto& kind : not_a_file_kinds()) {
        SCOPED_TRACE(kind.name);
        // Clears what the previous kind left, including the target beside it. remove_all copes
        // with a folder, does not mind a missing path and removes a link rather than what it
        // points to.
        for (auto name : {"hostile.jar", "hostile.jar.fifo-target"}) fs::remove_all(dir / "mods" / name);
        kind.put(dir / "mods" / "hostile.jar", 64u << 20, "");
        Json r = answers_in_time([&] { return analyze(t, "inst"); }, dir);
        EXPECT_EQ(r["kind"], "incompatible");
        ASSERT_FALSE(r["mods"].empty());
        // The jar name comes from the index, so this shows that the index was built past the
        // hostile entry.
        EXPECT_EQ(r["mods"][0], Json::parse(R"({"id":"sodium","name":"Sodium","file":"sodium.jar"})"));
        std::error_code ec;
        // The analysis must leave the entry where it is. symlink_status looks at the entry itself,
        // so a link counts as present whatever it points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "mods" / "hostile.jar", ec)));
    }
}

TEST(Crash, CommandChecks) {
    TestApp t;
    // Separators of both styles, the parent folder and a dot inside a name: an id must be a plain
    // folder name, because it becomes part of a path.
    for (const char* bad : {"a/b", "a\\b", "..", "a.b"})
        EXPECT_EQ(t.err("crash_analyze", {{"id", bad}, {"since", 0}}), "Неправильна збірка") << bad;
    // An empty id looks at the instances folder itself and finds nothing.
    Json r = analyze(t, "");
    EXPECT_EQ(r["kind"], "unknown");
    EXPECT_TRUE(r["tail"].empty());
    // "since" is required.
    EXPECT_FALSE(t.call("crash_analyze", {{"id", "x"}}).ok);

    // A wrong extension, a folder with another name, and crash-reports as part of the file name
    // instead of the folder. None of these exists, yet the answer is that it is no report, not
    // that it was not found.
    for (const char* bad : {"/tmp/crash-reports/a.log", "/tmp/reports/a.txt", "/tmp/crash-reports.txt"})
        EXPECT_EQ(t.err("crash_open", {{"path", bad}}), "Це не звіт про краш") << bad;
}

TEST(Crash, OpenHandsTheReportToTheDefaultHandler) {
    TestApp t;
    FakeOpener opener(t.home());
    fs::path reports = t.data_dir() / "game" / "instances" / "inst" / "crash-reports";
    fs::create_directories(reports);
    // The blank in the name would split the argument if the path went through a shell.
    fs::path report = reports / "crash 1.txt";
    write_text(report, "---- Minecraft Crash Report ----");
    EXPECT_TRUE(t.ok("crash_open", {{"path", report.string()}}).is_null());
    // A roundabout spelling opens the report by its canonical path.
    EXPECT_TRUE(t.ok("crash_open", {{"path", (reports / ".." / "crash-reports" / "crash 1.txt").string()}}).is_null());
    // One argument, blanks and all, with no shell in between.
    std::string opened = "1:" + fs::canonical(report).string();
    EXPECT_EQ(opener.calls(2), (std::vector<std::string>{opened, opened}));
}

// Almost every path here has a .txt name or a folder called crash-reports, so checking the
// spelling would not be enough: what counts is where the path really leads and what kind of file
// is there.
TEST(Crash, OpenRefusesWhatIsNotAReportOfAnInstance) {
    TestApp t;
    FakeOpener opener(t.home());
    fs::path game = t.data_dir() / "game";
    fs::path reports = game / "instances" / "inst" / "crash-reports";
    fs::path outside = t.home() / "outside" / "crash-reports";
    fs::create_directories(reports / "sub");
    fs::create_directories(reports / "folder.txt");
    fs::create_directories(outside);
    // Right under the game folder, so it belongs to no instance; the folder made next lies one
    // level too deep in an instance. Both have the right name in the wrong place.
    fs::create_directories(game / "crash-reports");
    fs::create_directories(game / "instances" / "inst" / "deeper" / "crash-reports");
    for (const fs::path& f : {outside / "secret.txt", reports / "sub" / "a.txt", reports / "a.log", game / "crash-reports" / "a.txt",
                              game / "instances" / "inst" / "deeper" / "crash-reports" / "a.txt"})
        write_text(f, "x");
    // The link's own path looks like a proper report, and its target is a regular .txt file in a
    // folder called crash-reports. Following the link is what reveals that it leads out of the
    // game folder.
    fs::create_symlink(outside / "secret.txt", reports / "link.txt");
    fs::create_directory_symlink(outside, game / "instances" / "linked");
    ASSERT_EQ(::mkfifo((reports / "fifo.txt").c_str(), 0600), 0);

    const std::string refused = "Це не звіт про краш";
    // A std::string rather than a C string because the last row ends in a zero byte: its 20
    // visible characters and that byte make the length 21.
    struct Row {
        std::string path;
        std::string error;
    } rows[] = {
        {"https://example.com/crash-reports/a.txt", refused},
        {"smb://host/share/crash-reports/a.txt", refused},
        {"file://" + (reports / "a.txt").string(), refused},
        {"instances/inst/crash-reports/a.txt", refused},              // relative
        {(outside / "secret.txt").string(), refused},                  // outside the game folder
        {(reports / "link.txt").string(), refused},                    // a link out of the folder
        {(game / "instances" / "linked" / "secret.txt").string(), refused},  // an instance that is a link
        {(reports / fs::relative(outside / "secret.txt", reports)).string(), refused},  // "../../…" out
        {(reports / "folder.txt").string(), refused},
        {(reports / "fifo.txt").string(), refused},                    // must not block or be opened
        {(reports / "a.log").string(), refused},
        {(reports / "sub" / "a.txt").string(), refused},
        {(game / "crash-reports" / "a.txt").string(), refused},
        {(game / "instances" / "inst" / "deeper" / "crash-reports" / "a.txt").string(), refused},
        {(reports / "missing.txt").string(), "Звіт про краш не знайдено"},
        {std::string("/crash-reports/a.txt\0", 21), refused},
    };
    // missing.txt is the one row with another error: its place and name are right, there is just
    // no such file.
    for (const auto& r : rows) EXPECT_EQ(t.err("crash_open", {{"path", r.path}}), r.error) << r.path;
    // Nothing reached the default handler.
    write_text(reports / "real.txt", "x");
    // A call that must arrive, made after all the refused ones. The list then holding exactly this
    // entry shows that none of the rows got through, with no need to wait for something not to
    // happen.
    t.ok("crash_open", {{"path", (reports / "real.txt").string()}});
    EXPECT_EQ(opener.calls(), (std::vector<std::string>{"1:" + fs::canonical(reports / "real.txt").string()}));
}

// One mod id in two jars, one of them switched off (an old version kept aside): the index names the jar
// that is on, whatever order the folder lists them in. Pairs are added until both orders were seen for
// each kind of descriptor; a jar that only names the id in a dependency section never wins over one that
// declares it.
TEST(Crash, TheSwitchedOnJarOfAnIdIsNamed) {
    TestApp t;
    struct Descriptor {
        const char* name;
        const char* entry;
        // A plain function pointer is enough, since the lambdas below capture nothing. The title
        // tells the two jars apart in the index.
        std::string (*text)(const std::string& title);
    } descriptors[] = {
        {"fabric", "fabric.mod.json",
         [](const std::string& title) { return R"({"id":"moda","name":")" + title + "\"}"; }},
        {"forge", "META-INF/mods.toml",
         [](const std::string& title) { return "[[mods]]\nmodId=\"moda\"\ndisplayName=\"" + title + "\"\n"; }},
        {"forge without a display name", "META-INF/mods.toml",
         [](const std::string&) { return std::string("[[mods]]\nmodId=\"moda\"\n"); }},
    };
    fs::path root = t.home() / "pairs";
    for (auto& d : descriptors) {
        SCOPED_TRACE(d.name);
        // Holds true once the switched-on jar was listed first and false once it was listed
        // second, so a size of 2 means that both orders were met.
        std::set<bool> on_listed_first;
        // The listing order belongs to the file system and cannot be asked for, so new folders are
        // tried, up to 64, until both orders turned up.
        for (int i = 0; i < 64 && on_listed_first.size() < 2; ++i) {
            fs::path mods = root / d.name / std::to_string(i);
            fs::create_directories(mods);
            // Even rounds switch on 2.0, odd rounds 1.0, so a rule that prefers the higher version
            // or the later name would fail.
            bool new_on = i % 2 == 0;
            std::string on = new_on ? "moda-2.0.jar" : "moda-1.0.jar";
            std::string off = new_on ? "moda-1.0.jar" : "moda-2.0.jar";
            write_zip(mods / on, {{d.entry, d.text("On")}});
            write_zip(mods / (off + ".disabled"), {{d.entry, d.text("Off")}});
            // A third jar that requires the mod names its id too.
            write_zip(mods / ("needs-" + std::to_string(i) + ".jar"),
                      {{"META-INF/mods.toml", "[[mods]]\nmodId=\"needer\"\n[[dependencies.needer]]\nmodId=\"moda\"\n"}});
            std::vector<std::string> order;
            for (auto& e : fs::directory_iterator(mods))
                if (e.path().filename().string().rfind("moda-", 0) == 0) order.push_back(e.path().filename().string());
            ASSERT_EQ(order.size(), 2u);
            // The other jar's name ends in ".disabled" and so cannot equal on.
            on_listed_first.insert(order[0] == on);
            auto index = game::build_mod_index(mods);
            // Nothing changed in the folder since it was listed above, so the index is built over
            // the order just noted.
            EXPECT_EQ(index["moda"].file, on) << i;
            // Without a display name neither jar has a title to compare, and the file name alone
            // tells which one was chosen.
            if (std::string(d.name) != "forge without a display name") EXPECT_EQ(index["moda"].name, "On") << i;
        }
        // If one order never came up, the checks above proved only half of the rule, so the test
        // fails instead of passing quietly.
        EXPECT_EQ(on_listed_first.size(), 2u);
    }

    // Through the command: the crash window's mod is the one that is on.
    fs::path dir = make_instance(t, "inst");
    // Declares the same id as the sodium.jar that make_instance put there, under another name, so
    // the name in the result shows as well as the file which jar was used.
    write_zip(dir / "mods" / "sodium-old.jar.disabled", {{"fabric.mod.json", R"({"id":"sodium","name":"Sodium Old"})"}});
    write_text(dir / "logs" / "latest.log", "Mod 'Sodium' (sodium) is incompatible with Mod Menu (modmenu)\n");
    Json r = analyze(t, "inst");
    EXPECT_EQ(r["mods"][0], Json::parse(R"({"id":"sodium","name":"Sodium","file":"sodium.jar"})"));
}

// The verdict is of this run: a latest.log last written before the launch (since minus 2 seconds) is the
// last session's and gives nothing, so neither its lines blame mods nor hide this run's own output; the
// tail then shows this run's output. A log written since gives its verdict.
TEST(Crash, ALogFromBeforeTheLaunchGivesNoVerdict) {
    // Has to stay a compile-time constant: the rows below initialise an unsigned field from it in
    // braces, which the language allows for a signed value only when it is a constant that fits.
    const std::int64_t launch = 1'700'000'000;
    const char* vm = "Error occurred during initialization of VM";
    const char* loading = "[main/INFO]: Loading";
    struct Case {
        const char* name;
        std::uint64_t since;
        std::int64_t log_time;
        const char* kind;
        // First line of the expected tail, which tells which of the two logs it was taken from.
        const char* tail_first;
    } cases[] = {
        {"a second older than the margin", launch, launch - 3, "memory", vm},
        {"a day older", launch, launch - 86400, "memory", vm},
        {"within the margin", launch, launch - 2, "incompatible", loading},
        {"after the launch", launch, launch + 30, "incompatible", loading},
        {"no launch moment", 0, 1000, "incompatible", loading},
    };
    // Both logs hold a line that gives a verdict, so the kind shows which was believed. The limit
    // is launch - 2 and is inclusive: a log from launch - 3 is ignored and the output's memory
    // error counts, one from launch - 2 is still used and wins.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        fs::path dir = make_instance(t, "inst");
        write_text(dir / "logs" / "latest.log",
                   std::string(loading) + "\nMod 'Sodium' (sodium) is incompatible with Mod Menu (modmenu)\n");
        write_text(dir / "logs" / "launcher-output.log",
                   "Error occurred during initialization of VM\nCould not reserve enough space for object heap\n");
        // Set after writing, as the write stamps the current time. launcher-output.log keeps its
        // own current time, which is later than the launch in all the rows.
        set_mtime(dir / "logs" / "latest.log", c.log_time);
        Json r = analyze(t, "inst", c.since);
        EXPECT_EQ(r["kind"], std::string(c.kind));
        ASSERT_FALSE(r["tail"].empty());
        EXPECT_EQ(r["tail"][0], std::string(c.tail_first));
    }
}
