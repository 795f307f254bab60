// Friends event stream benchmark, loopback only. Prints figures and whether each target was met; never
// fails on a timing.
//   (a) 100,000 events of the friends service (messages, typing, presence) read by the real stream task
//       into a counting event sink, against the same bytes over the same kind of client with an empty
//       body handler, alternating in the same run: the task should take at most 3 times as long. The
//       stream is the friends service's usual one: mostly events of about 200 bytes, one in a thousand a
//       64 KiB message, and one message of 900 KiB that the server writes a byte at a time;
//   (b) growth of the resident set while the task reads them: under 16 MiB.
// The same figures follow for a stream of small events only (about 100 bytes each), where the work per
// event (each one's JSON is read into values for the page) weighs most; printed for information.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// A stream's bytes; the part [slow_from, slow_to) is written one byte per send.
struct Stream {
    std::string body;
    std::size_t slow_from = std::string::npos;
    std::size_t slow_to = std::string::npos;
};

std::string message_event(std::size_t i, std::size_t text_bytes) {
    std::string n = std::to_string(i);
    std::string text = "привіт, зайдеш на сервер? " + n + " ";
    while (text.size() < text_bytes) text += "ха";
    return "event: message\ndata: {\"id\":" + n + ",\"from\":\"Alex_1\",\"to\":\"Steve\",\"text\":\"" + text +
           "\",\"at\":1765800000}\n\n";
}

// The three kinds of event the page receives most, in turn, with varying text; the messages carry
// message_text bytes of text at least.
std::string usual_event(std::size_t i, std::size_t message_text) {
    std::string n = std::to_string(i);
    switch (i % 3) {
        case 0: return message_event(i, message_text);
        case 1: return "event: typing\ndata: {\"from\":\"Alex_1\",\"to\":\"Steve\",\"at\":1765800000}\n\n";
        default:
            return "event: presence\ndata: {\"name\":\"Alex_1\",\"online\":true,\"server\":\"mc.dalvo.example\",\"n\":" +
                   n + "}\n\n";
    }
}

// The friends service's usual stream: events of about 200 bytes (a message's text makes up for the shorter
// typing and presence events), one in a thousand a 64 KiB message, and one 900 KiB message in the middle,
// written a byte at a time.
Stream usual_stream() {
    Stream out;
    out.body.reserve(kEvents * 210 + 100 * 65536 + 921600);
    for (std::size_t i = 0; i < kEvents; ++i) {
        if (i == kEvents / 2) {
            out.slow_from = out.body.size();
            out.body += message_event(i, 900 * 1024);
            out.slow_to = out.body.size();
        } else if (i % 1000 == 500) {
            out.body += message_event(i, 64 * 1024);
        } else {
            out.body += usual_event(i, 330);
        }
    }
    return out;
}

// Small events only, sent at once.
Stream small_stream() {
    Stream out;
    out.body.reserve(kEvents * 110);
    for (std::size_t i = 0; i < kEvents; ++i) out.body += usual_event(i, 40);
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
    explicit StreamServer(const Stream& stream) : stream_(stream) {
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
            const std::string& body = stream_.body;
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
            send_all(c, reply.data(), reply.size());
            if (stream_.slow_from < stream_.slow_to && stream_.slow_to <= body.size()) {
                send_all(c, body.data(), stream_.slow_from);
                int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                for (std::size_t k = stream_.slow_from; k < stream_.slow_to; ++k) send_all(c, body.data() + k, 1);
                send_all(c, body.data() + stream_.slow_to, body.size() - stream_.slow_to);
            } else {
                send_all(c, body.data(), body.size());
            }
            ::shutdown(c, SHUT_WR);
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
        }
    }

    const Stream& stream_;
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

// Rounds of the empty handler and the stream task, alternating, over one stream; prints the figures and
// returns whether both targets were met.
bool run_stream(App& app, Sink& sink, const char* what, const Stream& stream) {
    StreamServer server(stream);
    net::set_endpoint("dalvo_site", server.url());
    std::printf("%s: %zu events, %.1f MiB over loopback HTTP, %d rounds each\n", what, kEvents,
                stream.body.size() / 1048576.0, kRounds);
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
    bool ratio_met = t <= 3 * e, growth_met = growth < 16 * 1024;
    std::printf("  empty handler:      median %8.1f ms\n", e);
    std::printf("  stream task + sink: median %8.1f ms  (%.0f events/s)\n", t, kEvents / (t / 1000.0));
    std::printf("  ratio %.2fx (target within 3x): %s\n", t / e, ratio_met ? "met" : "NOT met");
    std::printf("  resident growth while streaming: %.1f MiB (target under 16 MiB): %s\n", growth / 1024.0,
                growth_met ? "met" : "NOT met");
    return ratio_met && growth_met;
}

}  // namespace

int main() {
    Stream usual = usual_stream();
    Stream small = small_stream();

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

    bool met = run_stream(app, sink, "friends event stream (mostly 200 B, one in a thousand 64 KiB, one 900 KiB a byte at a time)", usual);
    std::printf("targets: %s\n\n", met ? "met" : "NOT met");
    run_stream(app, sink, "for information, small events only (the work per event weighs most)", small);
    app.stop();
    app.wait_idle();
    return 0;
}
