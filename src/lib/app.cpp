/*
 * Carries the machinery behind the application handle: background tasks, stop hooks, events,
 * admitted picture folders and the shell's headless defaults. Each group of shared state has a
 * mutex of its own, and hooks, the event sink and tasks are called with none of these held, so
 * they may call back into the App. Shutdown follows a fixed order: wake the long tasks, wait until
 * every task has ended, then drop the record of temporaries.
 */
#include "lib/app.hpp"

#include <thread>

#include "lib/dispatch.hpp"
#include "platform/platform.hpp"
#include "support/files.hpp"
#include "support/temp_record.hpp"

namespace dalvo {

void ShellServices::open_url(const std::string& url) { platform::open_with_default_handler(url); }

void ShellServices::open_path(const fs::path& path) { platform::open_with_default_handler(path.string()); }

void ShellServices::exit_app(int code) {
    std::lock_guard<std::mutex> g(mutex);
    exit_code = code;
}

std::optional<fs::path> ShellServices::dialog(const DialogRequest& req) {
    std::lock_guard<std::mutex> g(mutex);
    dialogs_asked.push_back(req);
    // The request is recorded even when no answer is queued. A queued nullopt returns the same
    // result as an empty queue.
    if (dialog_answers.empty()) return std::nullopt;
    auto a = dialog_answers.front();
    dialog_answers.erase(dialog_answers.begin());
    return a;
}

void ShellServices::relabel_tray(const std::string& open_label, const std::string& quit_label) {
    std::lock_guard<std::mutex> g(mutex);
    tray_labels = {open_label, quit_label};
}

void ShellServices::restart_into(const fs::path& path) {
    std::lock_guard<std::mutex> g(mutex);
    restarted_into = path;
}

void AssetScope::allow_dir(const fs::path& dir) {
    std::error_code ec;
    // Resolved before the lock is taken, since this touches the disk. Storing the resolved form
    // also lets the loop below recognise one folder given by two different paths.
    fs::path c = fs::weakly_canonical(dir, ec);
    if (ec) c = dir.lexically_normal();
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& d : dirs_)
        if (d == c) return;
    dirs_.push_back(c);
}

bool AssetScope::allows(const fs::path& file) const {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& d : dirs_)
        if (is_inside_canonical(d, file)) return true;
    return false;
}

std::vector<fs::path> AssetScope::dirs() const {
    std::lock_guard<std::mutex> g(mutex_);
    return dirs_;
}

// A missing shell is replaced by the headless one, so shell() has an object to refer to. The data
// folder override is already set when the body asks for data_dir().
App::App(AppOptions options)
    : data_dir_override_(std::move(options.data_dir)),
      shell_(options.shell ? std::move(options.shell) : std::make_shared<ShellServices>()),
      argv_(std::move(options.argv)),
      commands_(std::make_unique<CommandTable>()) {
    // Every temporary this process writes is named in the data folder's record, which the next start's
    // sweep reads when a kill left any behind.
    record_temporaries_in(pending_dir(data_dir()));
}

App::~App() {
    // Stopping must come before waiting: a long task that waits for its wake call would otherwise
    // keep wait_idle from returning. The record goes last, because running tasks may still write
    // temporaries.
    stop();
    wait_idle();
    forget_temporaries_record(pending_dir(data_dir()));
}

void App::stop() {
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> g(stop_mutex_);
        if (stopping_.exchange(true)) return;
        // Taking the hooks out under the lock lets them run without it, so a hook may call on_stop
        // or drop_on_stop without a deadlock. A hook taken here still runs even if drop_on_stop is
        // called for it meanwhile.
        hooks.swap(stop_hooks_);
    }
    for (auto& [id, wake] : hooks) wake();
}

std::uint64_t App::on_stop(std::function<void()> wake) {
    {
        std::lock_guard<std::mutex> g(stop_mutex_);
        // Tested under the mutex that stop() holds while it sets the flag, so a hook is either
        // collected there or run below, never lost. Ids start at 1; the 0 returned below means
        // nothing was registered.
        if (!stopping_.load()) {
            std::uint64_t id = ++next_stop_id_;
            stop_hooks_[id] = std::move(wake);
            return id;
        }
    }
    wake();
    return 0;
}

void App::drop_on_stop(std::uint64_t id) {
    std::lock_guard<std::mutex> g(stop_mutex_);
    stop_hooks_.erase(id);
}

std::vector<std::type_index> App::state_order() const {
    std::lock_guard<std::mutex> g(state_mutex_);
    return state_order_;
}

void App::set_event_sink(EventSink sink) {
    std::lock_guard<std::mutex> g(sink_mutex_);
    sink_ = std::move(sink);
}

void App::emit(const std::string& name, const Json& payload) const {
    EventSink s;
    {
        std::lock_guard<std::mutex> g(sink_mutex_);
        // The sink is copied so that it runs without the lock and may itself emit or be replaced.
        s = sink_;
    }
    if (s) s(name, payload);
}

void App::spawn(std::function<void()> task) {
    {
        // Counted before the thread starts, so a wait_idle right after spawn already sees the
        // task.
        std::lock_guard<std::mutex> g(tasks_mutex_);
        ++tasks_running_;
    }
    std::thread([this, task = std::move(task)]() mutable {
        // An exception that left the thread's function would end the whole process, so a task has
        // to report its own failures.
        try {
            task();
        } catch (...) {
        }
        task = nullptr;  // destroy captures before the App may go away
        // Notifying under the lock keeps a waiting destructor from going on, and destroying the
        // condition variable, before notify_all has returned.
        std::lock_guard<std::mutex> g(tasks_mutex_);
        if (--tasks_running_ == 0) tasks_cv_.notify_all();
    }).detach();
}

void App::wait_idle() {
    std::unique_lock<std::mutex> g(tasks_mutex_);
    tasks_cv_.wait(g, [this] { return tasks_running_ == 0; });
}

fs::path App::data_dir() const {
    if (data_dir_override_) return *data_dir_override_;
    return platform::app_data_dir();
}

}  // namespace dalvo
