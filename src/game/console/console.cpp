#include "game/console/console.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <thread>

#include "build_config.hpp"
#include "dalvo/launch_link.hpp"
#include "dalvo/state.hpp"
#include "game/process/process.hpp"
#include "game/state.hpp"
#include "lib/dispatch.hpp"
#include "support/text.hpp"

namespace dalvo::game::console {

Json LogLine::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["level"] = level;
    j["time"] = time;
    j["thread"] = thread;
    j["text"] = text;
    return j;
}

void reset_instance_log(App& app, const std::string& id) {
    auto logs = app.find<Logs>();
    if (!logs) return;
    std::lock_guard<std::mutex> g(logs->mutex);
    logs->lines.erase(id);
}

void push_log_line(App& app, const LogLine& line) {
    Json j = line.to_json();
    if (auto logs = app.find<Logs>()) {
        std::lock_guard<std::mutex> g(logs->mutex);
        auto& q = logs->lines[line.id];
        q.push_back(j);
        while (q.size() > kMaxLines) q.pop_front();
    }
    try {
        app.emit("game-log", j);
    } catch (...) {
    }
}

namespace {

std::string rtrim_ws(const std::string& s) {
    std::u32string u = to_u32(s);
    while (!u.empty() && is_whitespace(u.back())) u.pop_back();
    return to_utf8(u);
}

void write_all(int fd, const std::string& data) {
    if (fd < 0) return;
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a write error is ignored
        off += static_cast<std::size_t>(n);
    }
}

// A cut line may end inside the access token, where mask_token cannot see it: a trailing start of
// the token (four characters or more) is hidden too.
std::string hide_token_start(std::string text, const std::string& token) {
    if (token.size() < 8) return text;
    for (std::size_t k = std::min(text.size(), token.size() - 1); k >= 4; --k)
        if (text.compare(text.size() - k, k, token, 0, k) == 0) {
            text.replace(text.size() - k, k, "<token>");
            break;
        }
    return text;
}

// Reads a pipe line by line (LF ends a line; one CR before it is dropped; a last line without LF
// counts). A line longer than kMaxLineBytes comes cut, with kCutMark at its end.
void read_lines(int fd, const std::function<void(const std::string&, bool)>& on_line) {
    char buf[8192];
    LineSplitter lines;
    auto emit = [&](std::string& line, bool cut) {
        if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
        on_line(line, cut);
    };
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.feed(buf, static_cast<std::size_t>(n), emit);
    }
    lines.finish(emit);
}

// The text of a line of the game's output: decoded lossily, the token hidden, a cut marked.
std::string output_text(const std::string& raw, bool cut, const std::string& token) {
    std::string l = mask_token(lossy_utf8(raw), token);
    if (cut) l = hide_token_start(std::move(l), token) + std::string(kCutMark);
    return l;
}

void start_confirmation(App& app, const std::string& id) {
    auto name = link::recorded_player(app, id);
    if (!name) return;
    auto key = link::read_link_key(*name);
    if (!key) return;
    auto d = app.find<link::Dalvo>();
    if (!d) return;
    {
        std::lock_guard<std::mutex> g(d->confirming_mutex);
        if (!d->confirming.insert(id).second) return;
    }
    App* a = &app;
    app.spawn([a, id, n = *name, k = *key] { link::confirm_server_join(*a, id, n, k); });
}

}  // namespace

std::string attribute(std::string_view line, std::string_view name) {
    std::string pat = std::string(name) + "=\"";
    auto pos = line.find(pat);
    if (pos == std::string_view::npos) return "";
    auto start = pos + pat.size();
    auto end = line.find('"', start);
    return std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string time_of_day(std::string_view millis) {
    std::string_view s = millis;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return "";
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return "";
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return "";
        v = v * 10 + d;
    }
    // The zone's current offset (daylight time included) serves for every timestamp.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    long offset = 0;
    if (localtime_r(&now, &tm)) offset = tm.tm_gmtoff;
    long long local = static_cast<long long>(v / 1000 % 86400) + offset;
    long long day = ((local % 86400) + 86400) % 86400;
    char out[16];
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", day / 3600, day / 60 % 60, day % 60);
    return out;
}

std::optional<LogLine> OutputParser::feed(const std::string& line) {
    std::string t = trim(line);
    if (starts_with(t, "<log4j:Event")) {
        level_ = attribute(t, "level");
        time_ = time_of_day(attribute(t, "timestamp"));
        thread_ = attribute(t, "thread");
        message_.clear();
        in_event_ = true;
        return std::nullopt;
    }
    if (!in_event_) {
        if (t.empty()) return std::nullopt;
        return LogLine{id_, "INFO", "", "", line};
    }
    if (starts_with(t, "</log4j:Event>")) {
        in_event_ = false;
        return LogLine{id_, level_, time_, thread_, rtrim_ws(message_)};
    }
    if (in_cdata_) {
        message_ += "\n";
        auto end = line.find("]]>");
        if (end != std::string::npos) {
            message_ += line.substr(0, end);
            in_cdata_ = false;
        } else {
            message_ += line;
        }
        return std::nullopt;
    }
    auto open = line.find("<![CDATA[");
    if (open != std::string::npos) {
        std::string r = line.substr(open + 9);
        if (!message_.empty()) message_ += "\n";
        auto end = r.find("]]>");
        if (end != std::string::npos) {
            message_ += r.substr(0, end);
        } else {
            message_ += r;
            in_cdata_ = true;
        }
    }
    return std::nullopt;
}

std::optional<std::string> connect_host(std::string_view line) {
    static constexpr std::string_view kMark = "Connecting to ";
    auto pos = line.find(kMark);
    if (pos == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(pos + kMark.size());
    auto cut = rest.find_first_of(", ]<");
    std::string host = trim(rest.substr(0, cut));
    if (host.empty() || host.size() > 253) return std::nullopt;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == ':' || c == '-';
        if (!ok) return std::nullopt;
    }
    return host;
}

std::string decode_log_line(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::u32string out;
    for (unsigned char b : bytes) {
        char32_t c;
        if (b < 0x80)
            c = b;
        else if (b >= 0xC0)
            c = 0x0410 + (b - 0xC0);
        else
            switch (b) {
                case 0xA8: c = 0x0401; break;
                case 0xB8: c = 0x0451; break;
                case 0xAA: c = 0x0404; break;
                case 0xBA: c = 0x0454; break;
                case 0xAF: c = 0x0407; break;
                case 0xBF: c = 0x0457; break;
                case 0xB2: c = 0x0406; break;
                case 0xB3: c = 0x0456; break;
                case 0xA5: c = 0x0490; break;
                case 0xB4: c = 0x0491; break;
                default: c = U'?';
            }
        out.push_back(c);
    }
    return to_utf8(out);
}

std::optional<LogLine> parse_latest_line(const std::string& id, const std::string& line) {
    if (!starts_with(line, "[")) return std::nullopt;
    auto time_end = line.find("] [", 1);
    if (time_end == std::string::npos) return std::nullopt;
    auto br_start = time_end + 3;
    auto br_end = line.find("]: ", br_start);
    if (br_end == std::string::npos) return std::nullopt;
    std::string bracket = line.substr(br_start, br_end - br_start);
    auto slash = bracket.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return LogLine{id, bracket.substr(slash + 1), line.substr(1, time_end - 1), bracket.substr(0, slash),
                   line.substr(br_end + 3)};
}

void read_game_output(App& app, const std::string& id, int pipe_fd, int log_fd, bool follow, const std::string& token) {
    OutputParser parser(id);
    const std::string domain = to_lower_ascii(DALVO_DOMAIN);
    read_lines(pipe_fd, [&](const std::string& raw, bool cut) {
        std::string l = output_text(raw, cut, token);
        write_all(log_fd, l + "\n");
        if (l.find("Connecting to") != std::string::npos && to_lower_ascii(l).find(domain) != std::string::npos)
            start_confirmation(app, id);
        if (l.find("Stopping!") != std::string::npos && l.find("Stopping server") == std::string::npos) {
            if (auto pid = running_pid(app, id)) start_exit_watchdog(app, id, *pid);
        }
        if (auto host = connect_host(l)) {
            Json p = Json::object();
            p["id"] = id;
            p["host"] = *host;
            try {
                app.emit("game-server", p);
            } catch (...) {
            }
        }
        if (follow) return;
        if (auto line = parser.feed(l)) push_log_line(app, *line);
    });
    ::close(pipe_fd);
    if (log_fd >= 0) ::close(log_fd);
}

void read_stderr(App& app, const std::string& id, int pipe_fd, int log_fd, const std::string& token) {
    read_lines(pipe_fd, [&](const std::string& raw, bool cut) {
        std::string l = output_text(raw, cut, token);
        write_all(log_fd, l + "\n");
        if (!trim(l).empty()) push_log_line(app, {id, "ERROR", "", "", l});
    });
    ::close(pipe_fd);
    if (log_fd >= 0) ::close(log_fd);
}

void follow_latest_log(App& app, const std::string& id, const fs::path& path, std::shared_ptr<std::atomic<bool>> alive,
                       fs::file_time_type earliest, const std::string& token) {
    using namespace std::chrono_literals;
    auto is_alive = [&] { return alive && alive->load(); };
    int fd = -1;
    while (is_alive()) {
        std::error_code ec;
        auto mtime = fs::last_write_time(path, ec);
        if (!ec && mtime >= earliest) {
            // Only a regular file: a FIFO or a device named like the log would hold or flood the follower.
            fd = open_regular(path);
            if (fd >= 0) break;
        }
        std::this_thread::sleep_for(300ms);
    }
    if (fd < 0) return;

    std::string level = "INFO";
    auto handle = [&](const std::string& raw, bool cut) {
        std::string l = mask_token(decode_log_line(raw), token);
        while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
        if (cut) l = hide_token_start(std::move(l), token) + std::string(kCutMark);
        if (trim(l).empty()) return;
        if (auto parsed = parse_latest_line(id, l)) {
            level = parsed->level;
            push_log_line(app, *parsed);
        } else {
            push_log_line(app, {id, level, "", "", l});
        }
    };

    char buf[8192];
    LineSplitter lines;      // holds the bytes of a line not yet ended
    std::uint64_t pos = 0;   // file offset of what has been read
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n > 0) {
            pos += static_cast<std::uint64_t>(n);
            lines.feed(buf, static_cast<std::size_t>(n), handle);
            continue;
        }
        // End of the file for now.
        if (!is_alive()) break;
        struct stat by_path {}, by_fd {};
        if (::stat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0) {
            bool replaced = by_path.st_ino != by_fd.st_ino || by_path.st_dev != by_fd.st_dev;
            if (replaced || static_cast<std::uint64_t>(by_path.st_size) < pos) {
                // The game truncated or replaced its log: start over from its beginning.
                int nfd = replaced ? open_regular(path) : -1;
                if (nfd >= 0) {
                    ::close(fd);
                    fd = nfd;
                } else {
                    ::lseek(fd, 0, SEEK_SET);
                }
                pos = 0;
                lines = LineSplitter();
            }
        }
        std::this_thread::sleep_for(300ms);
    }
    lines.finish(handle);
    ::close(fd);
}

void register_console_commands(CommandTable& t) {
    t.add({"game_log", Mode::Sync, {arg("id")}, [](Call& c) {
               Json out = Json::array();
               if (auto logs = c.app.find<Logs>()) {
                   std::lock_guard<std::mutex> g(logs->mutex);
                   auto it = logs->lines.find(c.args.text("id"));
                   if (it != logs->lines.end())
                       for (auto& l : it->second) out.push_back(l);
               }
               return out;
           }});
}

}  // namespace dalvo::game::console
