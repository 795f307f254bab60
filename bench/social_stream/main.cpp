// Friends event stream benchmark, loopback only. Prints figures and whether each target was met; never
// fails on a timing.
//   (a) 100,000 events of the friends service (messages, typing, presence) read by the real stream task
//       into a counting event sink, against the same bytes over the same kind of client with an empty
//       body handler, alternating in the same run: the task should take at most 3 times as long;
//   (b) growth of the resident set while the task reads them: under 16 MiB.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/app.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "social/social.hpp"
#include "social/state.hpp"

using namespace dalvo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kEvents = 100000;
constexpr int kRounds = 5;

// The stream's bytes: the three kinds of event the page receives most, in turn, with varying text.
std::string stream_bytes() {
    std::string out;
    out.reserve(kEvents * 110);
    for (std::size_t i = 0; i < kEvents; ++i) {
        std::string n = std::to_string(i);
        switch (i % 3) {
            case 0:
                out += "event: message\ndata: {\"id\":" + n +
                       ",\"from\":\"Alex_1\",\"to\":\"Steve\",\"text\":\"привіт, зайдеш на сервер? " + n +
                       "\",\"at\":1765800000}\n\n";
                break;
            case 1: out += "event: typing\ndata: {\"from\":\"Alex_1\"}\n\n"; break;
            default:
                out += "event: presence\ndata: {\"name\":\"Alex_1\",\"online\":true,\"server\":\"mc.dalvo.example\",\"n\":" +
                       n + "}\n\n";
        }
    }
    return out;
}

void send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

// An HTTP server on 127.0.0.1 that answers every request with the whole stream and closes.
class StreamServer {
public:
    explicit StreamServer(const std::string& body) : body_(body) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~StreamServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t r = ::recv(c, buf, sizeof buf, 0);
                if (r <= 0) break;
                head.append(buf, static_cast<std::size_t>(r));
            }
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
            send_all(c, reply.data(), reply.size());
            send_all(c, body_.data(), body_.size());
            ::shutdown(c, SHUT_WR);
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
        }
    }

    const std::string& body_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

long rss_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The same bytes over the friends stream client, handed to a handler that does nothing.
double run_empty(const std::string& url) {
    auto client = social::social_client(true);
    net::HttpRequest req;
    req.url = url + "/api/social/stream";
    req.headers = {{"Authorization", "Bearer bench"}};
    req.on_data = [](const char*, std::size_t) { return true; };
    auto t0 = Clock::now();
    auto r = client.send(req);
    double took = ms_since(t0);
    if (r.status != 200) std::fprintf(stderr, "empty handler: status %d\n", r.status);
    return took;
}

struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::size_t events = 0;
    bool offline = false;
};

// The stream task from its start to the last event counted; peak resident growth in KiB meanwhile.
std::pair<double, long> run_task(App& app, Sink& sink) {
    auto& social = app.get<social::Social>();
    {
        std::lock_guard<std::mutex> g(sink.m);
        sink.events = 0;
        sink.offline = false;
    }
    std::uint64_t generation = social::next_generation(social);
    auto stop = std::make_shared<social::StreamStop>();
    {
        std::lock_guard<std::mutex> g(social.streams_mutex);
        social.streams.push_back(stop);
    }
    long before = rss_kib();
    std::atomic<long> peak{before};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            long now = rss_kib();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto t0 = Clock::now();
    std::thread task([&app, generation, stop] { social::run_social_stream(app, "bench", generation, stop); });
    double took;
    {
        std::unique_lock<std::mutex> g(sink.m);
        sink.cv.wait(g, [&] { return sink.events >= kEvents || sink.offline; });
        took = ms_since(t0);
        if (sink.events < kEvents) std::fprintf(stderr, "stream ended after %zu events\n", sink.events);
    }
    sampling = false;
    sampler.join();
    social::next_generation(social);  // ends the task (it waits before its next attempt)
    task.join();
    return {took, peak - before};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::string bytes = stream_bytes();
    StreamServer server(bytes);
    net::set_endpoint("dalvo_site", server.url());

    App app;
    app.put(std::make_shared<social::Social>());
    Sink sink;
    app.set_event_sink([&sink](const std::string& name, const Json& payload) {
        if (name != "social") return;
        bool status = payload["event"] == "status";
        std::lock_guard<std::mutex> g(sink.m);
        if (!status) {
            if (++sink.events >= kEvents) sink.cv.notify_all();
        } else if (payload["data"] == "offline") {
            sink.offline = true;
            sink.cv.notify_all();
        }
    });

    std::printf("friends event stream: %zu events, %.1f MiB over loopback HTTP, %d rounds each\n", kEvents,
                bytes.size() / 1048576.0, kRounds);
    run_empty(server.url());  // warm-up
    std::vector<double> empty, task;
    long growth = 0;
    for (int i = 0; i < kRounds; ++i) {
        empty.push_back(run_empty(server.url()));
        auto [took, grew] = run_task(app, sink);
        task.push_back(took);
        growth = std::max(growth, grew);
    }
    double e = median(empty), t = median(task);
    std::printf("  empty handler:      median %8.1f ms\n", e);
    std::printf("  stream task + sink: median %8.1f ms  (%.0f events/s)\n", t, kEvents / (t / 1000.0));
    std::printf("  ratio %.2fx (target within 3x): %s\n", t / e, t <= 3 * e ? "met" : "NOT met");
    std::printf("  resident growth while streaming: %.1f MiB (target under 16 MiB): %s\n", growth / 1024.0,
                growth < 16 * 1024 ? "met" : "NOT met");
    app.stop();
    app.wait_idle();
    return 0;
}
