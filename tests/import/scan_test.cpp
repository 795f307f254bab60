// The import scan over made-up homes: every launcher's layout, the shared rules, real sample files and
// hostile trees (loops, FIFOs). The scan must leave the homes exactly as it found them.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>

#include "game/import/import.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
using namespace dalvo::game::importer;

namespace {

void mkdirs(const fs::path& p) { fs::create_directories(p); }

fs::path import_fixture(const std::string& name) { return fixture("import/" + name); }

// A MultiMC-family instance folder: mmc-pack.json with the given components, an optional instance.cfg.
void mmc_instance(const fs::path& dir, const Json& components, const std::optional<std::string>& cfg,
                  const std::string& game = ".minecraft") {
    // Creating the game folder also creates dir itself, so the two files can be written straight
    // after. The game argument lets a case use "minecraft" without the dot, which the scan has to
    // accept as well.
    mkdirs(dir / game);
    write_text(dir / "mmc-pack.json", Json{{"components", components}, {"formatVersion", 1}}.dump());
    // No cfg at all and a cfg with an empty name are different inputs: the first leaves the file
    // out and the scan falls back to the folder name, the second makes it drop the instance.
    if (cfg) write_text(dir / "instance.cfg", *cfg);
}

Json mc(const std::string& v) { return {{"uid", "net.minecraft"}, {"version", v}}; }

// The bases are read from the environment at the moment of the call, so a test may change HOME or
// XDG_DATA_HOME between two scans and the second one sees the change.
std::vector<Found> scan(TempHome& h) { return scan_launchers(ScanBases::from_environment()); }

// Two records with the same name collapse into the later one, so a test about duplicates has to
// walk the vector instead. Looking up a missing name with [] inserts an empty Found, which is why
// presence is checked with count().
std::map<std::string, Found> by_name(const std::vector<Found>& v) {
    std::map<std::string, Found> m;
    for (auto& f : v) m[f.name] = f;
    return m;
}

// Every path below root with its size and modification time, to prove the scan wrote nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    // The iterator does not follow links to folders by default, so a tree with a link back to its
    // own parent still ends. The root itself gets no entry, but a file created anywhere below it
    // adds a key.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        // lstat describes a link itself and not its target, and it does not open the path, so a
        // FIFO cannot block it. Nanoseconds are kept so that a rewrite with the same size within
        // the same second still shows up.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        out[it->path().string()] = std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                                   std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

// A failed ASSERT in a helper leaves the helper, not the calling test. The test carries on after a
// bad statement, and its later expectations can then fail as a consequence of the first error.
void sql(sqlite3* db, const std::string& s) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, s.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

}  // namespace

TEST(ImportScan, SharedRules) {
    TempHome h;
    struct Case {
        std::string in, out;
    } loaders[] = {{"NeoForge", "neoforge"}, {"neoforged", "neoforge"}, {"LexForge", "forge"}, {"Fabric", "fabric"},
                   {"QUILT", "quilt"},      {"", "vanilla"},           {"OptiFine", "vanilla"}};
    // Letter case does not matter and two aliases are mapped: "neoforged" to neoforge and
    // "LexForge" to forge. An empty or unknown name becomes vanilla and not an error, so an
    // OptiFine instance is still listed.
    for (auto& c : loaders) EXPECT_EQ(normalize_loader(c.in), c.out) << c.in;

    fs::path g = h.root() / "g";
    mkdirs(g / "mods" / "dir.jar");
    mkdirs(g / "saves" / "w1");
    mkdirs(g / "saves" / "w2");
    write_text(g / "saves" / "file", "");
    // The two names that must not count are "c.jar.disabled", whose last extension is different,
    // and ".jar", which std::filesystem treats as a stem without an extension. The match ignores
    // case, so b.JAR counts.
    for (auto n : {"a.jar", "b.JAR", "c.jar.disabled", ".jar"}) write_text(g / "mods" / n, "");
    fs::create_directory_symlink(g / "saves" / "w1", g / "saves" / "link");
    EXPECT_EQ(count_dir_entries(g / "mods", std::string("jar")), 3u);  // a.jar, b.JAR and the folder dir.jar
    EXPECT_EQ(count_dir_entries(g / "saves", std::nullopt), 3u);        // two worlds and a link to a folder
    // A missing folder counts as zero entries and does not throw, so an instance without mods or
    // saves can still be recorded.
    EXPECT_EQ(count_dir_entries(h.root() / "missing", std::nullopt), 0u);

    // The name has 5 + 34 + 1 + 5 = 45 characters but 50 bytes, since each Cyrillic letter takes
    // two. The cut at 40 characters keeps the space as the last one, and trimming then leaves 39.
    // Cutting by bytes, or trimming before the cut, would give a different result.
    std::string name45 = "Абвгд" + std::string(34, 'x') + " " + "tail!";
    auto f = make_found("L", name45, "1.20.1", "fabric", std::string(""), g);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "Абвгд" + std::string(34, 'x'));  // 40 characters, the trailing space trimmed
    // An empty loader version is stored as no value, so callers have a single "unknown" state to
    // handle.
    EXPECT_FALSE(f->loader_version);
    EXPECT_EQ(f->mods, 3u);
    // A record needs a game version and an existing game folder. Either one missing gives no
    // record, and the scans below rely on this to leave out incomplete instances.
    EXPECT_FALSE(make_found("L", "n", "", "vanilla", std::nullopt, g));
    EXPECT_FALSE(make_found("L", "n", "1", "vanilla", std::nullopt, g / "nope"));

    // Byte-order marks (also repeated) are dropped; non-UTF-8, bad JSON, FIFOs and folders give nothing.
    write_text(h.root() / "bom.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}");
    EXPECT_EQ((*read_launcher_json(h.root() / "bom.json"))["a"], 1);
    write_text(h.root() / "bad.json", "{\"a\":\"\xff\"}");
    EXPECT_FALSE(read_launcher_json(h.root() / "bad.json"));
    write_text(h.root() / "trunc.json", "{\"a\":");
    EXPECT_FALSE(read_launcher_json(h.root() / "trunc.json"));
    // Opening a FIFO for reading normally blocks until someone opens the other end. Nobody does
    // here, so a reader that opened the path without checking its type would hang the test instead
    // of failing it.
    ASSERT_EQ(::mkfifo((h.root() / "fifo.json").c_str(), 0600), 0);
    EXPECT_FALSE(read_launcher_json(h.root() / "fifo.json"));
    EXPECT_FALSE(read_launcher_json(h.root()));
}

TEST(ImportScan, MultiMcFamily) {
    TempHome h;
    fs::path data = h.root() / ".local/share";
    // Prism: InstanceDir of spaces only means the default folder.
    fs::path prism = data / "PrismLauncher";
    mkdirs(prism);
    // The first InstanceDir line decides: its value is blank once the spaces and the carriage
    // return are trimmed, so the default "instances" folder is used. The later "elsewhere" must
    // not replace it, or none of the Prism instances below would be found.
    write_text(prism / "prismlauncher.cfg", "Foo=1\r\nInstanceDir=   \r\nInstanceDir=elsewhere\r\n");
    mmc_instance(prism / "instances" / "Babric", Json::parse(read_text(import_fixture("prism-babric.mmc-pack.json")))["components"],
                 read_text(import_fixture("prism-minimal.instance.cfg")));
    // With no instance.cfg the folder name serves as the instance name. Two loaders are listed and
    // the result must be neoforge 21.1.1, so taking the first loader in the array would be wrong.
    mmc_instance(prism / "instances" / "NoCfg", Json::array({mc("1.20.1"), {{"uid", "net.fabricmc.fabric-loader"}, {"version", "0.15.7"}},
                                                             {{"uid", "net.neoforged"}, {"version", "21.1.1"}}}),
                 std::nullopt, "minecraft");
    mmc_instance(prism / "instances" / "EmptyName", Json::array({mc("1.20.1")}), "name=\n");
    // This and the next two folders each lack one required part: NoGame has no net.minecraft
    // component and so no version, NoPack has no mmc-pack.json, and NoFolder has neither
    // ".minecraft" nor "minecraft". All three must be missing from the result.
    mmc_instance(prism / "instances" / "NoGame", Json::array({{{"uid", "org.lwjgl"}}}), "name=No game version\n");
    mkdirs(prism / "instances" / "NoPack" / ".minecraft");
    mkdirs(prism / "instances" / "NoFolder");
    write_text(prism / "instances" / "NoFolder" / "mmc-pack.json", Json{{"components", Json::array({mc("1.20.1")})}}.dump());

    // PolyMC: a relative InstanceDir; MultiMC in the home folder: an absolute one.
    fs::path poly = data / "PolyMC";
    mkdirs(poly);
    // A relative InstanceDir is resolved against the folder that holds the cfg, here PolyMC/my
    // insts. The space inside the value has to survive, since trimming applies to the ends.
    write_text(poly / "polymc.cfg", "InstanceDir=my insts\n");
    mmc_instance(poly / "my insts" / "Legacy", Json::array({mc("1.12.2"), {{"uid", "net.minecraftforge"}, {"version", "14.23.5.2860"}}}),
                 read_text(import_fixture("multimc-legacy.instance.cfg")));
    fs::path shared = h.root() / "shared-instances";
    mmc_instance(shared / "Full", Json::array({mc("1.19.2"), {{"uid", "org.quiltmc.quilt-loader"}, {"version", "0.19"}}}),
                 read_text(import_fixture("prism-full.instance.cfg")));
    mkdirs(h.root() / "MultiMC");
    write_text(h.root() / "MultiMC" / "multimc.cfg", "InstanceDir=" + shared.string() + "\n");
    // The Flatpak Prism points at the same folder: its instances are listed twice, with both labels.
    fs::path flat = h.root() / ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher";
    mkdirs(flat);
    write_text(flat / "prismlauncher.cfg", "InstanceDir=" + shared.string() + "\n");

    auto found = scan(h);
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(f.launcher + "/" + f.name);
    // Prism's own entries come in listing order, so compare as sets per root; then the fixed root order.
    auto m = by_name(found);
    // This has to be an ASSERT: if the name were missing, the lookups below would insert an empty
    // record and report confusing differences. The collected names are printed to show what was
    // found instead.
    ASSERT_TRUE(m.count("wisp b1.7.3")) << testing::PrintToString(names);
    EXPECT_EQ(m["wisp b1.7.3"].version, "b1.7.3");
    EXPECT_EQ(m["wisp b1.7.3"].loader, "fabric");
    EXPECT_EQ(m["wisp b1.7.3"].loader_version, "0.15.6-babric.2");
    EXPECT_EQ(m["NoCfg"].loader, "neoforge");
    EXPECT_EQ(m["NoCfg"].loader_version, "21.1.1");
    EXPECT_EQ(m["NoCfg"].dir, (prism / "instances" / "NoCfg" / "minecraft").string());
    EXPECT_EQ(m["Imperial Training Cube 1.12.2"].launcher, "PolyMC");
    EXPECT_EQ(m["Imperial Training Cube 1.12.2"].loader, "forge");
    EXPECT_FALSE(m.count("No game version"));
    EXPECT_FALSE(m.count("NoPack"));
    EXPECT_FALSE(m.count("NoFolder"));
    EXPECT_FALSE(m.count("EmptyName"));
    EXPECT_FALSE(m.count(""));
    // The map holds one record per name, so the two listings of the shared folder can be told
    // apart only in the vector, where their order also shows.
    std::vector<std::string> full;
    for (auto& f : found)
        if (f.name == "Better Than Updates") full.push_back(f.launcher);
    EXPECT_EQ(full, (std::vector<std::string>{"Prism Launcher", "MultiMC"}));
    // The five are two from Prism (the babric fixture and NoCfg), one from PolyMC and the shared
    // instance twice. The Flatpak Prism therefore sits at index 3 and MultiMC at index 4, which
    // fixes the order of the roots even though Prism's own two may swap.
    ASSERT_EQ(found.size(), 5u) << testing::PrintToString(names);
    EXPECT_EQ(found[3].launcher + found[4].launcher, "Prism LauncherMultiMC");
}

TEST(ImportScan, CurseForgeAtLauncherGdLauncher) {
    TempHome h;
    fs::path home = h.root();
    fs::path cf = home / "curseforge/minecraft/Instances";
    mkdirs(cf / "Fab");
    // The loader name packs three parts together: "fabric-0.15.7-1.20.1" has to be split into
    // loader fabric and version 0.15.7, with the trailing game version cut off.
    write_text(cf / "Fab" / "minecraftinstance.json",
               Json{{"name", "Fab"}, {"gameVersion", "1.20.1"}, {"baseModLoader", {{"name", "fabric-0.15.7-1.20.1"}}}}.dump());
    mkdirs(cf / "Plain");
    // There is no name here, so the folder name is used, and an explicit null loader means vanilla
    // with no loader version.
    write_text(cf / "Plain" / "minecraftinstance.json", Json{{"gameVersion", "1.8.9"}, {"baseModLoader", nullptr}}.dump());
    mkdirs(cf / "Forge");
    // This file has no top-level gameVersion. The game version then comes from minecraftVersion
    // inside baseModLoader, giving 1.20.1.
    write_text(cf / "Forge" / "minecraftinstance.json",
               Json{{"baseModLoader", {{"name", "forge-47.2.0"}, {"forgeVersion", "47.2.0"}, {"minecraftVersion", "1.20.1"}}}}.dump());
    // The expected list below has no row for this folder, so the scan must report nothing from it.
    fs::path old = home / "Documents/Curse/Minecraft/Instances/BridgePack2";
    mkdirs(old);
    fs::copy_file(import_fixture("curse-2016.minecraftinstance.trimmed.json"), old / "minecraftinstance.json");

    fs::path at = home / ".local/share/ATLauncher/instances/Pack";
    mkdirs(at);
    // The launcher block has no minecraftVersion here, so the game version comes from the
    // top-level id. The next instance is the reverse case: it has no id and no name, so
    // launcher.minecraftVersion and the folder name are used.
    write_text(at / "instance.json",
               Json{{"id", "1.19.2"}, {"launcher", {{"name", "AT Pack"}, {"loaderVersion", {{"type", "Quilt"}, {"version", "0.17"}}}}}}.dump());
    fs::path at2 = home / ".atlauncher/instances/Two";
    mkdirs(at2);
    write_text(at2 / "instance.json", Json{{"launcher", {{"minecraftVersion", "1.16.5"}}}}.dump());

    fs::path carbon = home / ".local/share/gdlauncher_carbon/data/instances";
    mkdirs(carbon / "C1" / "instance");
    // The version sits several levels deep, under game_configuration, version and Standard, and
    // the loader is an element of a modloaders array whose type key is spelled "type_".
    write_text(carbon / "C1" / "instance.json",
               Json{{"name", "Carbon"},
                    {"game_configuration",
                     {{"version", {{"Standard", {{"release", "1.20.4"}, {"modloaders", Json::array({{{"type_", "Forge"}, {"version", "49.0.1"}}})}}}}}}}}
                   .dump());
    mkdirs(carbon / "C2");  // no "instance" sub-folder: not listed
    write_text(carbon / "C2" / "instance.json", read_text(carbon / "C1" / "instance.json"));
    fs::path next = home / ".config/gdlauncher_next/instances/NextOne";
    mkdirs(next);
    write_text(next / "config.json", Json{{"loader", {{"mcVersion", "1.18.2"}, {"loaderType", "fabric"}, {"loaderVersion", "0.14"}}}}.dump());

    auto found = scan(h);
    std::vector<std::string> got;
    for (auto& f : found)
        got.push_back(f.launcher + "|" + f.name + "|" + f.version + "|" + f.loader + "|" + f.loader_version.value_or("-"));
    // Directory iteration has no defined order, so the three CurseForge rows are sorted before the
    // comparison. The rest stay as they came, so the order of the launchers is still tested.
    std::sort(got.begin(), got.begin() + 3);  // CurseForge entries come in listing order
    EXPECT_EQ(got, (std::vector<std::string>{
                       "CurseForge|Fab|1.20.1|fabric|0.15.7",
                       "CurseForge|Forge|1.20.1|forge|47.2.0",
                       "CurseForge|Plain|1.8.9|vanilla|-",
                       "ATLauncher|AT Pack|1.19.2|quilt|0.17",
                       "ATLauncher|Two|1.16.5|vanilla|-",
                       "GDLauncher|Carbon|1.20.4|forge|49.0.1",
                       "GDLauncher|NextOne|1.18.2|fabric|0.14",
                   }));
    // Index 5 follows three CurseForge and two ATLauncher rows. The recorded folder is the
    // "instance" sub-folder with the game files, not the one above it that holds instance.json.
    EXPECT_EQ(found[5].dir, (carbon / "C1" / "instance").string());
}

TEST(ImportScan, EmptyOrMissingBases) {
    TempHome h;
    mkdirs(h.root() / ".local/share/PrismLauncher/instances/A/.minecraft");
    write_text(h.root() / ".local/share/PrismLauncher/instances/A/mmc-pack.json", Json{{"components", Json::array({mc("1.20.1")})}}.dump());
    ::setenv("XDG_DATA_HOME", "", 1);  // empty counts as unset: the default below HOME
    EXPECT_EQ(scan(h).size(), 1u);
    ::setenv("HOME", "", 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // With HOME empty and both XDG variables unset there is nothing to derive a base from. The
    // scan must then return an empty list and not fall back to paths relative to the working
    // directory.
    EXPECT_TRUE(scan(h).empty());
    auto b = ScanBases::from_environment();
    EXPECT_FALSE(b.home || b.data || b.config || b.flatpak);
}

TEST(ImportScan, ModrinthAppDatabaseAndProfiles) {
    TempHome h;
    // A folder name that a careless URI would misread: "%41" would become "A", "#" and "?" end the path.
    fs::path odd = h.root() / "%41 #?é";
    ::setenv("XDG_DATA_HOME", odd.c_str(), 1);
    // From here on odd is the app's own folder, so the snapshots taken later cover the database
    // and the profiles together.
    odd /= "ModrinthApp";
    mkdirs(odd / "profiles");
    fs::path profiles = odd / "profiles";
    for (auto p : {"fab", "nullname", "fromfile", "emptyname", "noname"}) mkdirs(profiles / p / "mods");
    write_text(profiles / "fab" / "mods" / "x.jar", "");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((odd / "app.db").c_str(), &db), SQLITE_OK);
    // In this layout the game version and loader are not in the instance row. They come from the
    // content set whose id equals applied_content_set_id.
    sql(db, "CREATE TABLE instances (path TEXT, name TEXT, applied_content_set_id INTEGER)");
    sql(db, "CREATE TABLE instance_content_sets (id INTEGER, game_version TEXT, loader TEXT, loader_version TEXT)");
    sql(db, "INSERT INTO instance_content_sets VALUES (1, '1.20.1', 'fabric', '0.15.7'), (2, '1.21.1', NULL, NULL)");
    // A NULL name falls back to the path, and set 2 with its NULL loader becomes vanilla. The last
    // two rows must vanish: one has no path, and the 7 is stored as the text '7' because the
    // column is TEXT, with no profiles/7 folder to match it.
    sql(db, "INSERT INTO instances VALUES ('fab', 'Fabric pack', 1), ('nullname', NULL, 2), (NULL, 'no path', 1), "
            "(7, 'number path', 1)");
    sqlite3_close(db);
    // "fab" has a profile.json too: listed once, from the database.
    write_text(profiles / "fab" / "profile.json", Json{{"metadata", {{"name", "Dup"}, {"game_version", "1.20.1"}}}}.dump());
    // The loader version is an object here and its id is the value wanted. In the two files after
    // this one, an empty name drops the profile while an absent name falls back to the folder
    // name.
    write_text(profiles / "fromfile" / "profile.json",
               Json{{"metadata", {{"name", "From file"}, {"game_version", "1.19.4"}, {"loader", "quilt"}, {"loader_version", {{"id", "0.19"}}}}}}.dump());
    write_text(profiles / "emptyname" / "profile.json", Json{{"metadata", {{"name", ""}, {"game_version", "1.19.4"}}}}.dump());
    write_text(profiles / "noname" / "profile.json", Json{{"metadata", {{"game_version", "1.19.4"}}}}.dump());

    auto before = snapshot(odd);
    auto found = scan(h);
    EXPECT_EQ(snapshot(odd), before);  // closed app: no -wal, -shm or journal file appears
    std::vector<std::string> got;
    for (auto& f : found) got.push_back(f.name + "|" + f.version + "|" + f.loader + "|" + f.loader_version.value_or("-") + "|" + std::to_string(f.mods));
    // The database rows come first and in a known order, so they are checked by index; the
    // profiles read from files follow in listing order and are sorted. Stopping below two rows
    // keeps the indexing and begin() + 2 in range.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "Fabric pack|1.20.1|fabric|0.15.7|1");
    EXPECT_EQ(got[1], "nullname|1.21.1|vanilla|-|0");
    std::vector<std::string> rest(got.begin() + 2, got.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"From file|1.19.4|quilt|0.19|0", "noname|1.19.4|vanilla|-|0"}));

    // The older layout: a "profiles" table only.
    fs::remove(odd / "app.db");
    ASSERT_EQ(sqlite3_open((odd / "app.db").c_str(), &db), SQLITE_OK);
    sql(db, "CREATE TABLE profiles (path TEXT, name TEXT, game_version TEXT, mod_loader TEXT, mod_loader_version TEXT)");
    sql(db, "INSERT INTO profiles VALUES ('fab', 'Old layout', '1.18.2', 'forge', '40.2.0')");
    sqlite3_close(db);
    found = scan(h);
    ASSERT_FALSE(found.empty());
    // The folder "fab" still has its profile.json with the name "Dup", so this also shows that the
    // database wins over the file in the older layout.
    EXPECT_EQ(found[0].name, "Old layout");
    EXPECT_EQ(found[0].loader, "forge");
}

TEST(ImportScan, ModrinthAppRunningWithWriteAheadLog) {
    TempHome h;
    fs::path app = h.root() / ".local/share/com.modrinth.theseus";
    mkdirs(app / "profiles" / "a");
    mkdirs(app / "profiles" / "b");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open((app / "app.db").c_str(), &writer), SQLITE_OK);
    // In this mode committed rows may still sit in app.db-wal and not yet in app.db, and a reader
    // can work beside an open write transaction, seeing the last committed state.
    sql(writer, "PRAGMA journal_mode=WAL");
    sql(writer, "CREATE TABLE profiles (path TEXT, name TEXT, game_version TEXT, mod_loader TEXT, mod_loader_version TEXT)");
    sql(writer, "INSERT INTO profiles VALUES ('a', 'Committed', '1.20.1', 'fabric', '0.15')");
    // The app is in the middle of a transaction: the scan sees what was committed, never waits forever.
    sql(writer, "BEGIN IMMEDIATE");
    sql(writer, "INSERT INTO profiles VALUES ('b', 'Uncommitted', '1.20.1', 'fabric', '0.15')");
    auto found = scan(h);
    // An immutable URI tells SQLite that the file cannot change, which makes it skip locking and
    // ignore the write-ahead log, so the committed row could be missed. This has to be checked
    // while the writer is open, because closing the last connection normally removes the log.
    EXPECT_EQ(sqlite_read_uri(app / "app.db").find("immutable"), std::string::npos);
    sql(writer, "COMMIT");
    sqlite3_close(writer);
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(f.name);
    // Profile "b" has its folder on disk, so the open transaction is what keeps it out of the
    // list.
    EXPECT_EQ(names, (std::vector<std::string>{"Committed"}));
}

TEST(ImportScan, SqliteUriEncodesThePath) {
    TempHome h;
    // The percent sign itself becomes %25, so "%41" turns into "%2541" and decodes back to the
    // original text. The é is encoded as its two UTF-8 bytes and the slashes stay. No write-ahead
    // log lies beside this path, so immutable=1 is added.
    EXPECT_EQ(sqlite_read_uri("/x/%41 #?é/app.db"), "file:/x/%2541%20%23%3F%C3%A9/app.db?mode=ro&immutable=1");
}

TEST(ImportScan, OfficialLauncherProfiles) {
    TempHome h;
    fs::path mc = h.root() / ".minecraft";
    fs::path versions = mc / "versions";
    mkdirs(versions / "1.20.1");
    mkdirs(versions / "1.20.1-forge-47.2.0");
    fs::copy_file(import_fixture("1.20.1.json"), versions / "1.20.1" / "1.20.1.json");
    fs::copy_file(import_fixture("forge-1.20.1-47.2.0.version.json"), versions / "1.20.1-forge-47.2.0" / "1.20.1-forge-47.2.0.json");
    // A Fabric profile inheriting from a version whose document is missing.
    mkdirs(versions / "fabric-loader-0.15.7-1.20.2");
    // The game version has to come from the inheritsFrom text, as there is no 1.20.2 document to
    // open, and the loader and its version from the library coordinate.
    write_text(versions / "fabric-loader-0.15.7-1.20.2" / "fabric-loader-0.15.7-1.20.2.json",
               Json{{"id", "fabric-loader-0.15.7-1.20.2"}, {"inheritsFrom", "1.20.2"},
                    {"libraries", Json::array({{{"name", "net.fabricmc:fabric-loader:0.15.7"}}})}}.dump());

    Json profiles = Json::parse(read_text(import_fixture("official-launcher_profiles.2018.redacted.json")));
    profiles["profiles"]["forge"]["lastVersionId"] = "1.20.1-forge-47.2.0";
    // The two vanilla profiles differ in gameDir. One with its own folder is listed, while
    // "Plain", which shares .minecraft, is left out. The modded profiles are listed even though
    // they share it.
    profiles["profiles"]["vanilla-own"] = {{"name", "Own dir"}, {"lastVersionId", "1.20.1"}, {"gameDir", (h.root() / "own").string()}};
    profiles["profiles"]["vanilla-plain"] = {{"name", "Plain"}, {"lastVersionId", "1.20.1"}};
    // Without a name the profile is shown under its lastVersionId.
    profiles["profiles"]["fab"] = {{"lastVersionId", "fabric-loader-0.15.7-1.20.2"}};
    // The folder has to exist, since make_found gives no record for a missing one.
    mkdirs(h.root() / "own");
    write_text(mc / "launcher_profiles.json", profiles.dump());
    // The same forge profile again in TLauncher's file: listed once.
    write_text(mc / "tlauncher_profiles.json", Json{{"profiles", {{"x", profiles["profiles"]["forge"]}}}}.dump());

    auto found = scan(h);
    std::vector<std::string> got;
    for (auto& f : found) got.push_back(f.launcher + "|" + f.name + "|" + f.version + "|" + f.loader + "|" + f.loader_version.value_or("-"));
    // Keys in byte order: "8f47…", "a9d4…" (latest-*: skipped), "fab", "forge", "vanilla-own", "vanilla-plain".
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Minecraft (.minecraft)|fabric-loader-0.15.7-1.20.2|1.20.2|fabric|0.15.7",
                       "Minecraft (.minecraft)|forge|1.20.1|forge|47.2.0",
                       "Minecraft (.minecraft)|Own dir|1.20.1|vanilla|-",
                   }));
    // Searching the serialised record covers the fields that the rows above leave out, such as the
    // folder path.
    for (auto& f : found) EXPECT_EQ(found_to_json(f).dump().find("REDACTED"), std::string::npos);

    // TLauncher's mark beside the folder changes the label.
    mkdirs(h.root() / ".tlauncher");
    // The empty .tlauncher folder is enough to change the label. at() throws on an empty result,
    // so a scan that finds nothing fails the test clearly.
    EXPECT_EQ(scan(h).at(0).launcher, "TLauncher / Minecraft");
}

TEST(ImportScan, LooseModsListEveryModdedVersion) {
    TempHome h;
    fs::path mc = h.root() / ".minecraft";
    mkdirs(mc / "mods");
    write_text(mc / "mods" / "a.jar", "");
    mkdirs(mc / "versions" / "1.20.1-forge-47.2.0");
    fs::copy_file(import_fixture("forge-1.20.1-47.2.0.version.json"), mc / "versions" / "1.20.1-forge-47.2.0" / "1.20.1-forge-47.2.0.json");
    mkdirs(mc / "versions" / "1.20.1");
    fs::copy_file(import_fixture("1.20.1.json"), mc / "versions" / "1.20.1" / "1.20.1.json");
    // The one profile is vanilla and shares .minecraft, so it gives no record itself. The expected
    // record comes from the versions folder because mods contains a file, and the vanilla 1.20.1
    // document there must not add a second one.
    write_text(mc / "launcher_profiles.json", Json{{"profiles", {{"p", {{"lastVersionId", "1.20.1"}}}}}}.dump());
    auto found = scan(h);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "1.20.1-forge-47.2.0");
    EXPECT_EQ(found[0].loader_version, "47.2.0");
    EXPECT_EQ(found[0].dir, mc.string());
    EXPECT_EQ(found[0].mods, 1u);
}

TEST(ImportScan, HostileTreesAndNoWrites) {
    TempHome h;
    fs::path inst = h.root() / ".local/share/PrismLauncher/instances/Loop";
    mmc_instance(inst, Json::array({mc("1.20.1")}), "name=Loop\n");
    mkdirs(inst / ".minecraft" / "mods");
    // The link points to the instance folder that contains it, so a walk that followed links would
    // go round until the path became too long.
    fs::create_directory_symlink(inst, inst / ".minecraft" / "mods" / "loop.jar") ;  // a link back up
    ASSERT_EQ(::mkfifo((inst / ".minecraft" / "mods" / "pipe.jar").c_str(), 0600), 0);
    fs::path fifo_inst = h.root() / ".local/share/PrismLauncher/instances/Fifo";
    mkdirs(fifo_inst / ".minecraft");
    // Both files the scan would read for this instance are FIFOs. No expectation names it: a scan
    // that opened either one would simply never return.
    ASSERT_EQ(::mkfifo((fifo_inst / "mmc-pack.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((fifo_inst / "instance.cfg").c_str(), 0600), 0);
    // A version document whose "inheritsFrom" climbs out of the versions folder is not read there.
    fs::path mc = h.root() / ".minecraft";
    mkdirs(mc / "versions" / "v");
    // The parent id is kept as plain text for the version field, so the record shows
    // "../../outside" unchanged even though no document is opened under that path.
    write_text(mc / "versions" / "v" / "v.json",
               Json{{"id", "v"}, {"inheritsFrom", "../../outside"}, {"libraries", Json::array({{{"name", "net.fabricmc:fabric-loader:1"}}})}}.dump());
    write_text(mc / "launcher_profiles.json", Json{{"profiles", {{"p", {{"lastVersionId", "v"}}}}}}.dump());

    auto before = snapshot(h.root());
    auto found = scan(h);
    EXPECT_EQ(snapshot(h.root()), before);
    auto m = by_name(found);
    ASSERT_TRUE(m.count("Loop"));
    EXPECT_EQ(m["Loop"].mods, 2u);  // entries are counted by name, never opened
    ASSERT_TRUE(m.count("v"));
    EXPECT_EQ(m["v"].version, "../../outside");
}

TEST(ImportScan, CommandAnswersTheRecordsInOrder) {
    TestApp t;
    fs::path inst = t.home() / ".local/share/multimc/instances/Only";
    mmc_instance(inst, Json::array({mc("1.20.1")}), "name=  Only one  \n");
    Json out = t.ok("import_scan");
    ASSERT_EQ(out.size(), 1u);
    // The expected text is parsed and dumped again so that both sides get the same formatting. A
    // missing loader version has to appear as null and not be left out. The path is pasted into
    // the JSON unescaped, so it must not contain quotes or backslashes.
    EXPECT_EQ(out[0].dump(), Json::parse(R"({"launcher":"MultiMC","name":"Only one","version":"1.20.1","loader":"vanilla",)"
                                         R"("loader_version":null,"dir":")" + (inst / ".minecraft").string() +
                                         R"(","mods":0,"worlds":0})").dump());
}

// A Modrinth App store that never ends or answers too slowly: the scan returns, the store counts as
// unreadable (nothing from it), and the profile folders are still listed from their own files.
TEST(ImportScan, ModrinthAppStoreWithoutEndIsSkipped) {
    // The first view never stops producing rows. The second gives a single row after counting to
    // 4,000,000,000, so the time is spent inside one SQLite step, and a limit checked between rows
    // would not stop it.
    struct Case {
        const char* what;
        const char* view;  // the "profiles" view of an older-layout store
    } cases[] = {
        {"endless recursive view",
         "CREATE VIEW profiles AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
         "SELECT 'p' || x AS path, 'Row ' || x AS name, '1.20.1' AS game_version, 'fabric' AS mod_loader, "
         "NULL AS mod_loader_version FROM n"},
        {"slow view",
         "CREATE VIEW profiles AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4000000000) "
         "SELECT 'a' AS path, 'Slow' AS name, '1.20.1' AS game_version, 'fabric' AS mod_loader, NULL AS mod_loader_version "
         "FROM n WHERE x = 4000000000"},
        {"more rows than any real store",
         "CREATE VIEW profiles AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000) "
         "SELECT CASE WHEN x = 1 THEN 'a' ELSE 'p' || x END AS path, 'Row ' || x AS name, '1.20.1' AS game_version, "
         "'fabric' AS mod_loader, NULL AS mod_loader_version FROM n"},
    };
    // The third view ends quickly, but its first row has the path 'a', which is a real profile
    // folder. If rows read before the limit were kept, "Row 1" would take the place of "From
    // file". Passing the limit must therefore discard the rows already read as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp t;
        fs::path app = t.home() / ".local/share/ModrinthApp";
        mkdirs(app / "profiles" / "a");
        write_text(app / "profiles" / "a" / "profile.json",
                   Json{{"metadata", {{"name", "From file"}, {"game_version", "1.19.4"}}}}.dump());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((app / "app.db").c_str(), &db), SQLITE_OK);
        sql(db, c.view);
        sqlite3_close(db);
        Json out = t.ok("import_scan");
        ASSERT_EQ(out.size(), 1u) << out.dump();
        EXPECT_EQ(out[0]["name"], "From file");
        EXPECT_EQ(out[0]["launcher"], "Modrinth App");
    }
}
