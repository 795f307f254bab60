#pragma once
// The friends service of the maker's web site: the session (token in the credential store and in
// memory, never shown to the page), the page's calls and picture uploads, and the live event stream
// that forwards the service's events to the page as "social" {event, data}.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/session.hpp"
#include "lib/app.hpp"
#include "net/http.hpp"
#include "social/state.hpp"
#include "support/json.hpp"

namespace dalvo {
class CommandTable;
}

namespace dalvo::social {

inline constexpr std::size_t kMaxUpload = 3145728;           // 3 MiB, accepted exactly
inline constexpr std::size_t kMaxUnfinishedBlock = 1 << 20;  // an event still without its end

// The friends client: user agent "DalvoLauncher/2.0", 10 s to connect, no total time-out. A request
// client gives up after 30 s without a byte; the stream client keeps TCP keep-alive probes instead.
// It follows no redirect: its requests carry the session token or, in the sign-in, the game's token.
net::HttpClient social_client(bool stream = false);
// Tests: the request client's silence limit in seconds (0: the usual 30 s).
void set_request_idle_limit(long seconds);

// The credential-store entry "social-session"; none when the store cannot be opened.
std::unique_ptr<platform::Credential> social_session_entry();
// The token in memory, else the stored one (kept in memory from then on); fails with "Потрібен вхід".
std::string require_social_session(Social& s);
// The reply's JSON (null when not JSON) for 2xx; otherwise its "error" text, the 401 text or
// "Сервер друзів не відповів".
Json check_social_reply(const net::HttpResponse& r);
// The path rule of `social_call`: what the page may append to the social API.
bool social_path_ok(std::string_view path);

// Raises the generation (every stream started so far becomes stale and is woken) and returns it.
std::uint64_t next_generation(Social& s);

// The event stream of one generation; returns when it is stale, signed out or the App stops.
void run_social_stream(App& app, const std::string& token, std::uint64_t generation, std::shared_ptr<StreamStop> stop);

// The stream's pauses between attempts (2, 4, … 60 s). Tests put one that records them; none restores
// the real pause, which ends early when the stream is stopped.
using StreamSleeper = std::function<void(std::chrono::seconds, StreamStop&)>;
void set_stream_sleeper(StreamSleeper sleeper);

// One block of the stream (its lines up to the empty one): the event it names, or none.
struct StreamEvent {
    std::string name;
    Json data;
};
std::optional<StreamEvent> parse_stream_block(std::string_view block);

void register_social_commands(CommandTable& t);

}  // namespace dalvo::social
