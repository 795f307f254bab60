// Server status ping benchmark, loopback only. Prints figures and whether each target was met; never
// fails on a timing.
//   (a) 50 servers pinged at once through the dispatcher (40 answer in 0-250 ms, 5 in 1-2 s, 3 never,
//       2 closed ports) against the slowest live and the slowest dead one pinged alone in the same run;
//   (b) 1,000 sequential pings of one instant server against the same exchange on raw sockets here;
//   (c) 50 servers that announce 2 MiB and then stall: growth of the resident set.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/app.hpp"
#include "app/commands.hpp"
#include "lib/dispatch.hpp"
#include "ping/ping.hpp"

using namespace dalvo;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

namespace {

// How a server behaves once it has read two frames: Answer replies after its delay, Silent sends
// nothing, Stall2MiB starts a reply and never finishes it. The connection stays open in all three
// until the client closes it.
enum class Kind { Answer, Silent, Stall2MiB };

std::string varint(std::uint32_t v) {
    std::string out;
    ping::write_varint(out, v);
    return out;
}

// Reads one length-prefixed frame and throws its content away, since callers only need to know
// that it arrived whole. Returns false when the peer closes or an error comes first; a length of 0
// succeeds without reading further.
bool read_frame(int fd) {
    std::uint32_t len = 0;
    for (int i = 0; i < 5; ++i) {
        unsigned char b;
        if (::recv(fd, &b, 1, 0) != 1) return false;
        // Seven bits per byte, lowest group first, with the high bit meaning that more follows:
        // 0x80 0x01 gives 0 + (1 << 7) = 128.
        len |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
    }
    std::string buf(len, '\0');
    std::size_t got = 0;
    while (got < len) {
        ssize_t r = ::recv(fd, buf.data() + got, len - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void send_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole benchmark.
        ssize_t r = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return;
        done += static_cast<std::size_t>(r);
    }
}

const std::string kStatus = R"({"version":{"name":"1.21","protocol":767},"players":{"max":100,"online":7},"description":"§aBench"})";

std::string status_frame() {
    // Both lengths count bytes, not characters. The inner one covers the JSON, the outer one the
    // packet id, the inner length and the JSON.
    std::string packet = varint(0) + varint(static_cast<std::uint32_t>(kStatus.size())) + kStatus;
    return varint(static_cast<std::uint32_t>(packet.size())) + packet;
}

// One game server on 127.0.0.1; each connection on its own thread.
class Server {
public:
    Server(Kind kind, int delay_ms) : kind_(kind), delay_(delay_ms) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 128);
        // The bind left the port at 0, so the kernel picked a free one, and it has to be read back
        // for address().
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~Server() {
        // The accept loop sees the flag within about 50 ms, its poll timeout. It is joined before
        // conns_ is walked because only that thread adds to the vector, which has no lock.
        stop_ = true;
        thread_.join();
        ::close(fd_);
        // A connection thread ends only when its client closes, so this blocks while any client
        // still holds a connection open.
        for (auto& t : conns_) t.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) conns_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) {
        // The first two frames are the handshake and the status request; their content does not
        // affect the reply.
        if (read_frame(c) && read_frame(c)) {
            if (kind_ == Kind::Answer) {
                std::this_thread::sleep_for(ms(delay_));
                send_all(c, status_frame());
                // The pong is fixed: length 9, packet id 1, then an 8-byte payload of value 1. The
                // explicit size 10 keeps the zero bytes, at which a plain C string would stop.
                if (read_frame(c)) send_all(c, std::string("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x01", 10));
            } else if (kind_ == Kind::Stall2MiB) {
                // 2097152 is 2^21 and needs a four-byte varint, so the head is 5 bytes and the
                // frame announces 2097157. Only the head and 6 bytes of JSON are sent, leaving the
                // client waiting for the rest.
                std::string packet_head = varint(0) + varint(2097152);
                send_all(c, varint(static_cast<std::uint32_t>(packet_head.size() + 2097152)) + packet_head + "{\"a\":\"");
            }
        }
        // Reads until the client closes. This is what keeps silent and stalled connections open
        // instead of ending them early.
        char b;
        while (::recv(c, &b, 1, 0) > 0) {
        }
        ::close(c);
    }

    Kind kind_;
    int delay_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> conns_;
};

// Gets a free port from the kernel and releases it without ever listening, so a connection there
// is refused as long as nothing else takes the port.
std::string closed_address() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

struct Result {
    bool ok = false;
    double ms = 0;
};

// Pings every address at once through the dispatcher; times from the start of the batch.
std::vector<Result> ping_all(App& app, const std::vector<std::string>& addrs) {
    // A promise cannot be copied, so the callback and this function share each one. The callback
    // must run exactly once: a second set_value would throw, and none would leave get() waiting
    // forever.
    std::vector<std::shared_ptr<std::promise<Result>>> ps;
    std::vector<std::future<Result>> fs;
    auto t0 = Clock::now();
    for (auto& a : addrs) {
        auto p = std::make_shared<std::promise<Result>>();
        fs.push_back(p->get_future());
        ps.push_back(p);
        dispatch_command(app, "ping_server", {{"address", a}}, [p, t0](Outcome o) {
            p->set_value({o.ok, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()});
        });
    }
    std::vector<Result> out;
    // Collected in the order of addrs, not of completion, so callers can match results to servers
    // by index.
    for (auto& f : fs) out.push_back(f.get());
    return out;
}

long rss_kib() {
    std::ifstream f("/proc/self/status");
    // The line looks like "VmRSS:   1234 kB"; stol skips the blanks and stops at the unit, giving
    // 1234.
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void bench_concurrent(App& app) {
    // A fixed seed gives the same delays on every run with the same standard library.
    std::mt19937 rng(7);
    std::vector<std::unique_ptr<Server>> servers;
    std::vector<std::string> addrs;
    std::string slowest_live, a_dead;
    // Starts below 0 so that even a delay of 0 ms would be recorded as the slowest so far.
    int slowest = -1;
    auto add = [&](Kind k, int delay) {
        servers.push_back(std::make_unique<Server>(k, delay));
        addrs.push_back(servers.back()->address());
        if (k == Kind::Answer && delay > slowest) slowest = delay, slowest_live = addrs.back();
        if (k == Kind::Silent) a_dead = addrs.back();
    };
    // The 45 answering servers must be added first: the loop over the results treats indexes below
    // 45 as live.
    for (int i = 0; i < 40; ++i) add(Kind::Answer, std::uniform_int_distribution<int>(0, 250)(rng));
    for (int i = 0; i < 5; ++i) add(Kind::Answer, std::uniform_int_distribution<int>(1000, 2000)(rng));
    for (int i = 0; i < 3; ++i) add(Kind::Silent, 0);
    for (int i = 0; i < 2; ++i) addrs.push_back(closed_address());

    double ref_live = ping_all(app, {slowest_live})[0].ms;
    // This server never replies, so the time measured is how long the ping takes to give up.
    double ref_dead = ping_all(app, {a_dead})[0].ms;
    auto res = ping_all(app, addrs);
    double live_max = 0, all_max = 0;
    int live_ok = 0;
    for (std::size_t i = 0; i < res.size(); ++i) {
        all_max = std::max(all_max, res[i].ms);
        if (i < 45) {
            live_max = std::max(live_max, res[i].ms);
            live_ok += res[i].ok;
        }
    }
    std::printf("(a) 50 at once: %d/45 live answered; slowest live %.0f ms (alone %.0f ms, target <= %.0f) %s\n", live_ok, live_max,
                ref_live, ref_live + 100, live_max <= ref_live + 100 ? "met" : "MISSED");
    std::printf("    all settled %.0f ms (slowest dead alone %.0f ms, target <= %.0f) %s\n", all_max, ref_dead, ref_dead + 200,
                all_max <= ref_dead + 200 ? "met" : "MISSED");
}

double raw_exchange(const std::string& host, std::uint16_t port) {
    auto t0 = Clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Handshake: packet id 0, protocol 767, the host with its length, the port high byte first
    // (25565 is 0x63 0xDD), and next state 1 for status.
    std::string hs = varint(0) + varint(767) + varint(static_cast<std::uint32_t>(host.size())) + host +
                     std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)} + varint(1);
    send_all(fd, varint(static_cast<std::uint32_t>(hs.size())) + hs);
    send_all(fd, std::string("\x01\x00", 2));
    // Waits for the whole status reply before sending the ping, so the exchange costs two round
    // trips after the connect.
    read_frame(fd);
    send_all(fd, std::string("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x01", 10));
    read_frame(fd);
    ::close(fd);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void bench_sequential() {
    Server s(Kind::Answer, 0);
    std::string addr = s.address();
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    std::vector<double> ours, raw;
    std::vector<std::uint64_t> pings;
    // The two kinds of exchange alternate, so a change in machine load during the run affects both
    // medians alike.
    for (int i = 0; i < 1000; ++i) {
        auto t0 = Clock::now();
        auto st = ping::server_list_ping(addr);
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // The figure the ping reports itself, kept apart from the wall time of the whole call.
        pings.push_back(st.ping_ms);
        raw.push_back(raw_exchange("127.0.0.1", port));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(raw.begin(), raw.end());
    std::sort(pings.begin(), pings.end());
    // With 1000 sorted samples, index 500 is the upper of the two middle values.
    double mo = ours[500], mr = raw[500];
    std::printf("(b) 1000 sequential: median %.3f ms, raw sockets %.3f ms (target <= %.3f) %s\n", mo, mr, mr + 1,
                mo <= mr + 1 ? "met" : "MISSED");
    std::printf("    ping_ms median %llu, 99th %llu, largest %llu (target <= 1) %s\n", static_cast<unsigned long long>(pings[500]),
                static_cast<unsigned long long>(pings[990]), static_cast<unsigned long long>(pings.back()),
                pings[500] <= 1 ? "met" : "MISSED");
}

void bench_memory(App& app) {
    std::vector<std::unique_ptr<Server>> servers;
    std::vector<std::string> addrs;
    for (int i = 0; i < 50; ++i) {
        servers.push_back(std::make_unique<Server>(Kind::Stall2MiB, 0));
        addrs.push_back(servers.back()->address());
    }
    // Taken once the servers are listening, so their accept threads are not counted. Their
    // connection threads run in this process too and do count towards the growth.
    long before = rss_kib(), peak = before;
    std::atomic<bool> done{false};
    // Only the sampler touches peak while it runs, and the main thread reads it after the join, so
    // no lock is needed. A peak shorter than the 10 ms pause can be missed.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, rss_kib());
            std::this_thread::sleep_for(ms(10));
        }
    });
    ping_all(app, addrs);
    done = true;
    sampler.join();
    double grow = (peak - before) / 1024.0;
    std::printf("(c) 50 stalled 2 MiB replies: resident set grew %.1f MiB (target < 20) %s\n", grow, grow < 20 ? "met" : "MISSED");
}

}  // namespace

int main() {
    App app;
    register_states(app, false);
    register_all_commands(app.commands());
    // Runs before the other two, so memory they leave resident cannot raise its baseline and hide
    // growth.
    bench_memory(app);
    bench_concurrent(app);
    bench_sequential();
    app.wait_idle();
    return 0;
}
