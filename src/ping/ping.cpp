/*
 * Asks a Minecraft server for its status and measures the round trip of a ping. A bare host name
 * is first looked up as an SRV record over HTTPS, which may replace it with another host and port.
 * The address is then resolved and connected, and one TCP connection carries handshake, status
 * request and ping in that order, as the protocol demands. The JSON reply is reduced to a
 * ServerStatus and becomes the result of the registered command. Failures up to the status reply
 * end the ping with a text for the player, whereas a failed SRV look-up or a missing ping answer
 * is tolerated.
 */
#include "ping/ping.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/dispatch.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "support/error.hpp"
#include "support/text.hpp"

namespace dalvo::ping {

namespace {

using Clock = std::chrono::steady_clock;

// Announced in the handshake only. The protocol number in the result is the one the server
// reports.
constexpr std::uint32_t kProtocol = 767;
constexpr std::uint16_t kDefaultPort = 25565;
// Compared with the announced length of the status text before any of that text is read.
constexpr std::uint32_t kMaxReply = 2097152;  // 2 MiB

const char* kBrokenOff = "Сервер обірвав з'єднання";

// Callers pass errno straight away, before another system call can change it.
std::string system_text(int err) { return std::strerror(err); }

// One connected socket with the time limits of the exchange. Every wait is bounded by both the
// per-operation limit and the deadline of the whole exchange; running out of either reads as a time-out.
class Conn {
public:
    // Takes ownership of fd. The destructor closes it, so every failure thrown during the exchange
    // releases the socket as well.
    Conn(int fd, std::chrono::milliseconds io, Clock::time_point deadline) : fd_(fd), io_(io), deadline_(deadline) {}
    ~Conn() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Waits until the socket is ready; false with errno set (EAGAIN on a time-out).
    bool wait(short events) {
        for (;;) {
            // The cast drops fractions, so less than one millisecond left already counts as
            // expired.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            // With a per-operation limit of 5000 ms and 1200 ms left of the exchange, the wait is
            // 1200 ms. A server that sends one byte at a time therefore cannot stretch the
            // exchange past its deadline.
            auto ms = std::min(io_, left);
            if (ms.count() <= 0) {
                errno = EAGAIN;
                return false;
            }
            pollfd p{fd_, events, 0};
            int r = ::poll(&p, 1, static_cast<int>(ms.count()));
            // A signal starts the round again with a newly computed limit; the deadline does not
            // move, so repeated signals cannot prolong the wait beyond it.
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) {
                // poll may wake a little early; go round until a limit has really passed.
                if (Clock::now() >= deadline_ || ms == io_) {
                    errno = EAGAIN;
                    return false;
                }
                continue;
            }
            // poll also reports a hang-up or socket error as ready, whatever events were asked
            // for. The recv or send that follows then returns the actual cause.
            return true;
        }
    }

    // Some bytes: > 0 read, 0 end of stream, -1 error with errno.
    ssize_t recv_some(char* buf, std::size_t n) {
        if (!wait(POLLIN)) return -1;
        for (;;) {
            ssize_t r = ::recv(fd_, buf, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }

    // One byte, or fails with the broken-connection text.
    std::uint8_t byte() {
        // A closed connection, a system error and a time-out all give the same text here, unlike
        // in recv_exact, which names the system's reason.
        char c;
        if (recv_some(&c, 1) != 1) fail(kBrokenOff);
        return static_cast<std::uint8_t>(c);
    }

    // Writes the whole buffer or fails with the system's text.
    void send_all(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            if (!wait(POLLOUT)) fail(system_text(errno));
            // MSG_NOSIGNAL makes a write to a closed connection return EPIPE instead of raising
            // SIGPIPE, which would by default end the program.
            ssize_t r = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) fail(system_text(errno));
            // send may accept only part of the buffer, so the rest is offered again after another
            // wait.
            done += static_cast<std::size_t>(r);
        }
    }

private:
    int fd_;
    std::chrono::milliseconds io_;
    Clock::time_point deadline_;
};

// Each byte carries seven bits, lowest group first, and its high bit says that another follows.
// The bytes AC 02 give 0x2C + (2 << 7) = 300. Five bytes are enough for 32 bits; a fifth one that
// still announces another is treated as a damaged reply.
std::uint32_t recv_varint(Conn& c) {
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        std::uint8_t b = c.byte();
        value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return value;
    }
    fail("Пошкоджена відповідь сервера");
}

// Frame length, then the packet, in one buffer and one write.
void send_packet(Conn& c, const std::string& packet) {
    // The length counts the packet without the prefix itself, so the one-byte status request
    // leaves as 01 00.
    std::string frame;
    write_varint(frame, static_cast<std::uint32_t>(packet.size()));
    frame += packet;
    c.send_all(frame);
}

// Exactly n bytes of the reply; the buffer grows with what has arrived, never ahead of it.
std::string recv_exact(Conn& c, std::size_t n) {
    std::string out;
    char chunk[65536];
    while (out.size() < n) {
        // The request never exceeds what is still missing, so bytes of the next packet stay in the
        // socket for the next read. For n = 0 the loop does not run and the socket is not touched.
        ssize_t r = c.recv_some(chunk, std::min(sizeof chunk, n - out.size()));
        if (r == 0) fail(kBrokenOff);
        if (r < 0) fail(system_text(errno));
        out.append(chunk, static_cast<std::size_t>(r));
    }
    return out;
}

// A count that cannot be read as an integer becomes 0, so one odd field does not spoil the whole
// status.
std::int64_t reply_int(const Json& obj, std::string_view key) { return get_i64(obj, key).value_or(0); }

bool is_ip_literal(const std::string& s) {
    in_addr a4;
    in6_addr a6;
    return ::inet_pton(AF_INET, s.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

// Non-blocking connect bounded by the limit; the socket is blocking again afterwards. -1 on any failure.
int connect_within(const addrinfo* ai, std::chrono::milliseconds limit) {
    // Starting in non-blocking mode is what makes the limit possible, as a blocking connect would
    // wait for the system's own time-out. Exactly one address entry is tried, and the caller owns
    // the returned descriptor.
    int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    auto give_up = [fd] {
        ::close(fd);
        return -1;
    };
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        // EINPROGRESS is the normal answer for a connection still being set up; any other error is
        // final. A connect that succeeds at once skips the waiting.
        if (errno != EINPROGRESS) return give_up();
        // A fixed end time keeps interrupted or early polls from extending the limit.
        auto deadline = Clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return give_up();
            pollfd p{fd, POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0 && Clock::now() < deadline) continue;
                return give_up();
            }
            break;
        }
        // The socket becomes writable when the attempt ends, whether it succeeded or not. SO_ERROR
        // holds the outcome, for example a refused connection.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) return give_up();
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return give_up();
    return fd;
}

}  // namespace

// The favicon key is present in any case, with null when the server sent none, so the receiver
// sees one fixed shape.
Json to_json(const ServerStatus& s) {
    Json j = Json::object();
    j["online"] = s.online;
    j["max"] = s.max;
    j["version"] = s.version;
    j["motd"] = s.motd;
    j["favicon"] = s.favicon ? Json(*s.favicon) : Json(nullptr);
    j["ping_ms"] = s.ping_ms;
    j["protocol"] = s.protocol;
    j["forge"] = s.forge;
    return j;
}

// The counterpart of recv_varint. 767 is written as FF 05: the low seven bits are 7F with the
// continuation bit added, and 767 >> 7 leaves 5. The test comes after the first byte, so zero
// still produces one byte.
void write_varint(std::string& buf, std::uint32_t value) {
    do {
        std::uint8_t b = value & 0x7F;
        value >>= 7;
        if (value) b |= 0x80;
        buf.push_back(static_cast<char>(b));
    } while (value);
}

// Walks a chat component depth first, its own text before its extras, which is the order of
// display. {"text":"Hi ","extra":[{"text":"all"},"!"]} appends "Hi all!". Numbers, booleans and
// null add nothing.
void collect_chat_text(const Json& v, std::string& out) {
    if (v.is_string()) {
        out += v.get<std::string>();
    } else if (v.is_array()) {
        for (auto& e : v) collect_chat_text(e, out);
    } else if (v.is_object()) {
        if (auto t = get_string(v, "text")) out += *t;
        auto extra = v.find("extra");
        if (extra != v.end() && extra->is_array())
            for (auto& e : *extra) collect_chat_text(e, out);
    }
}

// Formatting codes are removed after all parts have been joined, so a code split between two
// components is still recognised. "§aHello §lworld" becomes "Hello world".
std::string chat_to_plain(const Json& description) {
    std::string raw;
    collect_chat_text(description, raw);
    // "§" and the character after it, whatever it is, go together.
    std::u32string in = to_u32(raw), kept;
    // Working on whole code points makes the skipped character complete even if it takes several
    // bytes in UTF-8. A "§" at the very end is simply dropped.
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == U'§') {
            ++i;
            continue;
        }
        kept.push_back(in[i]);
    }
    return trim(to_utf8(kept));
}

std::string status_parse_error() { return "Незрозуміла відповідь сервера"; }

// Missing parts do not count as errors: the fields concerned keep defaults or become empty or 0,
// and a reply that is not an object yields a default status. ping_ms is left for the caller, which
// did the timing.
ServerStatus read_status(const Json& reply) {
    ServerStatus s;
    if (!reply.is_object()) return s;
    auto players = reply.find("players");
    if (players != reply.end()) {
        s.online = reply_int(*players, "online");
        s.max = reply_int(*players, "max");
    }
    auto version = reply.find("version");
    if (version != reply.end()) {
        s.version = get_string(*version, "name").value_or("");
        s.protocol = reply_int(*version, "protocol");
    }
    auto description = reply.find("description");
    s.motd = chat_to_plain(description != reply.end() ? *description : Json(nullptr));
    s.favicon = get_string(reply, "favicon");
    // The mere presence of either key is enough; its contents are not examined.
    s.forge = reply.contains("forgeData") || reply.contains("modinfo");
    return s;
}

// Accepts one leading "+" and decimal digits, leading zeros included. Empty text, a lone "+",
// blanks and signs elsewhere give no value.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps v from overflowing, since it never gets beyond 655359.
        // "70000" is refused at its fifth digit.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

// Runs the whole exchange with one address. Connecting has its own limit; the exchange deadline
// starts only once the connection stands, and the name look-up counts towards neither.
ServerStatus server_list_ping(std::string_view address, const PingLimits& limits) {
    std::string addr = trim(address);
    if (addr.empty()) fail("Порожня адреса");

    std::string host = addr;
    std::uint16_t port = kDefaultPort;
    auto colon = addr.rfind(':');
    // A port is split off only when there is exactly one colon. "example.org:25566" gives port
    // 25566, while "::1" stays whole as an IPv6 address with the default port. Nothing after the
    // colon is an error, not the default.
    if (colon != std::string::npos && addr.substr(0, colon).find(':') == std::string::npos) {
        host = addr.substr(0, colon);
        auto p = parse_port(std::string_view(addr).substr(colon + 1));
        if (!p) fail("Неправильний порт");
        port = *p;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port_text = std::to_string(port);
    // A name with a NUL in it cannot be looked up as written.
    if (host.find('\0') != std::string::npos || ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found) != 0 || !found) {
        if (found) ::freeaddrinfo(found);
        fail("Не вдалося знайти адресу " + host);
    }
    int fd = connect_within(found, limits.connect);
    ::freeaddrinfo(found);
    if (fd < 0) fail("Сервер не відповідає");

    // The limit is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. These
    // socket time-outs back up the poll in Conn::wait.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limits.io.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limits.io.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Each frame is one write: small frames leave at once instead of waiting for the previous one's ACK.
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // From here on the connection owns the descriptor, so nothing below needs to close it.
    Conn c(fd, limits.io, Clock::now() + limits.exchange);

    // Packet number 0, protocol version, host with its length in bytes, port with the high byte
    // first, and 1 to ask for the status. Port 25565 is 0x63DD and goes out as 63 DD. After an SRV
    // look-up the host sent is the record's target.
    std::string handshake;
    write_varint(handshake, 0x00);
    write_varint(handshake, kProtocol);
    write_varint(handshake, static_cast<std::uint32_t>(host.size()));
    handshake += host;
    handshake.push_back(static_cast<char>(port >> 8));
    handshake.push_back(static_cast<char>(port & 0xFF));
    write_varint(handshake, 1);
    send_packet(c, handshake);
    // The status request is packet number 0 without any content.
    send_packet(c, std::string(1, '\0'));

    (void)recv_varint(c);  // frame length
    (void)recv_varint(c);  // packet id
    // The JSON text has its own length prefix inside the packet, and this one governs how much is
    // read.
    std::uint32_t n = recv_varint(c);
    if (n > kMaxReply) fail("Сервер надіслав завелику відповідь");
    std::string text = recv_exact(c, n);

    // Timing starts after the status has arrived completely, so neither connecting nor a large
    // favicon adds to the measured time.
    auto start = Clock::now();
    // Packet number 1 with an eight-byte payload that the server echoes. The length is given
    // explicitly because the literal contains NUL bytes, at which a plain C string would end.
    send_packet(c, std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x01", 9));
    // The status is already in hand, so a server that closes the connection without answering the
    // ping still counts as online. The time until that failure is then the one reported.
    try {
        (void)recv_varint(c);
        (void)recv_varint(c);
        (void)recv_exact(c, 8);
    } catch (const Error&) {
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    auto reply = parse_lenient(text);
    if (!reply) fail(status_parse_error());
    ServerStatus s = read_status(*reply);
    s.ping_ms = static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed);
    return s;
}

// Returns "host:port" from the first SRV record of the answer, or nothing. The look-up is
// optional, so every exception is swallowed and the caller goes on with the name as typed.
std::optional<std::string> srv_address(const std::string& host) {
    try {
        net::HttpOptions o;
        o.user_agent = std::nullopt;
        // A short total limit, because the player waits for this before the ping itself begins.
        o.total_timeout_ms = 3000;
        net::HttpClient client(o);
        // The whole record name is one query value: nothing the player typed can add to the query.
        std::string url = net::base_url(net::kDnsOverHttps.name, net::kDnsOverHttps.default_url) +
                          "/dns-query?name=" + url_encode("_minecraft._tcp." + host) + "&type=SRV";
        auto res = client.get(url, {{"accept", "application/dns-json"}});
        // The HTTP status is not examined; a reply that is not a JSON object with an "Answer" list
        // counts as no record.
        auto answer = parse_lenient(res.body);
        if (!answer || !answer->is_object()) return std::nullopt;
        auto list = answer->find("Answer");
        if (list == answer->end() || !list->is_array()) return std::nullopt;
        for (auto& rec : *list) {
            // 33 is the DNS type number of SRV. Other records, such as a CNAME on the way to it,
            // may stand in the same list and are passed over.
            if (get_i64(rec, "type") != std::optional<std::int64_t>(33)) continue;
            auto data = get_string(rec, "data");
            if (!data) return std::nullopt;
            // The data holds priority, weight, port and target. "0 5 25566 mc.example.org." gives
            // "mc.example.org:25566"; the final dot only marks a fully qualified name and is
            // removed.
            auto fields = split_whitespace(*data);
            if (fields.size() != 4) return std::nullopt;
            auto port = parse_port(fields[2]);
            if (!port) return std::nullopt;
            std::string target = fields[3];
            while (!target.empty() && target.back() == '.') target.pop_back();
            return target + ":" + std::to_string(*port);
        }
    } catch (...) {
    }
    return std::nullopt;
}

// A port typed by the player switches the SRV look-up off, and so does an IP address, for which no
// such record applies. IPv6 addresses are already excluded by their colons. A found record
// includes its port, which server_list_ping splits off again.
ServerStatus ping_server(std::string_view address, const PingLimits& limits) {
    std::string addr = trim(address);
    if (addr.find(':') == std::string::npos && !is_ip_literal(addr)) {
        if (auto srv = srv_address(addr)) addr = *srv;
    }
    return server_list_ping(addr, limits);
}

void register_ping_commands(CommandTable& t) {
    // Async suits the blocking look-ups and socket waits behind this command. It runs with the
    // default limits.
    t.add({"ping_server", Mode::Async, {arg("address")}, [](Call& c) { return to_json(ping_server(c.args.text("address"))); }});
}

}  // namespace dalvo::ping
