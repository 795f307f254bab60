// Content benchmark, against the Modrinth stand-in on 127.0.0.1. Prints figures; never fails on a timing.
//
//   bench_content [--jars N] [--total-mb N] [--projects N] [--delay-ms N] [--file-scale X]
//
// Listing: N generated jars (default 300, 20 KB-20 MB, one of 200 MB, about --total-mb in all; every
// fifth one unknown to Modrinth, with fabric.mod.json, quilt.mod.json, mods.toml or no metadata) in
// one instance's mods folder. The cold listing (no content.json) is compared with one `openssl sha1`
// process over the same files (best of two, same run); the warm listing must send nothing and write
// nothing. Peak resident memory is read around each listing.
//
// Install: a root with --projects projects (depth 25, diamonds, a cycle back to the root, one pinned
// version; files of 0.2-4 MB times --file-scale), --delay-ms added to every API answer. Resolution is
// compared with requests x delay; the files with one `curl --parallel --parallel-max 32` process.
// The stand-in runs in this process and holds the install's files in memory, so no memory figure is
// given for the install.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <mutex>
#include <optional>
#include <set>

#include "fakes/modrinth/fake_modrinth.hpp"
#include "lib/app.hpp"
#include "support/crypto.hpp"
#include "support/fake_server.hpp"
#include "support/harness.hpp"
#include "support/zip_build.hpp"

extern char** environ;

using namespace dalvo;
using namespace dalvo::test;
using Clock = std::chrono::steady_clock;

namespace {

// Fills the buffer with xorshift output that depends only on the seed, so a given seed and size
// give the same bytes, and the same SHA-1, on every run. The + 1 gives seed 0 a nonzero state; a
// zero state would yield nothing but zeros.
void fill(std::string& buf, std::uint64_t seed) {
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        std::uint64_t v = x * 0x2545F4914F6CDD1Dull;
        std::memcpy(&buf[i], &v, 8);
    }
    // The word loop stops at the last multiple of 8, and this one covers the rest: a 20-byte
    // buffer gets words at 0 and 8 and single bytes from 16 to 19. A buffer under 8 bytes is
    // filled here alone.
    for (std::size_t i = buf.size() & ~std::size_t(7); i < buf.size(); ++i) buf[i] = static_cast<char>(seed + i);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs a program found through PATH, waits for it and returns the wall time in seconds, process
// start included, or -1 if it could not be started. The argument pointers borrow from args, which
// outlives the spawn.
double run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output goes to /dev/null, so the hash lines of openssl do not mix with
    // the figures; its error output stays visible.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    // A signal can interrupt the wait, so it is repeated on EINTR; otherwise the clock would stop
    // before the child has ended.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return seconds(Clock::now() - start);
}

// Writing 5 to clear_refs makes Linux set the peak resident size back to the current one, so the
// next reading covers only what follows.
void reset_peak_rss() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// Reads the high-water mark, which the kernel gives in kB: "VmHWM:   51200 kB" gives 50.0, since
// stod skips the leading blanks and stops at the unit. Gives 0 if the line is absent.
double peak_rss_mb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The value is the argument after the first match of name. The bound i + 1 < argc means that a
// name standing last, without a value, is passed over and the default holds; a value that is not a
// number makes stod throw.
double arg_num(int argc, char** argv, const std::string& name, double def) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return std::stod(argv[i + 1]);
    return def;
}

// Builds a version entry with exactly one file, marked primary. Loader and game version are fixed
// to match the instances that both benchmarks create, fabric on 1.20.1.
Json version_for(const std::string& id, const std::string& project, const std::string& file, const std::string& sha1,
                 std::uint64_t size, const std::string& url, Json deps) {
    return {{"id", id},
            {"project_id", project},
            {"name", id},
            {"version_number", id},
            {"version_type", "release"},
            {"loaders", {"fabric"}},
            {"game_versions", {"1.20.1"}},
            {"dependencies", std::move(deps)},
            {"files", {{{"filename", file}, {"url", url}, {"primary", true}, {"size", size}, {"hashes", {{"sha1", sha1}}}}}}};
}

void bench_list(TestApp& t, FakeModrinth& mr, int jars, double total_mb) {
    std::string id = t.ok("instance_create", {{"name", "List"}, {"version", "1.20.1"}, {"loader", "fabric"}, {"loaderVersion", "1"}})["id"];
    fs::path mods = t.data_dir() / "game" / "instances" / id / "mods";
    fs::create_directories(mods);
    std::mt19937_64 rng(7);
    std::vector<double> w(jars);
    double sum = 0;
    // Weights are 1000 to a uniform power, so they spread evenly on a log scale from 1 to 1000:
    // many small jars, few large ones. Index 0 is left out because its size is set separately.
    for (int i = 1; i < jars; ++i) sum += (w[i] = std::pow(1000.0, std::uniform_real_distribution<>(0, 1)(rng)));
    // The one big jar takes half of the total, 200 MB at the default 400, and shrinks along with
    // --total-mb. The other jars share the rest by weight.
    double big = 200.0 * total_mb / 400.0;
    double rest = std::max(total_mb - big, 1.0);
    std::vector<std::string> paths;
    std::uint64_t bytes_total = 0;
    // With 200 MB to share, a jar holding 1% of the weights gets 2 MB, while one holding 0.005%
    // would get about 10 KB and is raised to 20 KB. The clamping moves the sum away from total_mb,
    // which is why the printed total is taken from the files on disk.
    for (int i = 0; i < jars; ++i) {
        std::uint64_t size = i == 0 ? static_cast<std::uint64_t>(big * 1048576)
                                    : std::clamp<std::uint64_t>(static_cast<std::uint64_t>(w[i] / sum * rest * 1048576), 20480, 20u << 20);
        std::string data(size, '\0');
        fill(data, static_cast<std::uint64_t>(i) + 1);
        fs::path p = mods / ("mod-" + std::to_string(i) + ".jar");
        if (i % 5 == 4) {
            std::vector<std::pair<std::string, std::string>> entries;
            int form = (i / 5) % 4;
            if (form == 0) entries.push_back({"fabric.mod.json", R"({"name":"Mod )" + std::to_string(i) + R"(","version":"1","icon":"i.png"})"});
            if (form == 1) entries.push_back({"quilt.mod.json", R"({"quilt_loader":{"version":"1","metadata":{"name":"Q"}}})"});
            if (form == 2) entries.push_back({"META-INF/mods.toml", "[[mods]]\ndisplayName=\"T\"\nversion=\"${file.jarVersion}\"\n"});
            entries.push_back({"i.png", "PNG"});
            entries.push_back({"payload.bin", data});
            write_zip(p, entries);
        } else {
            std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
            std::string pid = "P" + std::to_string(i);
            mr.add_project({{"id", pid}, {"title", "Project " + std::to_string(i)}, {"icon_url", "https://x/i.png"}});
            mr.add_version(version_for("V" + std::to_string(i), pid, p.filename().string(), sha1_hex(data), size, "", Json::array()));
        }
        bytes_total += fs::file_size(p);
        paths.push_back(p.string());
    }
    std::cout << "listing: " << jars << " jars, " << bytes_total / 1048576 << " MB\n";
    std::vector<std::string> ref{"openssl", "sha1"};
    ref.insert(ref.end(), paths.begin(), paths.end());
    // One reference run comes before the cold listing and one after it, so a short burst of load
    // on the machine is less likely to distort both.
    double sha_a = run(ref);

    // Building the jars held the big one in memory as a whole, and without this reset that peak
    // would be reported as the listing's.
    reset_peak_rss();
    auto start = Clock::now();
    Json rows = t.ok("content_list", {{"instance", id}, {"kind", "mod"}});
    double cold = seconds(Clock::now() - start);
    double cold_rss = peak_rss_mb();
    double sha_b = run(ref);
    double sha = std::min(sha_a, sha_b);
    std::cout << "  cold content_list " << cold << " s (" << rows.size() << " rows); openssl sha1 " << sha
              << " s; ratio " << cold / sha << " (target <= 1.2)\n";
    std::cout << "  peak RSS during the cold listing " << cold_rss << " MB (target < 100)\n";

    fs::path store = mods.parent_path() / "content.json";
    // The store's modification time is taken before the warm listing and compared afterwards; an
    // equal time is reported as unchanged.
    auto written = fs::last_write_time(store);
    mr.clear_requests();
    reset_peak_rss();
    start = Clock::now();
    t.ok("content_list", {{"instance", id}, {"kind", "mod"}});
    double warm = seconds(Clock::now() - start);
    std::cout << "  warm content_list " << warm * 1000 << " ms (target < 50), requests " << mr.requests().size()
              << ", content.json " << (fs::last_write_time(store) == written ? "unchanged" : "WRITTEN")
              << ", peak RSS " << peak_rss_mb() << " MB\n";
}

void bench_install(TestApp& t, FakeModrinth& mr, int projects, int delay_ms, double file_scale) {
    std::string id = t.ok("instance_create", {{"name", "Inst"}, {"version", "1.20.1"}, {"loader", "fabric"}, {"loaderVersion", "1"}})["id"];
    std::mt19937_64 rng(11);
    std::vector<Json> deps(projects, Json::array());
    // Makes a required dependency on project j. Without a pinned version the version_id is null,
    // which leaves the choice to the resolver.
    auto req = [](int j, std::optional<std::string> pinned = std::nullopt) {
        return Json{{"project_id", "Q" + std::to_string(j)}, {"version_id", pinned ? Json(*pinned) : Json(nullptr)},
                    {"dependency_type", "required"}};
    };
    int depth = std::min(25, projects);
    // Chains Q0 to Q1 to Q2 and so on up to depth. Only the edge to Q2 names a version, and W2 has
    // to match the id given to Q2's version below; the others have ids such as W3x.
    for (int i = 1; i < depth; ++i) deps[i - 1].push_back(i == 2 ? req(i, "W2") : req(i));
    if (depth > 1) deps[depth - 1].push_back(req(0));  // a cycle back to the root
    // Each further project hangs below a random earlier one, so by induction all of them can be
    // reached from Q0. Every third gets a second draw, which may hit the same parent again.
    for (int i = depth; i < projects; ++i) {
        deps[std::uniform_int_distribution<int>(0, i - 1)(rng)].push_back(req(i));
        if (i % 3 == 0) deps[std::uniform_int_distribution<int>(0, i - 1)(rng)].push_back(req(i));  // diamonds
    }
    std::uint64_t total = 0;
    std::string cfg;
    fs::path ref_dir = t.home() / "curl-ref";
    fs::create_directories(ref_dir);
    for (int i = 0; i < projects; ++i) {
        std::string pid = "Q" + std::to_string(i);
        // At least one byte is kept below, so a very small --file-scale still yields files that
        // are not empty.
        std::size_t size = static_cast<std::size_t>(std::uniform_real_distribution<>(0.2, 4.0)(rng) * 1048576 * file_scale);
        std::string data(std::max<std::size_t>(size, 1), '\0');
        fill(data, 1000 + static_cast<std::uint64_t>(i));
        std::string name = "q" + std::to_string(i) + ".jar";
        Json f = mr.add_file(name, data);
        mr.add_project({{"id", pid}, {"title", "Q" + std::to_string(i)}});
        mr.add_version(version_for(i == 2 ? "W2" : "W" + std::to_string(i) + "x", pid, name, f["hashes"]["sha1"], data.size(),
                                   f["url"], deps[i]));
        total += data.size();
        // Each url line is paired with the output line after it in curl's configuration. The
        // output folder was created above because this configuration does not ask curl to create
        // it.
        cfg += "url = \"" + f["url"].get<std::string>() + "\"\noutput = \"" + (ref_dir / name).string() + "\"\n";
    }
    std::ofstream(t.home() / "curl.cfg") << cfg;
    // Only the three API routes are delayed. The file route keeps its full speed, so the file
    // phase can be compared with curl.
    for (auto* route : {"project_versions", "version", "projects"}) mr.set_fault(route, {.delay_ms = delay_ms});

    std::mutex m;
    std::optional<Clock::time_point> first, last;
    // The first progress event marks the end of resolution, and the latest one with done equal to
    // total marks the end of the files. The split below needs both to have arrived.
    t.app().set_event_sink([&](const std::string& name, const Json& p) {
        if (name != "mod-progress") return;
        std::lock_guard<std::mutex> g(m);
        if (!first) first = Clock::now();
        if (p["done"] == p["total"]) last = Clock::now();
    });
    mr.clear_requests();
    auto start = Clock::now();
    Json r = t.ok("mr_install", {{"instance", id}, {"project", "Q0"}, {"kind", "mod"}});
    auto end = Clock::now();
    std::size_t api = 0;
    std::set<int> ports;
    for (auto& q : mr.requests())
        if (q.route != "files") {
            ++api;
            // Each connection has its own remote port, so the number of distinct ports is the
            // number of connections used.
            ports.insert(q.remote_port);
        }
    double resolution = seconds(*first - start);
    double files = seconds(*last - *first);
    std::cout << "install: " << r["titles"].size() << " projects, " << total / 1048576 << " MB, " << api
              << " API requests on " << ports.size() << " connection(s), " << delay_ms << " ms added per answer\n";
    // At 20 ms, 150 requests sent strictly one after another cost at least 3 s, a ratio of 1 or
    // more. Overlapping requests can bring it below 1.
    std::cout << "  resolution " << resolution << " s; requests x delay " << api * delay_ms / 1000.0 << " s; ratio "
              << resolution / (api * delay_ms / 1000.0) << " (target <= 1.1)\n";
    mr.clear_faults();
    // The file URLs are served with the test authority's certificate, which curl has to be told to
    // accept.
    double curl = run({"curl", "-s", "--no-progress-meter", "--cacert", TestCa::get().ca_cert, "--parallel", "--parallel-max", "32", "-K",
                       (t.home() / "curl.cfg").string()});
    std::cout << "  files " << files << " s; curl --parallel-max 32 " << curl << " s; ratio " << files / curl
              << " (target <= 1.5); whole command " << seconds(end - start) << " s\n";
}

}  // namespace

int main(int argc, char** argv) {
    int jars = static_cast<int>(arg_num(argc, argv, "--jars", 300));
    double total_mb = arg_num(argc, argv, "--total-mb", 400);
    int projects = static_cast<int>(arg_num(argc, argv, "--projects", 150));
    int delay = static_cast<int>(arg_num(argc, argv, "--delay-ms", 20));
    double scale = arg_num(argc, argv, "--file-scale", 1.0);
    TestApp t;
    FakeModrinth mr;
    mr.use();
    bench_list(t, mr, jars, total_mb);
    bench_install(t, mr, projects, delay, scale);
    return 0;
}
