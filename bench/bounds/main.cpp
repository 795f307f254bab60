// Peak memory of the bounded readers under oversized input: a 1.5 GB reply without a length, a
// 200 MiB line without a line feed, a 400 MiB latest.log, and JSON texts that are small for their bytes
// but huge once built (a 16 MiB reply and a 31 MiB pack index of empty arrays). Each case runs in a
// child process of its own and its peak resident size is printed (memory, not time, is the figure
// here; the JSON cases also print how long the reader took to refuse them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "game/console/console.hpp"
#include "game/crash/crash.hpp"
#include "net/http.hpp"
#include "support/json.hpp"

namespace fs = std::filesystem;
using namespace dalvo;

namespace {

// A loopback server that answers one request with `total` bytes in chunks, without a length.
int serve_chunked(std::uint64_t total, int* port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 1);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    std::thread([s, total] {
        int c = ::accept(s, nullptr, nullptr);
        char req[4096];
        (void)::read(c, req, sizeof req);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        (void)::write(c, head.data(), head.size());
        std::string piece(1 << 20, 'x');
        char size_line[32];
        int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        for (std::uint64_t sent = 0; sent < total; sent += piece.size()) {
            if (::send(c, size_line, n, MSG_NOSIGNAL) < 0 || ::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) < 0 ||
                ::send(c, "\r\n", 2, MSG_NOSIGNAL) < 0)
                break;
        }
        (void)::send(c, "0\r\n\r\n", 5, MSG_NOSIGNAL);
        ::close(c);
        ::close(s);
    }).detach();
    return s;
}

void run_case(const char* name, const std::function<std::string()>& body) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string note = body();
        std::printf("%-44s %s\n", name, note.c_str());
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    std::printf("%-44s peak resident %.1f MiB\n", "", static_cast<double>(ru.ru_maxrss) / 1024.0);
}

// "[[],[],...]" of about `bytes` bytes, read as a capped reply or a pack index is read.
std::string json_flood_case(std::size_t bytes, bool lenient) {
    std::string text = "[";
    text.reserve(bytes + 2);
    while (text.size() + 3 < bytes) text += "[],";
    text += "[]]";
    auto start = std::chrono::steady_clock::now();
    std::string verdict;
    if (lenient) {
        verdict = parse_lenient(text) ? "read whole" : "refused as unparsable";
    } else {
        try {
            parse_or_throw(text);
            verdict = "read whole";
        } catch (const std::exception& e) {
            verdict = std::string("refused: ") + e.what();
        }
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, " in %.0f ms", ms);
    return verdict + buf;
}

void json_flood_cases() {
    run_case("JSON reply, 16 MiB of empty arrays:", [] { return json_flood_case(16u << 20, true); });
    run_case("JSON pack index, 31 MiB of empty arrays:", [] { return json_flood_case(31u << 20, false); });
}

}  // namespace

int main() {
    run_case("HTTP reply, 1.5 GB without a length:", [] {
        int port = 0;
        serve_chunked(1536ull << 20, &port);
        try {
            net::http_client().get("http://127.0.0.1:" + std::to_string(port) + "/manifest");
            return std::string("kept whole (no cap)");
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
    });

    run_case("Console, a 200 MiB line without a line feed:", [] {
        game::console::LineSplitter lines;
        std::string piece(8192, 'x');
        std::size_t count = 0, longest = 0;
        auto on_line = [&](const std::string& l, bool) {
            ++count;
            longest = std::max(longest, l.size());
        };
        for (std::size_t fed = 0; fed < (200u << 20); fed += piece.size()) lines.feed(piece.data(), piece.size(), on_line);
        lines.finish(on_line);
        return std::to_string(count) + " line(s), the longest " + std::to_string(longest) + " bytes";
    });

    run_case("Crash analysis, a 400 MiB latest.log:", [] {
        fs::path dir = fs::temp_directory_path() / ("dalvo-bench-crash-" + std::to_string(::getpid()));
        fs::create_directories(dir / "logs");
        fs::path log = dir / "logs" / "latest.log";
        {
            std::ofstream f(log, std::ios::binary);
            std::string line(199, 'x');
            line += '\n';
            for (std::size_t w = 0; w < (400u << 20); w += line.size()) f << line;
            f << "Mod 'Sodium' (sodium) is incompatible with 'optifine'\n";
        }
        Json r = game::analyze_crash(dir, 0);
        fs::remove_all(dir);
        return "verdict " + r["kind"].get<std::string>();
    });

    json_flood_cases();
    return 0;
}
