#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "build_config.hpp"
#include "discord/state.hpp"
#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "support/crypto.hpp"
#include "support/error.hpp"

namespace dalvo::discord {

namespace {

constexpr std::uint32_t kOpHandshake = 0;
constexpr std::uint32_t kOpFrame = 1;
constexpr std::uint32_t kOpClose = 2;
constexpr std::uint32_t kMaxReply = 64 * 1024;

// One connection to the Discord client. Every wait is bounded by the I/O limit and ends early when the
// stop descriptor turns readable (the application is closing).
class Pipe {
public:
    Pipe(int fd, std::chrono::milliseconds io, int stop_fd) : fd_(fd), io_(io), stop_fd_(stop_fd) {}
    ~Pipe() { ::close(fd_); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool write_frame(std::uint32_t op, const std::string& payload) {
        char header[8];
        put_u32(header, op);
        put_u32(header + 4, static_cast<std::uint32_t>(payload.size()));
        return write_all(header, 8) && write_all(payload.data(), payload.size());
    }

    bool read_exact(char* buf, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            if (!wait(POLLIN)) return false;
            ssize_t r = ::recv(fd_, buf + done, n - done, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

private:
    static void put_u32(char* out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }

    bool wait(short events) {
        pollfd p[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
        nfds_t n = stop_fd_ >= 0 ? 2 : 1;
        auto deadline = std::chrono::steady_clock::now() + io_;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            int r = ::poll(p, n, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) continue;
            if (n == 2 && p[1].revents) return false;
            return true;
        }
    }

    bool write_all(const char* data, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            if (!wait(POLLOUT)) return false;
            ssize_t r = ::send(fd_, data + done, n - done, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

    int fd_;
    std::chrono::milliseconds io_;
    int stop_fd_;
};

// Only a socket that this user owns: not a link, not someone else's socket planted in a shared folder.
bool ours(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

std::unique_ptr<Pipe> open_pipe(const PresenceOptions& o, int stop_fd) {
    for (const auto& path : ipc_socket_paths()) {
        if (path.native().size() >= sizeof(sockaddr_un::sun_path) || !ours(path)) continue;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.native().size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            continue;
        }
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(o.io.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((o.io.count() % 1000) * 1000);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return std::make_unique<Pipe>(fd, o.io, stop_fd);
    }
    return nullptr;
}

// Handshake, then one reply that must be JSON; its contents are not examined.
bool handshake(Pipe& pipe) {
    Json hello = {{"client_id", DALVO_DISCORD_APP_ID}, {"v", 1}};
    if (!pipe.write_frame(kOpHandshake, compact(hello))) return false;
    char header[8];
    if (!pipe.read_exact(header, 8)) return false;
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[4 + i])) << (8 * i);
    if (len > kMaxReply) return false;
    std::string body(len, '\0');
    if (!pipe.read_exact(body.data(), len)) return false;
    return parse_lenient(body).has_value();
}

std::string set_activity_payload(const PresenceMessage& desired) {
    Json args = {{"activity", desired ? activity_json(*desired) : Json(nullptr)}, {"pid", static_cast<std::int64_t>(::getpid())}};
    Json frame = {{"args", std::move(args)}, {"cmd", "SET_ACTIVITY"}, {"nonce", uuid_v4()}};
    return compact(frame);
}

std::string nested_error(const std::string& detail) { return arg_error_text("presence", "discord_set", detail); }

std::string read_text_field(const Json& v, const char* key, bool required) {
    auto it = v.find(key);
    if (it == v.end()) {
        if (required) fail(nested_error(std::string("missing field `") + key + "`"));
        return "";
    }
    if (!it->is_string()) fail(nested_error("invalid type: " + found_text(*it) + ", expected a string"));
    return it->get<std::string>();
}

std::int64_t read_int(const Json& v, std::int64_t lo, std::int64_t hi, const char* name) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi)) fail(nested_error("invalid value: " + found_text(v) + ", expected " + name));
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < lo || i > hi) fail(nested_error("invalid value: " + found_text(v) + ", expected " + name));
        return i;
    }
    fail(nested_error("invalid type: " + found_text(v) + ", expected " + name));
}

}  // namespace

std::vector<std::filesystem::path> ipc_socket_paths() {
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v && *v ? v : "";
    };
    std::string runtime = env("XDG_RUNTIME_DIR");
    std::string base = !runtime.empty() ? runtime : !env("TMPDIR").empty() ? env("TMPDIR") : "/tmp";
    std::vector<std::filesystem::path> dirs{base};
    if (!runtime.empty()) {
        dirs.push_back(std::filesystem::path(runtime) / "app" / "com.discordapp.Discord");
        dirs.push_back(std::filesystem::path(runtime) / "snap.discord");
    }
    std::vector<std::filesystem::path> out;
    for (auto& d : dirs)
        for (int n = 0; n <= 9; ++n) out.push_back(d / ("discord-ipc-" + std::to_string(n)));
    return out;
}

Json activity_json(const Presence& p) {
    Json a = Json::object();
    a["details"] = p.details;
    a["state"] = p.state;
    if (p.start >= 1) a["timestamps"] = {{"start", p.start}};
    if (p.party && (*p.party)[0] >= 1 && (*p.party)[0] <= (*p.party)[1])
        a["party"] = {{"id", "dalvo-launcher-server"}, {"size", {(*p.party)[0], (*p.party)[1]}}};
    Json assets = {{"large_image", "logo"}, {"large_text", "Dalvo Launcher — український лаунчер Minecraft"}};
    if (!p.small.empty()) {
        assets["small_image"] = p.small;
        assets["small_text"] = p.small_text;
    }
    a["assets"] = std::move(assets);
    std::string site = net::base_url(net::kDalvoSite.name, net::kDalvoSite.default_url);
    a["buttons"] = Json::array({{{"label", "Dalvo Launcher"}, {"url", site}}});
    return sort_keys(std::move(a), true);
}

PresenceMessage decode_presence(const Json& v) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_object()) fail(nested_error("invalid type: " + found_text(v) + ", expected struct Presence"));
    Presence p;
    p.details = read_text_field(v, "details", true);
    p.state = read_text_field(v, "state", true);
    if (auto it = v.find("start"); it != v.end()) p.start = read_int(*it, INT64_MIN, INT64_MAX, "i64");
    p.small = read_text_field(v, "small", false);
    p.small_text = read_text_field(v, "small_text", false);
    if (auto it = v.find("party"); it != v.end() && !it->is_null()) {
        if (!it->is_array()) fail(nested_error("invalid type: " + found_text(*it) + ", expected an array of length 2"));
        if (it->size() != 2) fail(nested_error("invalid length " + std::to_string(it->size()) + ", expected an array of length 2"));
        std::array<std::int32_t, 2> party{};
        for (int i = 0; i < 2; ++i) party[i] = static_cast<std::int32_t>(read_int((*it)[i], INT32_MIN, INT32_MAX, "i32"));
        p.party = party;
    }
    if (p.details.empty()) return std::nullopt;
    return p;
}

void run_discord_presence(PresenceChannel::Receiver rx, PresenceOptions options, int stop_fd) {
    PresenceMessage desired, last_sent;
    std::unique_ptr<Pipe> pipe;
    for (;;) {
        PresenceMessage msg;
        auto st = rx.recv(msg, options.wake);
        if (st == PresenceChannel::Receiver::Status::Closed) return;  // the pipe closes without a close frame
        if (st == PresenceChannel::Receiver::Status::Value) desired = std::move(msg);

        if (pipe && desired == last_sent) continue;
        try {
            if (!pipe) {
                pipe = open_pipe(options, stop_fd);
                if (!pipe) continue;
                if (!handshake(*pipe)) {
                    pipe.reset();
                    continue;
                }
                last_sent.reset();
            }
            if (pipe->write_frame(kOpFrame, set_activity_payload(desired))) {
                last_sent = desired;
            } else {
                (void)pipe->write_frame(kOpClose, "{}");
                pipe.reset();
            }
        } catch (const std::exception&) {
            pipe.reset();  // nothing here may end the thread: the next wake-up starts over
        }
    }
}

bool Discord::start(PresenceChannel::Receiver rx, PresenceOptions options) {
    if (thread_.joinable()) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    stop_read_ = fds[0];
    stop_write_ = fds[1];
    try {
        thread_ = std::thread([rx = std::move(rx), options, fd = stop_read_]() mutable {
            ::pthread_setname_np(::pthread_self(), "discord-rpc");
            run_discord_presence(std::move(rx), options, fd);
        });
    } catch (...) {
        stop();
        return false;
    }
    return true;
}

void Discord::stop() {
    if (stop_write_ >= 0) ::close(stop_write_);  // the thread's socket waits see the stop at once
    stop_write_ = -1;
    if (thread_.joinable()) thread_.join();
    if (stop_read_ >= 0) ::close(stop_read_);
    stop_read_ = -1;
}

Discord::~Discord() {
    {
        std::lock_guard<std::mutex> g(mutex);
        sender.reset();  // closes the channel: the thread's wait for a message ends
    }
    stop();
}

void register_discord_commands(CommandTable& t) {
    t.add({"discord_set", Mode::Sync, {opt("presence", Kind::Any)}, [](Call& c) {
               PresenceMessage p = decode_presence(c.args.json("presence"));
               if (auto d = c.app.find<Discord>()) {
                   std::lock_guard<std::mutex> g(d->mutex);
                   if (d->sender) d->sender->send(std::move(p));
               }
               return Json(nullptr);
           }});
}

}  // namespace dalvo::discord
