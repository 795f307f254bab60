#pragma once
// Shared test fixtures: a private HOME per test, an App with every command, and an event recorder.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "support/json.hpp"

namespace dalvo::test {

namespace fs = std::filesystem;

// A fresh folder that stands in for the user's home: HOME and the XDG folders point into it, and the
// process's endpoint overrides, settings cache and launch-session cache start empty, and the credential
// store is a fresh in-memory one. Everything is removed afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const fs::path& root() const { return root_; }
    fs::path data_dir() const;  // the application data folder inside it

private:
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

struct Event {
    std::string name;
    Json payload;
};

class EventLog {
public:
    void attach(App& app);
    std::vector<Event> all() const;
    std::vector<Json> named(const std::string& name) const;
    // Waits until an event of that name satisfies pred; returns its payload or null on time-out.
    Json wait_for(const std::string& name, const std::function<bool(const Json&)>& pred = nullptr,
                  std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

// An App as the launcher builds it (states in start-up order, every command), over a TempHome.
class TestApp {
public:
    TestApp();
    ~TestApp();
    App& app() { return *app_; }
    ShellServices& shell() { return *shell_; }
    EventLog& events() { return events_; }
    fs::path data_dir() const { return home_.data_dir(); }
    const fs::path& home() const { return home_.root(); }
    Outcome call(const std::string& name, const Json& args = Json::object());
    // Calls and expects success / failure, with the other side printed on mismatch.
    Json ok(const std::string& name, const Json& args = Json::object());
    std::string err(const std::string& name, const Json& args = Json::object());

private:
    TempHome home_;
    std::shared_ptr<ShellServices> shell_;
    EventLog events_;
    std::unique_ptr<App> app_;
};

// A stand-in for the desktop's default handler (xdg-open) put first on PATH: it records each call as one
// line "<argument count>:<first argument>". PATH is restored afterwards.
class FakeOpener {
public:
    explicit FakeOpener(const fs::path& dir);
    ~FakeOpener();
    // Waits until at least n calls were recorded (or a generous time passed) and returns them.
    std::vector<std::string> calls(std::size_t n = 1) const;
    // Takes the handler away, so that starting it fails.
    void remove();

private:
    fs::path dir_;
    fs::path log_;
    std::string old_path_;
};

// Ages every file and folder below root, and root itself, an hour: past the start-up sweep's freshness
// window, as what a process killed long ago left.
void age_tree(const fs::path& root);

std::string read_text(const fs::path& p);
void write_text(const fs::path& p, const std::string& text);
fs::path fixture(const std::string& rel);  // tests/fixtures/<rel>

// What another program can leave in the game folder where a regular file is expected: a FIFO, a link to
// one, a link to a device that never ends, a file past the reader's cap (the given text padded with spaces
// to cap + 1 bytes, so that it would read as that text), a folder. The parent folder must exist.
struct NotAFile {
    const char* name;
    void (*put)(const fs::path& p, std::uintmax_t cap, const std::string& text);
};
const std::vector<NotAFile>& not_a_file_kinds();

// What another program can put at a name where the launcher writes a file of its own: a FIFO, a link to
// one, a link to a file outside the data folder. outside is that file (made by put when missing, with the
// text kOutsideText); it must never change. The parent folder must exist.
struct Planted {
    const char* name;
    void (*put)(const fs::path& p, const fs::path& outside);
};
const std::vector<Planted>& planted_kinds();
inline constexpr const char* kOutsideText = "a file of another program\n";

// Runs fn on its own thread and gives its result, or fails the test when it has not answered within a
// generous deadline; the FIFOs under root are then opened for writing and for reading until it lets go, so
// a reader or a writer stuck on one ends.
Json answers_in_time(const std::function<Json()>& fn, const fs::path& root);

}  // namespace dalvo::test
