#pragma once
// The application handle that every command handler and task receives: shared state objects by type,
// the event sink, the task runner, the shell's services and the command table.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "lib/work.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace dalvo {

namespace fs = std::filesystem;

class CommandTable;

// Native dialogs as the core asks for them; the shell answers on its main loop while the task waits.
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;  // e.g. "*.png"
};

struct DialogRequest {
    enum class Kind { OpenFile, SaveFile, PickFolder } kind = Kind::OpenFile;
    std::string title;
    std::vector<FileFilter> filters;
    std::string suggested_name;  // save dialogs
};

// The monitor that shows the main window: physical pixels and the scale factor.
struct MonitorInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
};

// What the core needs of the desktop shell. The default implementation serves headless use (tests, the
// invoke tool): folders and addresses go to the desktop's default handler, dialogs answer from a queue
// the caller fills (none when empty), and an exit request is only recorded.
class ShellServices {
public:
    virtual ~ShellServices() = default;
    virtual void open_url(const std::string& url);          // fails with the opener's text
    virtual void open_path(const fs::path& path);           // fails with the system's text
    virtual void exit_app(int code);
    virtual std::optional<fs::path> dialog(const DialogRequest& req);
    virtual void show_main_window() {}
    // The monitor of the main window; none without a window (headless use) or a monitor.
    virtual std::optional<MonitorInfo> main_monitor() { return std::nullopt; }
    virtual void relabel_tray(const std::string& open_label, const std::string& quit_label);
    // After an update replaced the program's file: starts the program at `path` and ends this one (the
    // desktop shell frees the single-instance guard first). Headless use only records the path.
    virtual void restart_into(const fs::path& path);

    // Headless bookkeeping, read by tests.
    std::mutex mutex;
    std::vector<std::optional<fs::path>> dialog_answers;  // answered front first
    std::vector<DialogRequest> dialogs_asked;
    std::optional<int> exit_code;
    std::optional<fs::path> restarted_into;
    std::vector<std::string> tray_labels;
};

// Folders the page may load pictures from (the picture scheme consults it). Admissions last for the
// life of the process.
class AssetScope {
public:
    void allow_dir(const fs::path& dir);
    // Whether a file may be served: its canonical path (links and ".." resolved) lies inside an admitted folder.
    bool allows(const fs::path& file) const;
    std::vector<fs::path> dirs() const;

private:
    mutable std::mutex mutex_;
    std::vector<fs::path> dirs_;
};

struct AppOptions {
    std::optional<fs::path> data_dir;  // overrides the per-user application data folder
    std::shared_ptr<ShellServices> shell;
    std::vector<std::string> argv;     // the process's command line
};

using EventSink = std::function<void(const std::string& name, const Json& payload)>;

class App {
public:
    explicit App(AppOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Shared state objects, one per type.
    template <class T>
    void put(std::shared_ptr<T> obj) {
        std::lock_guard<std::mutex> g(state_mutex_);
        states_[std::type_index(typeid(T))] = std::move(obj);
        state_order_.push_back(std::type_index(typeid(T)));
    }
    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard<std::mutex> g(state_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
    template <class T>
    T& get() const {
        auto p = find<T>();
        if (!p) throw Error(std::string("state not managed: ") + typeid(T).name());
        return *p;
    }
    std::vector<std::type_index> state_order() const;

    // Events to the page. The sink is called on the emitting thread; the shell posts to its main loop.
    void set_event_sink(EventSink sink);
    void emit(const std::string& name, const Json& payload) const;

    // An asynchronous task. Any number run at once; the App waits for all of them before it goes away.
    void spawn(std::function<void()> task);
    void wait_idle();

    // Going away: set by stop(), which the destructor calls before it waits for the tasks. Tasks that run
    // for long (the friends event stream) watch it; on_stop registers a call that wakes such a task
    // (run at once when stopping already began); drop_on_stop removes it again.
    bool stopping() const { return stopping_.load(); }
    void stop();
    std::uint64_t on_stop(std::function<void()> wake);
    void drop_on_stop(std::uint64_t id);

    // The per-user application data folder (not created here); fails with the path service's text.
    fs::path data_dir() const;

    ShellServices& shell() const { return *shell_; }
    AssetScope& asset_scope() { return asset_scope_; }
    const std::vector<std::string>& argv() const { return argv_; }
    CommandTable& commands() { return *commands_; }
    // The work under way on instances, accounts and the game folder.
    WorkLedger& work() { return work_; }

private:
    mutable std::mutex state_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::type_index> state_order_;
    mutable std::mutex sink_mutex_;
    EventSink sink_;
    std::mutex tasks_mutex_;
    std::condition_variable tasks_cv_;
    int tasks_running_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex stop_mutex_;
    std::uint64_t next_stop_id_ = 0;
    std::map<std::uint64_t, std::function<void()>> stop_hooks_;
    std::optional<fs::path> data_dir_override_;
    std::shared_ptr<ShellServices> shell_;
    AssetScope asset_scope_;
    std::vector<std::string> argv_;
    std::unique_ptr<CommandTable> commands_;
    WorkLedger work_;
};

}  // namespace dalvo
