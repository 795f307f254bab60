// The content list: the folder as it is, identification through the stand-in and jar metadata.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>

#include "content_world.hpp"
#include "game/modrinth/list.hpp"
#include "support/crypto.hpp"
#include "support/text.hpp"
#include "support/zip_build.hpp"

using namespace dalvo;
using namespace dalvo::test;
using namespace dalvo::game::modrinth;

namespace {

// Listing is not a pure read: it may ask Modrinth about unknown files and update content.json,
// which several tests rely on.
Json list(ContentWorld& w, const std::string& id, const std::string& kind = "mod") {
    return w.t.ok("content_list", {{"instance", id}, {"kind", kind}});
}

// Gives one "file=title " per row, with "(off)" after the name of a switched-off file, so one
// comparison covers names, state, titles and order.
std::string summary(const Json& rows) {
    std::string s;
    for (auto& r : rows)
        s += r["file"].get<std::string>() + (r["enabled"].get<bool>() ? "" : "(off)") + "=" + r["title"].get<std::string>() + " ";
    return s;
}

// Rewrites the stored time of the last check, so that hours can pass without waiting.
void set_checked(ContentWorld& w, const std::string& id, const std::string& file, std::uint64_t checked) {
    Json s = w.stored(id);
    for (auto& e : s)
        if (e["file"] == file) e["checked"] = checked;
    write_text(w.dir(id) / "content.json", s.dump(2));
}

}  // namespace

// Settles what counts as content. In mods, only entries that are not directories and end in .jar,
// in either case, count, so folder.jar is left out. For shaders a real folder counts as well as a
// .zip.
TEST(ContentList, ScansTheFolderByKind) {
    ContentWorld w;
    std::string id = w.instance();
    fs::path mods = w.dir(id) / "mods", shaders = w.dir(id) / "shaderpacks";
    write_text(mods / "a.jar", "aaaa");
    write_text(mods / "b.JAR.disabled", "b");
    write_text(mods / "notes.txt", "n");
    // The ending ".disabled" is matched in lower case only, so this name does not end in .jar and
    // is not listed.
    write_text(mods / "c.jar.DISABLED", "c");
    fs::create_directories(mods / "extra");
    fs::create_directories(mods / "folder.jar");
    write_text(shaders / "s.zip", "s");
    write_text(shaders / "x.zip.disabled", "x");
    write_text(shaders / "y.zip.jar", "y");
    fs::create_directories(shaders / "Folder Pack");
    fs::create_directories(w.t.home() / "elsewhere");
    fs::create_directory_symlink(w.t.home() / "elsewhere", shaders / "linked");  // a link counts as a file
    // Both links lead to the same directory and are judged by name like files: linked.zip is
    // listed, linked is not.
    fs::create_directory_symlink(w.t.home() / "elsewhere", shaders / "linked.zip");
    // Opening a FIFO for reading blocks until a writer appears, so the listing may show it but
    // must not open it.
    mkfifo((mods / "fifo.jar").c_str(), 0600);  // must not hang the listing
    // The byte 0xFF cannot occur in UTF-8, so the name could not be passed on as JSON text.
    write_text(mods / std::string("bad\xff.jar"), "x");  // not UTF-8: left out

    Json rows = list(w, id);
    // Only a lower-case ".jar" is cut from a title, which is why b.JAR keeps its ending.
    EXPECT_EQ(summary(rows), "a.jar=a b.JAR(off)=b.JAR fifo.jar=fifo ");
    EXPECT_EQ(rows[0].dump(), R"({"file":"a.jar","enabled":true,"title":"a","icon":null,"version":null,"project_id":null,"size":4})");
    // The unknown files were asked about once, the FIFO was not read.
    ASSERT_EQ(w.mr.count("version_files"), 1u);
    // The two hashes are those of a.jar and b.JAR.
    EXPECT_EQ(parse_lenient(w.mr.requests("version_files")[0].body)->at("hashes").size(), 2u);
    auto stored = w.stored_files(id);
    std::sort(stored.begin(), stored.end());
    // The FIFO has a row but no entry in the store, because it was never hashed.
    EXPECT_EQ(stored, (std::vector<std::string>{"mod:a.jar", "mod:b.JAR"}));

    rows = list(w, id, "shader");
    EXPECT_EQ(summary(rows), "Folder Pack=Folder Pack linked.zip=linked s.zip=s x.zip(off)=x ");
    EXPECT_EQ(list(w, id, "resourcepack"), Json::array());  // no folder
    EXPECT_EQ(w.t.err("content_list", {{"instance", id}, {"kind", "modpack"}}), "Невідомий тип");
    EXPECT_EQ(w.t.err("content_list", {{"instance", "../x"}, {"kind", "mod"}}), "Неправильна збірка");
}

// Follows one known and one unknown file through repeated listings. Both answers are stored: the
// known one stays, while the unknown one is valid for six hours.
TEST(ContentList, IdentifiesOnceAndRemembersNegativeAnswers) {
    ContentWorld w;
    std::string id = w.instance();
    w.project("SOD", "Sodium");
    Json v = w.version("sod1", "SOD", "sodium.jar", Json::array(), "release", {"fabric"}, {"1.20.1"}, "sodium bytes");
    fs::path mods = w.dir(id) / "mods";
    write_text(mods / "sodium.jar", "sodium bytes");
    write_text(mods / "unknown.jar", "who knows");

    Json rows = list(w, id);
    ASSERT_EQ(rows.size(), 2u);
    // The size is the length of "sodium bytes", 12. Title, icon and version come from Modrinth,
    // because the file is not a zip and has no metadata of its own.
    EXPECT_EQ(rows[0].dump(), R"({"file":"sodium.jar","enabled":true,"title":"Sodium","icon":"https://cdn.example/SOD.png","version":"sod1.0","project_id":"SOD","size":12})");
    EXPECT_EQ(rows[1]["title"], "unknown");
    EXPECT_EQ(w.mr.requests("projects").at(0).target, "/v2/projects?ids=%5B%22SOD%22%5D");
    // The hashes go in the folder's order.
    std::vector<std::string> scan;
    // The order of a directory listing is not specified, so the expected hashes are collected by
    // reading the folder the same way.
    for (auto& e : fs::directory_iterator(mods)) scan.push_back(sha1_hex(read_text(e.path())));
    EXPECT_EQ(w.mr.requests("version_files").at(0).body,
              R"({"algorithm":"sha1","hashes":[")" + scan[0] + R"(",")" + scan[1] + R"("]})");
    std::map<std::string, Json> s;
    for (auto& e : w.stored(id)) s[e["file"]] = e;
    EXPECT_EQ(s["sodium.jar"]["version_id"], "sod1");
    EXPECT_EQ(s["sodium.jar"]["sha1"], sha1_hex("sodium bytes"));
    // A time of check with no project is how "Modrinth does not know this file" is remembered.
    EXPECT_GT(s["unknown.jar"]["checked"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(s["unknown.jar"]["project_id"].is_null());

    // Unchanged folder: no request and no write.
    auto before = fs::last_write_time(w.dir(id) / "content.json");
    std::string text = read_text(w.dir(id) / "content.json");
    w.mr.clear_requests();
    EXPECT_EQ(list(w, id), rows);
    EXPECT_TRUE(w.mr.requests().empty());
    // The time of writing is compared as well as the text, as rewriting the same content would
    // leave the text equal.
    EXPECT_EQ(fs::last_write_time(w.dir(id) / "content.json"), before);
    EXPECT_EQ(read_text(w.dir(id) / "content.json"), text);

    // The unknown file is asked about again only after six hours.
    std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    // Six hours are 21600 seconds. This is 10 seconds short, which leaves room for a slow run;
    // 21602 below is just past the limit.
    set_checked(w, id, "unknown.jar", now - 21590);
    list(w, id);
    EXPECT_TRUE(w.mr.requests().empty());
    set_checked(w, id, "unknown.jar", now + 100000);  // a time in the future counts as now
    list(w, id);
    EXPECT_TRUE(w.mr.requests().empty());
    set_checked(w, id, "unknown.jar", now - 21602);
    list(w, id);
    ASSERT_EQ(w.mr.count("version_files"), 1u);
    // Only the unknown file is asked about again; the identified sodium.jar is not.
    EXPECT_EQ(w.mr.requests("version_files")[0].body, R"({"algorithm":"sha1","hashes":[")" + sha1_hex("who knows") + R"("]})");
    // Nothing new was identified, so there is no title to fetch.
    EXPECT_EQ(w.mr.count("projects"), 0u);

    // A file deleted by hand loses its entry.
    fs::remove(mods / "sodium.jar");
    EXPECT_EQ(summary(list(w, id)), "unknown.jar=unknown ");
    // The entry goes from the store too, not only from the rows returned.
    EXPECT_EQ(w.stored_files(id), (std::vector<std::string>{"mod:unknown.jar"}));
}

// With Modrinth out of reach, titles, versions and icons come from inside the jars. Each jar
// covers another format or gap, and one that offers nothing falls back to its file name.
TEST(ContentList, OfflineListingUsesJarMetadataAndTriesAgain) {
    ContentWorld w;
    std::string id = w.instance();
    fs::path mods = w.dir(id) / "mods";
    // Of several icon sizes the largest number wins, here 128; the key "x" is not a number. Only
    // that picture is put in the jar.
    std::string fabric = R"({"schemaVersion":1,"id":"m","name":"Fabric Mod","version":"1.2.3",
        "icon":{"16":"a16.png","128":"assets/big.png","64":"a64.png","x":"no.png"}})";
    write_zip(mods / "fabric.jar", {{"fabric.mod.json", fabric}, {"assets/big.png", "PNGDATA"}});
    write_zip(mods / "quilt.jar", {{"quilt.mod.json", read_text(fixture("mods/axolotlclient.quilt.mod.json"))}});
    write_zip(mods / "quark.jar", {{"META-INF/mods.toml", read_text(fixture("mods/quark.mods.toml"))},
                                   {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nImplementation-Version: 4.0-460\r\n"}});
    write_zip(mods / "create.jar", {{"META-INF/mods.toml", read_text(fixture("mods/create-0.4.mods.toml"))},
                                    {"logo.png", "CREATELOGO"}});
    write_zip(mods / "jei.jar", {{"META-INF/neoforge.mods.toml", read_text(fixture("mods/jei-neoforge.mods.toml"))},
                                 {"META-INF/mods.toml", "[[mods]]\ndisplayName=\"Wrong\""}});
    write_zip(mods / "empty.jar", {{"readme.txt", "x"}});
    write_text(mods / "notzip.jar", "not a zip");
    write_zip(mods / "pic.jar", {{"fabric.mod.json", R"({"name":"","version":"2","icon":"/icons/p.JPG"})"}, {"icons/p.JPG", "J"}});

    w.mr.set_fault("version_files", {.close = true});
    Json rows = list(w, id);
    std::map<std::string, Json> by;
    for (auto& r : rows) by[r["file"]] = r;
    EXPECT_EQ(by["fabric.jar"]["title"], "Fabric Mod");
    EXPECT_EQ(by["fabric.jar"]["version"], "1.2.3");
    // The cached icon is named after the SHA-1 of the jar, not after the jar's own name.
    fs::path icon = fs::absolute(w.dir(id) / ".content-icons" / (sha1_hex(read_text(mods / "fabric.jar")) + ".png"));
    EXPECT_EQ(by["fabric.jar"]["icon"], icon.string());
    EXPECT_EQ(read_text(icon), "PNGDATA");
    EXPECT_EQ(by["quilt.jar"]["title"], "AxolotlClient");
    // A placeholder that the mod's build never filled in is shown as it stands.
    EXPECT_EQ(by["quilt.jar"]["version"], "${version}");
    EXPECT_TRUE(by["quilt.jar"]["icon"].is_null());  // named but not in the jar
    EXPECT_EQ(by["quark.jar"]["title"], "Quark");
    // This version is the Implementation-Version from the jar's manifest.
    EXPECT_EQ(by["quark.jar"]["version"], "4.0-460");
    EXPECT_EQ(by["create.jar"]["title"], "Create");
    EXPECT_EQ(by["create.jar"]["version"], "0.4");
    EXPECT_EQ(read_text(by["create.jar"]["icon"].get<std::string>()), "CREATELOGO");
    EXPECT_EQ(by["jei.jar"]["title"], "${modName}");  // neoforge.mods.toml comes first
    EXPECT_EQ(by["empty.jar"]["title"], "empty");
    EXPECT_EQ(by["notzip.jar"]["title"], "notzip");
    EXPECT_EQ(by["pic.jar"]["title"], "pic");  // an empty name counts as none
    // The leading slash of "/icons/p.JPG" is dropped to find the entry in the jar, and the ending
    // is stored in lower case.
    EXPECT_TRUE(ends_with(by["pic.jar"]["icon"].get<std::string>(), ".jpg"));
    // A failed request must not count as "unknown to Modrinth". The zero marks the files as not
    // yet checked, so they need not wait six hours.
    for (auto& e : w.stored(id)) EXPECT_EQ(e["checked"], 0) << e["file"];

    // The next listing asks again.
    w.mr.clear_faults();
    w.mr.clear_requests();
    list(w, id);
    EXPECT_EQ(w.mr.count("version_files"), 1u);
    for (auto& e : w.stored(id)) EXPECT_GT(e["checked"].get<std::uint64_t>(), 0u);
}

// A jar's picture takes its name in the icon cache only when whole: what another program put at a name
// there (a FIFO, a link to one, a link to a file elsewhere) is neither waited on nor written through.
TEST(ContentList, IconCacheNeverWritesThroughWhatStandsThere) {
    // Each round puts one kind of obstacle at both the temporary and the final name of the icon.
    for (const auto& kind : planted_kinds()) {
        SCOPED_TRACE(kind.name);
        ContentWorld w;
        std::string id = w.instance();
        fs::path mods = w.dir(id) / "mods", icons = w.dir(id) / ".content-icons", outside = w.t.home() / "outside.txt";
        write_zip(mods / "fabric.jar", {{"fabric.mod.json", R"({"name":"Fabric Mod","icon":"i.png"})"}, {"i.png", "PNGDATA"}});
        std::string sha = sha1_hex(read_text(mods / "fabric.jar"));
        fs::create_directories(icons);
        kind.put(icons / (sha + ".png.tmp"), outside);
        kind.put(icons / (sha + ".png"), outside);
        // With identification failing, the icon has to come from the jar, which is what leads to
        // the write into the cache.
        w.mr.set_fault("version_files", {.close = true});

        Json rows = answers_in_time([&] { return list(w, id); }, w.dir(id));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["icon"], fs::absolute(icons / (sha + ".png")).string());
        EXPECT_EQ(read_text(icons / (sha + ".png")), "PNGDATA");
        // Some kinds create the outside file and others do not. Where it exists, its text must be
        // unchanged.
        if (fs::exists(outside)) EXPECT_EQ(read_text(outside), kOutsideText);
    }
}

// Calls the two parsers directly. In the first case neither version 9 nor title B may be found, as
// both come after the dependencies header.
TEST(ContentList, ModsTomlScannerAndManifest) {
    struct Case {
        std::string name, text, title, version, icon;
    } cases[] = {
        {"dependencies header ends the scan", "[[mods]]\nmodId=\"a\"\n[[dependencies.a]]\nversion=\"9\"\n[[mods]]\ndisplayName=\"B\"\n",
         "", "", ""},
        {"headers before the first block are passed over", "[[other]]\nversion=\"0\"\nlogoFile = 'l.png' # c\n[[mods]]\n  displayName = \"A\" # c\nversion=\"1\"\ndisplayName=\"Z\"",
         "A", "1", "l.png"},
        {"forge's own", read_text(fixture("mods/forge-1.13era.mods.toml")), "Forge", "${global.forgeVersion}", "forge_logo.png"},
        {"commented logo", read_text(fixture("mods/jei-forge.mods.toml")), "Just Enough Items", "${version}", ""},
    };
    for (auto& c : cases) {
        auto m = scan_mods_toml(c.text);
        // An absent value and an empty one compare equal here, so "" in the table means nothing
        // usable was found.
        EXPECT_EQ(m.title.value_or(""), c.title) << c.name;
        EXPECT_EQ(m.version.value_or(""), c.version) << c.name;
        EXPECT_EQ(m.icon.value_or(""), c.icon) << c.name;
    }
    // The first of two matching lines wins, and the spaces around its value are trimmed. The name
    // is matched with its exact case, as the next check shows.
    EXPECT_EQ(manifest_implementation_version("A: b\nImplementation-Version:  7.1 \r\nImplementation-Version: 8\n"), "7.1");
    EXPECT_FALSE(manifest_implementation_version("implementation-version: 1\n"));
}

// Titles are compared in lower case, so Alpha and alpha are equal and keep the folder's order.
TEST(ContentList, SortsByLowerCasedTitleKeepingScanOrder) {
    ContentWorld w;
    std::string id = w.instance();
    fs::path mods = w.dir(id) / "mods";
    for (auto [file, title] : {std::pair{"1.jar", "beta"}, {"2.jar", "Alpha"}, {"3.jar", "alpha"}, {"4.jar", "Ärger"},
                               {"5.jar", "alphabet"}, {"6.jar", "Zeta"}})
        write_zip(mods / file, {{"fabric.mod.json", Json{{"name", title}}.dump()}});
    // The scan order is the folder's; compare against it for the two equal titles.
    std::vector<std::string> scan;
    for (auto& e : fs::directory_iterator(mods)) scan.push_back(e.path().filename().string());
    // Gives a file's place in the folder, from which the expected order of the two equal titles is
    // worked out.
    auto pos = [&](const std::string& f) { return std::find(scan.begin(), scan.end(), f) - scan.begin(); };
    std::string alphas = pos("2.jar") < pos("3.jar") ? "Alpha alpha" : "alpha Alpha";
    std::string got;
    for (auto& r : list(w, id)) got += r["title"].get<std::string>() + " ";
    // A prefix sorts first, so alpha precedes alphabet. Zeta follows beta because case is ignored,
    // and Ärger is last because its first UTF-8 byte, 0xC3, is above every ASCII letter.
    EXPECT_EQ(got, alphas + " alphabet beta Zeta Ärger ");
}
