// Transfer benchmark: export, modpack install, import copy and import scan of one big instance, each
// against the standard tool doing the same work in the same run. Loopback only (the Modrinth stand-in of
// the tests answers the export's and the install's lookups). Prints figures and the targets; never fails
// on a timing.
//
//   bench_transfer            (DALVO_BENCH_TRANSFER_SCALE=0.05 for a quick run; default 1)
//   taskset -c 0-3 bench/transfer/run.sh    (the export's target is for 4 cores; both sides get the same ones)
//
// The instance: about 2 GB in 20,000 files at scale 1 (300 mods, 4,000 configs, 2,000 scripts, packs
// with one of 400 MB, shader packs, 3 worlds with 1,200 region files and 12,000 small files in all).
// The scale multiplies the counts and the big pack; the other files keep their sizes. Contents mix
// random blocks (jars, packs, chunk data: already compressed) with text-like blocks and zero padding,
// so that deflate meets roughly what it meets in a real instance.
//
// Warm (everything was just written), median of 3 (DALVO_BENCH_TRANSFER_ROUNDS), each round running both
// sides one after the other:
//   export, CurseForge form, all parts         vs  zip -r -q -n : (every file deflated)
//   modpack_install of the .mrpack export       vs  unzip -q
//   import_run of the instance (worlds too)     vs  cp -a of the same entries (rounds of its own, first;
//                                                   DALVO_BENCH_TRANSFER_IMPORT_ROUNDS, default 7;
//                                                   DALVO_BENCH_TRANSFER_ONLY=import stops after them)
//   import_scan of nine launchers, 200 instances
// Peak resident memory of this process (VmHWM, reset before each command) stands for our side; it
// includes what the process holds before the command (printed as the base).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <thread>

#include "fakes/modrinth/fake_modrinth.hpp"
#include "game/import/import.hpp"
#include "lib/app.hpp"
#include "support/harness.hpp"

extern char** environ;

using namespace dalvo;
using namespace dalvo::test;
using Clock = std::chrono::steady_clock;

namespace {

double scale() {
    const char* v = std::getenv("DALVO_BENCH_TRANSFER_SCALE");
    double s = v && *v ? std::atof(v) : 1.0;
    return s > 0 ? s : 1.0;
}

int scaled(int n, double s) { return std::max(1, static_cast<int>(std::lround(n * s))); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- contents ----

class Gen {
public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {
        static const char* keys[] = {"enabled", "maxDistance", "spawnRate", "renderScale", "biome", "dimension",
                                     "chance", "tickInterval", "color", "allowList", "threshold", "# Whether the"};
        std::string w;
        while (corpus_.size() < (1u << 20)) {
            w = keys[rng_() % 12];
            int len = 3 + static_cast<int>(rng_() % 9);
            std::string word;
            for (int i = 0; i < len; ++i) word.push_back(static_cast<char>('a' + rng_() % 26));
            switch (rng_() % 4) {
                case 0: corpus_ += "  " + w + "_" + word + " = " + std::to_string(rng_() % 10000) + "\n"; break;
                case 1: corpus_ += "  \"" + word + "\": \"minecraft:" + w + "_" + word + "\",\n"; break;
                case 2: corpus_ += "# " + w + " " + word + " of the " + word.substr(0, 4) + " setting\n"; break;
                default: corpus_ += "[" + w + "." + word + "]\n"; break;
            }
        }
    }
    // Fills buf: each 4 KiB block random with probability random_share, else zeros with probability
    // zero_share, else text.
    void fill(std::string& buf, double random_share, double zero_share = 0) {
        std::uniform_real_distribution<> u(0, 1);
        for (std::size_t at = 0; at < buf.size(); at += 4096) {
            std::size_t n = std::min<std::size_t>(4096, buf.size() - at);
            double p = u(rng_);
            if (p < random_share) {
                for (std::size_t i = 0; i < n; i += 8) {
                    std::uint64_t v = rng_();
                    std::memcpy(&buf[at + i], &v, std::min<std::size_t>(8, n - i));
                }
            } else if (p < random_share + zero_share) {
                std::memset(&buf[at], 0, n);
            } else {
                std::size_t off = rng_() % (corpus_.size() - 4096);
                std::memcpy(&buf[at], corpus_.data() + off, n);
            }
        }
    }
    std::uint64_t log_uniform(double lo, double hi) {
        return static_cast<std::uint64_t>(std::exp(std::uniform_real_distribution<>(std::log(lo), std::log(hi))(rng_)));
    }
    std::mt19937_64& rng() { return rng_; }

private:
    std::mt19937_64 rng_;
    std::string corpus_;
};

struct Seeded {
    std::uint64_t files = 0, bytes = 0;
};

void put(Gen& g, Seeded& s, const fs::path& p, std::uint64_t size, double random_share, double zero_share = 0) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    std::string buf;
    for (std::uint64_t left = size; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 8u << 20));
        buf.resize(n);
        g.fill(buf, random_share, zero_share);
        out.write(buf.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    s.files++;
    s.bytes += size;
}

Seeded seed_instance(const fs::path& dir, double sc) {
    Gen g(42);
    Seeded s;
    for (int i = 0, n = scaled(300, sc); i < n; ++i)
        put(g, s, dir / "mods" / ("mod-" + std::to_string(i) + ".jar"), g.log_uniform(20e3, 8e6), 0.92);
    for (int i = 0, n = scaled(4000, sc); i < n; ++i)
        put(g, s, dir / "config" / ("mod" + std::to_string(i % 300)) / ("part-" + std::to_string(i) + ".toml"),
            g.log_uniform(200, 20e3), 0);
    for (int i = 0, n = scaled(2000, sc); i < n; ++i)
        put(g, s, dir / "kubejs" / "server_scripts" / ("s" + std::to_string(i % 40)) / ("r" + std::to_string(i) + ".js"),
            g.log_uniform(1e3, 8e3), 0);
    for (int i = 0, n = scaled(12, sc); i < n; ++i)
        put(g, s, dir / "resourcepacks" / ("Pack " + std::to_string(i) + ".zip"), g.log_uniform(10e6, 40e6), 0.85);
    put(g, s, dir / "resourcepacks" / "Big Textures.zip", static_cast<std::uint64_t>(400e6 * sc), 0.85);
    for (int i = 0, n = scaled(3, sc); i < n; ++i)
        put(g, s, dir / "shaderpacks" / ("Shader " + std::to_string(i) + ".zip"), 20'000'000, 0.6);
    const int regions = scaled(400, sc), small = scaled(4000, sc);
    for (int w = 1; w <= 3; ++w) {
        fs::path world = dir / "saves" / ("World " + std::to_string(w));
        put(g, s, world / "level.dat", 3000, 1);
        for (int i = 0; i < regions; ++i)
            put(g, s, world / "region" / ("r." + std::to_string(i % 20 - 10) + "." + std::to_string(i / 20 - 10) + ".mca"),
                g.log_uniform(64e3, 2e6) & ~std::uint64_t(4095), 0.7, 0.15);
        for (int i = 0; i < small; ++i) {
            static const char* sub[] = {"playerdata", "advancements", "stats", "data", "poi", "DIM-1/data"};
            int k = i % 6;
            bool text = k == 1 || k == 2;
            put(g, s, world / sub[k] / ("f" + std::to_string(i) + (text ? ".json" : ".dat")), g.log_uniform(300, 6e3),
                text ? 0 : 1);
        }
    }
    put(g, s, dir / "options.txt", 6000, 0);
    put(g, s, dir / "servers.dat", 500, 1);
    return s;
}

// Nine launchers' folders, 200 instances in all, under the private HOME and XDG folders.
int seed_launchers(double) {
    auto b = game::importer::ScanBases::from_environment();
    const fs::path home = *b.home, data = *b.data, config = *b.config;
    auto game_dir = [](const fs::path& g) {
        for (int i = 0; i < 20; ++i) write_text(g / "mods" / ("m" + std::to_string(i) + ".jar"), "");
        fs::create_directories(g / "saves" / "A");
        fs::create_directories(g / "saves" / "B");
        write_text(g / "options.txt", "fov:70\n");
    };
    auto mmc = [&](const fs::path& root, const std::string& cfg, int n) {
        write_text(root / cfg, "InstanceDir=instances\n");
        for (int i = 0; i < n; ++i) {
            fs::path d = root / "instances" / ("inst" + std::to_string(i));
            write_text(d / "mmc-pack.json",
                       Json{{"components", {{{"uid", "net.minecraft"}, {"version", "1.20.1"}},
                                            {{"uid", "net.fabricmc.fabric-loader"}, {"version", "0.15.7"}}}},
                            {"formatVersion", 1}}
                           .dump());
            write_text(d / "instance.cfg", "InstanceType=OneSix\nname=Pack " + std::to_string(i) + "\n");
            game_dir(d / ".minecraft");
        }
    };
    const int per = 22;
    mmc(data / "PrismLauncher", "prismlauncher.cfg", per);
    mmc(data / "PolyMC", "polymc.cfg", per);
    mmc(home / "MultiMC", "multimc.cfg", per);
    for (int i = 0; i < per; ++i) {
        std::string n = "p" + std::to_string(i);
        fs::path d = data / "ModrinthApp" / "profiles" / n;
        write_text(d / "profile.json", Json{{"metadata", {{"name", "MR " + n}, {"game_version", "1.20.1"}, {"loader", "fabric"},
                                                          {"loader_version", {{"id", "0.15.7"}}}}}}
                                           .dump());
        game_dir(d);
        d = home / "curseforge/minecraft/Instances" / n;
        write_text(d / "minecraftinstance.json",
                   Json{{"name", "CF " + n}, {"gameVersion", "1.20.1"},
                        {"baseModLoader", {{"name", "forge-47.2.0"}, {"forgeVersion", "47.2.0"}, {"minecraftVersion", "1.20.1"}}}}
                       .dump());
        game_dir(d);
        d = data / "ATLauncher" / "instances" / n;
        write_text(d / "instance.json", Json{{"id", "1.20.1"}, {"launcher", {{"name", "AT " + n}, {"loaderVersion", {{"type", "Fabric"}, {"version", "0.15.7"}}}}}}.dump());
        game_dir(d);
        d = data / "gdlauncher_carbon/data/instances" / n;
        write_text(d / "instance.json",
                   Json{{"name", "GD " + n},
                        {"game_configuration", {{"version", {{"Standard", {{"release", "1.20.1"}, {"modloaders", {{{"type_", "Forge"}, {"version", "47.2.0"}}}}}}}}}}}
                       .dump());
        game_dir(d / "instance");
        d = config / "gdlauncher_next/instances" / n;
        write_text(d / "config.json", Json{{"loader", {{"mcVersion", "1.20.1"}, {"loaderType", "fabric"}, {"loaderVersion", "0.15.7"}}}}.dump());
        game_dir(d);
    }
    // The official launcher: 200 - 8 x 22 = 24 profiles, each with its own game folder.
    fs::path mc = home / ".minecraft";
    write_text(mc / "versions/1.20.1/1.20.1.json", R"({"id":"1.20.1","libraries":[]})");
    write_text(mc / "versions/fabric-loader-0.15.7-1.20.1/fabric-loader-0.15.7-1.20.1.json",
               R"({"id":"fabric-loader-0.15.7-1.20.1","inheritsFrom":"1.20.1","libraries":[{"name":"net.fabricmc:fabric-loader:0.15.7"}]})");
    Json profiles = Json::object();
    for (int i = 0; i < 200 - 8 * per; ++i) {
        fs::path gd = mc / "profiles" / ("g" + std::to_string(i));
        game_dir(gd);
        profiles["id" + std::to_string(i)] = {{"name", "Official " + std::to_string(i)}, {"lastVersionId", "fabric-loader-0.15.7-1.20.1"},
                                              {"gameDir", gd.string()}, {"type", "custom"}};
    }
    write_text(mc / "launcher_profiles.json", Json{{"profiles", profiles}}.dump());
    return 200;
}

// ---- measuring ----

struct Run {
    double s = -1;
    double rss_mb = 0;
};

// Runs a command line through sh, output thrown away; its time and peak resident memory.
Run spawn(const std::string& cmd) {
    const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    Run r;
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sh", &fa, nullptr, const_cast<char**>(argv), environ) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    struct rusage ru {};
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    r.s = seconds(Clock::now() - start);
    r.rss_mb = ru.ru_maxrss / 1024.0;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) std::cout << "  ! `" << cmd << "` failed (" << st << ")\n";
    return r;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double status_mb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
    return 0;
}

double peak_rss_mb() { return status_mb("VmHWM:"); }
double base_rss_mb = 0;

template <class F>
Run ours(F&& f) {
    reset_peak_rss();
    base_rss_mb = std::max(base_rss_mb, status_mb("VmRSS:"));
    auto start = Clock::now();
    f();
    Run r;
    r.s = seconds(Clock::now() - start);
    r.rss_mb = peak_rss_mb();
    return r;
}

std::string q(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Pair {
    std::vector<double> a, b;
    double rss_a = 0, rss_b = 0;
    void add(const Run& x, const Run& y) {
        a.push_back(x.s);
        b.push_back(y.s);
        rss_a = std::max(rss_a, x.rss_mb);
        rss_b = std::max(rss_b, y.rss_mb);
    }
};

std::string fmt(double v, int prec = 2) {
    std::ostringstream o;
    o << std::fixed << std::setprecision(prec) << v;
    return o.str();
}

void print_pair(const std::string& what, const std::string& ref, const Pair& p, const std::string& target) {
    double a = median(p.a), b = median(p.b);
    std::cout << what << " " << fmt(a) << " s (peak RSS " << fmt(p.rss_a, 0) << " MB) vs " << ref << " " << fmt(b)
              << " s: ratio " << fmt(a / b) << " (target " << target << ")\n";
}

std::uint64_t tree_bytes(const fs::path& p) {
    std::uint64_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

// ---- import against cp -a ----

bool import_only() {
    const char* v = std::getenv("DALVO_BENCH_TRANSFER_ONLY");
    return v && std::string(v) == "import";
}

int import_round_count() {
    const char* v = std::getenv("DALVO_BENCH_TRANSFER_IMPORT_ROUNDS");
    int n = v && *v ? std::atoi(v) : 7;
    return std::max(1, n);
}

// Rounds of export, install and scan (DALVO_BENCH_TRANSFER_ROUNDS, default 3).
int export_round_count() {
    const char* v = std::getenv("DALVO_BENCH_TRANSFER_ROUNDS");
    int n = v && *v ? std::atoi(v) : 3;
    return std::max(1, n);
}

// cp -a of the entries the import takes, into a fresh folder beside the instances (same file system).
Run cp_round(const fs::path& src, const fs::path& out) {
    fs::path cp_dir = out / "copied";
    fs::create_directories(cp_dir);
    std::string entries;
    for (auto* e : {"mods", "config", "kubejs", "resourcepacks", "shaderpacks", "saves", "options.txt", "servers.dat"})
        entries += std::string(" ") + e;
    Run c = spawn("cd " + q(src) + " && cp -a" + entries + " " + q(cp_dir));
    fs::remove_all(cp_dir);
    return c;
}

// One import_run of the instance with its worlds; the copy is measured, then removed.
Run import_round(TestApp& t, const fs::path& src, std::uint64_t* copied_bytes) {
    Json item = {{"launcher", "Prism Launcher"}, {"name", "Imported"}, {"version", "1.20.1"}, {"loader", "fabric"},
                 {"loader_version", "0.15.7"},   {"dir", src.string()}, {"mods", 300},         {"worlds", 3}};
    Json got;
    Run r = ours([&] { got = t.ok("import_run", {{"items", Json::array({item})}, {"worlds", true}}); });
    for (auto& g : got) {
        fs::path copy = t.data_dir() / "game" / "instances" / g["id"].get<std::string>();
        if (copied_bytes) *copied_bytes = tree_bytes(copy);
        fs::remove_all(copy);
        t.call("instance_delete", {{"id", g["id"]}});
    }
    t.events().clear();
    return r;
}

// Rounds alternating which side goes first; prints medians and spread (lowest and highest against the
// median). Gives our peak resident size.
double import_rounds(TestApp& t, const fs::path& src, const fs::path& out) {
    const int rounds = import_round_count();
    Pair imp;
    std::uint64_t copied = 0;
    for (int round = 0; round < rounds; ++round) {
        Run c, r;
        if (round % 2 == 0) {
            c = cp_round(src, out);
            r = import_round(t, src, &copied);
        } else {
            r = import_round(t, src, &copied);
            c = cp_round(src, out);
        }
        imp.add(r, c);
        std::cout << "import round " << round + 1 << ": import " << fmt(r.s) << " s / cp -a " << fmt(c.s) << " s\n" << std::flush;
    }
    auto spread = [](const std::vector<double>& v) {
        double m = median(v);
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return "-" + fmt((m - *lo) / m * 100, 0) + "/+" + fmt((*hi - m) / m * 100, 0) + " %";
    };
    std::vector<double> ratios;
    for (std::size_t i = 0; i < imp.a.size(); ++i) ratios.push_back(imp.a[i] / imp.b[i]);
    std::cout << "import copied " << copied / 1048576 << " MiB; median of " << rounds << ", warm: import_run (worlds too) "
              << fmt(median(imp.a)) << " s (spread " << spread(imp.a) << ", peak RSS " << fmt(imp.rss_a, 0) << " MB) vs cp -a "
              << fmt(median(imp.b)) << " s (spread " << spread(imp.b) << "): ratio " << fmt(median(imp.a) / median(imp.b))
              << ", per-round ratios median " << fmt(median(ratios)) << " (" << fmt(*std::min_element(ratios.begin(), ratios.end()))
              << " to " << fmt(*std::max_element(ratios.begin(), ratios.end())) << ") (target <= 1.30)\n\n"
              << std::flush;
    return imp.rss_a;
}

// The cores this process may run on (a run under taskset -c 0-3 has four).
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// ---- export against zip ----

struct ExportRounds {
    Pair times;                   // ours, zip
    std::vector<double> ratios;   // per round
    std::uint64_t ours_size = 0, zip_size = 0;
};

// One round: zip -r -n : (every file deflated, as ours does) of the same entries, then our export.
template <class F>
std::pair<Run, Run> export_round(ExportRounds& r, const fs::path& out, const fs::path& src, const std::string& entries,
                                 F&& export_to) {
    fs::path ours_zip = out / "ours.zip", ref_zip = out / "ref.zip";
    Run z = spawn("cd " + q(src) + " && nice -n 0 zip -r -q -n : " + q(ref_zip) + entries);
    Run e = ours([&] { export_to(ours_zip); });
    r.times.add(e, z);
    r.ratios.push_back(e.s / z.s);
    r.zip_size = fs::file_size(ref_zip);
    r.ours_size = fs::file_size(ours_zip);
    fs::remove(ours_zip);
    fs::remove(ref_zip);
    return {e, z};
}

// Median and spread (lowest to highest) of each side and of the per-round ratio.
void print_export(const ExportRounds& r, unsigned cores) {
    auto range = [](const std::vector<double>& v) {
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return fmt(*lo) + "-" + fmt(*hi);
    };
    std::cout << "export (CurseForge, all parts) " << fmt(median(r.times.a)) << " s [" << range(r.times.a) << "] (peak RSS "
              << fmt(r.times.rss_a, 0) << " MB) vs zip -r -n : " << fmt(median(r.times.b)) << " s [" << range(r.times.b)
              << "]: ratio " << fmt(median(r.ratios)) << " [" << range(r.ratios) << "] over " << r.ratios.size()
              << " rounds (target " << (cores >= 4 ? "<= 0.40 on 4 cores" : "<= 1.20 on one core") << ")\n";
    std::cout << "  archive " << r.ours_size / 1048576 << " MiB (ours, synced to disk) vs " << r.zip_size / 1048576
              << " MiB (zip)\n";
}

}  // namespace

int main() {
    const double sc = scale();
    const unsigned cores = usable_cores();
    TestApp t;
    FakeModrinth mr;  // loopback: no mod is known, so every file travels inside the archives
    mr.use();

    Json inst = t.ok("instance_create", {{"name", "Bench"}, {"version", "1.20.1"}, {"loader", "fabric"}, {"loaderVersion", "0.15.7"}});
    const std::string id = inst["id"];
    const fs::path src = t.data_dir() / "game" / "instances" / id;
    auto seed_start = Clock::now();
    Seeded s = seed_instance(src, sc);
    int launched = seed_launchers(sc);
    std::cout << "instance: " << s.files << " files, " << s.bytes / 1048576 << " MiB (scale " << sc << ", seeded in "
              << fmt(seconds(Clock::now() - seed_start), 1) << " s); " << cores << " cores; load average ";
    {
        std::ifstream la("/proc/loadavg");
        std::string a;
        la >> a;
        std::cout << a << "\n";
    }

    const fs::path out = t.home() / "out";
    fs::create_directories(out);
    // The import against cp -a: rounds of its own, before the rest.
    double import_rss = import_rounds(t, src, out);
    if (import_only()) return 0;
    const Json all_parts = {"config", "resourcepacks", "shaderpacks", "options", "saves"};
    auto export_to = [&](const fs::path& target, const std::string& format) {
        t.shell().dialog_answers.push_back(target);
        t.ok("instance_export", {{"instance", id}, {"format", format}, {"parts", all_parts}});
    };
    // The entries both sides take: zip and cp get the same list the launcher takes.
    std::string entries;
    for (auto* e : {"mods", "config", "kubejs", "resourcepacks", "shaderpacks", "saves", "options.txt", "servers.dat"})
        entries += std::string(" ") + e;

    // The Modrinth form once, for the install rounds.
    const fs::path mrpack = out / "Bench.mrpack";
    Run mr_export = ours([&] { export_to(mrpack, "modrinth"); });
    std::cout << "modrinth export (for the install): " << fmt(mr_export.s) << " s, " << fs::file_size(mrpack) / 1048576
              << " MiB\n";
    t.events().clear();

    ExportRounds exp;
    Pair inst_p;
    std::vector<double> scan;
    double scan_rss = 0;
    std::uint64_t scan_found = 0;
    const int rounds = export_round_count();
    for (int round = 0; round < rounds; ++round) {
        // export vs zip
        auto [e, z] = export_round(exp, out, src, entries, [&](const fs::path& target) { export_to(target, "curseforge"); });
        t.events().clear();

        // install vs unzip
        fs::path ref_dir = out / "unzipped";
        Run u = spawn("unzip -q " + q(mrpack) + " -d " + q(ref_dir));
        fs::remove_all(ref_dir);
        std::string made;
        Run i = ours([&] { made = t.ok("modpack_install", {{"path", mrpack.string()}})["id"]; });
        inst_p.add(i, u);
        fs::remove_all(t.data_dir() / "game" / "instances" / made);
        t.call("instance_delete", {{"id", made}});
        t.events().clear();

        // scan
        Json found;
        Run sr = ours([&] { found = t.ok("import_scan"); });
        scan.push_back(sr.s);
        scan_rss = std::max(scan_rss, sr.rss_mb);
        scan_found = found.size();
        std::cout << "round " << round + 1 << ": export " << fmt(e.s) << " / zip " << fmt(z.s) << "; install " << fmt(i.s)
                  << " / unzip " << fmt(u.s) << "; scan "
                  << fmt(sr.s * 1000, 1) << " ms\n"
                  << std::flush;
    }

    std::cout << "\nmedian of " << rounds << ", warm, " << cores << " cores:\n";
    print_export(exp, cores);
    print_pair("install of the .mrpack", "unzip -q", inst_p, "<= 1.30");
    std::cout << "import_scan, 9 launchers, " << launched << " instances seeded, " << scan_found << " found: "
              << fmt(median(scan) * 1000, 1) << " ms (target < 250), peak RSS " << fmt(scan_rss, 0) << " MB\n";
    double peak = std::max({exp.times.rss_a, inst_p.rss_a, import_rss, scan_rss, mr_export.rss_mb});
    std::cout << "peak RSS of our side " << fmt(peak, 0) << " MB (target < 200; the whole bench process, which held up to "
              << fmt(base_rss_mb, 0) << " MB before a command)\n";
    return 0;
}
