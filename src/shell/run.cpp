// Start-up: the single-instance guard, the shared state objects, the command table, the application
// context (built on its own thread with an 8 MiB stack), then the window, the setup hook and the loop.
#include <glib-unix.h>
#include <glob.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <iostream>

#include "app/sweep.hpp"
#include "game/dir/dir.hpp"
#include "app/commands.hpp"
#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"
#include "shell/shell.hpp"

namespace dalvo::shell {

Shell& shell() {
    static Shell s;
    return s;
}

void on_main(std::function<void()> f) {
    if (g_main_context_is_owner(g_main_context_default())) {
        f();
        return;
    }
    auto* heap = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GtkWindow* main_window() { return shell().window ? GTK_WINDOW(shell().window) : nullptr; }

void show_main_window() {
    GtkWindow* w = main_window();
    if (!w) return;
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_deiconify(w);
    gtk_window_present(w);
}

namespace {

// Tasks may still be running (downloads, the presence thread): the process ends with the loop. Its record
// of temporaries goes with it unless a write still running names one there.
[[noreturn]] void end_process(int code) {
    close_temporaries_record();
    std::fflush(nullptr);
    _exit(code);
}

// The file dialogs now running (each in a loop of its own), so that the window's end can close them.
std::vector<GtkNativeDialog*> g_open_dialogs;

// Ends every running file dialog as its Cancel does: its asker gets no path, and its loop returns. What a
// chooser asks in a loop of its own on top of its own (a save dialog's "Replace?") is answered first as
// its window's close button does, so the file is not written and every loop can return.
void cancel_open_dialogs() {
    // An answer may destroy its dialog: each is held while the list is walked.
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) g_object_ref(l->data);
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (GTK_IS_DIALOG(w) && !GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_visible(w))
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
    }
    g_list_free_full(tops, g_object_unref);
    for (GtkNativeDialog* d : std::vector<GtkNativeDialog*>(g_open_dialogs)) gtk_native_dialog_hide(d);
}

// The window's end is bounded: should anything the window runs still hold the loop a few seconds after
// it was asked to end, the process ends as the loop's end would have it, with the code asked for.
constexpr unsigned kEndBoundSeconds = 3;
void bound_the_end() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(kEndBoundSeconds));
        std::fputs("the window did not end in time; ending the process\n", stderr);
        end_process(shell().exit_code);
    }).detach();
}

}  // namespace

void quit(int code) {
    Shell& s = shell();
    s.exit_code = code;
    if (s.quitting) return;
    s.quitting = true;
    // A file dialog runs a loop of its own inside the main one, which could not end before it.
    cancel_open_dialogs();
    gtk_main_quit();
    bound_the_end();
}

void GtkShellServices::exit_app(int code) {
    ShellServices::exit_app(code);
    on_main([code] { quit(code); });
}

void GtkShellServices::restart_into(const fs::path& path) {
    ShellServices::restart_into(path);
    // The new program must find the guard free, or it would only bring this window forward.
    release_single_instance();
    std::string program = path.string();
    gchar* argv[] = {program.data(), nullptr};
    GError* err = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD the child is detached from this process.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
        std::string text = err && err->message ? err->message : "the updated program could not be started";
        g_clear_error(&err);
        fail(text);
    }
    on_main([] { quit(0); });
}

void GtkShellServices::show_main_window() {
    on_main([] { dalvo::shell::show_main_window(); });
}

void GtkShellServices::relabel_tray(const std::string& open_label, const std::string& quit_label) {
    ShellServices::relabel_tray(open_label, quit_label);
    on_main([open_label, quit_label] { dalvo::shell::relabel_tray(open_label, quit_label); });
}

namespace {

bool is_exe_filter(const FileFilter& f) {
    if (f.patterns.empty()) return false;
    for (auto& p : f.patterns) {
        std::string l = p;
        for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (l.size() < 4 || l.compare(l.size() - 4, 4, ".exe") != 0) return false;
    }
    return true;
}

std::optional<fs::path> run_dialog(const DialogRequest& req) {
    // The window is ending: no dialog would be answered.
    if (shell().quitting) return std::nullopt;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (req.kind == DialogRequest::Kind::SaveFile) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    if (req.kind == DialogRequest::Kind::PickFolder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkFileChooserNative* dlg =
        gtk_file_chooser_native_new(req.title.c_str(), main_window(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    if (req.kind == DialogRequest::Kind::SaveFile) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!req.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, req.suggested_name.c_str());
    }
    if (req.kind != DialogRequest::Kind::PickFolder) {
        for (auto& f : req.filters) {
            // Windows programs are not what a Linux user picks (the Java picker's filter, for one).
            if (is_exe_filter(f)) continue;
            GtkFileFilter* ff = gtk_file_filter_new();
            gtk_file_filter_set_name(ff, f.name.c_str());
            for (auto& p : f.patterns) gtk_file_filter_add_pattern(ff, p.c_str());
            gtk_file_chooser_add_filter(chooser, ff);
        }
    }
    std::optional<fs::path> out;
    g_open_dialogs.push_back(GTK_NATIVE_DIALOG(dlg));
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg));
    g_open_dialogs.erase(std::find(g_open_dialogs.begin(), g_open_dialogs.end(), GTK_NATIVE_DIALOG(dlg)));
    if (response == GTK_RESPONSE_ACCEPT && !shell().quitting) {
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
            out = fs::path(name);
            g_free(name);
        }
    }
    g_object_unref(dlg);
    return out;
}

}  // namespace

std::optional<fs::path> GtkShellServices::dialog(const DialogRequest& req) {
    if (g_main_context_is_owner(g_main_context_default())) return run_dialog(req);
    // The asking task waits while the dialog runs on the main loop.
    auto done = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto fut = done->get_future();
    on_main([req, done] {
        try {
            done->set_value(run_dialog(req));
        } catch (...) {
            done->set_value(std::nullopt);
        }
    });
    return fut.get();
}

namespace {

// The monitor that shows the main window (else the primary one), in physical pixels.
std::optional<MonitorInfo> read_main_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (GtkWindow* w = main_window()) {
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w))) monitor = gdk_display_get_monitor_at_window(display, gw);
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);  // logical pixels
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale < 1) scale = 1;
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return MonitorInfo{static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale),
                       static_cast<double>(scale)};
}

}  // namespace

std::optional<MonitorInfo> GtkShellServices::main_monitor() {
    if (g_main_context_is_owner(g_main_context_default())) return read_main_monitor();
    auto done = std::make_shared<std::promise<std::optional<MonitorInfo>>>();
    auto fut = done->get_future();
    on_main([done] { done->set_value(read_main_monitor()); });
    return fut.get();
}

namespace {

struct ContextJob {
    config::Context context;
    bool ok = false;
};

void* build_context(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->context = config::generate_context();
        job->ok = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed to build the application context: %s\n", e.what());
        std::fflush(stderr);
        _exit(101);
    } catch (...) {
        std::fputs("failed to build the application context\n", stderr);
        std::fflush(stderr);
        _exit(101);
    }
    return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
bool generate_context_on_thread(config::Context& out) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    ContextJob job;
    pthread_t t;
    int rc = pthread_create(&t, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(t, nullptr);
    out = std::move(job.context);
    return job.ok;
}

// The setup hook; an error text ends start-up.
std::optional<std::string> setup_app(Shell& s) {
    App& app = *s.app;
    load_settings(app);
    sweep_temp_files(app);
    allow_game_dir_assets(app);
    std::string error;
    if (!create_tray(s, error)) return error;
    bool autostart_arg = false;
    for (auto& a : app.argv())
        if (a == "--autostart") autostart_arg = true;
    if (autostart_arg) {
        Json v = get_setting("autostart");
        if (v.is_string() && v.get<std::string>() == "tray") {
            s.start_hidden = true;
            gtk_widget_hide(s.window);
        }
    }
    return std::nullopt;
}

// Without a usable GPU render node (a virtual or remote display) the web view's DMA-BUF renderer paints
// nothing; its shared-memory path works everywhere. That path needs no OpenGL in this process, and GTK
// would otherwise set up OpenGL when it opens the display (on such a machine a software renderer whose
// loading costs a noticeable part of the start-up), so GTK's OpenGL is left off too. A choice the
// environment already makes wins.
void choose_web_renderer() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
    glob_t g{};
    bool usable = false;
    if (::glob("/dev/dri/renderD*", 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i)
            if (::access(g.gl_pathv[i], R_OK | W_OK) == 0) usable = true;
    }
    globfree(&g);
    if (usable) return;
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    ::setenv("GDK_GL", "disable", 0);
}

// NO_AT_BRIDGE=1 is the desktop's way of saying no assistive technology listens: GTK then leaves its
// bridge out, but the web view keeps its own and looks up (and may start) the accessibility bus before
// the page process can start, then registers the page there. Follow the same choice for the web view;
// an address the environment already sets always wins.
void follow_accessibility_choice() {
    const char* no_bridge = std::getenv("NO_AT_BRIDGE");
    if (!no_bridge || std::strcmp(no_bridge, "1") != 0) return;
    ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 0);
}

// SIGTERM, SIGINT and SIGHUP (the terminal it was started from closes) end the window as its Quit does,
// an open file dialog included, so what the end of the loop does (the record of temporaries) is done for
// them too. A second one while the loop is still ending ends the process at once, as it would have without
// the handler. An interrupt or hang-up that was ignored when the program started (a background job of a
// script, nohup) stays ignored.
gboolean on_end_signal(gpointer data) {
    int sig = GPOINTER_TO_INT(data);
    if (shell().quitting) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return G_SOURCE_REMOVE;
    }
    quit(0);
    return G_SOURCE_CONTINUE;
}

void watch_end_signals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        if (sig != SIGTERM && ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        g_unix_signal_add(sig, on_end_signal, GINT_TO_POINTER(sig));
    }
}

}  // namespace

int run(int argc, char** argv, const RunOptions& run_options) {
    Shell& s = shell();
    std::vector<std::string> args(argv, argv + argc);

    // The guard comes first: a second start hands over before anything else exists.
    if (!acquire_single_instance(platform::identifier())) return 0;

    // Test runs of the real program point the outside services at loopback: DALVO_ENDPOINTS_FILE names a
    // JSON object {service name: base address}, as the test tools take it.
    if (const char* file = std::getenv("DALVO_ENDPOINTS_FILE"); file && *file) {
        auto text = read_file(file);
        auto doc = text ? parse_lenient(*text) : std::nullopt;
        if (!doc || !doc->is_object()) {
            std::fputs("DALVO_ENDPOINTS_FILE is not a readable JSON object\n", stderr);
            return 1;
        }
        net::set_endpoint_overrides(*doc);
    }

    AppOptions options;
    options.shell = std::make_shared<GtkShellServices>();
    options.argv = args;
    s.app = std::make_unique<App>(std::move(options));
    App& app = *s.app;
    register_states(app);
    register_all_commands(app.commands());
    if (run_options.extra_commands) run_options.extra_commands(app.commands());
    app.set_event_sink([](const std::string& name, const Json& payload) { deliver_event(name, payload); });

    if (!generate_context_on_thread(s.context)) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        return 1;
    }
    if (run_options.assets) s.context.assets = run_options.assets;
    // The picture scope's build-time pattern: everything below the default game folder.
    try {
        app.asset_scope().allow_dir(app.data_dir() / "game");
    } catch (...) {
    }

    choose_web_renderer();
    follow_accessibility_choice();
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("failed to start Dalvo Launcher\n", stderr);
        return 1;
    }
    g_set_application_name(s.context.product_name.c_str());
    watch_end_signals();

    s.window = create_main_window(s);
    if (!s.window) {
        std::fputs("failed to start Dalvo Launcher\n", stderr);
        return 1;
    }
    if (auto err = setup_app(s)) {
        std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
        return 1;
    }
    // Visible at creation unless the setup hook keeps it hidden (start in the tray): the window is
    // mapped only after the hook ran, so a start in the tray never flashes it.
    if (!s.start_hidden) gtk_widget_show(s.window);

    gtk_main();
    end_process(s.exit_code);
}

}  // namespace dalvo::shell
