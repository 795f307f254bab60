// Single instance keyed by the application identifier: a lock file decides which process is first, and
// a Unix socket beside it (in the user's runtime folder, so no D-Bus is needed) carries a second start's
// request to the running one.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/single_instance.hpp"
#include "shell/shell.hpp"

namespace dalvo::shell {

namespace {

std::string runtime_dir() {
    const char* d = g_get_user_runtime_dir();
    return d && *d ? d : "/tmp";
}

}  // namespace

bool acquire_single_instance(const std::string& identifier) {
    std::string base = runtime_dir() + "/" + identifier;
    std::string lock_path = base + ".lock";
    std::string sock_path = base + ".sock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // First instance: the lock is held (fd stays open) for the life of the process, and so is the
        // listener. The request's text does not matter: any second start only brings the window forward.
        try {
            new platform::InstanceListener(sock_path, [] { show_main_window(); });
        } catch (const std::exception& e) {
            g_warning("single-instance socket unavailable: %s", e.what());
        }
        return true;
    }
    if (fd < 0) return true;  // no lock possible: run without the guard rather than not at all

    // A running instance holds the lock; its socket may still be coming up, so try for a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::ask_running_instance(sock_path, std::chrono::seconds(5)) != platform::Asked::NoListener)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace dalvo::shell
