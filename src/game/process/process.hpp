#pragma once
// The game as a process: starting it, the "game" event, the wait thread and its bookkeeping, stopping
// it (its whole process group), the exit watchdog, the running list and the launch-cancel command; the
// hooks run around it and the hiding of the access token in what it prints.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/instances/instance.hpp"
#include "game/state.hpp"
#include "lib/app.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::game {

namespace fs = std::filesystem;

struct GameEvent {
    std::string id;
    std::string state;  // "running", "crashed", "exited"
    std::string message;
};

void emit_game_event(App& app, const GameEvent& e);

// A started game: its process id (also its process group) and the read ends of its output pipes.
struct StartedGame {
    int pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// Starts the executable directly (no shell) in its own process group, in the folder `cwd`, with
// standard input from /dev/null and both outputs on close-on-exec pipes. Fails with
// "Не вдалося запустити Java: {}".
StartedGame start_game_process(const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd);

// The verdict at the end of a game.
GameEvent game_verdict(const std::string& id, bool wait_ok, bool requested, int exit_code, std::uint64_t elapsed_secs);

// Body of the wait thread of one game.
void wait_for_exit(App& app, int pid, const std::string& id, const Instance& inst, const fs::path& instance_dir,
                   const std::string& post_exit, std::shared_ptr<std::atomic<bool>> alive);

// Ends a game that hangs while shutting down: after the delay, when the same process still runs.
void start_exit_watchdog(App& app, const std::string& id, int pid);
void set_exit_watchdog_delay(std::chrono::milliseconds delay);  // 30 s unless a test shortens it

// Kills the game's whole process group. Fails with the system's text.
void kill_process_tree(int pid);

std::optional<int> running_pid(App& app, const std::string& id);

// The access token hidden wherever it appears in one line of text (the game's output, the launcher's logs).
std::string mask_token(const std::string& text, const std::string& token);

// Runs a hook command with /bin/sh in the instance folder; waits when asked. Never fails.
void run_hook(const std::string& command, const fs::path& instance_dir, const Instance& inst, bool wait);

void register_process_commands(CommandTable& t);

}  // namespace dalvo::game
