// Kill loop and bounds of the pack install, through the real command in a child process (tests/tools
// invoke) against loopback hosts only. Prints counts and figures; never fails on a timing.
//
//   bench_killloop [--kills N] [--project-kills N] [--no-bounds] [--seed S]
//
// Kill loop: a pack of 4 jars of 8 MB and 300 small files in its overrides and 24 files of 1-2 MB in its
// index (served over TLS by a host in this process) is installed once whole to learn how long an install
// takes, then N times (default 100) with SIGKILL sent after a random delay within that time. After each
// kill every file under a final name in the instance folder is compared with the pack (content, or SHA-1
// and size for index files): a file that differs is a bad file. Temporary files left behind are counted;
// at the end the start-up sweep runs (their age made old enough) and what it left is counted.
//
// Project kill loop: a pack of 2,000 small files in nested override folders, a 4 MB jar and 40 index
// files of 32 KB, installed as a Modrinth project (its version list and the .mrpack served by the same
// host), killed N times (default 100; 0 skips it) at a random moment. After each kill the next start's
// sweep runs over what the kill left (aged past the sweep's freshness window) and what remains is
// counted: temporary files anywhere in the data folder (".dalvo-<token>.tmp", ".part", fetched packs),
// records of temporaries, and half-made instance folders (a folder the instance list does not name).
// Instances the list names, however far their install got, are the player's.
//
// Bounds: wall time and peak resident size of the child for an index file declaring 10 bytes whose body
// never ends, the same without a size, a pack whose override declares more than the drive holds, and a
// 1 MB pack holding a 1 GiB override of zeros (written when it fits on the drive).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <minizip/zip.h>
#include <zlib.h>

#include "app/sweep.hpp"
#include "game/dir/dir.hpp"
#include "lib/app.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"
#include "support/harness.hpp"
#include "support/json.hpp"
#include "support/zip_build.hpp"

extern char** environ;

using namespace dalvo;
using namespace dalvo::test;
using Clock = std::chrono::steady_clock;

namespace {

std::string random_bytes_of(std::size_t n, std::uint64_t seed) {
    std::string s(n, '\0');
    std::mt19937_64 r(seed);
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t v = r();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

struct Child {
    double seconds = 0;
    long max_rss_kb = 0;
    int status = 0;
    bool killed = false;
};

// Runs invoke with the arguments; kills it after kill_after when given.
Child run_invoke(const std::vector<std::string>& args, std::optional<std::chrono::microseconds> kill_after) {
    std::vector<char*> argv;
    std::string exe = DALVO_INVOKE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto start = Clock::now();
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start " << exe << "\n";
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    Child c;
    if (kill_after) {
        auto until = start + *kill_after;
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                c.status = st;
                pid = 0;
                break;
            }
            if (Clock::now() >= until) {
                ::kill(pid, SIGKILL);
                c.killed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    if (pid) {
        struct rusage ru {};
        ::wait4(pid, &c.status, 0, &ru);
        c.max_rss_kb = ru.ru_maxrss;
    }
    c.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return c;
}

bool is_temporary(const std::string& name) {
    return is_temp_sibling_name(name) || (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0);
}

struct Expect {
    std::string content;  // overrides
    std::string sha1;     // index files
    std::uint64_t size = 0;
};

struct Checked {
    int bad = 0, temporaries = 0, unknown = 0;
};

Checked check_instance(const fs::path& dir, const std::map<std::string, Expect>& want) {
    Checked out;
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), dir).generic_string();
        if (is_temporary(e.path().filename().string())) {
            ++out.temporaries;
            continue;
        }
        auto it = want.find(rel);
        if (it == want.end()) {
            if (rel != "instance.json" && rel != "content.json") ++out.unknown;
            continue;
        }
        std::string bytes = read_text(e.path());
        bool good = it->second.sha1.empty() ? bytes == it->second.content
                                            : bytes.size() == it->second.size && sha1_hex(bytes) == it->second.sha1;
        if (!good) {
            ++out.bad;
            std::cout << "  bad file: " << rel << " (" << bytes.size() << " bytes)\n";
        }
    }
    return out;
}

// Ages every file and folder below root past the start-up sweep's freshness window.
void make_old_tree(const fs::path& root) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ::time(nullptr) - 3600;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    if (!fs::exists(root)) return;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() || e.is_directory()) ::utimensat(AT_FDCWD, e.path().c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// What a start left behind in the data folder.
struct Leftovers {
    int temporaries = 0, records = 0, half_instances = 0;
    std::vector<std::string> examples;
};

Leftovers count_leftovers(const fs::path& data, const fs::path& game) {
    Leftovers out;
    auto note = [&](const fs::path& p) {
        if (out.examples.size() < 12) out.examples.push_back(fs::relative(p, data).string());
    };
    for (auto& e : fs::recursive_directory_iterator(data)) {
        if (!e.is_regular_file()) continue;
        if (e.path().parent_path() == pending_dir(data)) {
            ++out.records;
            note(e.path());
        } else if (is_temporary(e.path().filename().string()) || e.path().parent_path() == game / "installers") {
            ++out.temporaries;
            note(e.path());
        }
    }
    std::set<std::string> listed;
    Json doc = Json::parse(read_file(game / "instances.json").value_or("{}"), nullptr, false);
    if (doc.is_object() && doc.contains("instances") && doc["instances"].is_array())
        for (auto& i : doc["instances"])
            if (i.is_object() && i.contains("id") && i["id"].is_string()) listed.insert(i["id"].get<std::string>());
    if (fs::exists(game / "instances"))
        for (auto& e : fs::directory_iterator(game / "instances"))
            if (e.is_directory() && !listed.count(e.path().filename().string())) {
                ++out.half_instances;
                note(e.path());
            }
    return out;
}

// A pack whose single override declares `declared` bytes and holds `zeros` real zero bytes (deflated).
void bomb_pack(const fs::path& p, const Json& index, std::uint64_t declared, std::uint64_t zeros) {
    fs::create_directories(p.parent_path());
    zipFile zf = zipOpen64(p.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo zi{};
    std::string text = index.dump();
    zipOpenNewFileInZip64(zf, "modrinth.index.json", &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
    zipWriteInFileInZip(zf, text.data(), static_cast<unsigned>(text.size()));
    zipCloseFileInZip(zf);
    zipOpenNewFileInZip64(zf, "overrides/config/bomb.bin", &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1);
    std::string block(1 << 20, '\0');
    for (std::uint64_t done = 0; done < zeros; done += block.size()) zipWriteInFileInZip(zf, block.data(), static_cast<unsigned>(block.size()));
    if (declared == zeros) {
        zipCloseFileInZip(zf);
    } else {
        zipCloseFileInZip(zf);  // the real entry, then one that only declares
        zipOpenNewFileInZip2_64(zf, "overrides/config/declared.bin", &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1, 1);
        const char raw[] = {0x03, 0x00};
        zipWriteInFileInZip(zf, raw, sizeof raw);
        zipCloseFileInZipRaw64(zf, declared, 0);
    }
    zipClose(zf, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    int kills = 100, project_kills = 100;
    bool bounds = true;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--kills" && i + 1 < argc) kills = std::atoi(argv[++i]);
        else if (a == "--project-kills" && i + 1 < argc) project_kills = std::atoi(argv[++i]);
        else if (a == "--no-bounds") bounds = false;
        else if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    }
    TempHome home;
    fs::path data = home.data_dir();
    fs::path game = data / "game";

    FakeServer host(true);
    std::map<std::string, std::string> served;
    std::atomic<std::uint64_t> endless_sent{0};
    for (int i = 0; i < 24; ++i) served["/f/" + std::to_string(i) + ".jar"] = random_bytes_of((1 << 20) + i * 40000, 100 + i);
    host.server().Get(R"(/f/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto it = served.find(req.path);
        if (it == served.end()) res.status = 404;
        else res.set_content(it->second, "application/java-archive");
    });
    host.server().Get(R"(/endless/.*)", [&](const httplib::Request&, httplib::Response& res) {
        endless_sent = 0;
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            static const std::string piece(1 << 20, 'e');
            if (endless_sent >= (8ull << 30) || !sink.write(piece.data(), piece.size())) return false;
            endless_sent += piece.size();
            return true;
        });
    });
    // The project's version list, its pack and the pack's index files, for the project kill loop.
    std::string project_versions, project_pack;
    std::map<std::string, std::string> project_served;
    for (int i = 0; i < 40; ++i) project_served["/pf/" + std::to_string(i) + ".jar"] = random_bytes_of(32 << 10, 500 + i);
    host.server().Get(R"(/pf/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto it = project_served.find(req.path);
        if (it == project_served.end()) res.status = 404;
        else res.set_content(it->second, "application/java-archive");
    });
    host.server().Get("/v2/project/kill/version", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(project_versions, "application/json");
    });
    host.server().Get("/v2/project/kill", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"id": "kill", "icon_url": null})", "application/json");
    });
    host.server().Get("/packs/kill.mrpack", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(project_pack, "application/octet-stream");
    });
    host.start();

    fs::path endpoints = home.root() / "endpoints.json";
    write_text(endpoints, R"({"modrinth_api": "https://127.0.0.1:1/v2"})");
    std::vector<std::string> base = {"--data-dir", data.string(), "--endpoints", endpoints.string(), "--ca", TestCa::get().ca_cert};
    auto install_args = [&](const fs::path& pack) {
        auto a = base;
        a.push_back("modpack_install");
        a.push_back(Json{{"path", pack.string()}}.dump());
        return a;
    };

    // The pack.
    std::map<std::string, Expect> want;
    std::vector<std::pair<std::string, std::string>> entries;
    Json files = Json::array();
    for (int i = 0; i < 4; ++i) {
        std::string rel = "mods/big-" + std::to_string(i) + ".jar";
        want[rel].content = random_bytes_of(8 << 20, i);
        entries.push_back({"overrides/" + rel, want[rel].content});
    }
    for (int i = 0; i < 300; ++i) {
        std::string rel = "config/mod" + std::to_string(i % 30) + "/c" + std::to_string(i) + ".toml";
        want[rel].content = "value = " + std::to_string(i) + "\n" + std::string(static_cast<std::size_t>(i * 13 % 4000), '#');
        entries.push_back({"overrides/" + rel, want[rel].content});
    }
    for (auto& [target, bytes] : served) {
        std::string rel = "mods" + target.substr(2);
        want[rel].sha1 = sha1_hex(bytes);
        want[rel].size = bytes.size();
        files.push_back({{"path", rel}, {"downloads", {host.url() + target}}, {"hashes", {{"sha1", want[rel].sha1}}},
                         {"fileSize", bytes.size()}, {"env", {{"client", "required"}}}});
    }
    Json index = {{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "Kill"},
                  {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}}, {"files", files}};
    entries.insert(entries.begin(), {"modrinth.index.json", index.dump()});
    fs::path pack = home.root() / "packs" / "kill.mrpack";
    write_zip(pack, entries);

    auto clear_instances = [&] {
        std::error_code ec;
        fs::remove_all(game / "instances", ec);
        fs::remove(game / "instances.json", ec);
    };

    if (project_kills > 0) {
        // Mostly small files in nested folders, so that unpacking and downloading take most of the time.
        std::vector<std::pair<std::string, std::string>> pentries;
        Json pfiles = Json::array();
        pentries.push_back({"overrides/mods/big.jar", random_bytes_of(4 << 20, 900)});
        for (int i = 0; i < 2000; ++i)
            pentries.push_back({"overrides/config/mod" + std::to_string(i % 60) + "/part" + std::to_string(i % 7) + "/c" +
                                    std::to_string(i) + ".toml",
                                "value = " + std::to_string(i) + "\n"});
        for (auto& [target, bytes] : project_served)
            pfiles.push_back({{"path", "mods/deep/" + target.substr(4)}, {"downloads", {host.url() + target}},
                              {"hashes", {{"sha1", sha1_hex(bytes)}}}, {"fileSize", bytes.size()}, {"env", {{"client", "required"}}}});
        Json pindex = index;
        pindex["files"] = pfiles;
        pentries.insert(pentries.begin(), {"modrinth.index.json", pindex.dump()});
        fs::path ppack = home.root() / "packs" / "project.mrpack";
        write_zip(ppack, pentries);
        project_pack = read_text(ppack);
        Json file = {{"url", host.url() + "/packs/kill.mrpack"}, {"filename", "kill.mrpack"}, {"primary", true},
                     {"size", project_pack.size()}, {"hashes", {{"sha1", sha1_hex(project_pack)}}}};
        project_versions = Json::array({{{"id", "v1"}, {"project_id", "kill"}, {"version_type", "release"},
                                         {"loaders", {"fabric"}}, {"game_versions", {"1.20.1"}}, {"files", {file}}}})
                               .dump();
        fs::path project_endpoints = home.root() / "endpoints-project.json";
        write_text(project_endpoints, Json{{"modrinth_api", host.url() + "/v2"}}.dump());
        std::vector<std::string> args = {"--data-dir", data.string(), "--endpoints", project_endpoints.string(),
                                         "--ca", TestCa::get().ca_cert, "modpack_install", R"({"project": "kill"})"};
        auto clear_all = [&] {
            std::error_code ec;
            for (const fs::path& p : {game / "instances", game / "installers", pending_dir(data)}) fs::remove_all(p, ec);
            fs::remove(game / "instances.json", ec);
        };
        clear_all();
        Child one = run_invoke(args, std::nullopt);
        Leftovers clean = count_leftovers(data, game);
        std::cout << "whole project install: " << one.seconds << " s, exit " << WEXITSTATUS(one.status)
                  << ", leftovers " << clean.temporaries + clean.records + clean.half_instances << "\n";
        clear_all();
        std::mt19937_64 rng(seed + 7);
        std::uniform_real_distribution<double> at(0.0, one.seconds * 1.1);
        int killed = 0, finished = 0, temporaries = 0, records = 0, half = 0, runs_with_leftovers = 0;
        std::map<std::string, int> examples;
        for (int k = 0; k < project_kills; ++k) {
            auto delay = std::chrono::microseconds(static_cast<long>(at(rng) * 1e6));
            Child c = run_invoke(args, delay);
            c.killed ? ++killed : ++finished;
            // The next start.
            make_old_tree(data);
            {
                AppOptions o;
                o.data_dir = data;
                App app(std::move(o));
                sweep_temp_files(app);
            }
            Leftovers got = count_leftovers(data, game);
            temporaries += got.temporaries;
            records += got.records;
            half += got.half_instances;
            if (got.temporaries + got.records + got.half_instances > 0) ++runs_with_leftovers;
            for (auto& e : got.examples) {
                // One line per kind of leftover: the instance's id and the temporary's own name left out.
                fs::path p(e);
                std::string name = p.filename().string(), folder = p.parent_path().string();
                if (is_temp_sibling_name(name)) name = ".dalvo-<token>.tmp";
                else if (is_temporary(name)) name = "*.part";
                if (folder == "game/instances") {
                    name = "<id>/";
                } else if (folder.rfind("game/instances/", 0) == 0) {
                    auto slash = folder.find('/', 15);
                    folder = "game/instances/<id>" + (slash == std::string::npos ? "" : folder.substr(slash));
                }
                ++examples[folder + "/" + name];
            }
            clear_all();
        }
        std::cout << "project kill loop: " << project_kills << " runs, " << killed << " killed, " << finished
                  << " finished first; after the next start's sweep: " << temporaries << " temporary files, " << records
                  << " records, " << half << " half-made instance folders (" << runs_with_leftovers
                  << " runs left something)\n";
        int shown = 0;
        for (auto& [e, n] : examples)
            if (shown++ < 20) std::cout << "  left: " << e << " x" << n << "\n";
    }

    // One whole install: how long it takes, and that it is good.
    Child whole = run_invoke(install_args(pack), std::nullopt);
    int whole_bad = 0;
    for (auto& e : fs::directory_iterator(game / "instances")) whole_bad += check_instance(e.path(), want).bad;
    std::cout << "whole install: " << whole.seconds << " s, exit " << WEXITSTATUS(whole.status) << ", bad files " << whole_bad
              << ", peak RSS " << whole.max_rss_kb / 1024 << " MiB\n";
    clear_instances();

    // The kill loop.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> at(0.0, whole.seconds * 1.1);
    int killed = 0, finished = 0, bad = 0, temporaries = 0, unknown = 0;
    for (int k = 0; k < kills; ++k) {
        auto delay = std::chrono::microseconds(static_cast<long>(at(rng) * 1e6));
        Child c = run_invoke(install_args(pack), delay);
        c.killed ? ++killed : ++finished;
        if (fs::exists(game / "instances"))
            for (auto& e : fs::directory_iterator(game / "instances")) {
                if (!e.is_directory()) continue;
                Checked got = check_instance(e.path(), want);
                bad += got.bad;
                temporaries += got.temporaries;
                unknown += got.unknown;
            }
        if (k + 1 < kills) clear_instances();
    }
    std::cout << "kill loop: " << kills << " runs, " << killed << " killed, " << finished << " finished first; bad files under final names: "
              << bad << "; temporary files left: " << temporaries << "; unknown files: " << unknown << "\n";

    // The start-up sweep over what the last run left.
    make_old_tree(data);
    {
        AppOptions o;
        o.data_dir = data;
        App app(std::move(o));
        sweep_temp_files(app);
    }
    int after = 0;
    for (auto& e : fs::recursive_directory_iterator(data))
        if (e.is_regular_file() && (is_temporary(e.path().filename().string()) ||
                                    e.path().parent_path().filename() == "installers"))
            ++after;
    std::cout << "after the start-up sweep: " << after << " temporary files (records left: "
              << std::distance(fs::directory_iterator(pending_dir(data)), fs::directory_iterator()) << ")\n";
    clear_instances();

    if (!bounds) return 0;

    // Bounds.
    auto bound = [&](const std::string& name, const fs::path& p) {
        Child c = run_invoke(install_args(p), std::nullopt);
        std::cout << name << ": " << c.seconds << " s, peak RSS " << c.max_rss_kb / 1024 << " MiB, exit " << WEXITSTATUS(c.status)
                  << "\n";
        return c;
    };
    for (bool sized : {true, false}) {
        Json f = {{"path", "mods/endless.jar"}, {"downloads", {host.url() + "/endless/" + (sized ? "a" : "b")}}, {"env", {{"client", "required"}}}};
        if (sized) f["fileSize"] = 10;
        Json idx = index;
        idx["files"] = Json::array({f});
        fs::path p = home.root() / "packs" / (sized ? "endless-sized.mrpack" : "endless.mrpack");
        write_zip(p, {{"modrinth.index.json", idx.dump()}});
        bound(sized ? "endless body, fileSize 10" : "endless body, no size", p);
        std::cout << "  the host sent " << endless_sent.load() / (1 << 20) << " MiB\n";
        clear_instances();
    }
    Json idx = index;
    idx["files"] = Json::array();
    fs::path declared = home.root() / "packs" / "declared.mrpack";
    bomb_pack(declared, idx, 1ull << 50, 1 << 20);
    bound("override declaring 1 PiB", declared);
    clear_instances();
    fs::path zeros = home.root() / "packs" / "zeros.mrpack";
    bomb_pack(zeros, idx, 1ull << 30, 1ull << 30);
    std::cout << "zeros pack: " << fs::file_size(zeros) / 1024 << " KiB\n";
    bound("1 GiB override of zeros (fits on the drive)", zeros);
    clear_instances();
    return 0;
}
