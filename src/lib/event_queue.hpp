#pragma once
// Events on their way to the page. They wait here while the page is still busy with the batch it was
// given last (or hidden, or loading), so what waits must stay bounded: the waiting "game-log" lines of
// one instance are capped (the oldest waiting ones go; the console keeps its own buffer for game_log),
// while every other event is kept, in the order it was emitted.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace dalvo {

struct QueuedEvent {
    std::string name;
    std::string payload;  // compact JSON
};

struct EventQueueLimits {
    std::size_t log_lines = 3000;               // waiting "game-log" lines per instance
    std::size_t log_bytes = 8u * 1024u * 1024u;  // their payload bytes per instance
    std::size_t batch_bytes = 1u << 20;          // payload bytes handed over in one batch (at least one event)
};

class EventQueue {
public:
    explicit EventQueue(EventQueueLimits limits = {});

    // Adds one event (any thread). True when the consumer should be woken: nothing was waiting and no
    // batch is out with the page.
    bool push(const std::string& name, const Json& payload);
    // Takes the next batch in emission order and marks it as out; empty while a batch is out or when
    // nothing waits.
    std::vector<QueuedEvent> take();
    // The page has finished with the batch that was out. True when more waits (take again).
    bool done();

    // What waits now (for tests and diagnostics).
    std::size_t waiting() const;
    std::size_t waiting_bytes() const;
    std::uint64_t dropped() const;

private:
    struct Entry {
        std::uint64_t seq = 0;
        QueuedEvent event;
        std::string log_key;  // the instance of a "game-log" line; empty for other events
        bool dropped = false;
    };
    struct LogTally {
        std::deque<std::uint64_t> seqs;  // waiting lines of the instance, oldest first
        std::size_t bytes = 0;
    };
    void drop_oldest_line(LogTally& tally);
    Entry* find(std::uint64_t seq);
    void prune();

    EventQueueLimits limits_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;  // ascending seq; dropped entries are compacted away
    std::map<std::string, LogTally> logs_;
    std::uint64_t next_seq_ = 0;
    std::size_t live_ = 0;
    std::size_t live_bytes_ = 0;
    std::size_t tombstones_ = 0;
    std::uint64_t dropped_total_ = 0;
    bool out_ = false;
};

}  // namespace dalvo
