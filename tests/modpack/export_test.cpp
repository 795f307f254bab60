// Exporting instances through the dispatcher: the save dialog, the mods and Modrinth's answer, the parts,
// the index, the archive's form (ZIP64, fixed time, 0644, the bytes of a serial write), big files deflated
// in pieces, failures, and an export installed again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>

#include "game/modrinth/modpack.hpp"
#include "modpack_world.hpp"
#include "support/text.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

struct ExportWorld : ModpackWorld {
    Json inst;
    fs::path d;
    explicit ExportWorld(const std::string& loader = "fabric", Json lv = "0.15.7", const std::string& name = "Pack") {
        inst = t.ok("instance_create", {{"name", name}, {"version", "1.20.1"}, {"loader", loader}, {"loaderVersion", lv}});
        d = dir(inst);
    }
    fs::path answer(const std::string& name) {
        fs::path p = t.home() / "out" / name;
        fs::create_directories(p.parent_path());
        std::lock_guard<std::mutex> g(t.shell().mutex);
        t.shell().dialog_answers.push_back(p);
        return p;
    }
    Json run(const std::string& format, Json parts) {
        return t.ok("instance_export", {{"instance", inst["id"]}, {"format", format}, {"parts", parts}});
    }
    std::string run_err(const std::string& format, Json parts) {
        return t.err("instance_export", {{"instance", inst["id"]}, {"format", format}, {"parts", parts}});
    }
};

std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.first);
    return out;
}

std::uint16_t u16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t u32(const std::string& s, std::size_t at) { return u16(s, at) | static_cast<std::uint32_t>(u16(s, at + 2)) << 16; }

// The central directory records of an archive: made-by, time, date, external attributes, and whether the
// entry was written in ZIP64 form (its local header needs version 4.5 and carries a ZIP64 extra field).
struct Central {
    std::string name;
    std::uint16_t made_by, time, date, method, internal;
    std::uint32_t crc, external;
    bool zip64;
};
std::vector<Central> central(const std::string& z) {
    std::size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
    std::vector<Central> out;
    if (eocd == std::string::npos) return out;
    std::size_t at = u32(z, eocd + 16);
    while (at + 46 <= z.size() && u32(z, at) == 0x02014b50) {
        Central c;
        c.made_by = u16(z, at + 4);
        c.method = u16(z, at + 10);
        c.time = u16(z, at + 12);
        c.date = u16(z, at + 14);
        c.crc = u32(z, at + 16);
        c.internal = u16(z, at + 36);
        std::size_t nlen = u16(z, at + 28), xlen = u16(z, at + 30), clen = u16(z, at + 32);
        c.external = u32(z, at + 38);
        c.name = z.substr(at + 46, nlen);
        // The sizes travel in the ZIP64 extra field of the entry's local header.
        std::size_t local = u32(z, at + 42);
        std::size_t lx = local + 30 + u16(z, local + 26), lxlen = u16(z, local + 28);
        c.zip64 = u32(z, local) == 0x04034b50 && u16(z, local + 4) == 45;  // version needed: 4.5, ZIP64
        bool extra = false;
        for (std::size_t x = lx; x + 4 <= lx + lxlen; x += 4 + u16(z, x + 2))
            if (u16(z, x) == 1) extra = true;
        c.zip64 = c.zip64 && extra;
        out.push_back(c);
        at += 46 + nlen + xlen + clen;
    }
    return out;
}

// The same archive written by one thread through minizip's own deflate.
std::string serial_archive(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile zf = zipOpen64(p.c_str(), APPEND_STATUS_CREATE);
    for (auto& [name, data] : entries) {
        zip_fileinfo fi{};
        fi.dosDate = (1ul << 21) | (1ul << 16);
        fi.external_fa = 0100644ul << 16;
        zipOpenNewFileInZip4_64(zf, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3ul << 8) | 30, 0, 1);
        zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
    return read_text(p);
}

void mods(const fs::path& d) {
    fs::create_directories(d / "mods" / "sub");
    write_text(d / "mods" / "a.jar", "jar a");
    write_text(d / "mods" / "b.jar.disabled", "jar b");
    write_text(d / "mods" / "c.JAR", "jar c");
    write_text(d / "mods" / "notes.txt", "notes");
    write_text(d / "mods" / "sub" / "d.jar", "jar d");
}

}  // namespace

TEST(ModpackExport, ModrinthIndexModsAndParts) {
    ExportWorld w;
    mods(w.d);
    write_text(w.d / "mods" / "nosha512.jar", "jar e");
    write_text(w.d / "mods" / "plainhttp.jar", "jar f");
    fs::create_directories(w.d / "saves" / "World" / "region");
    write_text(w.d / "saves" / "World" / "level.dat", "level");
    write_text(w.d / "saves" / "World" / "session.lock", "lock");
    write_text(w.d / "saves" / "World" / "region" / "r.0.0.mca", "region");
    write_text(w.d / "options.txt", "fov:70");
    auto version = [&](const std::string& id, const std::string& file, const std::string& bytes) {
        Json f = w.mr.add_file(file, bytes);
        w.mr.add_version({{"id", id}, {"project_id", "P" + id}, {"files", Json::array({f})}});
        return f;
    };
    Json fa = version("a", "a.jar", "jar a");
    version("b", "b.jar.disabled", "jar b");
    Json fwithout = w.mr.add_file("nosha512.jar", "jar e");
    fwithout["hashes"].erase("sha512");
    w.mr.add_version({{"id", "e2"}, {"project_id", "Pe"}, {"files", Json::array({fwithout})}});
    Json ff = w.mr.add_file("plainhttp.jar", "jar f");
    ff["url"] = "http://127.0.0.1:1/f.jar";
    w.mr.add_version({{"id", "f"}, {"project_id", "Pf"}, {"files", Json::array({ff})}});

    fs::path out = w.answer("Pack.mrpack");
    EXPECT_EQ(w.run("CurseForge", {"saves", "options", "unknown"}), out.string());

    auto asked = w.mr.requests("version_files");
    ASSERT_EQ(asked.size(), 1u);
    Json body = Json::parse(asked[0].body);
    EXPECT_EQ(body["algorithm"], "sha1");
    std::set<std::string> hashes(body["hashes"].begin(), body["hashes"].end());
    EXPECT_EQ(hashes, (std::set<std::string>{sha1_hex("jar a"), sha1_hex("jar e"), sha1_hex("jar f")}));

    auto entries = zip_entries(out);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].first, "modrinth.index.json");
    Json index = Json::parse(entries[0].second);
    EXPECT_EQ(entries[0].second, pretty(index));
    EXPECT_EQ(compact(index["dependencies"]), R"({"fabric-loader":"0.15.7","minecraft":"1.20.1"})");
    ASSERT_EQ(index["files"].size(), 1u);
    Json want = {{"downloads", {fa["url"]}},
                 {"env", {{"client", "required"}, {"server", "required"}}},
                 {"fileSize", 5},
                 {"hashes", {{"sha1", sha1_hex("jar a")}, {"sha512", fa["hashes"]["sha512"]}}},
                 {"path", "mods/a.jar"}};
    EXPECT_EQ(compact(index["files"][0]), compact(want));
    std::vector<std::string> keys;
    for (auto it = index.begin(); it != index.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"dependencies", "files", "formatVersion", "game", "name", "summary", "versionId"}));
    EXPECT_EQ(index["summary"], "Зроблено у Dalvo Launcher");
    auto listed = names(entries);
    std::set<std::string> got(listed.begin() + 1, listed.end());
    EXPECT_EQ(got, (std::set<std::string>{"overrides/mods/b.jar.disabled", "overrides/mods/nosha512.jar",
                                          "overrides/mods/plainhttp.jar", "overrides/saves/World/level.dat",
                                          "overrides/saves/World/region/r.0.0.mca", "overrides/options.txt"}));
    EXPECT_EQ(w.t.shell().dialogs_asked.back().title, "Куди зберегти збірку");
    EXPECT_EQ(w.t.shell().dialogs_asked.back().suggested_name, "Pack.mrpack");
    EXPECT_EQ(w.t.shell().dialogs_asked.back().filters[0].name, "Модпак Modrinth");
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

// An export copies an instance that holds still: asked while a mod of the instance is being updated, it
// is refused with what to wait for; while it exports, a change of the instance's content is refused with
// the export's text. No archive lacks the mod, and the change made before the export is what it holds.
TEST(ModpackExport, ExportAndAChangeOfTheInstanceWaitForEachOther) {
    ExportWorld w;
    const std::string id = w.inst["id"];
    for (const char* v : {"2", "1"}) {
        Json f = w.mr.add_file(std::string("a-") + v + ".jar", std::string("jar a") + v);
        w.mr.add_version({{"id", std::string("a") + v}, {"project_id", "A"}, {"files", Json::array({f})}});
    }
    write_text(w.d / "mods" / "a-1.jar", "jar a1");
    write_text(w.d / "mods" / "other.jar", "other");
    auto content = [&](const char* file) { return Json{{"instance", id}, {"kind", "mod"}, {"file", file}}; };

    // An update held in its download.
    w.mr.set_fault("files", {.hold = true});
    auto updating = std::async(std::launch::async, [&] {
        Json args = content("a-1.jar");
        args["versionId"] = "a2";
        return w.t.call("content_update", args);
    });
    bool held = w.mr.wait_held();
    fs::path out = w.answer("Pack.mrpack");
    std::string refused = held ? w.run_err("modrinth", Json::array()) : "(the update's download never came)";
    w.mr.release_held();
    Outcome updated = updating.get();
    ASSERT_TRUE(updated.ok) << updated.error;
    EXPECT_EQ(refused, "Вміст збірки оновлюється — зачекай, поки оновлення завершиться");
    EXPECT_FALSE(fs::exists(out));
    w.mr.clear_faults();

    // An export held in its look-up of the mods.
    w.mr.set_fault("version_files", {.hold = true});
    w.mr.hold_again();
    w.answer("Pack.mrpack");
    auto exporting = std::async(std::launch::async, [&] { return w.t.call("instance_export", {{"instance", id}, {"format", "modrinth"}, {"parts", Json::array()}}); });
    held = w.mr.wait_held();
    std::vector<std::pair<std::string, Outcome>> during;
    if (held) {
        Json back = content("a-2.jar"), off = content("a-2.jar");
        back["versionId"] = "a1";
        off["enabled"] = false;
        during = {{"content_update", w.t.call("content_update", back)},
                  {"content_toggle", w.t.call("content_toggle", off)},
                  {"content_remove", w.t.call("content_remove", content("other.jar"))},
                  {"instance_update", w.t.call("instance_update", {{"id", id}, {"name", "Renamed"}})}};
    }
    w.mr.release_held();
    Outcome exported = exporting.get();
    ASSERT_TRUE(held);
    ASSERT_TRUE(exported.ok) << exported.error;
    for (auto& [what, o] : during) {
        EXPECT_FALSE(o.ok) << what;
        EXPECT_EQ(o.error, "Збірка експортується — зачекай, поки експорт завершиться") << what;
    }
    EXPECT_EQ(read_text(w.d / "mods" / "a-2.jar"), "jar a2");
    EXPECT_EQ(read_text(w.d / "mods" / "other.jar"), "other");
    EXPECT_FALSE(fs::exists(w.d / "mods" / "a-1.jar"));
    auto entries = zip_entries(out);
    ASSERT_FALSE(entries.empty());
    Json index = Json::parse(entries[0].second);
    std::set<std::string> travelled;
    for (auto& f : index["files"]) travelled.insert(f["path"]);
    for (auto& [name, bytes] : entries)
        if (name.rfind("overrides/", 0) == 0) travelled.insert(name.substr(10));
    EXPECT_EQ(travelled, (std::set<std::string>{"mods/a-2.jar", "mods/other.jar"}));
    EXPECT_EQ(index["name"], "Pack");
}

TEST(ModpackExport, CurseForgeManifestHasTheRealKeySet) {
    ExportWorld w("forge", "1.20.1-47.2.0");
    mods(w.d);
    fs::path out = w.answer("Pack.zip");
    EXPECT_EQ(w.run("curseforge", Json::array()), out.string());
    EXPECT_EQ(w.mr.requests().size(), 0u);
    EXPECT_EQ(w.t.shell().dialogs_asked.back().filters[0].name, "CurseForge");
    auto entries = zip_entries(out);
    ASSERT_EQ(entries[0].first, "manifest.json");
    Json m = Json::parse(entries[0].second);
    EXPECT_EQ(compact(m["minecraft"]), R"({"modLoaders":[{"id":"forge-47.2.0","primary":true}],"version":"1.20.1"})");
    EXPECT_EQ(m["files"], Json::array());
    // The key set of a real CurseForge manifest, at every level.
    Json real = Json::parse(read_text(fixture("modpack/curseforge-gte2.manifest.trimmed.json")));
    auto key_set = [](const Json& o) {
        std::set<std::string> k;
        for (auto it = o.begin(); it != o.end(); ++it) k.insert(it.key());
        return k;
    };
    EXPECT_EQ(key_set(m), key_set(real));
    EXPECT_EQ(key_set(m["minecraft"]), key_set(real["minecraft"]));
    EXPECT_EQ(key_set(m["minecraft"]["modLoaders"][0]), key_set(real["minecraft"]["modLoaders"][0]));
    EXPECT_EQ(m["manifestType"], real["manifestType"]);
    EXPECT_EQ(m["overrides"], real["overrides"]);
    auto listed = names(entries);
    std::set<std::string> got(listed.begin() + 1, listed.end());
    EXPECT_EQ(got, (std::set<std::string>{"overrides/mods/a.jar", "overrides/mods/b.jar.disabled"}));
}

TEST(ModpackExport, IndexLoaderForms) {
    struct Case {
        std::string loader;
        Json lv;
        std::string deps;
        std::string loaders;
    };
    const std::vector<Case> cases = {
        {"vanilla", nullptr, R"({"minecraft":"1.20.1"})", "[]"},
        {"quilt", "0.26.0", R"({"minecraft":"1.20.1","quilt-loader":"0.26.0"})", R"([{"id":"quilt-0.26.0","primary":true}])"},
        {"neoforge", "1.20.1-47.1.3", R"({"minecraft":"1.20.1","neoforge":"47.1.3"})", R"([{"id":"neoforge-47.1.3","primary":true}])"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.loader);
        ExportWorld w(c.loader, c.lv);
        w.answer("a.mrpack");
        w.run("modrinth", Json::array());
        EXPECT_EQ(compact(Json::parse(zip_entries(w.t.home() / "out" / "a.mrpack")[0].second)["dependencies"]), c.deps);
        w.answer("a.zip");
        w.run("curseforge", Json::array());
        EXPECT_EQ(compact(Json::parse(zip_entries(w.t.home() / "out" / "a.zip")[0].second)["minecraft"]["modLoaders"]), c.loaders);
    }
    EXPECT_EQ(game::modrinth::normalized_loader_version("1.20.1", std::nullopt), "");
    EXPECT_EQ(game::modrinth::export_file_name("Мій пак: 1/2", false), "Мій пак_ 1_2.mrpack");
    EXPECT_EQ(game::modrinth::export_file_name("a<b>(c)٣.x", true), "a_b_(c)٣.x.zip");
}

TEST(ModpackExport, CancelledDialogDoesNothing) {
    ExportWorld w;
    mods(w.d);
    EXPECT_TRUE(w.run("modrinth", {"saves"}).is_null());
    EXPECT_EQ(w.mr.requests().size(), 0u);
    EXPECT_TRUE(w.t.events().named("export-progress").empty());
    EXPECT_EQ(w.t.err("instance_export", {{"instance", "nope"}, {"format", "x"}, {"parts", Json::array()}}), "Збірку не знайдено");
}

TEST(ModpackExport, TheInstanceStaysUntilItsFileIsWritten) {
    ExportWorld w;
    mods(w.d);
    fs::path out = w.answer("Pack.mrpack");
    w.mr.set_fault("version_files", {.hold = true});
    const std::string id = w.inst["id"];
    auto exporting = std::async(std::launch::async, [&] { return w.t.call("instance_export", {{"instance", id}, {"format", "modrinth"}, {"parts", Json::array()}}); });
    bool held = w.mr.wait_held();
    if (!held) w.mr.release_held();
    ASSERT_TRUE(held);
    EXPECT_EQ(w.t.err("instance_delete", {{"id", id}}), "Збірка експортується — зачекай, поки експорт завершиться");
    w.mr.release_held();
    Outcome o = exporting.get();
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.value, out.string());
    EXPECT_GT(zip_entries(out).size(), 1u);
}

TEST(ModpackExport, ProgressLookupFailureAndTheArchiveForm) {
    ExportWorld w;
    fs::create_directories(w.d / "config" / "many");
    std::vector<std::pair<std::string, std::string>> expect = {};
    for (int i = 0; i < 44; ++i) {
        std::string body = "config " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 997, 'a' + i % 26);
        write_text(w.d / "config" / "many" / (std::to_string(i) + ".txt"), body);
    }
    write_text(w.d / "mods" / "a.jar", "jar a");  // Modrinth does not answer: it travels inside
    w.mr.set_fault("version_files", {500});
    fs::path out = w.answer("Pack.mrpack");
    w.run("modrinth", {"config"});
    std::vector<std::string> ev;
    for (auto& e : w.t.events().named("export-progress")) ev.push_back(compact(e));
    EXPECT_EQ(ev, (std::vector<std::string>{R"({"done":1,"total":45})", R"({"done":21,"total":45})",
                                            R"({"done":41,"total":45})", R"({"done":45,"total":45})"}));
    auto entries = zip_entries(out);
    ASSERT_EQ(entries.size(), 46u);
    EXPECT_EQ(entries[1].first, "overrides/mods/a.jar");
    EXPECT_EQ(Json::parse(entries[0].second)["files"], Json::array());

    std::string bytes = read_text(out);
    auto cds = central(bytes);
    ASSERT_EQ(cds.size(), 46u);
    for (auto& c : cds) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.zip64);
        EXPECT_EQ(c.method, 8);
        EXPECT_EQ(c.time, 0);
        EXPECT_EQ(c.date, (0 << 9) | (1 << 5) | 1);  // 1980-01-01
        EXPECT_EQ(c.external >> 16, 0100644u);
        EXPECT_EQ(c.made_by >> 8, 3);  // Unix
    }
    // The parallel writer's bytes are those of one thread deflating entry after entry.
    EXPECT_EQ(bytes, serial_archive(w.t.home() / "serial.zip", entries));

    // No override items: no progress at all.
    w.t.events().clear();
    fs::remove_all(w.d / "mods");
    w.answer("Empty.mrpack");
    w.run("modrinth", {"saves"});
    EXPECT_TRUE(w.t.events().named("export-progress").empty());
    EXPECT_EQ(zip_entries(w.t.home() / "out" / "Empty.mrpack").size(), 1u);
}

TEST(ModpackExport, WalksTakeRegularFilesOnceAndSkipClimbingNames) {
    ExportWorld w;
    fs::create_directories(w.d / "config" / "loop");
    write_text(w.d / "config" / "loop" / "x.toml", "x");
    fs::create_directory_symlink("..", w.d / "config" / "loop" / "back");   // a loop
    ASSERT_EQ(::mkfifo((w.d / "config" / "pipe").c_str(), 0644), 0);        // would block a reader
    write_text(w.d / "config" / "a\\..\\..\\evil.txt", "evil");             // climbs where "\" separates
    write_text(w.d / "options.txt", "fov");
    w.answer("Pack.mrpack");
    w.run("modrinth", {"config", "options", "options"});
    auto n = names(zip_entries(w.t.home() / "out" / "Pack.mrpack"));
    EXPECT_EQ(n, (std::vector<std::string>{"modrinth.index.json", "overrides/config/loop/x.toml", "overrides/options.txt",
                                           "overrides/options.txt"}));
}

// Links are followed, but never into /proc, /sys or /dev: the archive holds nothing such a link points
// at, whether it names a file or a folder there, ends a chain of links there, or passes through one of
// them on its way out again. An ordinary link inside the instance still travels, in both formats.
TEST(ModpackExport, LinksIntoSystemFoldersNeverTravel) {
    // A regular file in the shared-memory folder under /dev, and one the launcher's process holds open
    // (reached as /dev/fd/N): both would be read if the links were followed.
    fs::path shm = fs::path("/dev/shm") / ("dalvo-export-test-" + std::to_string(::getpid()));
    write_text(shm, "shared memory");
    struct RemoveShm {
        fs::path p;
        ~RemoveShm() { ::unlink(p.c_str()); }
    } remove_shm{shm};
    ExportWorld w;
    fs::path held = w.t.home() / "held.txt";
    write_text(held, "held open by the launcher");
    int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct CloseFd {
        int fd;
        ~CloseFd() { ::close(fd); }
    } close_fd{fd};
    fs::create_symlink("hop2", w.t.home() / "hop1");
    fs::create_symlink("/proc/self/environ", w.t.home() / "hop2");

    const std::vector<std::pair<std::string, fs::path>> system_links = {
        {"config/environ.txt", "/proc/self/environ"},                 // a file link
        {"config/self", "/proc/self"},                                // a folder link
        {"config/address_bits", "/sys/kernel/address_bits"},          // /sys, a file
        {"config/mm", "/sys/kernel/mm"},                              // /sys, a folder
        {"config/shm.txt", shm},                                      // /dev, a regular file
        {"config/shm", "/dev/shm"},                                   // /dev, a folder
        {"config/chain.txt", w.t.home() / "hop1"},                    // link -> link -> /proc
        {"config/around.txt", "/etc/../proc/self/environ"},           // resolves into /proc
        {"config/root", "/proc/self/root"},                           // through /proc, out to /
        {"config/held.txt", "/dev/fd/" + std::to_string(fd)},         // through /dev and /proc, out to a file
        {"kubejs", "/proc/self/cwd"},                                 // a whole part through /proc
        {"options.txt", "/proc/self/status"},                         // a top entry of a part
        {"mods/env.jar", "/proc/self/environ"},                       // a mod
    };
    fs::create_directories(w.d / "config" / "real");
    fs::create_directories(w.d / "mods");
    write_text(w.d / "config" / "real" / "a.toml", "a=1");
    for (auto& [link, target] : system_links) fs::create_symlink(target, w.d / link);
    // Ordinary links inside the instance: a file and a folder.
    fs::create_symlink("real/a.toml", w.d / "config" / "same.toml");
    fs::create_directories(w.d / "defaultconfigs");
    fs::create_directory_symlink("../config/real", w.d / "defaultconfigs" / "linked");

    for (std::string format : {"modrinth", "curseforge"}) {
        SCOPED_TRACE(format);
        fs::path out = w.answer(format == "modrinth" ? "Pack.mrpack" : "Pack.zip");
        w.run(format, {"config", "options"});
        auto entries = zip_entries(out);
        std::set<std::string> got;
        for (auto& [name, data] : entries) {
            got.insert(name);
            EXPECT_TRUE(data == "a=1" || name == "modrinth.index.json" || name == "manifest.json") << name;  // never the data: it may be the environment
        }
        EXPECT_EQ(got, (std::set<std::string>{format == "modrinth" ? "modrinth.index.json" : "manifest.json",
                                              "overrides/config/real/a.toml", "overrides/config/same.toml",
                                              "overrides/defaultconfigs/linked/a.toml"}));
    }
}

TEST(ModpackExport, FailuresLeaveTheTargetAlone) {
    ExportWorld w;
    write_text(w.d / "options.txt", "fov");
    // A temporary file that another export is writing right now: this one fails and leaves both alone.
    fs::path out = w.answer("Pack.mrpack");
    fs::path part = out.string() + ".part";
    write_text(out, "older export");
    write_text(part, std::string(100000, 'x'));
    int busy = ::open(part.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    EXPECT_EQ(w.run_err("modrinth", {"options"}), "Не вдалося створити файл: Resource temporarily unavailable (os error 11)");
    ::close(busy);
    EXPECT_EQ(read_text(out), "older export");
    EXPECT_EQ(read_text(part).size(), 100000u);
    // The same file left by a killed export: the next export to that name truncates it and works.
    w.answer("Pack.mrpack");
    EXPECT_EQ(w.run("modrinth", {"options"}), out.string());
    EXPECT_EQ(names(zip_entries(out)), (std::vector<std::string>{"modrinth.index.json", "overrides/options.txt"}));
    EXPECT_FALSE(fs::exists(part));
    // A failed rename (the target is a folder): the target stays, the temporary file goes.
    fs::path folder = w.answer("Folder.mrpack");
    fs::create_directories(folder / "inside");
    EXPECT_EQ(w.run_err("modrinth", {"options"}), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_FALSE(fs::exists(folder.string() + ".part"));
    // A folder that cannot be written.
    {
        std::lock_guard<std::mutex> g(w.t.shell().mutex);
        w.t.shell().dialog_answers.push_back(w.t.home() / "nowhere" / "x.mrpack");
    }
    EXPECT_EQ(w.run_err("modrinth", {"options"}).rfind("Не вдалося створити файл: ", 0), 0u);
}

TEST(ModpackExport, ExportThenInstallGivesTheSameFiles) {
    ExportWorld w("fabric", "0.15.7", "Мій пак");
    mods(w.d);
    fs::create_directories(w.d / "config" / "deep");
    write_text(w.d / "config" / "deep" / "c.toml", "c=1");
    std::string big(20u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_text(w.d / "resourcepacks" / "big.zip", big);
    fs::create_directories(w.d / "resourcepacks");
    write_text(w.d / "resourcepacks" / "big.zip", big);
    write_text(w.d / "resourcepacks" / "empty.zip", "");
    // More than the deflating threads may hold ahead of the writer at once: they wait their turn.
    for (unsigned f = 0; f < 14; ++f) {
        std::string region(5u << 20, '\0');
        std::uint32_t x = 2463534242u + f;
        for (auto& c : region) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        write_text(w.d / "resourcepacks" / ("r" + std::to_string(f) + ".zip"), region);
    }
    write_text(w.d / "options.txt", "fov:70");
    // Modrinth serves a.jar from the file host.
    Json fa = w.mr.add_file("a.jar", "jar a");
    w.mr.add_version({{"id", "a"}, {"project_id", "Pa"}, {"files", Json::array({fa})}});

    fs::path out = w.answer("Мій пак.mrpack");
    w.run("modrinth", {"config", "resourcepacks", "options"});
    Json inst = w.install_path(out);
    EXPECT_EQ(inst["name"], "Мій пак");
    EXPECT_EQ(inst["loader"], "fabric");
    EXPECT_EQ(inst["loader_version"], "0.15.7");
    auto want = tree(w.d);
    want.erase("mods/c.JAR");
    want.erase("mods/notes.txt");
    want.erase("mods/sub/d.jar");
    EXPECT_EQ(tree(w.dir(inst)), want);
    EXPECT_EQ(w.mr.count("files"), 1u);  // a.jar came from Modrinth
}

// Big files are deflated in pieces side by side and joined into one stream per entry: each piece primed
// with the bytes before it, the last one ending the stream (also when it is empty: a file of whole pieces).
TEST(ModpackExport, BigFilesDeflatedInPiecesReadBackWhole) {
    ExportWorld w;
    std::uint32_t x = 2463534242u;
    auto next = [&] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x;
    };
    // Text made of a few words: matches everywhere, across the pieces' borders too.
    static const char* words[] = {"stone", "dirt", "oak_log", "minecraft:", "=", "true", "false", "\n", " # "};
    std::string text;
    while (text.size() < (17u << 20)) text += words[next() % 9], text += std::to_string(next() % 100);
    text.resize(17u << 20);
    // Random 4 KiB blocks, each third one a copy of the block 8 KiB back: matches only there.
    std::string mixed((16u << 20) + 12345, '\0');
    for (std::size_t at = 0; at < mixed.size(); at += 4096) {
        std::size_t n = std::min<std::size_t>(4096, mixed.size() - at);
        if (at / 4096 % 3 == 2)
            std::memcpy(&mixed[at], &mixed[at - 8192], n);
        else
            for (std::size_t i = 0; i < n; ++i) mixed[at + i] = static_cast<char>(next());
    }
    write_text(w.d / "resourcepacks" / "a.txt", text);
    write_text(w.d / "resourcepacks" / "b.zip", mixed);
    write_text(w.d / "resourcepacks" / "c.txt", "small");
    fs::path out = w.answer("Pack.zip");
    w.run("curseforge", {"resourcepacks"});

    auto entries = zip_entries(out);  // libzip checks each entry's checksum as it reads it
    std::map<std::string, std::string> got(entries.begin() + 1, entries.end());
    const std::map<std::string, const std::string*> want = {{"overrides/resourcepacks/a.txt", &text},
                                                           {"overrides/resourcepacks/b.zip", &mixed},
                                                           {"overrides/resourcepacks/c.txt", nullptr}};
    ASSERT_EQ(got.size(), want.size());
    for (auto& [name, data] : want) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(got.count(name));
        std::string expect = data ? *data : "small";
        EXPECT_EQ(got[name].size(), expect.size());
        EXPECT_TRUE(got[name] == expect);  // not printed: megabytes
    }
    // The central records (checksum, sizes, text mark, form) are those one deflate stream per entry gives.
    auto ours = central(read_text(out)), serial = central(serial_archive(w.t.home() / "serial.zip", entries));
    ASSERT_EQ(ours.size(), 4u);
    ASSERT_EQ(serial.size(), 4u);
    int err = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours[i].name);
        EXPECT_EQ(ours[i].name, serial[i].name);
        EXPECT_EQ(ours[i].crc, serial[i].crc);
        EXPECT_EQ(ours[i].internal, serial[i].internal);
        EXPECT_EQ(ours[i].method, 8);
        EXPECT_TRUE(ours[i].zip64);
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
        EXPECT_EQ(st.size, entries[i].second.size());
        EXPECT_EQ(st.crc, ours[i].crc);
    }
    zip_discard(z);
    std::map<std::string, int> marks;
    for (auto& c : ours) marks[c.name] = c.internal;
    EXPECT_EQ(marks["overrides/resourcepacks/a.txt"], 1);  // text to zlib
    EXPECT_EQ(marks["overrides/resourcepacks/b.zip"], 0);
    // Info-ZIP's unzip tests every entry too.
    EXPECT_EQ(std::system(("unzip -tqq '" + out.string() + "'").c_str()), 0);
}
