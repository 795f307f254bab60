#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "game/process/process.hpp"

namespace dalvo::game {

void wait_for_exit(App& app, int pid, const std::string& id, const Instance& inst, const fs::path& instance_dir,
                   const std::string& post_exit, std::shared_ptr<std::atomic<bool>> alive) {
    auto start = std::chrono::steady_clock::now();

    // Wait without reaping: until the process is reaped below, its id (and its process group id) cannot
    // be reused, so a stop that races with the end never hits another program.
    siginfo_t info{};
    bool wait_ok = false;
    int code = 0;
    for (;;) {
        info = siginfo_t{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
            wait_ok = true;
            break;
        }
        if (errno != EINTR) break;
    }
    if (wait_ok) {
        if (info.si_code == CLD_EXITED)
            code = info.si_status;
        else  // ended by a signal: the shell's convention
            code = 128 + info.si_status;
    }

    if (alive) alive->store(false);

    try {
        run_hook(post_exit, instance_dir, inst, false);
    } catch (...) {
    }

    auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());

    if (auto r = app.find<Running>()) {
        std::lock_guard<std::mutex> g(r->mutex);
        r->games.erase(id);
    }
    // Now the process may go.
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }

    try {
        modify_instances(app, [&](std::vector<Instance>& list) {
            for (auto& i : list)
                if (i.id == id) {
                    i.played_secs += elapsed;
                    break;
                }
            return true;
        });
    } catch (...) {
    }

    bool requested = false;
    if (auto s = app.find<Stopped>()) {
        std::lock_guard<std::mutex> g(s->mutex);
        requested = s->ids.erase(id) > 0;
    }
    emit_game_event(app, game_verdict(id, wait_ok, requested, code, elapsed));
}

}  // namespace dalvo::game
