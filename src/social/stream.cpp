/*
 * Keeps a long-lived HTTP stream open to the friends service and passes each event it carries to
 * the page. run_social_stream loops over connection attempts; within one, received bytes gather in
 * a buffer, are cut at blank lines, parsed by parse_stream_block and emitted as "social" messages.
 * The loop's own progress travels the same way, as "status" events. A stream lives only while its
 * generation is the current one, its stop is not raised and the App is not stopping.
 */
#include <algorithm>

#include "dalvo/services.hpp"
#include "social/social.hpp"
#include "support/text.hpp"

namespace dalvo::social {

namespace {

std::mutex g_sleeper_mutex;
StreamSleeper g_sleeper;

// The sleeper is copied under the lock and called after it is released, so set_stream_sleeper
// never has to wait for a pause to end.
void pause_for(std::chrono::seconds d, StreamStop& stop) {
    StreamSleeper s;
    {
        std::lock_guard<std::mutex> g(g_sleeper_mutex);
        s = g_sleeper;
    }
    if (s)
        s(d, stop);
    else
        stop.pause(d);
}

void emit(App& app, const std::string& event, Json data) {
    Json payload = Json::object();
    payload["event"] = event;
    payload["data"] = std::move(data);
    // A message that cannot be delivered is dropped: an exception here would otherwise unwind
    // through the transfer callback or the reconnect loop.
    try {
        app.emit("social", payload);
    } catch (...) {
    }
}

void status(App& app, const char* what) { emit(app, "status", what); }

// The text of an event's data as JSON, or null. The guarded reader refuses nesting deeper than it can
// copy or write out again before any value is built.
Json event_data(std::string_view text) {
    if (text.empty()) return nullptr;
    auto j = parse_lenient(text);
    return j ? std::move(*j) : Json(nullptr);
}

std::uint64_t current_generation(Social& s) {
    std::lock_guard<std::mutex> g(s.generation_mutex);
    return s.generation;
}

// How one attempt ended. Stale leaves the loop without a word to the page, SignedOut tells the
// page first, and Dropped leads to a pause and another attempt.
enum class Ending { Stale, SignedOut, Dropped };

}  // namespace

void set_stream_sleeper(StreamSleeper sleeper) {
    std::lock_guard<std::mutex> g(g_sleeper_mutex);
    g_sleeper = std::move(sleeper);
}

std::optional<StreamEvent> parse_stream_block(std::string_view bytes) {
    // Cut on bytes first, decoded as a whole: a character split between two reads stays whole. A clean
    // block (nearly every one) is read where it lies; one with bad bytes is copied with replacements.
    std::string cleaned;
    std::string_view block = bytes;
    if (!is_valid_utf8(bytes)) {
        cleaned = lossy_utf8(bytes);
        block = cleaned;
    }
    // Both are views into the block or its cleaned copy, so nothing is copied until the event is
    // returned.
    std::string_view name, data;
    std::string joined;   // the data lines, once there is more than one
    int data_lines = 0;
    std::size_t start = 0;
    // The bound includes the size itself: a last line without a newline sets start to size + 1,
    // which ends the loop.
    while (start <= block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (starts_with(line, "event: ")) {
            name = line.substr(7);
        } else if (starts_with(line, "data: ")) {
            if (++data_lines == 1) {
                data = line.substr(6);
            } else {
                if (data_lines == 2) joined.assign(data);
                joined.append(line.substr(6));
            }
        }
        start = end + 1;
    }
    // A block that names no event yields none, even when it has data lines.
    if (name.empty()) return std::nullopt;
    return StreamEvent{std::string(name), event_data(data_lines > 1 ? std::string_view(joined) : data)};
}

void run_social_stream(App& app, const std::string& token, std::uint64_t generation, std::shared_ptr<StreamStop> stop) {
    auto& social = app.get<Social>();
    // The hook holds its own share of the stop, so it can be raised at App shutdown whatever this
    // function is doing. It must be dropped on the way out.
    std::uint64_t hook = app.on_stop([stop] { stop->raise(); });
    auto stale = [&] { return stop->cancel.load() || app.stopping() || current_generation(social) != generation; };

    auto attempt = [&](std::chrono::seconds& delay) -> Ending {
        std::optional<net::HttpClient> client;
        try {
            client.emplace(social_client(true));
        } catch (...) {
            // A client that cannot be built counts as a lost connection and is tried again after
            // the pause.
            return Ending::Dropped;
        }
        std::string buffer;
        std::size_t scan = 0;
        bool ended_stale = false;
        net::HttpRequest req;
        req.url = maker::site_social_api() + "/stream";
        req.headers = {{"Authorization", "Bearer " + token}};
        req.cancel = &stop->cancel;
        req.on_status = [&](int code) {
            // Refusing the body here keeps an error reply out of the event buffer; its status is
            // still examined after the send, where 401 means signed out.
            if (code < 200 || code >= 300) return false;
            status(app, "online");
            // A connection that succeeds resets the back-off, so the next drop waits 2 s again.
            delay = std::chrono::seconds(2);
            buffer.clear();
            scan = 0;
            return true;
        };
        req.on_data = [&](const char* p, std::size_t n) {
            buffer.append(p, n);
            std::size_t from = 0;
            for (;;) {
                // One read may hold several blocks or only part of one. Scanning resumes at the
                // unsearched tail, or right after the block just cut.
                std::size_t cut = buffer.find("\n\n", std::max(scan, from));
                if (cut == std::string::npos) break;
                if (auto ev = parse_stream_block(std::string_view(buffer).substr(from, cut + 2 - from)))
                    emit(app, ev->name, std::move(ev->data));
                from = cut + 2;
            }
            if (from > 0) buffer.erase(0, from);
            // The last byte is searched again because it may be the first half of a separator:
            // "...\n" now and "\n" in the next read.
            scan = buffer.empty() ? 0 : buffer.size() - 1;
            if (stale()) {
                ended_stale = true;
                return false;
            }
            // An event that never ends is a broken stream, not something to keep growing.
            return buffer.size() <= kMaxUnfinishedBlock;
        };
        net::HttpResponse r;
        try {
            r = client->send(req);
        } catch (const net::TransportError&) {
            // Raising the stop also cancels the transfer, so a transport error has to be told
            // apart from a real loss of connection.
            return stale() ? Ending::Stale : Ending::Dropped;
        }
        if (ended_stale) return Ending::Stale;
        if (r.status == 401) return Ending::SignedOut;
        return Ending::Dropped;
    };

    std::chrono::seconds delay(2);
    for (;;) {
        if (stale()) break;
        status(app, "connecting");
        Ending e = attempt(delay);
        if (e == Ending::Stale) break;
        if (e == Ending::SignedOut) {
            status(app, "signed-out");
            break;
        }
        status(app, "offline");
        pause_for(delay, *stop);
        // Doubling after the pause gives waits of 2, 4, 8, 16, 32 and then 60 s, as 64 is capped.
        delay = std::min(delay * 2, std::chrono::seconds(60));
    }
    app.drop_on_stop(hook);
}

}  // namespace dalvo::social
