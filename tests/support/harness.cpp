#include "support/harness.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <future>
#include <sstream>
#include <thread>

#include "accounts/session.hpp"
#include "app/commands.hpp"
#include "net/endpoints.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace dalvo::test {

TempHome::TempHome() {
    std::string templ = (fs::temp_directory_path() / "dalvo-test-XXXXXX").string();
    // mkdtemp fills in the X's within templ itself, so the pointer it returns lives only as long
    // as templ and root_ takes a copy.
    char* made = ::mkdtemp(templ.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    root_ = made;
    auto set = [&](const char* name, const fs::path& value) {
        const char* old = std::getenv(name);
        // Copied before setenv, which may invalidate the old pointer. An unset variable is kept
        // apart from an empty one, so it can be unset again later.
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        fs::create_directories(value);
        ::setenv(name, value.c_str(), 1);
    };
    set("HOME", root_);
    set("XDG_DATA_HOME", root_ / ".local" / "share");
    set("XDG_CONFIG_HOME", root_ / ".config");
    set("XDG_CACHE_HOME", root_ / ".cache");
    // Clears what an earlier test left in the process, after the new folders are set, so that
    // nothing cached from another home is used here.
    net::clear_endpoint_overrides();
    net::set_ca_file("");
    reset_settings_cache();
    // Tests never reach the user's real keyring: every test starts with an empty in-memory store.
    platform::use_memory_credentials(true);
    accounts::clear_session_cache();
}

TempHome::~TempHome() {
    // Undone in reverse order, so the oldest value would win if a name were saved twice.
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
    std::error_code ec;
    // A test may have taken away the owner's rights on the root folder, which would stop the
    // removal. Errors land in ec, as a destructor must not throw.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
    net::clear_endpoint_overrides();
    net::set_ca_file("");
    reset_settings_cache();
}

fs::path TempHome::data_dir() const { return root_ / ".local" / "share" / platform::identifier(); }

// The sink captures this log, so the log has to outlive the App's use of it.
void EventLog::attach(App& app) {
    app.set_event_sink([this](const std::string& name, const Json& payload) {
        std::lock_guard<std::mutex> g(mutex_);
        events_.push_back({name, payload});
        cv_.notify_all();
    });
}

std::vector<Event> EventLog::all() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
}

std::vector<Json> EventLog::named(const std::string& name) const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Json> out;
    for (auto& e : events_)
        if (e.name == name) out.push_back(e.payload);
    return out;
}

// Looks through all events since the last clear(), so one that came before the call counts at
// once. A timeout gives null, the same as a match with a null payload. The predicate runs with the
// mutex held and must not call back into this log.
Json EventLog::wait_for(const std::string& name, const std::function<bool(const Json&)>& pred,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(mutex_);
    Json found;
    cv_.wait_for(g, timeout, [&] {
        for (auto& e : events_)
            if (e.name == name && (!pred || pred(e.payload))) {
                found = e.payload;
                return true;
            }
        return false;
    });
    return found;
}

void EventLog::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    events_.clear();
}

TestApp::TestApp() : shell_(std::make_shared<ShellServices>()) {
    AppOptions o;
    o.shell = shell_;
    app_ = std::make_unique<App>(std::move(o));
    register_states(*app_, false);
    register_all_commands(app_->commands());
    // Attached last, so events sent during registration are not logged.
    events_.attach(*app_);
}

TestApp::~TestApp() {
    // Tasks still using the App must end before it is destroyed. One that never ends would block
    // here, so a test with an open stream stops the App first.
    app_->wait_idle();
    app_.reset();
}

Outcome TestApp::call(const std::string& name, const Json& args) { return call_command(*app_, name, args); }

// A failed command marks the test as failed but does not leave it; the caller still gets the value
// and goes on.
Json TestApp::ok(const std::string& name, const Json& args) {
    auto o = call(name, args);
    EXPECT_TRUE(o.ok) << name << " failed: " << o.error;
    return o.value;
}

std::string TestApp::err(const std::string& name, const Json& args) {
    auto o = call(name, args);
    EXPECT_FALSE(o.ok) << name << " succeeded: " << o.value.dump();
    return o.error;
}

FakeOpener::FakeOpener(const fs::path& dir) : dir_(dir / "fake-opener"), log_(dir / "fake-opener.log") {
    // The script appends its argument count and first argument, so opening "/tmp/a" logs
    // "1:/tmp/a" and a wrongly split argument shows up as a higher count.
    write_text(dir_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + log_.string() + "'\n");
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    const char* p = std::getenv("PATH");
    // Put in front of the old PATH, so the script is found before a real xdg-open while sh and
    // other tools still work.
    old_path_ = p ? p : "/usr/bin:/bin";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
}

FakeOpener::~FakeOpener() { ::setenv("PATH", old_path_.c_str(), 1); }

// Returns as soon as n calls are logged, or with fewer after 60 seconds. With n at 0 it gives what
// is there now.
std::vector<std::string> FakeOpener::calls(std::size_t n) const {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        lines.clear();
        std::string text = read_text(log_);
        std::size_t start = 0;
        for (std::size_t k = 0; k < text.size(); ++k)
            if (text[k] == '\n') {
                // Only text up to a newline counts, so a line still being written waits for the
                // next round.
                lines.push_back(text.substr(start, k - start));
                start = k + 1;
            }
        if (lines.size() >= n || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

// PATH is cut down to the emptied folder, as otherwise a real xdg-open further along could be run.
// The destructor restores it.
void FakeOpener::remove() {
    std::error_code ec;
    fs::remove(dir_ / "xdg-open", ec);
    ::setenv("PATH", dir_.c_str(), 1);
}

void age_tree(const fs::path& root) {
    struct timespec ts[2];
    // One hour back, for both access and modification time.
    ts[0].tv_sec = ts[1].tv_sec = ::time(nullptr) - 3600;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    // Links inside the tree are aged themselves, not their targets.
    for (auto& e : fs::recursive_directory_iterator(root)) ::utimensat(AT_FDCWD, e.path().c_str(), ts, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, root.c_str(), ts, 0);
}

// A file that cannot be opened gives "", which calls() relies on before the log exists.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

fs::path fixture(const std::string& rel) { return fs::path(DALVO_TEST_FIXTURES) / rel; }

// Each maker puts one kind of thing at p. An ASSERT inside a maker leaves only that maker, so the
// calling test runs on after a failure.
const std::vector<NotAFile>& not_a_file_kinds() {
    static const std::vector<NotAFile> kinds = {
        {"a FIFO", [](const fs::path& p, std::uintmax_t, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a FIFO",
         [](const fs::path& p, std::uintmax_t, const std::string&) {
             fs::path fifo = p;
             // Appends to the whole name, so "a.json" links to "a.json.fifo-target" next to it.
             fifo += ".fifo-target";
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             fs::create_symlink(fifo, p);
         }},
        {"a link to /dev/zero",
         [](const fs::path& p, std::uintmax_t, const std::string&) { fs::create_symlink("/dev/zero", p); }},
        {"a link to /dev/urandom",
         [](const fs::path& p, std::uintmax_t, const std::string&) { fs::create_symlink("/dev/urandom", p); }},
        {"a file past the cap",
         [](const fs::path& p, std::uintmax_t cap, const std::string& text) {
             std::string padded = text;
             // Ends exactly one byte past the cap: with a cap of 10 and 4 bytes of text, 7 spaces
             // are added to make 11. Trailing spaces keep JSON text valid, so only the size can be
             // the reason to refuse it.
             if (padded.size() <= cap) padded.append(static_cast<std::size_t>(cap + 1 - padded.size()), ' ');
             write_text(p, padded);
         }},
        {"a folder", [](const fs::path& p, std::uintmax_t, const std::string&) { fs::create_directories(p); }},
    };
    return kinds;
}

const std::vector<Planted>& planted_kinds() {
    static const std::vector<Planted> kinds = {
        {"a FIFO", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a FIFO",
         [](const fs::path& p, const fs::path&) {
             fs::path fifo = p;
             fifo += ".fifo-target";
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             fs::create_symlink(fifo, p);
         }},
        {"a link to a file outside",
         [](const fs::path& p, const fs::path& outside) {
             // Written only when absent, so planting again keeps whatever the outside file holds
             // by then.
             if (!fs::exists(outside)) write_text(outside, kOutsideText);
             fs::create_symlink(outside, p);
         }},
    };
    return kinds;
}

// Merely failing after 60 seconds would not help, because the future's destructor waits for the
// call to end. So a stuck call is first freed from its FIFOs, then the failure is reported and its
// result still returned.
Json answers_in_time(const std::function<Json()>& fn, const fs::path& root) {
    auto run = std::async(std::launch::async, fn);
    if (run.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return run.get();
    // Readers held open until the call lets go (drained meanwhile), so a writer stuck on a FIFO goes on.
    std::map<std::string, int> readers;
    while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_fifo(ec)) continue;
            // Opening for writing without blocking works only if the FIFO has a reader. Closing it
            // at once gives a reader stuck there an end of file; without a reader the open just
            // fails.
            int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            if (!readers.count(it->path().string())) {
                // A writer blocked in open() goes on once a reader exists. The descriptor is kept
                // per path, so later rounds do not open it again.
                int r = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (r >= 0) readers[it->path().string()] = r;
            }
        }
        char buf[65536];
        // Emptying the pipes keeps a writer from blocking on a full one. The read stops at 0
        // without writers, or at an error when there is no data yet.
        for (auto& [path, r] : readers)
            while (::read(r, buf, sizeof buf) > 0) {
            }
    }
    for (auto& [path, r] : readers) ::close(r);
    ADD_FAILURE() << "a reader or a writer waited on something that is not a regular file";
    return run.get();
}

}  // namespace dalvo::test
