// The start-up sweep of killed writers' temporaries, and what naming each temporary in the process's
// record costs a write. Prints figures; never fails on a timing.
//
//   bench_sweep [LIBRARY_FILES] [ROUNDS]      (defaults 5000 and 20)
//
// Sweep: a data folder whose game folder holds LIBRARY_FILES jars in nested library folders, 60 version
// folders, 20 instances with logs and icon caches, skins and art, plus a dead record naming 3 temporaries
// and a record of a live process. The sweep runs ROUNDS times on it (the folders stay in the page cache
// after the first); a walk of libraries/ and versions/ whole, which the sweep does not make, is timed
// beside it for scale.
// Writes: 2,000 small files written with write_atomic (lazy, as the caches write) with the process's
// record and without it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/sweep.hpp"
#include "lib/app.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"

namespace fs = std::filesystem;
using namespace dalvo;
using Clock = std::chrono::steady_clock;

namespace {

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    write_atomic(p, text, 0644, Sync::lazy);
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int libraries = argc > 1 ? std::atoi(argv[1]) : 5000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    char tmpl[] = "/tmp/bench-sweep-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path root = tmpl, data = root / "data", game = data / "game";

    for (int i = 0; i < libraries; ++i)
        put(game / "libraries" / ("org" + std::to_string(i % 40)) / ("lib" + std::to_string(i % 400)) / std::to_string(i) /
                ("lib-" + std::to_string(i) + ".jar"),
            "jar");
    for (int v = 0; v < 60; ++v) {
        std::string id = "1." + std::to_string(v);
        put(game / "versions" / id / (id + ".json"), "{}");
        put(game / "versions" / id / (id + ".jar"), "jar");
    }
    for (int i = 0; i < 20; ++i) {
        fs::path inst = game / "instances" / ("inst-" + std::to_string(i));
        put(inst / "content.json", "[]");
        put(inst / "options.txt", "fov:70");
        for (int l = 0; l < 10; ++l) put(inst / "logs" / (std::to_string(l) + ".log.gz"), "log");
        for (int c = 0; c < 30; ++c) put(inst / ".content-icons" / (std::to_string(c) + ".png"), "png");
    }
    for (int s = 0; s < 50; ++s) put(game / "skins" / (std::to_string(s) + ".png"), "png");
    for (int b = 0; b < 16; ++b) put(game / "art" / "blocks" / (std::to_string(b) + ".png"), "png");
    put(game / "instances.json", "{\"instances\": []}");
    fs::path pending = pending_dir(data);
    fs::create_directories(pending);
    // A record of a live process: its names stay, and the record is read past.
    int live = ::open((pending / "files.liveliv1.tmp").c_str(), O_WRONLY | O_CREAT, 0600);
    ::flock(live, LOCK_EX);
    std::string names;
    for (int i = 0; i < 200; ++i) names += (game / "libraries" / ("x" + std::to_string(i)) / ".dalvo-abcdefgh.tmp").string() + '\0';
    if (::write(live, names.data(), names.size()) < 0) return 1;

    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(data)) files += e.is_regular_file();
    AppOptions o;
    o.data_dir = data;
    App app(std::move(o));
    std::vector<double> sweep_ms, walk_ms;
    for (int r = 0; r < rounds; ++r) {
        // What a kill left: three temporaries deep in libraries/ and versions/, named by a dead record.
        std::vector<fs::path> left = {game / "libraries" / "org1" / "lib1" / "1" / ".dalvo-abcdefgh.tmp",
                                      game / "versions" / "1.3" / ".dalvo-12345678.tmp",
                                      game / "runtime" / "java-runtime-gamma" / ".dalvo-k3j9x0qa.tmp"};
        std::string rec;
        for (auto& p : left) {
            put(p, "partial");
            rec += p.string() + '\0';
        }
        put(pending / "files.deadbeef.tmp", rec);
        for (auto& p : left) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
        fs::last_write_time(pending / "files.deadbeef.tmp", fs::file_time_type::clock::now() - std::chrono::hours(1));

        auto t = Clock::now();
        sweep_temp_files(app);
        sweep_ms.push_back(ms_since(t));
        for (auto& p : left)
            if (fs::exists(p)) std::printf("left behind: %s\n", p.c_str());

        t = Clock::now();
        std::size_t seen = 0;
        for (const char* top : {"libraries", "versions"})
            for (auto& e : fs::recursive_directory_iterator(game / top)) seen += e.is_regular_file();
        walk_ms.push_back(ms_since(t));
        if (seen == 0) return 1;
    }
    std::printf("game folder: %zu files, %d of them in libraries/\n", files, libraries);
    std::printf("start-up sweep: median %.2f ms over %d rounds (first %.2f ms)\n", median(sweep_ms), rounds, sweep_ms[0]);
    std::printf("a walk of libraries/ and versions/ whole, for scale: median %.2f ms\n", median(walk_ms));

    // The cost of the record to a write.
    const int writes = 2000;
    fs::path out = root / "writes";
    fs::create_directories(out);
    for (bool recorded : {false, true}) {
        if (recorded) record_temporaries_in(pending);
        else forget_temporaries_record(pending);
        std::vector<double> runs;
        for (int r = 0; r < 5; ++r) {
            auto t = Clock::now();
            for (int i = 0; i < writes; ++i) write_atomic(out / (std::to_string(i) + ".png"), "icon bytes", 0644, Sync::lazy);
            runs.push_back(ms_since(t));
        }
        std::printf("%d small writes %s the record: median %.1f ms (%.1f us a write)\n", writes, recorded ? "with" : "without",
                    median(runs), median(runs) * 1000 / writes);
    }
    std::size_t record_bytes = 0;
    for (auto& e : fs::directory_iterator(pending))
        if (e.path().filename() != "files.liveliv1.tmp") record_bytes += e.file_size();
    std::printf("the process's record after %d writes: %zu bytes\n", writes * 5, record_bytes);
    ::close(live);
    forget_temporaries_record(pending);
    fs::remove_all(root);
    return 0;
}
