// Kill loop of the import run: `import_run` runs in a child process that is killed (SIGKILL) at a
// random moment of its copy, again and again; after each kill every file of the new instance under its
// real name is compared with its source. Prints the number of kills, the files found under their real
// names, the bad ones among them (cut or different), the temporaries left and what the start-up sweep
// left of them. Repeatable: the moments come from a fixed seed.
//
//   bench_import_kill [KILLS]     (default 100)
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "game/dir/dir.hpp"
#include "game/import/import.hpp"
#include "lib/app.hpp"
#include "app/commands.hpp"
#include "lib/dispatch.hpp"
#include "settings/settings.hpp"

namespace fs = std::filesystem;
using namespace dalvo;
using Clock = std::chrono::steady_clock;

namespace {

void put(const fs::path& p, std::size_t size, std::mt19937_64& rng) {
    fs::create_directories(p.parent_path());
    std::string buf(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(&buf[i], &v, 8);
    }
    std::ofstream(p, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(size));
}

// About 250 MiB in 700 files: jars of 1 to 12 MiB, configs, a world with region files.
void seed(const fs::path& src) {
    std::mt19937_64 rng(1);
    for (int i = 0; i < 30; ++i) put(src / "mods" / ("mod-" + std::to_string(i) + ".jar"), (1 + rng() % 12) << 20, rng);
    for (int i = 0; i < 400; ++i) put(src / "config" / ("c" + std::to_string(i % 20)) / ("f" + std::to_string(i) + ".toml"), 200 + rng() % 8000, rng);
    for (int i = 0; i < 200; ++i) put(src / "saves" / "World" / "region" / ("r." + std::to_string(i) + ".0.mca"), (64 << 10) + rng() % (1 << 20), rng);
    for (int i = 0; i < 60; ++i) put(src / "saves" / "World" / "data" / ("d" + std::to_string(i) + ".dat"), 100 + rng() % 5000, rng);
    put(src / "options.txt", 3000, rng);
}

// The child: the command as the page would send it, through the dispatcher.
[[noreturn]] void run_import(const fs::path& data, const fs::path& src) {
    AppOptions o;
    o.data_dir = data;
    App app(std::move(o));
    app.set_event_sink([](const std::string&, const Json&) {});
    register_states(app, false);
    register_all_commands(app.commands());
    load_settings(app);
    Json item = {{"launcher", "Prism Launcher"}, {"name", "Killed"}, {"version", "1.20.1"}, {"loader", "fabric"},
                 {"loader_version", "0.15.7"},   {"dir", src.string()}, {"mods", 30},         {"worlds", 1}};
    Outcome out = call_command(app, "import_run", {{"items", Json::array({item})}, {"worlds", true}});
    app.wait_idle();
    std::_Exit(out.ok ? 0 : 1);
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string bx(1 << 20, '\0'), by(1 << 20, '\0');
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0) return false;
    }
    return true;
}

bool is_ours(const std::string& name) { return name.rfind(".dalvo-import-", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
    const int kills = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const fs::path root = fs::temp_directory_path() / ("dalvo-bench-import-kill-" + std::to_string(::getpid()));
    const fs::path src = root / "source";
    seed(src);

    // One whole run gives the span the kills are spread over.
    auto whole = [&](const fs::path& data) {
        auto start = Clock::now();
        pid_t pid = ::fork();
        if (pid == 0) run_import(data, src);
        int st = 0;
        ::waitpid(pid, &st, 0);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double span = whole(root / "whole");
    fs::remove_all(root / "whole");
    std::printf("source: 691 files, one whole import %.2f s; kills spread over 0 to %.2f s\n", span, span * 1.1);

    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<> moment(0, span * 1.1);
    long final_files = 0, bad = 0, temps = 0, temps_after_sweep = 0, markers_after_sweep = 0, killed_mid_copy = 0;
    for (int k = 0; k < kills; ++k) {
        fs::path data = root / ("run-" + std::to_string(k));
        pid_t pid = ::fork();
        if (pid == 0) run_import(data, src);
        std::this_thread::sleep_for(std::chrono::duration<double>(moment(rng)));
        ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        fs::path instances = data / "game" / "instances";
        bool any_temp = false;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(instances, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file()) continue;
            std::string name = it->path().filename().string();
            if (is_ours(name)) {
                if (name != ".dalvo-import-unfinished") {
                    ++temps;
                    any_temp = true;
                }
                continue;
            }
            fs::path rel = it->path().lexically_relative(instances);
            rel = rel.lexically_relative(*rel.begin());  // below the instance's own folder
            ++final_files;
            if (!same_bytes(it->path(), src / rel)) {
                ++bad;
                std::printf("  bad after kill %d: %s\n", k, rel.c_str());
            }
        }
        if (any_temp) ++killed_mid_copy;
        // The next start: the sweep's age guard is met by backdating, then what is left is counted.
        for (auto it = fs::recursive_directory_iterator(instances, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
            struct timeval tv[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ::lutimes(it->path().c_str(), tv);
        }
        game::importer::sweep_unfinished_imports(instances);
        for (auto it = fs::recursive_directory_iterator(instances, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
            std::string name = it->path().filename().string();
            if (name == ".dalvo-import-unfinished") ++markers_after_sweep;
            else if (is_ours(name)) ++temps_after_sweep;
        }
        fs::remove_all(data);
    }
    std::printf("%d kills: %ld files under their real names, %ld bad; %d kills fell inside a file's copy and left "
                "%ld temporaries; after the start-up sweep %ld temporaries and %ld markers left\n",
                kills, final_files, bad, static_cast<int>(killed_mid_copy), temps, temps_after_sweep, markers_after_sweep);
    fs::remove_all(root);
    return bad == 0 ? 0 : 1;
}
