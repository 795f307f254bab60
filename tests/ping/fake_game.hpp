#pragma once
// A Minecraft server stand-in on the loopback: every connection runs the test's script on its own
// thread and records the bytes of the first two frames the client sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dalvo::test {

// One accepted connection as the script sees it.
class GameConn {
public:
    explicit GameConn(int fd) : fd_(fd) {}
    ~GameConn() { ::close(fd_); }

    // One byte, or -1 at end of stream.
    int byte() {
        unsigned char c;
        for (;;) {
            ssize_t r = ::recv(fd_, &c, 1, 0);
            if (r == 1) return c;
            if (r < 0 && errno == EINTR) continue;
            return -1;
        }
    }
    // A whole frame (length VarInt, then that many bytes) with its length prefix; empty at end of stream.
    std::string frame() {
        std::string raw;
        std::uint32_t len = 0;
        for (int i = 0; i < 5; ++i) {
            int b = byte();
            if (b < 0) return "";
            raw.push_back(static_cast<char>(b));
            len |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
        }
        for (std::uint32_t i = 0; i < len; ++i) {
            int b = byte();
            if (b < 0) return "";
            raw.push_back(static_cast<char>(b));
        }
        return raw;
    }
    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }
    // Waits until the client goes away (end of stream), reading and dropping whatever it still sends.
    void drain() {
        while (byte() >= 0) {
        }
    }

private:
    int fd_;
};

inline void put_varint(std::string& out, std::uint32_t v) {
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
}

// The status response frame around a JSON text (the length VarInt announces `announce` bytes).
inline std::string status_frame(const std::string& json, std::uint32_t announce) {
    std::string packet;
    put_varint(packet, 0);
    put_varint(packet, announce);
    packet += json;
    std::string frame;
    put_varint(frame, static_cast<std::uint32_t>(packet.size()));
    return frame + packet;
}
inline std::string status_frame(const std::string& json) { return status_frame(json, static_cast<std::uint32_t>(json.size())); }

class FakeGameServer {
public:
    using Script = std::function<void(GameConn&)>;

    // family AF_INET listens on 127.0.0.1, AF_INET6 on ::1; port 0 takes a free one.
    explicit FakeGameServer(Script script, int family = AF_INET, std::uint16_t port = 0) : script_(std::move(script)) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int r;
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            a.sin6_port = htons(port);
            r = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            r = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (r != 0 || ::listen(fd_, 64) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot listen");
        }
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        accept_ = std::thread([this] { accept_loop(); });
    }
    ~FakeGameServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        accept_.join();
        ::close(fd_);
        for (auto& t : conns_) t.join();
    }

    std::uint16_t port() const { return port_; }
    int connections() const { return accepted_.load(); }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++accepted_;
            conns_.emplace_back([this, c] {
                GameConn conn(c);
                script_(conn);
            });
        }
    }

    Script script_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread accept_;
    std::vector<std::thread> conns_;
};

}  // namespace dalvo::test
