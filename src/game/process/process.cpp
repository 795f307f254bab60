/*
 * Starts the game and hook commands with posix_spawn, and holds the pieces that stop a game and
 * judge how it ended. start_game_process hands back a pid and two pipe ends; wait_for_exit later
 * reaps that pid and turns its status into an event through game_verdict. Running maps an instance
 * to its live pid, and Stopped marks ends that were asked for, so they are not reported as
 * crashes. Each map is touched only under its own mutex. The exit watchdog relies on wait_for_exit
 * dropping the Running entry before it reaps the process.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "game/process/process.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

extern char** environ;

namespace dalvo::game {

namespace {
std::atomic<long long> g_watchdog_ms{30000};
}

// Errors from emit are dropped because wait_for_exit calls this outside any try block, as its last
// step.
void emit_game_event(App& app, const GameEvent& e) {
    Json p = Json::object();
    p["id"] = e.id;
    p["state"] = e.state;
    p["message"] = e.message;
    try {
        app.emit("game", p);
    } catch (...) {
    }
}

StartedGame start_game_process(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
    };
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        // errno is saved first, since the close calls may overwrite it.
        int e = errno;
        close_all();
        fail("Не вдалося запустити Java: " + os_error_text(e));
    }
    // All strings are in place before any pointer is taken; a later push_back could move them and
    // leave argv dangling.
    std::vector<std::string> store;
    store.push_back(exe.string());
    for (auto& a : args) store.push_back(a);
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates on 1 and 2 lose the close-on-exec flag, so the child keeps them while the
    // original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
    // handling of these three.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);  // its own process group, so a stop ends everything it started
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence rc in the message
    // below.
    int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, the readers see end of file once the child side closes;
    // -1 keeps close_all from closing them twice.
    out[1] = err[1] = -1;
    if (rc != 0) {
        close_all();
        fail("Не вдалося запустити Java: " + os_error_text(rc));
    }
    return {pid, out[0], err[0]};
}

// Code 1 after 20 seconds is "crashed"; the same code after 600 seconds or more, or after a
// requested stop, is "exited".
GameEvent game_verdict(const std::string& id, bool wait_ok, bool requested, int exit_code, std::uint64_t elapsed) {
    if (wait_ok && !requested && exit_code != 0 && elapsed < 600)
        return {id, "crashed",
                "Гра закрилась з помилкою (код " + std::to_string(exit_code) + "). Лог: logs/latest.log у теці збірки"};
    return {id, "exited", ""};
}

void kill_process_tree(int pid) {
    // Zero must not reach kill, where it would mean the launcher's own process group. A group that
    // is already gone counts as success below.
    if (pid <= 0) fail(os_error_text(ESRCH));
    if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH) fail(os_error_text(errno));
}

// The pid is a copy taken under the lock; the game may end right after the return.
std::optional<int> running_pid(App& app, const std::string& id) {
    auto r = app.find<Running>();
    if (!r) return std::nullopt;
    std::lock_guard<std::mutex> g(r->mutex);
    auto it = r->games.find(id);
    if (it == r->games.end()) return std::nullopt;
    return it->second;
}

void set_exit_watchdog_delay(std::chrono::milliseconds delay) { g_watchdog_ms = delay.count(); }

void start_exit_watchdog(App& app, const std::string& id, int pid) {
    // The thread keeps the two states alive itself, so it never outlives what it touches.
    auto running = app.find<Running>();
    auto stopped = app.find<Stopped>();
    if (!running) return;
    // Read once here, so a later change of the delay affects only watchdogs started afterwards.
    auto delay = std::chrono::milliseconds(g_watchdog_ms.load());
    try {
        std::thread([running, stopped, id, pid, delay] {
            std::this_thread::sleep_for(delay);
            {
                std::lock_guard<std::mutex> g(running->mutex);
                auto it = running->games.find(id);
                // The instance may have been started again during the delay: if 4100 was watched
                // and the entry now says 4200, nothing is killed.
                if (it == running->games.end() || it->second != pid) return;
            }
            // Marked before the kill, so wait_for_exit finds the mark and the resulting code 137
            // (128 + 9) is not judged a crash.
            if (stopped) {
                std::lock_guard<std::mutex> g(stopped->mutex);
                stopped->ids.insert(id);
            }
            try {
                kill_process_tree(pid);
            } catch (...) {
            }
        }).detach();
    } catch (...) {
    }
}

std::string mask_token(const std::string& text, const std::string& token) {
    // A short token (an offline session's "0") is no secret and would mangle every number.
    if (token.size() < 8) return text;
    // Copies the text between matches. The length check above also rules out an empty token, which
    // would match without advancing.
    std::string out;
    std::size_t i = 0, pos;
    while ((pos = text.find(token, i)) != std::string::npos) {
        out.append(text, i, pos - i);
        out += "<token>";
        i = pos + token.size();
    }
    out.append(text, i, std::string::npos);
    return out;
}

void run_hook(const std::string& command, const fs::path& instance_dir, const Instance& inst, bool wait) {
    std::string cmd = trim(command);
    if (cmd.empty()) return;
    std::vector<std::string> env_store;
    // Inherited values of the three variables are left out, so the ones added below are the sole
    // entries with those names.
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        if (starts_with(kv, "DV_INSTANCE=") || starts_with(kv, "DV_INSTANCE_DIR=") || starts_with(kv, "DV_VERSION="))
            continue;
        env_store.emplace_back(kv);
    }
    env_store.push_back("DV_INSTANCE=" + inst.name);
    env_store.push_back("DV_INSTANCE_DIR=" + instance_dir.string());
    env_store.push_back("DV_VERSION=" + inst.version);
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string sh = "/bin/sh", dash_c = "-c";
    char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, instance_dir.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return;
    // The child must be waited for even when the caller does not wait, or it would stay a zombie.
    auto reap = [pid] {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    };
    if (wait) {
        reap();
    } else {
        try {
            std::thread(reap).detach();
        } catch (...) {
        }
    }
}

}  // namespace dalvo::game
