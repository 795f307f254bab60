// Installing Modrinth modpacks through the dispatcher: local packs and projects, the index's loaders and
// files, the override folders, hostile archives, the picture step and the real sample indexes.
#include <gtest/gtest.h>
#include <bzlib.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <thread>

#include "game/modrinth/modpack.hpp"
#include "modpack_world.hpp"
#include "support/temp_record.hpp"
#include "support/text.hpp"
#include "support/zip_reader.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Flips a byte in the middle of an entry's stored data, so that reading it fails.
void damage_entry(const fs::path& zip, const std::string& name) {
    std::string z = read_text(zip);
    std::size_t at = z.find(std::string("PK\x03\x04", 4));
    while (at != std::string::npos) {
        std::size_t nlen = static_cast<unsigned char>(z[at + 26]) | static_cast<unsigned char>(z[at + 27]) << 8;
        std::size_t xlen = static_cast<unsigned char>(z[at + 28]) | static_cast<unsigned char>(z[at + 29]) << 8;
        std::size_t csize = static_cast<unsigned char>(z[at + 18]) | static_cast<unsigned char>(z[at + 19]) << 8 |
                            static_cast<unsigned char>(z[at + 20]) << 16;
        if (z.compare(at + 30, nlen, name) == 0) {
            z[at + 30 + nlen + xlen + csize / 2] ^= 0x5a;
            write_text(zip, z);
            return;
        }
        at = z.find(std::string("PK\x03\x04", 4), at + 4);
    }
    FAIL() << "no entry " << name;
}

// A pack whose override entry declares `declared` bytes (its real data is a few bytes of deflate).
fs::path pack_declaring(const fs::path& p, const Json& index, std::uint64_t declared) {
    fs::create_directories(p.parent_path());
    zipFile zf = zipOpen64(p.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo zi{};
    std::string text = index.dump();
    zipOpenNewFileInZip64(zf, "modrinth.index.json", &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
    zipWriteInFileInZip(zf, text.data(), static_cast<unsigned>(text.size()));
    zipCloseFileInZip(zf);
    zipOpenNewFileInZip2_64(zf, "overrides/mods/bomb.jar", &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1, 1);
    const char raw[] = {0x03, 0x00};  // an empty deflate stream
    zipWriteInFileInZip(zf, raw, sizeof raw);
    zipCloseFileInZipRaw64(zf, declared, 0);
    zipClose(zf, nullptr);
    return p;
}

// Archives written byte by byte, so that central-directory records can point wherever a case needs.
struct RawZip {
    struct Entry {
        std::string header, body;  // the local header and the stored or deflated data
        std::uint16_t method;
        std::uint32_t crc, usize;
        std::uint16_t flags = 0;
        std::string tail;  // a data descriptor after the data, for a streamed entry
    };
    std::string bytes;  // the local entries and whatever lies between them
    std::string cd;
    std::uint16_t count = 0;
    bool zip64 = false;   // central records and end records in their ZIP64 form
    std::string comment;  // the end record's comment

    static void put(std::string& s, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    }
    static Entry entry(const std::string& name, const std::string& data, bool deflated) {
        Entry e{{}, data, static_cast<std::uint16_t>(deflated ? 8 : 0),
                static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))),
                static_cast<std::uint32_t>(data.size())};
        if (deflated) {
            z_stream zs{};
            deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            e.body.assign(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            zs.avail_in = static_cast<uInt>(data.size());
            zs.next_out = reinterpret_cast<Bytef*>(e.body.data());
            zs.avail_out = static_cast<uInt>(e.body.size());
            deflate(&zs, Z_FINISH);
            e.body.resize(zs.total_out);
            deflateEnd(&zs);
        }
        std::string& h = e.header;
        put(h, 0x04034b50, 4), put(h, 20, 2), put(h, 0, 2), put(h, e.method, 2), put(h, 0, 4);
        put(h, e.crc, 4), put(h, static_cast<std::uint32_t>(e.body.size()), 4), put(h, e.usize, 4);
        put(h, static_cast<std::uint32_t>(name.size()), 2), put(h, 0, 2);
        h += name;
        return e;
    }
    // The same entry with the given data already compressed by `method` (bzip2 is 12).
    static Entry compressed(const std::string& name, const std::string& data, std::uint16_t method, std::string body) {
        Entry e = entry(name, data, false);
        e.method = method;
        e.body = std::move(body);
        std::string& h = e.header;
        h.replace(8, 2, std::string{static_cast<char>(method), static_cast<char>(method >> 8)});
        std::string comp;
        put(comp, static_cast<std::uint32_t>(e.body.size()), 4);
        h.replace(18, 4, comp);
        return e;
    }
    // The same entry written as a stream: its local header has no sizes, a data descriptor follows the data.
    static Entry streamed(Entry e) {
        e.flags = 8;
        e.header.replace(6, 2, std::string{8, 0});
        e.header.replace(14, 12, std::string(12, '\0'));
        put(e.tail, 0x08074b50, 4), put(e.tail, e.crc, 4), put(e.tail, static_cast<std::uint32_t>(e.body.size()), 4);
        put(e.tail, e.usize, 4);
        return e;
    }
    // The same entry with `n` bytes of padding in its local extra field (as aligning writers add).
    static Entry padded(Entry e, std::uint16_t n) {
        std::string extra;
        put(extra, 0xD935, 2), put(extra, n - 4u, 2);
        extra += std::string(n - 4u, '\0');
        e.header.replace(28, 2, std::string{static_cast<char>(n), static_cast<char>(n >> 8)});
        e.header += extra;
        return e;
    }
    // Appends an entry's header and data; gives the header's offset.
    std::uint32_t add(const Entry& e) {
        auto at = static_cast<std::uint32_t>(bytes.size());
        bytes += e.header + e.body + e.tail;
        return at;
    }
    // A central-directory record, under a name of its own, for the entry whose header is at `at`.
    void point(const Entry& e, std::uint32_t at, const std::string& name) {
        const std::uint32_t big = 0xFFFFFFFFu;
        put(cd, 0x02014b50, 4), put(cd, zip64 ? 45 : 20, 2), put(cd, zip64 ? 45 : 20, 2), put(cd, e.flags, 2);
        put(cd, e.method, 2), put(cd, 0, 4), put(cd, e.crc, 4);
        put(cd, zip64 ? big : static_cast<std::uint32_t>(e.body.size()), 4), put(cd, zip64 ? big : e.usize, 4);
        put(cd, static_cast<std::uint32_t>(name.size()), 2), put(cd, zip64 ? 28 : 0, 2), put(cd, 0, 2), put(cd, 0, 2);
        put(cd, 0, 2), put(cd, 0, 4), put(cd, zip64 ? big : at, 4);
        cd += name;
        if (zip64) {  // uncompressed size, compressed size, header offset, each in eight bytes
            put(cd, 1, 2), put(cd, 24, 2);
            put(cd, e.usize, 4), put(cd, 0, 4), put(cd, static_cast<std::uint32_t>(e.body.size()), 4), put(cd, 0, 4);
            put(cd, at, 4), put(cd, 0, 4);
        }
        ++count;
    }
    fs::path write(const fs::path& p) const {
        std::string z = bytes + cd;
        if (zip64) {
            const auto end64_at = static_cast<std::uint32_t>(z.size());
            put(z, 0x06064b50, 4), put(z, 44, 4), put(z, 0, 4), put(z, 45, 2), put(z, 45, 2), put(z, 0, 4), put(z, 0, 4);
            put(z, count, 4), put(z, 0, 4), put(z, count, 4), put(z, 0, 4);
            put(z, static_cast<std::uint32_t>(cd.size()), 4), put(z, 0, 4), put(z, static_cast<std::uint32_t>(bytes.size()), 4);
            put(z, 0, 4);
            put(z, 0x07064b50, 4), put(z, 0, 4), put(z, end64_at, 4), put(z, 0, 4), put(z, 1, 4);
            put(z, 0x06054b50, 4), put(z, 0, 2), put(z, 0, 2), put(z, 0xFFFF, 2), put(z, 0xFFFF, 2);
            put(z, 0xFFFFFFFFu, 4), put(z, 0xFFFFFFFFu, 4);
        } else {
            put(z, 0x06054b50, 4), put(z, 0, 2), put(z, 0, 2), put(z, count, 2), put(z, count, 2);
            put(z, static_cast<std::uint32_t>(cd.size()), 4), put(z, static_cast<std::uint32_t>(bytes.size()), 4);
        }
        put(z, static_cast<std::uint32_t>(comment.size()), 2);
        z += comment;
        fs::create_directories(p.parent_path());
        write_text(p, z);
        return p;
    }
    // Where the end record starts in what write() makes (without ZIP64).
    std::uint32_t end_at() const { return static_cast<std::uint32_t>(bytes.size() + cd.size()); }
};

// A hostile pack is refused with `error`, as a local pack and as project `id`'s pack (fetched into a temporary
// file first), and nothing is made: no instance, nothing under the instances or the installers.
void expect_refused_before_any_write(ModpackWorld& w, const fs::path& p, const std::string& id, const std::string& error) {
    EXPECT_EQ(w.install_path_err(p), error);
    w.mr.add_project({{"id", id}, {"title", "x"}});
    w.mr.add_version({{"id", id + "v"}, {"project_id", id}, {"version_type", "release"}, {"loaders", {"fabric"}},
                      {"files", Json::array({{{"url", w.serve("/packs/" + id + ".mrpack", read_text(p))},
                                              {"filename", id + ".mrpack"}, {"primary", true}}})}});
    EXPECT_EQ(w.t.err("modpack_install", {{"project", id}}), error);
    EXPECT_EQ(w.t.ok("instances_list").size(), 0u);
    EXPECT_TRUE(!fs::exists(w.game() / "instances") || fs::is_empty(w.game() / "instances"));
    EXPECT_TRUE(!fs::exists(w.game() / "installers") || fs::is_empty(w.game() / "installers"));
}

std::string bzip2(const std::string& data) {
    std::string out(data.size() / 50 + 1024, '\0');
    auto len = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(len);
    return out;
}

}  // namespace

TEST(ModpackInstall, IndexLoadersAndNames) {
    struct Case {
        Json deps;
        Json name;
        std::string loader;
        Json loader_version;
        std::string inst_name;
    };
    std::string fifty = "ПакПакПакПак" + std::string(38, 'x');
    const std::vector<Case> cases = {
        {{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}, {"fabric-loader", "0.15.7"}}, "Pack", "fabric", "0.15.7", "Pack"},
        {{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}, {"neoforge", "20.1.1"}}, "Pack", "neoforge", "20.1.1", "Pack"},
        {{{"minecraft", "1.20.1"}, {"quilt-loader", "0.26.0"}, {"forge", 5}}, "Pack", "quilt", "0.26.0", "Pack"},
        {{{"minecraft", "1.20.1"}, {"fabric-loader", 1}}, nullptr, "vanilla", nullptr, "Модпак"},
        {{{"minecraft", "1.20.1"}}, fifty, "vanilla", nullptr, "ПакПакПакПак" + std::string(28, 'x')},
    };
    ModpackWorld w;
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.deps.dump());
        Json inst = w.install_path(w.pack("p" + std::to_string(n++) + ".mrpack", pack_index(c.deps, Json::array(), c.name)));
        EXPECT_EQ(inst["loader"], c.loader);
        EXPECT_EQ(inst["loader_version"], c.loader_version);
        EXPECT_EQ(inst["name"], c.inst_name);
        EXPECT_EQ(inst["version"], "1.20.1");
        EXPECT_TRUE(fs::is_directory(w.dir(inst)));
    }
    // Unknown to Modrinth: asked once by the pack's SHA-1, no picture.
    auto looks = w.mr.requests("version_file");
    ASSERT_EQ(looks.size(), cases.size());
    EXPECT_EQ(looks[0].target, "/v2/version_file/" + sha1_hex(read_text(w.t.home() / "packs" / "p0.mrpack")) + "?algorithm=sha1");
    EXPECT_EQ(w.mr.count("project"), 0u);
}

TEST(ModpackInstall, FailuresAndTheirTexts) {
    ModpackWorld w;
    EXPECT_EQ(w.t.err("modpack_install", Json::object()), "Немає модпака");
    EXPECT_EQ(w.t.err("modpack_install", {{"project", nullptr}, {"path", nullptr}, {"icon", nullptr}}), "Немає модпака");
    EXPECT_EQ(w.t.err("modpack_install", {{"path", "/x"}, {"icon", -1}}).rfind("invalid args `icon` for command `modpack_install`", 0), 0u);
    EXPECT_EQ(w.install_path_err(w.t.home() / "missing.mrpack"), "Не вдалося прочитати файл: No such file or directory (os error 2)");
    write_text(w.t.home() / "plain.mrpack", "not a zip");
    EXPECT_EQ(w.install_path_err(w.t.home() / "plain.mrpack"), "Це не модпак .mrpack");
    write_zip(w.t.home() / "noindex.mrpack", {{"overrides/a.txt", "a"}});
    EXPECT_EQ(w.install_path_err(w.t.home() / "noindex.mrpack"), "У файлі немає modrinth.index.json");
    write_zip(w.t.home() / "badjson.mrpack", {{"modrinth.index.json", "{\"name\": "}});
    EXPECT_NE(w.install_path_err(w.t.home() / "badjson.mrpack").find("parse error"), std::string::npos);
    write_zip(w.t.home() / "deep.mrpack", {{"modrinth.index.json", std::string(100000, '[') + std::string(100000, ']')}});
    EXPECT_EQ(w.install_path_err(w.t.home() / "deep.mrpack"), "recursion limit exceeded");
    write_zip(w.t.home() / "latin1.mrpack", {{"modrinth.index.json", "{\"name\": \"\xe9\"}"}});
    EXPECT_EQ(w.install_path_err(w.t.home() / "latin1.mrpack"), "stream did not contain valid UTF-8");
    for (Json deps : {Json{{"fabric-loader", "1"}}, Json{{"minecraft", 1201}}}) {
        EXPECT_EQ(w.install_path_err(w.pack("nogame.mrpack", pack_index(deps))), "Модпак не вказує версію Minecraft");
    }
    write_zip(w.t.home() / "array.mrpack", {{"modrinth.index.json", "[1]"}});
    EXPECT_EQ(w.install_path_err(w.t.home() / "array.mrpack"), "Модпак не вказує версію Minecraft");
    // Nothing was made by any of them.
    EXPECT_EQ(w.t.ok("instances_list").size(), 0u);
}

TEST(ModpackInstall, OverridesProgressAndHostileEntries) {
    ModpackWorld w;
    std::vector<std::pair<std::string, std::string>> entries = {
        {"overrides/config/a.txt", "first"},
        {"overrides/empty/", ""},
        {"client-overrides/config/a.txt", "second"},
        {"client-overrides/options.txt", "fov:90"},
        {"overrides/../escaped.txt", "x"},
        {"overrides/..\\escaped2.txt", "x"},
        {"overrides\\..\\..\\escaped3.txt", "x"},
        {"/abs/escaped4.txt", "x"},
        {"C:/escaped5.txt", "x"},
        {"overrides/", ""},
        {"overrides/./sub/b.txt", "b"},
        {"other/c.txt", "not copied"},
        {"Overrides/d.txt", "not copied"},
    };
    for (int i = 0; i < 46; ++i) entries.push_back({"overrides/many/" + std::to_string(i) + ".txt", std::to_string(i)});
    ASSERT_EQ(entries.size() + 1, 60u);
    Json inst = w.install_path(w.pack("p.mrpack", pack_index(), entries));
    fs::path d = w.dir(inst);
    auto files = tree(d);
    EXPECT_EQ(files["config/a.txt"], "second");
    EXPECT_EQ(files["options.txt"], "fov:90");
    EXPECT_EQ(files["sub/b.txt"], "b");
    EXPECT_EQ(files["many/45.txt"], "45");
    EXPECT_TRUE(fs::is_directory(d / "empty"));
    EXPECT_EQ(files.size(), 3u + 46u);
    // Nothing landed beside the instance folder, in the game folder or the home.
    for (auto& p : fs::recursive_directory_iterator(w.t.home()))
        EXPECT_EQ(p.path().filename().string().find("escaped"), std::string::npos) << p.path();
    EXPECT_FALSE(fs::exists("/abs/escaped4.txt"));

    // Archive stage: 0, then every 25th entry; the file stage follows with no files.
    std::vector<std::string> seen;
    for (auto& e : w.t.events().named("mod-progress")) seen.push_back(compact(e));
    std::vector<std::string> want = {
        R"({"stage":"Розпаковуємо файли модпака","done":0,"total":60,"bytes":0})",
        R"({"stage":"Розпаковуємо файли модпака","done":0,"total":60,"bytes":0})",
        R"({"stage":"Розпаковуємо файли модпака","done":25,"total":60,"bytes":0})",
        R"({"stage":"Розпаковуємо файли модпака","done":50,"total":60,"bytes":0})",
        R"({"stage":"Моди модпака","done":0,"total":0,"bytes":0})"};
    EXPECT_EQ(seen, want);
}

// A file whose name has up to the most bytes a name may have (255: some 120 Cyrillic letters) is written
// like any other: a pack's override and index file install it, moving the game folder takes it along, and
// an export under such a name holds it.
TEST(ModpackInstall, NamesOfUpTo255BytesInstallAndMove) {
    ModpackWorld w;
    // Two-byte letters, then single-byte ones to the length, then ".zip".
    auto name_of = [](std::size_t bytes) {
        std::string n;
        while (n.size() + 2 + 4 <= bytes) n += "ї";
        while (n.size() + 4 < bytes) n += 'a';
        return n + ".zip";
    };
    std::vector<std::pair<std::string, std::string>> files;  // relative to the instance, and the bytes
    std::vector<std::pair<std::string, std::string>> entries;
    Json index_files = Json::array();
    for (std::size_t bytes : {242u, 243u, 250u, 255u}) {
        std::string name = name_of(bytes);
        ASSERT_EQ(name.size(), bytes);
        files.push_back({"config/" + name, "config " + std::to_string(bytes)});
        entries.push_back({"overrides/" + files.back().first, files.back().second});
        files.push_back({"resourcepacks/" + name, "pack " + std::to_string(bytes)});
        entries.push_back({"overrides/" + files.back().first, files.back().second});
        files.push_back({"mods/" + name.substr(0, name.size() - 4) + ".jar", "mod " + std::to_string(bytes)});
        index_files.push_back(pack_file(files.back().first, w.serve("/long" + std::to_string(bytes) + ".jar", files.back().second),
                                        files.back().second));
    }
    Json inst = w.install_path(w.pack("long.mrpack", pack_index({{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}, index_files), entries));
    for (auto& [rel, bytes] : files) EXPECT_EQ(read_text(w.dir(inst) / rel), bytes) << rel.size();

    fs::path target = w.t.home() / "new place" / "games";
    EXPECT_EQ(w.t.ok("game_dir_set", {{"target", target.string()}}), target.string());
    for (auto& [rel, bytes] : files)
        EXPECT_EQ(read_text(target / "instances" / inst["id"].get<std::string>() / rel), bytes) << rel.size();
    EXPECT_FALSE(fs::exists(w.game()));

    // Exported under a name of 255 bytes, the pack holds them all and installs them again.
    fs::path out = w.t.home() / "out" / (name_of(252).substr(0, 248) + ".mrpack");
    ASSERT_EQ(out.filename().native().size(), 255u);
    fs::create_directories(out.parent_path());
    {
        std::lock_guard<std::mutex> g(w.t.shell().mutex);
        w.t.shell().dialog_answers.push_back(out);
    }
    w.t.ok("instance_export", {{"instance", inst["id"]}, {"format", "modrinth"}, {"parts", {"config", "resourcepacks"}}});
    Json again = w.install_path(out);
    for (auto& [rel, bytes] : files)
        if (rel.rfind("mods/", 0) != 0) EXPECT_EQ(read_text(target / "instances" / again["id"].get<std::string>() / rel), bytes) << rel.size();
}

TEST(ModpackInstall, AFileWhereAFolderIsNeededFails) {
    ModpackWorld w;
    fs::path p = w.pack("a.mrpack", pack_index(), {{"overrides/x", "file"}, {"overrides/x/y.txt", "y"}});
    EXPECT_EQ(w.install_path_err(p), "Not a directory (os error 20)");
    auto list = w.t.ok("instances_list");
    ASSERT_EQ(list.size(), 1u);  // made before the files, and kept
    EXPECT_EQ(tree(w.dir(list[0])), (std::map<std::string, std::string>{{"x", "file"}}));
}

TEST(ModpackInstall, IndexFiles) {
    ModpackWorld w;
    std::string a = "mod a", b = "mod b";
    Json files = Json::array({
        pack_file("mods/a.jar", w.serve("/data/a.jar", a), a),
        pack_file("mods\\sub\\b.jar", w.serve("/data/b.jar", b), b),
        pack_file("mods/plain.jar", "http://127.0.0.1:1/plain.jar", "x"),
        pack_file("mods/nourl.jar", "", "x"),
        pack_file("../server-only.jar", "https://127.0.0.1:1/x.jar", "x"),
        pack_file("mods/odd-size.jar", w.serve("/data/c.jar", "c"), "c"),
        pack_file("mods/neg-size.jar", w.serve("/data/d.jar", "d"), "d"),
    });
    files[3]["downloads"] = Json::array();
    files[4]["env"]["client"] = "unsupported";
    files[5]["fileSize"] = 12.5;
    files[6]["fileSize"] = -1;
    Json inst = w.install_path(w.pack("p.mrpack", pack_index({{"minecraft", "1.20.1"}}, files)));
    auto got = tree(w.dir(inst));
    EXPECT_EQ(got, (std::map<std::string, std::string>{
                       {"mods/a.jar", a}, {"mods/sub/b.jar", b}, {"mods/odd-size.jar", "c"}, {"mods/neg-size.jar", "d"}}));
    auto ev = w.t.events().named("mod-progress");
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(compact(ev.back()), R"({"stage":"Моди модпака","done":4,"total":4,"bytes":12})") << "last file event";
}

TEST(ModpackInstall, UnsafeFilePathsFailAfterTheOverrides) {
    const std::vector<std::string> bad = {"../x", "mods/../../x", "..\\x", "/etc/x", "\\x", "C:\\x", "c:x", "./x", ""};
    ModpackWorld w;
    int n = 0;
    for (auto& path : bad) {
        SCOPED_TRACE(path);
        Json files = Json::array({pack_file(path, "http://127.0.0.1:1/no-address-needed", "x")});
        fs::path p = w.pack("p" + std::to_string(n++) + ".mrpack", pack_index({{"minecraft", "1.20.1"}}, files),
                            {{"overrides/kept.txt", "kept"}});
        EXPECT_EQ(w.install_path_err(p), "Небезпечний шлях у модпаку: " + path);
    }
    // A path that is not text counts as empty.
    Json files = Json::array({{{"path", 5}, {"downloads", {"https://127.0.0.1:1/x"}}}});
    EXPECT_EQ(w.install_path_err(w.pack("q.mrpack", pack_index({{"minecraft", "1.20.1"}}, files))),
              "Небезпечний шлях у модпаку: ");
    // Each failed install left its instance with the overrides (the list's order is not the installs' order:
    // the last pack has none).
    auto list = w.t.ok("instances_list");
    ASSERT_EQ(list.size(), bad.size() + 1);
    std::size_t kept = 0;
    for (auto& inst : list) kept += read_text(w.dir(inst) / "kept.txt") == "kept";
    EXPECT_EQ(kept, bad.size());
}

TEST(ModpackInstall, ProjectVersionChoiceFetchAndPicture) {
    ModpackWorld w;
    w.mr.add_project({{"id", "PACK"}, {"slug", "pack"}, {"title", "Pack"}, {"icon_url", w.serve("/icons/pack.PNG", "png bytes")}});
    std::string mod = "the mod";
    std::string bytes;
    {
        fs::path p = w.pack("proj.mrpack", pack_index({{"minecraft", "1.20.1"}, {"quilt-loader", "0.26.0"}},
                                                      Json::array({pack_file("mods/m.jar", w.serve("/data/m.jar", mod), mod)})),
                            {{"overrides/config/c.txt", "c"}});
        bytes = read_text(p);
    }
    auto file = [&](const std::string& name, const std::string& content) {
        return Json{{"url", w.serve("/packs/" + name, content)}, {"filename", name}, {"primary", true}};
    };
    w.mr.add_version({{"id", "v3"}, {"project_id", "PACK"}, {"version_type", "beta"}, {"loaders", {"fabric"}},
                      {"files", Json::array({file("beta.mrpack", "not a pack")})}});
    w.mr.add_version({{"id", "v2"}, {"project_id", "PACK"}, {"version_type", "release"}, {"loaders", {"datapack", "quilt"}},
                      {"files", Json::array({file("release.mrpack", bytes)})}});
    Json inst = w.t.ok("modpack_install", {{"project", "PACK"}, {"path", "/ignored"}, {"icon", 7}});
    EXPECT_EQ(inst["loader"], "quilt");
    EXPECT_EQ(inst["icon"], 7);
    fs::path d = w.dir(inst);
    EXPECT_EQ(read_text(d / "mods" / "m.jar"), mod);
    EXPECT_EQ(read_text(d / "config" / "c.txt"), "c");
    EXPECT_EQ(read_text(d / "icon.png"), "png bytes");
    EXPECT_EQ(inst["image"], (d / "icon.png").string());
    EXPECT_EQ(w.mr.requests("project_versions")[0].target, "/v2/project/PACK/version");
    EXPECT_EQ(w.t.events().named("mod-progress")[0].dump(), R"({"stage":"Завантажуємо модпак","done":0,"total":1,"bytes":0})");
    // The fetched pack is not kept.
    EXPECT_TRUE(fs::is_empty(w.game() / "installers"));

    // Picture failures leave the instance as made.
    w.mr.add_project({{"id", "NOPIC"}, {"title", "x"}, {"icon_url", "http://127.0.0.1:1/icon.png"}});
    w.mr.add_version({{"id", "n1"}, {"project_id", "NOPIC"}, {"version_type", "release"}, {"loaders", {"fabric"}},
                      {"files", Json::array({file("nopic.mrpack", bytes)})}});
    Json plain = w.t.ok("modpack_install", {{"project", "NOPIC"}});
    EXPECT_TRUE(plain["image"].is_null());

    // Only versions for other loaders: nothing is made.
    w.mr.add_project({{"id", "DP"}, {"title", "Datapack"}});
    w.mr.add_version({{"id", "d1"}, {"project_id", "DP"}, {"version_type", "release"}, {"loaders", {"datapack"}},
                      {"files", Json::array({file("dp.mrpack", bytes)})}});
    std::size_t before = w.t.ok("instances_list").size();
    EXPECT_EQ(w.t.err("modpack_install", {{"project", "DP"}}),
              "Для цього модпака немає версії під Fabric, Quilt, Forge чи NeoForge");
    w.mr.add_project({{"id", "NOFILE"}, {"title", "x"}});
    w.mr.add_version({{"id", "f1"}, {"project_id", "NOFILE"}, {"version_type", "beta"}, {"loaders", {"forge"}}, {"files", Json::array()}});
    EXPECT_EQ(w.t.err("modpack_install", {{"project", "NOFILE"}}), "У версії немає файлу");
    EXPECT_EQ(w.t.err("modpack_install", {{"project", "nothing"}}), "На Modrinth такого немає");
    w.mr.add_project({{"id", "GONE"}, {"title", "x"}});
    w.mr.add_version({{"id", "g1"}, {"project_id", "GONE"}, {"version_type", "release"}, {"loaders", {"forge"}},
                      {"files", Json::array({{{"url", w.host.url() + "/packs/gone.mrpack"}}})}});
    EXPECT_EQ(w.t.err("modpack_install", {{"project", "GONE"}}),
              "HTTP status client error (404 Not Found) for url (" + w.host.url() + "/packs/gone.mrpack)");
    EXPECT_EQ(w.t.ok("instances_list").size(), before);
    EXPECT_TRUE(fs::is_empty(w.game() / "installers"));
}

// The fetched pack is read through the file it was downloaded into, never opened again by its name: the name
// removed while the download holds (a cache clean takes the installers) or taken by another pack, the
// install ends whole with what it fetched, and a file that took the name is not the install's to remove.
TEST(ModpackInstall, FetchedPackIsReadWhateverBecomesOfItsName) {
    ModpackWorld w;
    const std::string mod = "the mod";
    const Json index = pack_index({{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}},
                                  Json::array({pack_file("mods/m.jar", w.serve("/data/m.jar", mod), mod)}));
    const std::string fetched = read_text(w.pack("fetched.mrpack", index, {{"overrides/config/c.txt", "fetched"}}));
    const std::string other = read_text(w.pack("other.mrpack", pack_index(), {{"overrides/config/c.txt", "other"}}));
    FakeServer packs(true);
    HeldBody held(packs.server(), "/held.mrpack", fetched);
    packs.start();
    const fs::path installers = w.game() / "installers";
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        const std::string id = replace ? "REPLACED" : "REMOVED";
        w.mr.add_project({{"id", id}, {"title", "Held"}});
        w.mr.add_version({{"id", id + "1"}, {"project_id", id}, {"version_type", "release"}, {"loaders", {"fabric"}},
                          {"files", Json::array({{{"url", packs.url() + "/held.mrpack"}, {"filename", "held.mrpack"}, {"primary", true}}})}});
        held.hold();
        Outcome installed;
        std::thread install([&] { installed = w.t.call("modpack_install", {{"project", id}}); });
        fs::path name;
        if (held.wait_held())
            for (const auto& e : fs::directory_iterator(installers)) name = e.path();
        if (!name.empty() && replace) {
            write_text(installers / "other.new", other);
            fs::rename(installers / "other.new", name);
        } else if (!name.empty()) {
            fs::remove_all(installers);
        }
        held.release();
        install.join();
        ASSERT_FALSE(name.empty()) << "the pack's download never came";
        ASSERT_TRUE(installed.ok) << installed.error;
        const fs::path d = w.dir(installed.value);
        EXPECT_EQ(read_text(d / "config" / "c.txt"), "fetched");
        EXPECT_EQ(read_text(d / "mods" / "m.jar"), mod);
        if (replace) {
            EXPECT_EQ(read_text(name), other);
            fs::remove(name);
        }
        EXPECT_TRUE(!fs::exists(installers) || fs::is_empty(installers));
    }
    EXPECT_EQ(w.t.ok("instances_list").size(), 2u);
}

// A project's pack whose body goes past the file's size is cut there; without a size, at the 256 MiB cap.
// Either way the install fails with the download's text and leaves no pack and no instance behind.
TEST(ModpackInstall, PackBodyPastItsSizeIsCut) {
    ModpackWorld w;
    FakeServer endless(true);
    std::atomic<std::uint64_t> sent{0};
    serve_endless(endless.server(), R"(/packs/(.*))", sent);
    endless.start();
    struct Case {
        const char* id;
        Json file;
        std::string error;
        std::uint64_t most_sent;
    } cases[] = {
        {"SIZED", {{"url", endless.url() + "/packs/sized.mrpack"}, {"filename", "sized.mrpack"}, {"size", 10}},
         "Не вдалося завантажити sized.mrpack: файл пошкоджений при завантаженні", 64ull << 20},
        {"UNSIZED", {{"url", endless.url() + "/packs/unsized.mrpack?x=1"}},
         "Не вдалося завантажити unsized.mrpack: error sending request for url (" + endless.url() +
             "/packs/unsized.mrpack?x=1): Maximum file size exceeded",
         (256ull + 64) << 20},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        w.mr.add_project({{"id", c.id}, {"title", "x"}});
        w.mr.add_version({{"id", std::string(c.id) + "1"}, {"project_id", c.id}, {"version_type", "release"},
                          {"loaders", {"fabric"}}, {"files", Json::array({c.file})}});
        EXPECT_EQ(w.t.err("modpack_install", {{"project", c.id}}), c.error);
        EXPECT_LT(sent.load(), c.most_sent);
        EXPECT_TRUE(fs::is_empty(w.game() / "installers"));
        EXPECT_TRUE(fs::is_empty(pending_dir(w.t.data_dir())) || !fs::exists(pending_dir(w.t.data_dir())));
    }
    EXPECT_EQ(w.t.ok("instances_list").size(), 0u);
}

TEST(ModpackInstall, PictureExtensions) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/i/a.PNG", "icon.png"}, {"/i/b.webp", "icon.webp"}, {"/i/c.svg", "icon.png"}, {"/i/d.jpg?x=1", "icon.png"}, {"/i/e.JPEG", "icon.jpeg"}};
    ModpackWorld w;
    fs::path p = w.pack("p.mrpack", pack_index());
    std::string bytes = read_text(p);
    int n = 0;
    for (auto& [target, file] : cases) {
        SCOPED_TRACE(target);
        std::string id = "P" + std::to_string(n++);
        w.mr.add_project({{"id", id}, {"title", "x"}, {"icon_url", w.serve(target, "pic " + target)}});
        w.mr.add_version({{"id", id + "v"}, {"project_id", id}, {"version_type", "release"}, {"loaders", {"fabric"}},
                          {"files", Json::array({{{"url", w.serve("/packs/" + id, bytes)}}})}});
        Json inst = w.t.ok("modpack_install", {{"project", id}});
        EXPECT_EQ(read_text(w.dir(inst) / file), "pic " + target);
    }
}

// The real indexes: their addresses (Modrinth's CDN, GitHub) are routed to the local file host; the files
// are stand-ins whose hashes and sizes the test writes into the index.
TEST(ModpackInstall, RealSampleIndexes) {
    for (std::string sample : {"modrinth.index.128mbpack.full.json", "modrinth.index.felix-qol.trimmed.json"}) {
        SCOPED_TRACE(sample);
        ModpackWorld w;
        net::set_endpoint("https://cdn.modrinth.com", w.host.url());
        net::set_endpoint("https://github.com", w.host.url() + "/gh");
        Json index = Json::parse(read_text(fixture("modpack/" + sample)));
        std::map<std::string, std::string> want;
        for (auto& f : index["files"]) {
            std::string url = f["downloads"][0];
            std::string origin = url.substr(0, url.find('/', 8));
            std::string target = url.substr(origin.size());
            if (origin == "https://github.com") target = "/gh" + target;
            std::string bytes = "stand-in for " + f["path"].get<std::string>();
            w.serve(target, bytes);
            f["hashes"]["sha1"] = sha1_hex(bytes);
            if (f["fileSize"] != 0) f["fileSize"] = bytes.size();
            want[f["path"]] = bytes;
        }
        Json inst = w.install_path(w.pack("real.mrpack", index));
        EXPECT_EQ(inst["loader"], "fabric");
        EXPECT_EQ(inst["loader_version"], index["dependencies"]["fabric-loader"]);
        EXPECT_EQ(inst["version"], index["dependencies"]["minecraft"]);
        EXPECT_EQ(tree(w.dir(inst)), want);
        bool plus_asked = false;
        for (auto& t : w.asked()) {
            EXPECT_EQ(t.find('+'), std::string::npos) << t;
            if (t.find("%2B") != std::string::npos) plus_asked = true;
        }
        EXPECT_TRUE(plus_asked);
    }
}

// An entry that fails while it is read (damaged data) leaves no file, neither under its name nor under a
// temporary one; the entries before it are whole.
TEST(ModpackInstall, AFailedEntryLeavesNoFile) {
    ModpackWorld w;
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    fs::path p = w.pack("bad.mrpack", pack_index(), {{"overrides/config/a.txt", "a"}, {"overrides/mods/big.jar", big}});
    damage_entry(p, "overrides/mods/big.jar");
    EXPECT_FALSE(w.install_path_err(p).empty());
    auto list = w.t.ok("instances_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(tree(w.dir(list[0])), (std::map<std::string, std::string>{{"config/a.txt", "a"}}));
}

// Overrides that declare far more than the pack holds (more than the drive has, too) are refused before
// anything is made.
TEST(ModpackInstall, OverridesDeclaringFarMoreThanThePackHoldsAreRefused) {
    ModpackWorld w;
    for (std::uint64_t declared : {1ull << 50, ~0ull >> 1, 2ull << 20}) {
        SCOPED_TRACE(declared);
        fs::path p = pack_declaring(w.t.home() / "packs" / ("bomb" + std::to_string(declared) + ".mrpack"), pack_index(), declared);
        EXPECT_EQ(w.install_path_err(p), kZipExpansionText);
    }
    EXPECT_EQ(w.t.ok("instances_list").size(), 0u);
    EXPECT_FALSE(fs::exists(w.game() / "instances" / "mods"));
    // A pack that fits installs.
    Json inst = w.install_path(pack_declaring(w.t.home() / "packs" / "empty.mrpack", pack_index(), 0));
    EXPECT_EQ(read_text(w.dir(inst) / "mods" / "bomb.jar"), "");
}

// Only a regular file is read as a local pack: a device, a pipe or a folder fails at once.
TEST(ModpackInstall, OnlyRegularFilesAreRead) {
    ModpackWorld w;
    fs::path fifo = w.t.home() / "pipe.mrpack";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(w.t.home() / "folder.mrpack");
    for (fs::path p : {fs::path("/dev/zero"), fs::path("/dev/null"), fifo, w.t.home() / "folder.mrpack"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(w.install_path_err(p), "Не вдалося прочитати файл: це не звичайний файл");
    }
    EXPECT_EQ(w.mr.count("version_file"), 0u);  // nothing of them went to Modrinth
    EXPECT_EQ(w.t.ok("instances_list").size(), 0u);
}

// An archive whose entries share or overlap their bytes (several central records for one local entry, or
// one entry's header inside another's data) would unpack into far more than it holds: it is refused before
// anything is made, as a local pack and as a project's pack. The same entries, each with bytes of its own,
// install.
TEST(ModpackInstall, EntriesSharingTheirBytesAreRefusedBeforeAnyWrite) {
    ModpackWorld w;
    const auto index = RawZip::entry("modrinth.index.json", pack_index().dump(), false);
    const auto zeros = RawZip::entry("overrides/config/zeros.bin", std::string(8u << 20, '\0'), true);
    const std::string overlap = "Архів пошкоджений: його записи ділять одні й ті самі дані";
    struct Case {
        const char* name;
        std::function<void(RawZip&)> build;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"two records, one local entry",
         [&](RawZip& z) {
             std::uint32_t at = z.add(zeros);
             z.point(zeros, at, "overrides/config/a.bin");
             z.point(zeros, at, "overrides/config/b.bin");
         },
         overlap},
        {"the index's own entry listed twice",
         [&](RawZip& z) {
             std::uint32_t at = z.bytes.size() - index.header.size() - index.body.size();
             z.point(index, at, "overrides/config/index-copy.json");
         },
         overlap},
        {"one header inside another entry's data",
         [&](RawZip& z) {
             auto inner = RawZip::entry("overrides/config/inner.bin", std::string(4096, 'i'), false);
             auto outer = RawZip::entry("overrides/config/outer.bin", std::string(100, 'o') + inner.header + inner.body, false);
             std::uint32_t at = z.add(outer);
             z.point(outer, at, "overrides/config/outer.bin");
             z.point(inner, at + static_cast<std::uint32_t>(outer.header.size()) + 100, "overrides/config/inner.bin");
         },
         overlap},
        {"a header that starts before the entry ahead of it ends",
         [&](RawZip& z) {
             auto second = RawZip::entry("overrides/config/second.bin", std::string(4096, 's'), false);
             // The first entry's last 10 bytes are the start of the second one's header.
             auto first = RawZip::entry("overrides/config/first.bin", std::string(200, 'f') + second.header.substr(0, 10), false);
             std::uint32_t at = z.add(first);
             z.bytes += second.header.substr(10) + second.body;
             z.point(first, at, "overrides/config/first.bin");
             z.point(second, static_cast<std::uint32_t>(at + first.header.size() + first.body.size() - 10), "overrides/config/second.bin");
         },
         overlap},
        {"a record pointing at no local header",
         [&](RawZip& z) {
             std::uint32_t at = z.add(zeros);
             z.point(zeros, at, "overrides/config/a.bin");
             z.point(zeros, at + 40, "overrides/config/b.bin");
         },
         "Архів пошкоджений: не вдалося прочитати його зміст"},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawZip z;
        std::uint32_t at = z.add(index);
        z.point(index, at, "modrinth.index.json");
        c.build(z);
        expect_refused_before_any_write(w, z.write(w.t.home() / "packs" / ("hostile" + std::to_string(n) + ".mrpack")),
                                        "HOSTILE" + std::to_string(n), c.error);
        ++n;
    }
    // The same entries, each with bytes of its own (stored, so that they do not unpack into far more than
    // the pack holds): the pack installs whole.
    const auto stored = RawZip::entry("overrides/config/zeros.bin", std::string(8u << 20, '\0'), false);
    RawZip z;
    z.point(index, z.add(index), "modrinth.index.json");
    z.point(stored, z.add(stored), "overrides/config/a.bin");
    z.point(stored, z.add(stored), "overrides/config/b.bin");
    Json inst = w.install_path(z.write(w.t.home() / "packs" / "honest.mrpack"));
    auto files = tree(w.dir(inst));
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files["config/a.bin"], std::string(8u << 20, '\0'));
    EXPECT_EQ(files["config/b.bin"], std::string(8u << 20, '\0'));
}

// Archives that would get past the check above or unpack into far more than they hold are refused before
// anything is written; well-formed archives of the shapes real writers make install.
TEST(ModpackInstall, DecoysAndBombsAreRefusedAndWellFormedShapesInstall) {
    ModpackWorld w;
    const auto index = RawZip::entry("modrinth.index.json", pack_index().dump(), false);
    const std::string data8(8u << 20, '\0');
    const auto stored = RawZip::entry("overrides/z", data8, false);
    const std::string expands = kZipExpansionText;
    struct Case {
        const char* name;
        std::function<void(RawZip&)> build;
        std::string error;  // empty: installs
    };
    const std::vector<Case> cases = {
        // Two records share one stored entry; one more record points where no local header is, and the comment
        // holds a second end record (its own comment running past the file's end) that names only a copy of
        // the index's record, which reads cleanly.
        {"a decoy end record in the comment",
         [&](RawZip& z) {
             std::uint32_t at = z.add(stored);
             z.point(stored, at, "overrides/z0");
             z.point(stored, at, "overrides/z1");
             z.point(stored, at + 4096, "stray.bin");
             const std::string index_record = z.cd.substr(0, 46 + std::string("modrinth.index.json").size());
             const std::uint32_t copy_at = z.end_at() + 22;
             z.comment = index_record;
             RawZip::put(z.comment, 0x06054b50, 4), RawZip::put(z.comment, 0, 4), RawZip::put(z.comment, 1, 2);
             RawZip::put(z.comment, 1, 2), RawZip::put(z.comment, static_cast<std::uint32_t>(index_record.size()), 4);
             RawZip::put(z.comment, copy_at, 4), RawZip::put(z.comment, 0xFFFF, 2);
         },
         kZipUnreadableText},
        {"one bzip2 entry of 8 MiB in a few dozen bytes",
         [&](RawZip& z) {
             auto e = RawZip::compressed("overrides/config/z.bin", data8, 12, bzip2(data8));
             z.point(e, z.add(e), "overrides/config/z.bin");
         },
         expands},
        {"one deflated entry of 8 MiB in 8 KiB",
         [&](RawZip& z) {
             auto e = RawZip::entry("overrides/config/z.bin", data8, true);
             z.point(e, z.add(e), "overrides/config/z.bin");
         },
         expands},
        {"80 deflated entries of 1 MiB each",
         [&](RawZip& z) {
             auto e = RawZip::entry("overrides/config/z.bin", std::string(1u << 20, '\0'), true);
             for (int i = 0; i < 80; ++i) z.point(e, z.add(e), "overrides/config/z" + std::to_string(i) + ".bin");
         },
         expands},
        // Controls.
        {"60 deflated entries of 1 MiB each",
         [&](RawZip& z) {
             auto e = RawZip::entry("overrides/config/z.bin", std::string(1u << 20, '\0'), true);
             for (int i = 0; i < 60; ++i) z.point(e, z.add(e), "overrides/config/z" + std::to_string(i) + ".bin");
         },
         ""},
        {"streamed entries with data descriptors",
         [&](RawZip& z) {
             auto a = RawZip::streamed(RawZip::entry("overrides/config/a.txt", std::string(5000, 'a'), true));
             auto b = RawZip::streamed(RawZip::entry("overrides/config/b.txt", "bee", false));
             z.point(a, z.add(a), "overrides/config/a.txt");
             z.point(b, z.add(b), "overrides/config/b.txt");
         },
         ""},
        {"padded local extra fields",
         [&](RawZip& z) {
             auto a = RawZip::padded(RawZip::entry("overrides/config/a.txt", "aa", false), 17);
             auto b = RawZip::padded(RawZip::entry("overrides/config/b.txt", "bee", true), 4000);
             z.point(a, z.add(a), "overrides/config/a.txt");
             z.point(b, z.add(b), "overrides/config/b.txt");
         },
         ""},
        {"a central directory in another order than the data",
         [&](RawZip& z) {
             auto a = RawZip::entry("overrides/config/a.txt", "aa", false);
             auto b = RawZip::entry("overrides/config/b.txt", "bee", true);
             std::uint32_t at_a = z.add(a), at_b = z.add(b);
             z.cd.clear();
             z.count = 0;
             z.point(b, at_b, "overrides/config/b.txt");
             z.point(index, 0, "modrinth.index.json");
             z.point(a, at_a, "overrides/config/a.txt");
         },
         ""},
        {"ZIP64 records",
         [&](RawZip& z) {
             z.zip64 = true;
             z.cd.clear();
             z.count = 0;
             z.point(index, 0, "modrinth.index.json");
             auto a = RawZip::entry("overrides/config/a.txt", "aa", true);
             z.point(a, z.add(a), "overrides/config/a.txt");
             auto b = RawZip::entry("overrides/config/b.txt", "bee", false);
             z.point(b, z.add(b), "overrides/config/b.txt");
         },
         ""},
        {"a comment holding the end signature and no directory behind it",
         [&](RawZip& z) {
             auto a = RawZip::entry("overrides/config/a.txt", "aa", false);
             z.point(a, z.add(a), "overrides/config/a.txt");
             z.comment = "made by a tool; ";
             // Fields that name one record of 46 bytes at the start of the file, where a local header stands.
             RawZip::put(z.comment, 0x06054b50, 4), RawZip::put(z.comment, 0, 4), RawZip::put(z.comment, 1, 2);
             RawZip::put(z.comment, 1, 2), RawZip::put(z.comment, 46, 4), RawZip::put(z.comment, 0, 4);
             RawZip::put(z.comment, 0, 2);
             z.comment += "garbage behind it";
         },
         ""},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawZip z;
        z.point(index, z.add(index), "modrinth.index.json");
        c.build(z);
        fs::path p = z.write(w.t.home() / "packs" / ("shape" + std::to_string(n) + ".mrpack"));
        if (!c.error.empty()) {
            expect_refused_before_any_write(w, p, "SHAPE" + std::to_string(n), c.error);
        } else {
            Json inst = w.install_path(p);
            auto files = tree(w.dir(inst));
            EXPECT_FALSE(files.empty());
            for (auto& [name, bytes] : files) {
                if (name == "config/a.txt") EXPECT_TRUE(bytes == "aa" || bytes == std::string(5000, 'a')) << bytes.size();
                if (name == "config/b.txt") EXPECT_EQ(bytes, "bee");
                if (name.rfind("config/z", 0) == 0) EXPECT_EQ(bytes, std::string(1u << 20, '\0'));
            }
        }
        ++n;
    }
}

// Every archive the launcher unpacks through the shared reader gets the same check before its first
// entry is written.
TEST(ModpackInstall, TheSharedReaderRefusesSharedBytesBeforeExtracting) {
    TempHome home;
    const fs::path dir = home.root();
    const auto data = RawZip::entry("data.bin", std::string(1 << 20, 'x'), true);
    RawZip z;
    std::uint32_t at = z.add(data);
    z.point(data, at, "a.bin");
    z.point(data, at, "b.bin");
    fs::path p = z.write(dir / "shared.jar");
    auto reader = ZipReader::open(p);
    ASSERT_TRUE(reader);
    try {
        reader->extract(0, dir / "a.bin");
        ADD_FAILURE() << "extracted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), kZipOverlapText);
    }
    EXPECT_FALSE(fs::exists(dir / "a.bin"));
    // Each entry with bytes of its own extracts.
    RawZip honest;
    honest.point(data, honest.add(data), "a.bin");
    honest.point(data, honest.add(data), "b.bin");
    auto fine = ZipReader::open(honest.write(dir / "honest.jar"));
    ASSERT_TRUE(fine);
    fine->extract(1, dir / "b.bin");
    EXPECT_EQ(read_text(dir / "b.bin"), std::string(1 << 20, 'x'));
}
