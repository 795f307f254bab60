#pragma once
// The game console: the readers of the game's output and of its latest.log, the per-instance line
// buffer, "game-log" and "game-server".
// This folder: the stdout/stderr readers, the latest.log follower and the line buffer (console.cpp).
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::game::console {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxLines = 3000;
// A longer line of the game's output or log is cut there and shown with kCutMark at its end; the rest
// of it, up to the next line feed, is dropped.
inline constexpr std::size_t kMaxLineBytes = 64u << 10;
inline constexpr std::string_view kCutMark = "…";

// Splits a byte stream into lines: a line feed ends a line (it is not part of it). Every byte is looked
// at once and at most kMaxLineBytes of a line are held.
class LineSplitter {
public:
    // on_line(bytes, cut): a cut line is handed over as soon as it reaches the bound, ending on a whole
    // UTF-8 character.
    template <class Fn>
    void feed(const char* p, std::size_t n, Fn&& on_line);
    // The last line when the stream ended without a line feed.
    template <class Fn>
    void finish(Fn&& on_line) {
        if (!dropping_ && !pending_.empty()) on_line(pending_, false);
        pending_.clear();
        dropping_ = false;
    }

private:
    std::string pending_;
    bool dropping_ = false;  // the current line was cut: its rest goes until the next line feed
};

struct LogLine {
    std::string id;
    std::string level;
    std::string time;
    std::string thread;
    std::string text;
    Json to_json() const;
};

void reset_instance_log(App& app, const std::string& id);
void push_log_line(App& app, const LogLine& line);

// The log4j-XML-or-plain state of one standard-output reader. feed() gives the console line that a
// line of output completes, if any.
class OutputParser {
public:
    explicit OutputParser(std::string id) : id_(std::move(id)) {}
    std::optional<LogLine> feed(const std::string& line);

private:
    std::string id_;
    bool in_event_ = false;
    bool in_cdata_ = false;
    std::string level_, time_, thread_, message_;
};

template <class Fn>
void LineSplitter::feed(const char* p, std::size_t n, Fn&& on_line) {
    while (n > 0) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        std::size_t len = nl ? static_cast<std::size_t>(nl - p) : n;
        if (!dropping_) {
            std::size_t room = kMaxLineBytes - pending_.size();
            if (len <= room) {
                pending_.append(p, len);
                if (nl) {
                    on_line(pending_, false);
                    pending_.clear();
                }
            } else {
                pending_.append(p, room);
                // A character that the bound splits goes whole.
                std::size_t lead = pending_.size();
                while (lead > 0 && pending_.size() - lead < 3 &&
                       (static_cast<unsigned char>(pending_[lead - 1]) & 0xC0) == 0x80)
                    --lead;
                if (lead > 0) {
                    auto b = static_cast<unsigned char>(pending_[lead - 1]);
                    std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
                    if (pending_.size() - (lead - 1) < need) pending_.resize(lead - 1);
                }
                on_line(pending_, true);
                pending_.clear();
                dropping_ = !nl;
            }
        } else if (nl) {
            dropping_ = false;
        }
        if (!nl) return;
        std::size_t used = len + 1;
        p += used;
        n -= used;
    }
}

// Attribute value of a log4j event line (plain substring search); empty when absent.
std::string attribute(std::string_view line, std::string_view name);
// HH:MM:SS in the local zone of a millisecond timestamp text; empty when it is not a number.
std::string time_of_day(std::string_view millis);
// The server named by a "Connecting to " line, when it looks like a host name.
std::optional<std::string> connect_host(std::string_view line);
// A latest.log line as text: UTF-8 as it is, else read as Windows-1251.
std::string decode_log_line(std::string_view bytes);
// A latest.log line "[time] [thread/LEVEL]: text"; none when it does not have that form.
std::optional<LogLine> parse_latest_line(const std::string& id, const std::string& line);

// Thread bodies. The pipe and log descriptors are owned (closed) by the reader. Every line is decoded
// lossily and the access token is hidden in it before it goes anywhere.
void read_game_output(App& app, const std::string& id, int pipe_fd, int log_fd, bool follow, const std::string& token);
void read_stderr(App& app, const std::string& id, int pipe_fd, int log_fd, const std::string& token);
void follow_latest_log(App& app, const std::string& id, const fs::path& path, std::shared_ptr<std::atomic<bool>> alive,
                       fs::file_time_type earliest, const std::string& token);

void register_console_commands(CommandTable& t);

}  // namespace dalvo::game::console
