// The single-instance socket under clients that do not play along: the running instance reads requests
// without blocking its main loop, so a silent client holds up neither the loop nor the next start.
#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/single_instance.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;
using namespace std::chrono_literals;

namespace {

// A listener on a main context of its own, run by a thread of its own, as the shell's main loop runs it.
class LoopListener {
public:
    LoopListener(const std::string& path, std::chrono::milliseconds deadline) {
        ctx_ = g_main_context_new();
        loop_ = g_main_loop_new(ctx_, FALSE);
        thread_ = std::thread([this, path, deadline] {
            g_main_context_push_thread_default(ctx_);
            listener_ = std::make_unique<platform::InstanceListener>(path, [this] { ++requests; }, deadline);
            {
                std::lock_guard<std::mutex> g(m_);
                ready_ = true;
            }
            cv_.notify_all();
            g_main_loop_run(loop_);
            listener_.reset();
            while (g_main_context_iteration(ctx_, FALSE)) {
            }
            g_main_context_pop_thread_default(ctx_);
        });
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return ready_; });
    }
    ~LoopListener() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }
    std::size_t waiting() const { return listener_->waiting(); }
    std::atomic<int> requests{0};

private:
    GMainContext* ctx_;
    GMainLoop* loop_;
    std::unique_ptr<platform::InstanceListener> listener_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool ready_ = false;
};

bool wait_until(const std::function<bool()>& cond) {
    for (int i = 0; i < 3000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the listener sends before it closes: the bytes, or "<none>" when it never closes within 60 s.
std::string answer_of(int fd) {
    std::string got;
    char buf[16];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) return "<none>";
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

// Whether the listener has neither answered nor closed the connection yet.
bool still_waiting(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

}  // namespace

TEST(SingleInstance, SilentClientsHoldUpNoSecondStart) {
    TempHome home;
    std::string path = (home.root() / "dalvo.sock").string();
    // A deadline far beyond the test: the silent clients stay connected throughout.
    LoopListener l(path, 10min);
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i) silent.push_back(connect_to(path));
    for (int fd : silent) ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return l.waiting() == 5; }));

    // A well-behaved second start is answered and handled while all five still wait.
    EXPECT_EQ(platform::ask_running_instance(path, 30s), platform::Asked::Answered);
    ASSERT_TRUE(wait_until([&] { return l.requests == 1; }));
    EXPECT_EQ(l.waiting(), 5u);
    for (int fd : silent) EXPECT_TRUE(still_waiting(fd));

    // Clients that go away without a word are no request.
    for (int fd : silent) ::close(fd);
    EXPECT_TRUE(wait_until([&] { return l.waiting() == 0; }));
    EXPECT_EQ(l.requests, 1);
}

TEST(SingleInstance, EachClientIsAnsweredOrDropped) {
    TempHome home;
    std::string path = (home.root() / "dalvo.sock").string();
    LoopListener l(path, 300ms);
    struct Row {
        const char* name;
        std::string sends;  // what the client writes
        bool close_after;   // shuts its sending side right after
        const char* answer;
        int requests;       // how many requests the listener counted after it
    } rows[] = {
        {"a second start", "show\n", false, "ok\n", 1},
        {"any bytes", "x", false, "ok\n", 2},
        {"a flood", std::string(1 << 20, 'z'), false, "ok\n", 3},
        {"silent", "", false, "", 3},            // dropped at the deadline
        {"gone at once", "", true, "", 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int fd = connect_to(path);
        ASSERT_GE(fd, 0);
        // Write what fits without waiting: the listener reads only the first bytes.
        std::size_t off = 0;
        while (off < r.sends.size()) {
            ssize_t n = ::send(fd, r.sends.data() + off, r.sends.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        if (r.close_after) ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(answer_of(fd), r.answer);
        ::close(fd);
        EXPECT_TRUE(wait_until([&] { return l.waiting() == 0; }));
        EXPECT_EQ(l.requests, r.requests);
    }
    // Nothing listens: the second start knows it.
    fs::remove(path);
    EXPECT_EQ(platform::ask_running_instance(path, 1s), platform::Asked::NoListener);
}
