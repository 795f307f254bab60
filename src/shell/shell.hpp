#pragma once
// The desktop shell: a GTK 3 window with a WebKitGTK view over the embedded page, the page's host
// bridge, the picture scheme, the tray icon, native dialogs and the single-instance guard.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app_config.hpp"
#include "assets/assets.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace dalvo::shell {

// Everything the shell keeps for the life of the process; touched on the main thread only (the code to
// end with is read by the bound on the window's end too).
struct Shell {
    config::Context context;
    std::unique_ptr<App> app;
    GtkWidget* window = nullptr;  // "main"
    WebKitWebView* view = nullptr;
    AppIndicator* indicator = nullptr;
    GtkWidget* tray_open = nullptr;  // TrayItems
    GtkWidget* tray_quit = nullptr;
    std::atomic<int> exit_code{0};
    bool quitting = false;
    bool start_hidden = false;
    // The last primary press in the page, for starting a window move.
    struct Press {
        int button = 0;
        int x_root = 0, y_root = 0;
        guint32 time = 0;
    } last_press;
};

Shell& shell();

// What a build of the shell may vary: the product passes nothing; a test build brings its own page
// and extra commands.
struct RunOptions {
    const assets::AssetSet* assets = nullptr;  // the embedded interface when none
    std::function<void(CommandTable&)> extra_commands;
};

int run(int argc, char** argv, const RunOptions& options = {});

// The window labelled "main", or none.
GtkWindow* main_window();
void show_main_window();
void quit(int code);

// Single instance: true when this process is the first; otherwise the running one was asked to come
// forward and this process should end with 0.
bool acquire_single_instance(const std::string& identifier);
// Gives the guard up (before an updated program takes over).
void release_single_instance();

GtkWidget* create_main_window(Shell& s);
bool create_tray(Shell& s, std::string& error);
void relabel_tray(const std::string& open_label, const std::string& quit_label);
void deliver_event(const std::string& name, const Json& payload);  // any thread

// Runs f on the main loop; from the main thread it runs at once.
void on_main(std::function<void()> f);

const char* bridge_script();

class GtkShellServices : public ShellServices {
public:
    void exit_app(int code) override;
    void restart_into(const fs::path& path) override;
    std::optional<fs::path> dialog(const DialogRequest& req) override;
    void show_main_window() override;
    std::optional<MonitorInfo> main_monitor() override;
    void relabel_tray(const std::string& open_label, const std::string& quit_label) override;
};

}  // namespace dalvo::shell
