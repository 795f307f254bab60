#pragma once
// The game console: the readers of the game's output and of its latest.log, the per-instance line
// buffer, "game-log" and "game-server".
// This folder: the stdout/stderr readers, the latest.log follower and the line buffer (console.cpp).
#include <atomic>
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
