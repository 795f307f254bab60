#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "accounts/session.hpp"
#include "dalvo/launch_link.hpp"
#include "game/launch/cmdline.hpp"
#include "game/console/console.hpp"
#include "game/dir/dir.hpp"
#include "game/download/download.hpp"
#include "game/forge/forge.hpp"
#include "game/instances/instance.hpp"
#include "game/java/java.hpp"
#include "game/launch/launch.hpp"
#include "game/process/process.hpp"
#include "game/rules/rules.hpp"
#include "game/state.hpp"
#include "game/versions/versions_doc.hpp"
#include "lib/dispatch.hpp"
#include "settings/settings.hpp"
#include "support/error.hpp"
#include "support/files.hpp"
#include "support/time.hpp"

namespace dalvo::game {

namespace {

std::atomic<bool> g_launch_in_progress{false};
// One launch is admitted at a time.
std::mutex g_admission_mutex;

// Clears the launch flag at every end of an admitted launch, success or failure.
struct LaunchFlag {
    ~LaunchFlag() { g_launch_in_progress.store(false, std::memory_order_release); }
};

std::string text_setting(const Instance& inst, const char* key) {
    Json v = effective_setting(inst, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A second descriptor for the game's output, appending to the very file the launch made.
int dup_append(int fd) {
    int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0) fail(os_error_text(errno));
    return d;
}

}  // namespace

bool launch_in_progress() { return g_launch_in_progress.load(); }

void launch_game(App& app, const std::string& id, const std::optional<std::string>& server,
                 std::optional<std::uint32_t> ram_gb) {
    auto running = app.find<Running>();
    if (running) {
        std::lock_guard<std::mutex> g(running->mutex);
        if (running->games.count(id)) fail("Ця збірка вже запущена");
        if (!running->games.empty()) fail("Гра вже запущена. Одночасно можна грати лише в одну збірку.");
    }
    // The instance and the game folder are this launch's until its game runs: a delete of the instance
    // or a move of the folder waits (and a launch is refused while the folder moves, as its game would
    // write into the folder being copied away).
    WorkLedger::Ticket work;
    {
        std::lock_guard<std::mutex> admission(g_admission_mutex);
        work = app.work().begin(WorkKind::launch, {WorkTarget::instance(id), WorkTarget::game_dir()});
        bool expected = false;
        if (!g_launch_in_progress.compare_exchange_strong(expected, true))
            fail("Інша збірка вже запускається. Зачекай, поки вона відкриється.");
    }
    LaunchFlag flag_guard;

    launch_cancel_flag().store(false);
    if (auto s = app.find<Stopped>()) {
        std::lock_guard<std::mutex> g(s->mutex);
        s->ids.erase(id);
    }

    Instance inst = find_instance(app, id);
    fs::path gdir = ensure_game_dir(app);
    net::HttpClient client = metadata_client();

    accounts::LaunchSession session = accounts::resolve_session(app);
    std::optional<fs::path> agent;
    if (session.ely) agent = ensure_auth_agent(client, gdir);
    link::record_player(app, id, session.name);
    check_cancelled();

    Json doc = load_version_document(client, gdir, inst.version);
    doc = apply_loader_profile(app, client, gdir, inst, std::move(doc));
    check_cancelled();

    LaunchFeatures features;
    features.is_quick_play_multiplayer = server.has_value();
    GameFiles files = plan_game_files(doc, gdir, inst.version, features);
    download_all(files.downloads, app, client, "launch-progress", "game");
    download_all(list_asset_objects(files), app, client, "launch-progress", "assets");
    check_cancelled();

    fs::path java = ensure_java(app, client, gdir, doc, inst);
    check_cancelled();

    if (Json dgpu = get_setting("dgpu"); dgpu.is_boolean() && dgpu.get<bool>()) set_gpu_preference(java);

    if (files.loader_id) {
        install_forge(gdir, *files.loader_id, files.client_jar, java, app, client, inst);
        std::error_code ec;
        if (!fs::exists(files.class_path_jar, ec)) {
            create_dirs(files.class_path_jar.parent_path());
            copy_atomic(files.client_jar, files.class_path_jar);
        }
    }
    check_cancelled();
    emit_progress(app, "launch-progress", {"start", 1, 1, 0});

    fs::path dir = instance_dir(app, id);
    fs::path natives = dir / "natives";
    extract_natives(files.native_jars, natives);

    CommandLineInput in{doc,    files,  session, agent,    natives,
                        inst,   dir,    server,  ram_gb,   features,
                        app.shell().main_monitor()};
    std::vector<std::string> args = build_command_line(in);

    fs::path logs = dir / "logs";
    create_dirs(logs);
    // A new, empty log replaces the last one (and whatever else another program left at its name); the
    // game's output goes into this very file through its descriptor.
    int log_fd = -1;
    {
        NewFile out_log(logs / "launcher-output.log", 0644);
        out_log.commit(Sync::lazy);
        log_fd = out_log.release();
    }
    struct LogCloser {
        int& fd;
        ~LogCloser() {
            if (fd >= 0) ::close(fd);
        }
    } log_closer{log_fd};
    if (int fl = ::fcntl(log_fd, F_GETFL); fl < 0 || ::fcntl(log_fd, F_SETFL, fl | O_APPEND) != 0)
        fail(os_error_text(errno));
    try {
        write_atomic(logs / "launch-command.txt", command_line_text(java, mask_command_line(args, session.access_token)),
                     0644, Sync::lazy);
    } catch (...) {
    }
    check_cancelled();

    run_hook(text_setting(inst, "pre_launch"), dir, inst, true);
    std::string post_exit = text_setting(inst, "post_exit");

    auto launched_at = fs::file_time_type::clock::now();
    StartedGame game = start_game_process(java, args, dir);
    console::reset_instance_log(app, id);

    bool follow = !(doc.is_object() && doc.contains("arguments") && doc["arguments"].is_object()) &&
                  files.loader_id.has_value();
    auto alive = std::make_shared<std::atomic<bool>>(true);

    int out_fd = -1, err_fd = -1;
    try {
        out_fd = dup_append(log_fd);
        err_fd = dup_append(log_fd);
    } catch (...) {
        // The game started but cannot be watched: end it rather than leave it unaccounted for.
        for (int fd : {out_fd, err_fd, game.out_fd, game.err_fd})
            if (fd >= 0) ::close(fd);
        ::kill(-game.pid, SIGKILL);
        int st = 0;
        while (::waitpid(game.pid, &st, 0) < 0 && errno == EINTR) {
        }
        throw;
    }

    App* a = &app;
    const std::string token = session.access_token;
    app.spawn([a, id, fd = game.out_fd, out_fd, follow, token] {
        console::read_game_output(*a, id, fd, out_fd, follow, token);
    });
    if (follow) {
        auto earliest = launched_at - std::chrono::seconds(2);
        app.spawn([a, id, path = logs / "latest.log", alive, earliest, token] {
            console::follow_latest_log(*a, id, path, alive, earliest, token);
        });
    }
    app.spawn([a, id, fd = game.err_fd, err_fd, token] { console::read_stderr(*a, id, fd, err_fd, token); });

    if (running) {
        std::lock_guard<std::mutex> g(running->mutex);
        running->games[id] = game.pid;
    }
    // From here the running game holds the instance and the folder.
    work.end();

    // The game already runs; a store that cannot be written only loses the stamp.
    try {
        std::uint64_t now = unix_now();
        modify_instances(app, [&](std::vector<Instance>& list) {
            for (auto& i : list)
                if (i.id == id) i.last_played = now;
            return true;
        });
    } catch (...) {
    }

    emit_game_event(app, {id, "running", ""});
    int pid = game.pid;
    try {
        app.spawn([a, pid, id, inst, dir, post_exit, alive] { wait_for_exit(*a, pid, id, inst, dir, post_exit, alive); });
    } catch (const std::exception& e) {
        // Without its wait thread nobody would ever take the game off the running list.
        ::kill(-pid, SIGKILL);
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        alive->store(false);
        if (running) {
            std::lock_guard<std::mutex> g(running->mutex);
            running->games.erase(id);
        }
        emit_game_event(app, {id, "exited", ""});
        fail(e.what());
    }
}

void register_launch_commands(CommandTable& t) {
    t.add({"launch", Mode::Async, {arg("id"), opt("server"), opt("ramGb", Kind::U32)}, [](Call& c) {
               launch_game(c.app, c.args.text("id"), c.args.opt_text("server"), c.args.opt_u32("ramGb"));
               return Json(nullptr);
           }});
}

}  // namespace dalvo::game
