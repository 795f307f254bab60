// Download engine benchmark: a synthetic game version (about 4,000 asset objects of 0.2-400 KB, 40
// libraries, a 25 MB client) served by nginx on 127.0.0.1, fetched by download_all cold and warm, with
// one curl process fetching the same file set as the reference. Prints figures; never fails on a timing.
//
//   bench_download [--keep] [--dir PATH] [--objects N] [--rounds N]
// Each cold figure is the best of the rounds (each round fetches into fresh folders), since the machine
// may be shared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/download/download.hpp"
#include "lib/app.hpp"
#include "settings/settings.hpp"
#include "support/crypto.hpp"

// Generates a folder of files, serves it with a local nginx and times how long the download engine
// needs for the whole set, next to one curl process fetching the same URLs. The list returned by
// generate feeds both the curl configuration and the engine's items, so both fetch the same files.
// Each round clears the destination folders, then runs curl, the engine with its adaptive setting
// and the engine with a fixed number of transfers, in that order. The last round's adaptive folder
// has to stay, since the warm run fetches into it again.
extern char** environ;

using namespace dalvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One generated file. The path rel is relative and is used under the mirror folder, the server's
// base URL and each destination folder alike.
struct File {
    std::string rel;
    std::string sha1;
    std::uint64_t size;
};

// Deterministic incompressible bytes.
void fill(std::string& buf, std::uint64_t seed) {
    // The state depends on the seed alone, and + 1 keeps it nonzero for seed 0, since a zero state
    // would yield only zeros.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        std::uint64_t v = x * 0x2545F4914F6CDD1Dull;
        std::memcpy(&buf[i], &v, 8);
    }
    // Covers the bytes after the last full word: for a size of 203, the words end at 200 and this
    // writes 200 to 202.
    for (std::size_t i = buf.size() & ~std::size_t(7); i < buf.size(); ++i) buf[i] = static_cast<char>(seed + i);
}

void write_bytes(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Writes the set below mirror and returns its list. The generator's seed is fixed, so a given
// number of objects gives the same sizes, bytes and paths on every run. One buffer is reused, and
// fill overwrites its whole length each time.
std::vector<File> generate(const fs::path& mirror, int objects) {
    std::vector<File> files;
    std::mt19937_64 rng(42);
    std::string buf;
    // Asset objects: sizes spread evenly on a log scale between 0.2 and 400 KB, named by their hash.
    std::uniform_real_distribution<double> logsize(std::log(200.0), std::log(400.0 * 1024));
    for (int i = 0; i < objects; ++i) {
        // Half of the objects fall below the geometric mean of the bounds, about 9 KB, so the set
        // is dominated by small files where the cost per request counts most.
        buf.resize(static_cast<std::size_t>(std::exp(logsize(rng))));
        // Objects, libraries and client take their seeds from separate ranges (from 1000, from
        // 500000, and 7), so at the usual counts no two files share a seed.
        fill(buf, 1000 + static_cast<std::uint64_t>(i));
        std::string h = sha1_hex(buf);
        // The folder is the first two hex digits of the hash, so a hash starting with ab goes to
        // objects/ab/.
        std::string rel = "objects/" + h.substr(0, 2) + "/" + h;
        write_bytes(mirror / rel, buf);
        files.push_back({rel, h, buf.size()});
    }
    std::uniform_int_distribution<std::uint64_t> libsize(512 * 1024, 6 * 1024 * 1024);
    for (int i = 0; i < 40; ++i) {
        buf.resize(libsize(rng));
        fill(buf, 500000 + static_cast<std::uint64_t>(i));
        std::string rel = "libraries/org/bench/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
        write_bytes(mirror / rel, buf);
        files.push_back({rel, sha1_hex(buf), buf.size()});
    }
    buf.resize(25 * 1024 * 1024);
    fill(buf, 7);
    write_bytes(mirror / "versions/bench/bench.jar", buf);
    files.push_back({"versions/bench/bench.jar", sha1_hex(buf), buf.size()});
    return files;
}

// Binding with port 0, left so by the zeroed address, makes the kernel pick a free port, and
// getsockname reads which one. The socket is closed before returning so that nginx can bind the
// port itself.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Tries a connection and drops it at once. On loopback a port without a listener refuses
// immediately, so this is cheap enough to poll.
bool port_open(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Starts a program found through PATH without waiting for it and returns its pid, or -1 if it
// could not be started. The child shares this process's output streams.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Gives the exit code, or -1 if the child was ended by a signal. The wait is repeated when a
// signal interrupts it.
int wait_exit(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// nginx with a private configuration: keep-alive, sendfile, no access log.
pid_t start_nginx(const fs::path& dir, const fs::path& root, int port) {
    fs::create_directories(dir / "tmp");
    std::ofstream conf(dir / "nginx.conf");
    // With daemon off the spawned process remains the nginx master, so the pid returned here is
    // the one to signal and wait for at the end. The pid file, logs and temporary paths all lie in
    // dir, apart from any system nginx.
    conf << "daemon off;\nworker_processes 2;\npid " << (dir / "nginx.pid").string() << ";\nerror_log "
         << (dir / "error.log").string() << " warn;\nuser root root;\nevents { worker_connections 4096; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
         << "  keepalive_timeout 120;\n  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << (dir / "tmp").string() << ";\n  proxy_temp_path " << (dir / "tmp").string()
         << ";\n  fastcgi_temp_path " << (dir / "tmp").string() << ";\n  uwsgi_temp_path " << (dir / "tmp").string()
         << ";\n  scgi_temp_path " << (dir / "tmp").string() << ";\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root.string() << ";\n  }\n}\n";
    // Closing flushes the configuration, which has to be complete on disk before nginx reads it.
    conf.close();
    pid_t pid = spawn({"nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e", (dir / "error.log").string()});
    // Polls every 10 ms, up to 500 times, so for about 5 s. If the spawn failed, pid is -1 and the
    // loop is skipped.
    for (int i = 0; i < 500 && pid > 0; ++i) {
        if (port_open(port)) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cerr << "nginx did not start; see " << (dir / "error.log") << "\n";
    return -1;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sets the kernel's peak resident size back to the current one, so that each run reports its own
// peak and not that of generating the files or of an earlier run.
void reset_peak_rss() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// The kernel reports this mark in kB, hence the division; 0 means that the line was not found.
double peak_rss_mb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Turns the list into engine items: the same relative path is appended to the base URL and to the
// destination, with the expected hash and size alongside.
std::vector<game::DownloadItem> items_for(const std::vector<File>& files, const std::string& base, const fs::path& dest) {
    std::vector<game::DownloadItem> out;
    out.reserve(files.size());
    for (auto& f : files) out.push_back({base + "/" + f.rel, dest / f.rel, f.sha1, f.size});
    return out;
}

// The outcome of one engine run; an empty error means that download_all returned without throwing.
struct Run {
    double secs = 0;
    double rss = 0;
    std::string error;
};

Run run_engine(App& app, std::vector<game::DownloadItem> items) {
    ::sync();  // the previous run's written data is not flushed on this run's time
    // The client is obtained before the clock starts, so getting it is not counted in the run's
    // time.
    auto client = game::metadata_client();
    reset_peak_rss();
    Run r;
    auto t0 = Clock::now();
    try {
        game::download_all(std::move(items), app, client, "launch-progress", "bench");
    } catch (const std::exception& e) {
        // A failure is kept as text so that the remaining runs still take place; the time up to
        // the failure is recorded as well.
        r.error = e.what();
    }
    r.secs = seconds(Clock::now() - t0);
    r.rss = peak_rss_mb();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each result appear as soon as it is printed, even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool keep = false;
    int objects = 4000;
    int rounds = 2;
    fs::path root;
    // An option that needs a value but stands last matches none of the branches with a value, so
    // it ends in the usage text and exit code 2, as an unknown option does.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keep") keep = true;
        else if (a == "--dir" && i + 1 < argc) root = argv[++i];
        else if (a == "--objects" && i + 1 < argc) objects = std::stoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::stoi(argv[++i]));
        else {
            std::cerr << "usage: bench_download [--keep] [--dir PATH] [--objects N] [--rounds N]\n";
            return 2;
        }
    }
    if (root.empty()) {
        // mkdtemp replaces the X characters in place and creates the folder, so templ holds the
        // real path afterwards.
        std::string templ = (fs::temp_directory_path() / "dalvo-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return 1;
        root = templ;
    }
    fs::create_directories(root);
    // Sets mode 0755, also on a folder given with --dir: others may read and enter it, but only
    // the owner may write. A folder made by mkdtemp starts as 0700.
    fs::permissions(root, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);

    auto t0 = Clock::now();
    auto files = generate(root / "mirror", objects);
    std::uint64_t total = 0;
    for (auto& f : files) total += f.size;
    double mb = static_cast<double>(total) / (1024.0 * 1024.0);
    std::printf("synthetic version: %zu files (%d objects, 40 libraries, 1 client), %.1f MB, generated in %.1f s\n",
                files.size(), objects, mb, seconds(Clock::now() - t0));

    int port = free_port();
    pid_t nginx = start_nginx(root / "nginx", root / "mirror", port);
    if (nginx < 0) return 1;
    std::string base = "http://127.0.0.1:" + std::to_string(port);

    {
        std::ofstream cfg(root / "curl.cfg");
        // create-dirs is needed because the output paths have subfolders, and fail makes an HTTP
        // error count as a failed transfer. The enclosing block closes the file before curl reads
        // it.
        cfg << "parallel\nparallel-max = 32\ncreate-dirs\nfail\n";
        for (auto& f : files) cfg << "url = \"" << base << "/" << f.rel << "\"\noutput = \"" << (root / "ref" / f.rel).string() << "\"\n";
    }
    // The app's data folder lies under root, so the settings changed below stay with the benchmark
    // and go away with it.
    App app(AppOptions{root / "appdata", nullptr, {}});
    load_settings(app);

    // The huge start values lose against the first real measurement, so no special case is needed
    // for the first round.
    double ref = 1e9;
    Run adaptive{1e9, 0, ""}, fixed{1e9, 0, ""};
    unsigned long long learned = 0;
    bool curl_failed = false;
    auto keep_best = [](Run& best, const Run& r) {
        if (!r.error.empty() || r.secs < best.secs) best = r;
    };
    for (int round = 0; round < rounds; ++round) {
        std::error_code ec;
        // Cold runs need empty destinations. The error code overload lets the first round pass,
        // when none of these folders exist yet.
        for (auto d : {"ref", "game-adaptive", "game-fixed"}) fs::remove_all(root / d, ec);
        // Reference: one curl process, 32 transfers at a time, keep-alive.
        ::sync();
        auto c0 = Clock::now();
        int rc = wait_exit(spawn({"curl", "-s", "-S", "--no-progress-meter", "-K", (root / "curl.cfg").string()}));
        ref = std::min(ref, seconds(Clock::now() - c0));
        curl_failed = curl_failed || rc != 0;

        // The start level is set again in each round, so a level learned in the round before does
        // not give the next one a head start.
        apply_settings(app, Json{{"dl_auto", true}, {"dl_auto_level", 12}});
        keep_best(adaptive, run_engine(app, items_for(files, base, root / "game-adaptive")));
        // Read right after the adaptive run; the value printed at the end is therefore that of the
        // last round, which need not be the fastest one.
        learned = setting_u64("dl_auto_level");
        // The fixed run uses the same 32 transfers at a time as curl, which makes the two directly
        // comparable.
        apply_settings(app, Json{{"dl_auto", false}, {"dl_parallel", 32}});
        keep_best(fixed, run_engine(app, items_for(files, base, root / "game-fixed")));
    }
    std::printf("best of %d round(s)\n", rounds);
    std::printf("%-46s %7.3f s  %7.0f files/s  %7.1f MB/s%s\n", "reference: one curl, --parallel-max 32", ref,
                files.size() / ref, mb / ref, curl_failed ? "  (curl failed)" : "");
    // The last ratio is time over the reference time: 3 s against curl's 2 s prints as 1.50x, so
    // lower is better.
    auto report = [&](const char* what, const Run& r) {
        std::printf("%-46s %7.3f s  %7.0f files/s  %7.1f MB/s  peak RSS %6.1f MB  %.2fx reference%s%s\n", what, r.secs,
                    files.size() / r.secs, mb / r.secs, r.rss, r.secs / ref, r.error.empty() ? "" : "  ERROR: ",
                    r.error.c_str());
    };
    report("engine cold, adaptive (start level 12)", adaptive);
    std::printf("  level learned: %llu\n", learned);
    report("engine cold, fixed 32 in flight", fixed);
    // The fixed run left the adaptive setting off, so it is turned on again for the warm run.
    apply_settings(app, Json{{"dl_auto", true}, {"dl_auto_level", 12}});
    auto warm = run_engine(app, items_for(files, base, root / "game-adaptive"));
    std::printf("%-46s %7.1f ms  peak RSS %6.1f MB%s%s\n", "engine warm (all present)", warm.secs * 1000, warm.rss,
                warm.error.empty() ? "" : "  ERROR: ", warm.error.c_str());

    ::kill(nginx, SIGQUIT);
    // SIGQUIT asks nginx to shut down gracefully. Waiting for its exit comes before the cleanup
    // because its logs and pid file lie in the folder that is removed next.
    wait_exit(nginx);
    if (!keep) {
        std::error_code ec;
        fs::remove_all(root, ec);
    } else {
        std::printf("kept %s\n", root.c_str());
    }
    return 0;
}
