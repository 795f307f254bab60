// Installing projects with their dependencies against the Modrinth stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "content_world.hpp"
#include "support/text.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Goes through the app's command and expects it to succeed. The answer carries "titles", in
// install order, and "needs_iris".
Json install(ContentWorld& w, const std::string& inst, const std::string& project, const std::string& kind = "mod") {
    return w.t.ok("mr_install", {{"instance", inst}, {"project", project}, {"kind", kind}});
}
// The counterpart for installs that must fail: it returns the error text shown to the user, which
// the tests compare word for word.
std::string install_err(ContentWorld& w, const std::string& inst, const std::string& project, const std::string& kind = "mod") {
    return w.t.err("mr_install", {{"instance", inst}, {"project", project}, {"kind", kind}});
}

std::string query_of(const std::string& target) {
    auto q = target.find('?');
    return q == std::string::npos ? "" : target.substr(q + 1);
}

}  // namespace

// Requirements work like a stack. ROOT puts down A then B, and B is taken first. B puts down C
// then S, so S comes next, then C, and A last. A also requires S, which was already handled and is
// not installed twice.
TEST(Install, DependenciesDepthFirstLastFirstOnOneConnection) {
    ContentWorld w;
    std::string id = w.instance();
    for (auto [pid, title] : {std::pair{"ROOT", "Root"}, {"A", "Alpha"}, {"B", "Beta"}, {"C", "Gamma"}, {"S", "Shared"}})
        w.project(pid, title);
    // Two entries must be ignored: the optional one, and the required one that names neither a
    // project nor a version. X is never registered with the fake, and neither entry may add a
    // version list request below.
    w.version("r1", "ROOT", "root.jar",
              {ContentWorld::required("A"), ContentWorld::required("B"),
               {{"project_id", "X"}, {"dependency_type", "optional"}}, {{"dependency_type", "required"}}});
    w.version("a1", "A", "a.jar", {ContentWorld::required("S")});
    w.version("b1", "B", "b.jar", {ContentWorld::required("C"), ContentWorld::required("S")});
    w.version("c1", "C", "c.jar");
    w.version("s1", "S", "s.jar");

    Json r = install(w, id, "ROOT");
    // Compared as text, so the order of titles and of keys both count.
    EXPECT_EQ(r.dump(), R"({"titles":["Root","Beta","Shared","Gamma","Alpha"],"needs_iris":false})");
    // The store lists the files in the same order as the titles, with the root first.
    EXPECT_EQ(w.stored_files(id), (std::vector<std::string>{"mod:root.jar", "mod:b.jar", "mod:s.jar", "mod:c.jar", "mod:a.jar"}));
    EXPECT_EQ(read_text(w.dir(id) / "mods" / "s.jar"), "jar of s1");
    Json e = w.stored(id)[0];
    EXPECT_EQ(e["project_id"], "ROOT");
    EXPECT_EQ(e["version_id"], "r1");
    EXPECT_EQ(e["title"], "Root");
    EXPECT_EQ(e["icon"], "https://cdn.example/ROOT.png");
    EXPECT_EQ(e["version_number"], "r1.0");
    // A SHA-1 written in hex has 40 digits.
    EXPECT_EQ(e["sha1"].get<std::string>().size(), 40u);
    // The time is in Unix seconds. The bound only has to rule out zero and other values that are
    // not a current time.
    EXPECT_GT(e["checked"].get<std::uint64_t>(), 1700000000u);

    // Each project is asked for once, with the instance's version and loader.
    auto lists = w.mr.requests("project_versions");
    // Five projects make five requests although S is required by both A and B.
    ASSERT_EQ(lists.size(), 5u);
    // Decoded, the query is game_versions=["1.20.1"] and loaders=["fabric"]: both are JSON arrays,
    // percent-encoded.
    EXPECT_EQ(lists[0].target, "/v2/project/ROOT/version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D");
    // The titles and icons of all five projects come from a single batched request.
    EXPECT_EQ(w.mr.count("projects"), 1u);
    EXPECT_EQ(w.mr.count("files"), 5u);
    // The API requests of one install run in turn on one connection.
    std::set<int> api_ports;
    // The remote port tells connections apart. File downloads are left out because the rule covers
    // only the API requests.
    for (auto& q : w.mr.requests())
        if (q.route != "files") api_ports.insert(q.remote_port);
    EXPECT_EQ(api_ports.size(), 1u);

    // Progress: the start and one event per file, stage "Встановлення".
    auto ev = w.t.events().named("mod-progress");
    // One event for the start plus one for each of the five files makes six, so index 5 is the
    // last and must report all five done.
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[0].dump(), R"({"stage":"Встановлення","done":0,"total":5,"bytes":0})");
    EXPECT_EQ(ev[5]["done"], 5);

    // Installed again: the root is reinstalled (in place), recorded dependencies are not asked for.
    w.mr.clear_requests();
    r = install(w, id, "ROOT");
    EXPECT_EQ(r["titles"].dump(), R"(["Root"])");
    // Only ROOT's version list is requested. A and B are already in the store, so neither they nor
    // their own requirements are looked up.
    EXPECT_EQ(w.mr.count("project_versions"), 1u);
    EXPECT_EQ(w.mr.count("files"), 0u);  // present with the right size
    EXPECT_EQ(w.stored_files(id).size(), 5u);
    // The root's entry was first after the first install and is last now, while the count stays at
    // five: its old entry is replaced by one at the end, not duplicated.
    EXPECT_EQ(w.stored_files(id).back(), "mod:root.jar");
}

// Covers how one version is picked from a project's list for each loader and kind of content, and
// which installs are turned down. The fake's lists follow the order in which versions are added
// here.
TEST(Install, VersionChoiceLoadersAndPinnedDependencies) {
    ContentWorld w;
    std::string fabric = w.instance("fabric", "1.20.1", "F");
    std::string quilt = w.instance("quilt", "1.20.1", "Q");
    std::string vanilla = w.instance("vanilla", "1.20.1", "V");
    w.project("M", "Mod");
    w.project("D", "Dep");
    w.project("RP", "Pack");
    w.project("SH", "Shader");
    w.project("NR", "No release");
    // The list is newest first: a beta, then the release that wins.
    w.version("m2", "M", "m-2.jar", Json::array({{{"project_id", "D"}, {"version_id", "d-old"}, {"dependency_type", "required"}}}),
              "beta");
    // A release beats the newer beta above it, so m-1.jar is expected and not m-2.jar.
    w.version("m1", "M", "m-1.jar", Json::array({{{"project_id", "D"}, {"version_id", "d-old"}, {"dependency_type", "required"}}}));
    w.version("d-new", "D", "d-new.jar");
    // Fits neither game version 1.20.1 nor Quilt. Only the pin in M's requirement can bring it in;
    // choosing from D's list would give d-new.
    w.version("d-old", "D", "d-old.jar", Json::array(), "release", {"fabric"}, {"1.16.5"});
    w.version("rp1", "RP", "pack.zip", Json::array(), "release", {"minecraft"});
    // The OptiFine version is first and a release, the Iris one is second and a beta. Picking by
    // release alone would give of.zip, so iris.zip shows that the loader is weighed first.
    w.version("sh-of", "SH", "of.zip", Json::array(), "release", {"optifine"});
    w.version("sh-iris", "SH", "iris.zip", Json::array(), "beta", {"iris"});
    // Neither version is a release, so the rule that prefers releases finds nothing and the first
    // in the list, nr2, is taken.
    w.version("nr2", "NR", "nr2.jar", Json::array(), "beta");
    w.version("nr1", "NR", "nr1.jar", Json::array(), "alpha");

    EXPECT_EQ(install(w, fabric, "M")["titles"].dump(), R"(["Mod","Dep"])");
    EXPECT_TRUE(fs::exists(w.dir(fabric) / "mods" / "m-1.jar"));
    EXPECT_TRUE(fs::exists(w.dir(fabric) / "mods" / "d-old.jar"));  // pinned, whatever the game version
    // A pinned version is fetched by its own id, not looked for in the project's version list.
    EXPECT_EQ(w.mr.requests("version").at(0).target, "/v2/version/d-old");

    install(w, quilt, "M");
    // A Quilt instance also accepts Fabric mods, so the filter decodes to ["quilt","fabric"], with
    // its own loader first.
    EXPECT_EQ(query_of(w.mr.requests("project_versions").back().target),
              "game_versions=%5B%221.20.1%22%5D&loaders=%5B%22quilt%22%2C%22fabric%22%5D");
    install(w, vanilla, "RP", "resourcepack");
    EXPECT_TRUE(fs::exists(w.dir(vanilla) / "resourcepacks" / "pack.zip"));
    // Resource packs are filtered by "minecraft" and not by the instance's loader, which is why a
    // vanilla instance can take them.
    EXPECT_EQ(query_of(w.mr.requests("project_versions").back().target),
              "game_versions=%5B%221.20.1%22%5D&loaders=%5B%22minecraft%22%5D");

    // Shaders: no loader filter, Iris versions before the release rule, and the Iris hint.
    Json r = install(w, fabric, "SH", "shader");
    // The loader filter is absent altogether here, not sent as an empty array.
    EXPECT_EQ(query_of(w.mr.requests("project_versions").back().target), "game_versions=%5B%221.20.1%22%5D");
    EXPECT_TRUE(fs::exists(w.dir(fabric) / "shaderpacks" / "iris.zip"));
    // The hint is on because this instance has no Iris yet. It is switched off below once the
    // project with id YL57xq9U is installed in the same instance.
    EXPECT_TRUE(r["needs_iris"].get<bool>());
    w.project("YL57xq9U", "Iris");
    w.version("iris1", "YL57xq9U", "iris-mod.jar");
    install(w, fabric, "YL57xq9U");
    // The same shader again: only the instance's content has changed, so the hint must depend on
    // what is installed.
    EXPECT_FALSE(install(w, fabric, "SH", "shader")["needs_iris"].get<bool>());

    install(w, fabric, "NR");
    EXPECT_TRUE(fs::exists(w.dir(fabric) / "mods" / "nr2.jar"));  // no release: the first

    // Refusals that come before any request.
    w.mr.clear_requests();
    // Each of these can be decided from the arguments and the instance alone. The empty request
    // log checked after them shows that Modrinth was not contacted.
    EXPECT_EQ(install_err(w, vanilla, "M"), "Моди не працюють у ванільній збірці — створи збірку з лоадером");
    EXPECT_EQ(install_err(w, vanilla, "SH", "shader"), "Шейдерам потрібен мод Iris, а у ванільній збірці модів немає");
    EXPECT_EQ(install_err(w, fabric, "M", "modpack"), "Невідомий тип");
    EXPECT_EQ(install_err(w, "nope", "M"), "Збірку не знайдено");
    EXPECT_TRUE(w.mr.requests().empty());

    // Every version of M lists only 1.20.1, so nothing fits 1.7.10. The message names the loader
    // by its display name, "Fabric" and not "fabric".
    std::string old = w.instance("fabric", "1.7.10", "Old");
    EXPECT_EQ(install_err(w, old, "M"), "Немає версії для Fabric 1.7.10");
    std::string neo = w.instance("neoforge", "1.20.1", "N");
    // Here the game version fits but the loader does not: M's versions list fabric and quilt, and
    // NeoForge gets no fallback to either.
    EXPECT_EQ(install_err(w, neo, "M"), "Немає версії для NeoForge 1.20.1");
    EXPECT_EQ(install_err(w, fabric, "missing"), "На Modrinth такого немає");
    // An install that fails while choosing a version must not create the store.
    EXPECT_FALSE(fs::exists(w.dir(old) / "content.json"));
}

// Installing a newer version removes the older files of the same project and kind. Everything else
// in the folder or the store has to survive, including files whose project is unknown.
TEST(Install, SupersessionReplacesOnlyWhatItShould) {
    ContentWorld w;
    std::string id = w.instance();
    w.project("P", "Proj");
    w.version("p2", "P", "p-2.jar");
    fs::path mods = w.dir(id) / "mods";
    write_text(mods / "p-1.jar", "old");
    write_text(mods / "p-1.jar.disabled", "old twin");
    write_text(mods / "unknown.jar", "u");
    write_text(mods / "other-unknown.jar", "u2");
    write_text(w.dir(id) / "victim.jar", "outside");
    // Each row tests one rule. The first is P's old file and goes. The second points outside mods,
    // the third has no project, and the fourth belongs to P but is another kind, a resource pack.
    // A row may cause a deletion only if kind, project and a plain file name all fit.
    write_text(w.dir(id) / "content.json", R"([
      {"kind":"mod","file":"p-1.jar","sha1":"","project_id":"P"},
      {"kind":"mod","file":"../victim.jar","sha1":"","project_id":"P"},
      {"kind":"mod","file":"unknown.jar","sha1":""},
      {"kind":"resourcepack","file":"p-1.jar","sha1":"","project_id":"P"}])");
    install(w, id, "P");
    EXPECT_FALSE(fs::exists(mods / "p-1.jar"));
    // The switched-off copy goes with the file it belongs to; if it stayed, the folder would still
    // hold the old version.
    EXPECT_FALSE(fs::exists(mods / "p-1.jar.disabled"));
    EXPECT_TRUE(fs::exists(mods / "p-2.jar"));
    // The row's name would resolve to mods/../victim.jar, a file in the instance folder. It must
    // be neither deleted nor changed.
    EXPECT_EQ(read_text(w.dir(id) / "victim.jar"), "outside");  // a planted name never becomes a path
    EXPECT_TRUE(fs::exists(mods / "unknown.jar"));                // unidentified files are never superseded
    EXPECT_TRUE(fs::exists(mods / "other-unknown.jar"));
    // The install identified the folder first: the files Modrinth does not know are recorded as such.
    EXPECT_EQ(w.stored_files(id), (std::vector<std::string>{"resourcepack:p-1.jar", "mod:unknown.jar", "mod:other-unknown.jar",
                                                            "mod:p-2.jar"}));

    // A version without a project id supersedes nothing.
    Json f = w.mr.add_file("anon.jar", "anon");
    // Has no project_id. It is reached only through the pin in Q's requirement, as project ANON is
    // not registered with the fake.
    w.mr.add_version({{"id", "anon1"}, {"name", "Anon"}, {"files", {f}}});
    w.mr.add_project({{"id", "Q"}, {"title", "Q"}});
    w.mr.add_version({{"id", "q1"}, {"project_id", "Q"}, {"game_versions", {"1.20.1"}}, {"loaders", {"fabric"}},
                      {"version_type", "release"},
                      {"dependencies", {{{"project_id", "ANON"}, {"version_id", "anon1"}, {"dependency_type", "required"}}}},
                      {"files", {w.mr.add_file("q.jar", "q")}}});
    install(w, id, "Q");
    // Both unknown files are stored with a null project, and so is anon.jar. If two nulls counted
    // as the same project, installing anon.jar would delete them.
    EXPECT_TRUE(fs::exists(mods / "unknown.jar"));
    EXPECT_TRUE(fs::exists(mods / "other-unknown.jar"));
    EXPECT_TRUE(fs::exists(mods / "anon.jar"));
    Json s = w.stored(id);
    EXPECT_EQ(s.back()["file"], "anon.jar");
    EXPECT_EQ(s.back()["title"], "Anon");  // no project: the version's name
    // The missing project is stored as null, not as the id ANON that Q's requirement named.
    EXPECT_TRUE(s.back()["project_id"].is_null());
}

// The bad name belongs to the dependency, while the root's own file is fine. Names must therefore
// be checked for the whole plan before the first file is fetched; checking file by file would
// leave good.jar behind.
TEST(Install, UnsafeFileNamesAreRefusedBeforeAnyWrite) {
    // The explicit length 7 keeps the zero byte inside "a\0b.jar"; without it the string would end
    // after "a".
    for (std::string bad : std::vector<std::string>{"../x.jar", "a\\b.jar", "c:d.jar", "..", std::string("a\0b.jar", 7), ""}) {
        ContentWorld w;
        std::string id = w.instance();
        w.project("P", "P");
        w.project("D", "D");
        w.version("p1", "P", "good.jar", {ContentWorld::required("D")});
        Json f = w.mr.add_file("x", "bad");
        // Only the name is replaced, so the refusal can come from nothing else in the file's
        // description.
        f["filename"] = bad;
        w.mr.add_version({{"id", "d1"}, {"project_id", "D"}, {"game_versions", {"1.20.1"}}, {"loaders", {"fabric"}},
                          {"version_type", "release"}, {"files", {f}}});
        EXPECT_EQ(install_err(w, id, "P"), "Дивна назва файлу") << bad;
        EXPECT_FALSE(fs::exists(w.dir(id) / "mods")) << bad;
        EXPECT_FALSE(fs::exists(w.dir(id) / "content.json")) << bad;
        // Joined to the mods folder, "../x.jar" would land here, directly in the instance folder.
        EXPECT_FALSE(fs::exists(w.dir(id) / "x.jar")) << bad;
        EXPECT_EQ(w.mr.count("files"), 0u) << bad;
    }
    // A version with an empty file list is a separate case with its own message, not a bad name.
    ContentWorld w;
    std::string id = w.instance();
    w.project("P", "P");
    w.mr.add_version({{"id", "p1"}, {"project_id", "P"}, {"game_versions", {"1.20.1"}}, {"loaders", {"fabric"}},
                      {"files", Json::array()}});
    EXPECT_EQ(install_err(w, id, "P"), "У версії немає файлу");
    w.mr.clear_requests();
}

// The root is requested by slug, while D refers back to it by id. The two names have to be
// recognised as one project, or the cycle would install the root a second time.
TEST(Install, SlugAndIdOfOneProjectInstallOnce) {
    ContentWorld w;
    std::string id = w.instance();
    w.project("ROOTID", "Root", "root-slug");
    w.project("D", "Dep");
    w.version("r1", "ROOTID", "root.jar", {ContentWorld::required("D")});
    w.version("d1", "D", "d.jar", {ContentWorld::required("ROOTID")});  // a cycle back to the root by id
    EXPECT_EQ(install(w, id, "root-slug")["titles"].dump(), R"(["Root","Dep"])");
    // One list for the root and one for D. A third would mean that ROOTID was looked up as if it
    // were new.
    EXPECT_EQ(w.mr.count("project_versions"), 2u);
    EXPECT_EQ(w.stored_files(id).size(), 2u);
}

// Goes through failures at different stages. A failed download or version list ends the install; a
// failed title look-up or a dependency with nothing to offer does not.
TEST(Install, FailuresLeaveTheStoreAsItWas) {
    ContentWorld w;
    std::string id = w.instance();
    w.project("P", "P");
    w.project("D", "D");
    w.version("p1", "P", "p.jar", {ContentWorld::required("D")});
    w.version("d1", "D", "d.jar");
    // Set for 100 answers so that retrying two files cannot use the fault up and let the install
    // succeed.
    w.mr.set_fault("files", {.status = 404, .times = 100});
    w.t.ok("settings_set", {{"changes", {{"dl_auto", false}, {"dl_retries", 1}}}});
    std::string e = install_err(w, id, "P");
    EXPECT_TRUE(starts_with(e, "Не вдалося завантажити ")) << e;
    EXPECT_FALSE(fs::exists(w.dir(id) / "content.json"));
    w.mr.clear_faults();

    // The title look-up may fail: titles fall back to the versions' names.
    w.mr.set_fault("projects", {.status = 500});
    // Titles are only for display, so an error from that request is tolerated. "Version p1" is the
    // name ContentWorld::version gives to p1.
    EXPECT_EQ(install(w, id, "P")["titles"].dump(), R"(["Version p1","Version d1"])");
    w.mr.clear_faults();

    // A version list that fails ends the install; a dependency without a fitting version is skipped.
    w.mr.set_fault("project_versions", {.close = true});
    // The connection is dropped without an answer, which gives the message about no connection and
    // not the one about a missing version.
    EXPECT_EQ(install_err(w, id, "P"), "Немає зв'язку з Modrinth");
    w.mr.clear_faults();
    w.project("E", "E");
    w.version("e1", "E", "e.jar", {ContentWorld::required("NOVERSIONS")});
    w.mr.add_project({{"id", "NOVERSIONS"}, {"title", "none"}});
    // NOVERSIONS exists but has no versions. For the root that would be an error, but as a
    // requirement it is left out and E is installed alone.
    EXPECT_EQ(install(w, id, "E")["titles"].dump(), R"(["E"])");
}

// An endless chain of requirements ends after 256 projects were looked up, before anything is fetched;
// a chain of 256 installs whole.
TEST(Install, RequirementChainsAreBounded) {
    // Each project C0 to C298 requires the next and C299 requires nothing, so starting at C0 would
    // need 300 projects.
    ContentWorld w;
    std::string id = w.instance();
    for (int i = 0; i < 300; ++i) {
        std::string p = "C" + std::to_string(i);
        w.project(p, p);
        Json deps = i < 299 ? Json::array({ContentWorld::required("C" + std::to_string(i + 1))}) : Json::array();
        w.version("v" + std::to_string(i), p, p + ".jar", deps);
    }
    EXPECT_EQ(install_err(w, id, "C0"), "Забагато залежностей: понад 256 проєктів");
    // The limit stops the install before a 257th list is requested, and with no downloads and no
    // store nothing has to be undone.
    EXPECT_EQ(w.mr.count("project_versions"), 256u);
    EXPECT_EQ(w.mr.count("files"), 0u);
    EXPECT_FALSE(fs::exists(w.dir(id) / "content.json"));
    // From 44 to 299 inclusive is 256 projects, exactly the limit, so the bound itself is still
    // allowed.
    EXPECT_EQ(install(w, id, "C44")["titles"].size(), 256u);  // C44 .. C299, which requires nothing
}

// Two installs sharing a requirement run alongside a listing that identifies hand.jar. All three
// change content.json, so one saving over another's changes would lose an entry.
TEST(Install, ParallelInstallsAndListingKeepEveryChange) {
    ContentWorld w;
    std::string id = w.instance();
    w.project("API", "Fabric API");
    w.project("A", "A");
    w.project("B", "B");
    w.version("api1", "API", "fabric-api.jar");
    w.version("a1", "A", "a.jar", {ContentWorld::required("API")});
    w.version("b1", "B", "b.jar", {ContentWorld::required("API")});
    write_text(w.dir(id) / "mods" / "hand.jar", "by hand");
    // The delays on the version lists and on identification keep the three commands running long
    // enough to overlap.
    w.mr.set_fault("project_versions", {.delay_ms = 100});
    w.mr.set_fault("version_files", {.delay_ms = 150});
    for (int round = 0; round < 3; ++round) {
        // The slots exist before the threads start and each thread writes only its own, so the
        // vector needs no lock. It is read after the joins.
        std::vector<Outcome> out(3);
        std::thread a([&] { out[0] = w.t.call("mr_install", {{"instance", id}, {"project", "A"}, {"kind", "mod"}}); });
        std::thread b([&] { out[1] = w.t.call("mr_install", {{"instance", id}, {"project", "B"}, {"kind", "mod"}}); });
        std::thread c([&] { out[2] = w.t.call("content_list", {{"instance", id}, {"kind", "mod"}}); });
        a.join();
        b.join();
        c.join();
        for (auto& o : out) ASSERT_TRUE(o.ok) << o.error;
        auto files = w.stored_files(id);
        // The threads finish in any order, so the entries are sorted before comparing. The shared
        // fabric-api.jar must appear once although both installs require it.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"mod:a.jar", "mod:b.jar", "mod:fabric-api.jar", "mod:hand.jar"})) << round;
        EXPECT_EQ(read_text(w.dir(id) / "mods" / "fabric-api.jar"), "jar of api1");
        // No partial download may be left under its temporary name.
        for (auto& f : fs::directory_iterator(w.dir(id) / "mods")) EXPECT_NE(f.path().extension(), ".part");
        w.t.ok("content_remove", {{"instance", id}, {"kind", "mod"}, {"file", "a.jar"}});
        w.t.ok("content_remove", {{"instance", id}, {"kind", "mod"}, {"file", "b.jar"}});
        w.t.ok("content_remove", {{"instance", id}, {"kind", "mod"}, {"file", "fabric-api.jar"}});
        // Empties the store between rounds while hand.jar stays in the folder, so the next round
        // starts with a file that has to be identified again.
        write_text(w.dir(id) / "content.json", "[]");
    }
}

// P's old file is x.jar, and R, new with this version, also installs as x.jar. Removing P's old
// file by name after R has written its own would delete R's file, leaving a store entry with
// nothing behind it.
TEST(Install, AFileThisInstallWroteIsNeverDeleted) {
    ContentWorld w;
    std::string id = w.instance();
    w.project("P", "Proj");
    w.project("R", "Req");
    // P's old file carries the name that its new dependency R uses.
    w.version("p2", "P", "p-2.jar", {ContentWorld::required("R")});
    w.version("r1", "R", "x.jar");
    fs::path mods = w.dir(id) / "mods";
    write_text(mods / "x.jar", "old P");
    write_text(w.dir(id) / "content.json", R"([{"kind":"mod","file":"x.jar","sha1":"","project_id":"P"}])");
    EXPECT_EQ(install(w, id, "P")["titles"].dump(), R"(["Proj","Req"])");
    EXPECT_EQ(read_text(mods / "x.jar"), "jar of r1");
    EXPECT_EQ(read_text(mods / "p-2.jar"), "jar of p2");
    EXPECT_EQ(w.stored_files(id), (std::vector<std::string>{"mod:p-2.jar", "mod:x.jar"}));
    // The name x.jar is still in the store, but its entry now belongs to R and no longer to P.
    EXPECT_EQ(w.stored(id)[1]["project_id"], "R");
}

// An install and a delete of the same instance exclude each other, whichever comes first. The
// first half holds a download open and tries to delete; the second claims the delete and tries to
// install.
TEST(Install, TheInstanceBeingInstalledIntoIsNotDeleted) {
    ContentWorld w;
    std::string id = w.instance();
    w.project("A", "A");
    w.version("a1", "A", "a.jar");
    w.mr.set_fault("files", {.hold = true});
    auto installing = std::async(std::launch::async, [&] {
        return w.t.call("mr_install", {{"instance", id}, {"project", "A"}, {"kind", "mod"}});
    });
    // A failed ASSERT returns at once, and the destructor of a future from std::async waits for
    // its task. Releasing the download first keeps that wait from hanging on a held request.
    bool held = w.mr.wait_held();
    if (!held) w.mr.release_held();
    ASSERT_TRUE(held);
    EXPECT_EQ(w.t.err("instance_delete", {{"id", id}}), "У збірку встановлюється вміст — зачекай, поки встановлення завершиться");
    w.mr.release_held();
    // Waits for the install to end. The refused delete must not have disturbed it, so the file is
    // complete and the instance still listed.
    Outcome o = installing.get();
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(read_text(w.dir(id) / "mods" / "a.jar"), "jar of a1");
    EXPECT_EQ(w.t.ok("instances_list").size(), 1u);

    // While a delete has the instance, an install into it is refused and makes nothing.
    fs::remove_all(w.dir(id));
    {
        // The claim lasts to the end of this block and stands for a delete in progress. The folder
        // was removed just before, so an install that created anything would show in the check
        // after the block.
        WorkLedger::Ticket deleting = w.t.app().work().claim(WorkKind::remove, WorkTarget::instance(id));
        EXPECT_EQ(install_err(w, id, "A"), "Цю збірку саме видаляють");
    }
    EXPECT_FALSE(fs::exists(w.dir(id)));
}

// The folder, not only the store: files placed by hand and never listed are known before the install
// decides. An older version of the project is replaced, a requirement already there (on or off) is not
// fetched again, and a switched-off copy of the very file installed is replaced: one file per project and
// one row per file afterwards.
TEST(Install, KnowsTheFolderBeforeItDecides) {
    // In the first case o1 is replaced by o2, while l0 stays although l1 is newer: a requirement
    // is met by any version already there. In the third case it is met even while switched off,
    // and the file keeps its ".disabled" name.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> placed;  // file in mods -> the version whose bytes it holds
        std::vector<std::string> after;                           // the files of mods afterwards, sorted
    } cases[] = {
        {"an older version and the requirement by hand", {{"other-1.0.jar", "o1"}, {"lib-0.9.jar", "l0"}},
         {"lib-0.9.jar", "other-2.0.jar"}},
        {"the file switched off", {{"other-2.0.jar.disabled", "o2"}, {"lib.jar", "l1"}}, {"lib.jar", "other-2.0.jar"}},
        {"an older version and the requirement switched off",
         {{"other-1.0.jar.disabled", "o1"}, {"lib-0.9.jar.disabled", "l0"}},
         {"lib-0.9.jar.disabled", "other-2.0.jar"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContentWorld w;
        std::string id = w.instance();
        w.project("OTHER", "Other");
        w.project("LIB", "Lib");
        // Added before o1 and therefore first in the list, so it is the version chosen.
        w.version("o2", "OTHER", "other-2.0.jar", {ContentWorld::required("LIB")});
        w.version("o1", "OTHER", "other-1.0.jar", {ContentWorld::required("LIB")});
        w.version("l1", "LIB", "lib.jar");
        w.version("l0", "LIB", "lib-0.9.jar");
        fs::path mods = w.dir(id) / "mods";
        // Writes exactly the bytes the fake serves for that version, "jar of o1" for o1, so the
        // file can be identified by its hash whatever its name is.
        for (auto& [file, version] : c.placed) write_text(mods / file, "jar of " + version);
        ASSERT_FALSE(fs::exists(w.dir(id) / "content.json"));  // never listed

        EXPECT_EQ(install(w, id, "OTHER")["titles"].dump(), R"(["Other"])");
        std::vector<std::string> files;
        for (auto& f : fs::directory_iterator(mods)) files.push_back(f.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.after);
        EXPECT_EQ(read_text(mods / "other-2.0.jar"), "jar of o2");
        // The single download is other-2.0.jar.
        EXPECT_EQ(w.mr.count("files"), 1u);  // the requirement was not fetched

        // The store and the listing agree with the folder: one entry and one row per file, one per project.
        auto stored = w.stored_files(id);
        std::sort(stored.begin(), stored.end());
        std::vector<std::string> want;
        // The store keeps names without the ".disabled" ending, which is nine characters long:
        // lib-0.9.jar.disabled is stored as lib-0.9.jar.
        for (auto& f : c.after) want.push_back("mod:" + (ends_with(f, ".disabled") ? f.substr(0, f.size() - 9) : f));
        EXPECT_EQ(stored, want);
        Json rows = w.t.ok("content_list", {{"instance", id}, {"kind", "mod"}});
        ASSERT_EQ(rows.size(), c.after.size());
        std::set<std::string> projects;
        for (auto& r : rows) projects.insert(r["project_id"].get<std::string>());
        // There are two rows and two distinct projects, so no project has two files.
        EXPECT_EQ(projects, (std::set<std::string>{"LIB", "OTHER"}));
        // The installed file must be on, also where the copy placed beforehand was switched off.
        for (auto& r : rows)
            if (r["file"] == "other-2.0.jar") EXPECT_TRUE(r["enabled"].get<bool>());
    }
}
