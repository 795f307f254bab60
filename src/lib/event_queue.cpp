/*
 * Keeps events as serialised JSON under one mutex and hands them out one batch at a time. push
 * appends an entry and trims the waiting log lines of its instance; take moves entries from the
 * front into a batch and sets out_, which blocks further batches until done clears it. A dropped
 * line stays in place as a tombstone, so entries_ holds live_ plus tombstones_ items, while the
 * tallies in logs_ count live lines only.
 */
#include "lib/event_queue.hpp"

#include <algorithm>

namespace dalvo {

EventQueue::EventQueue(EventQueueLimits limits) : limits_(limits) {}

// Binary search, because removed entries leave gaps and seq cannot serve as an index. It relies on
// push numbering and appending under the same lock, which keeps entries_ ascending.
EventQueue::Entry* EventQueue::find(std::uint64_t seq) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), seq, [](const Entry& e, std::uint64_t s) { return e.seq < s; });
    if (it == entries_.end() || it->seq != seq) return nullptr;
    return &*it;
}

void EventQueue::drop_oldest_line(LogTally& tally) {
    std::uint64_t seq = tally.seqs.front();
    tally.seqs.pop_front();
    Entry* e = find(seq);
    if (!e || e->dropped) return;
    tally.bytes -= e->event.payload.size();
    live_bytes_ -= e->event.payload.size();
    --live_;
    e->dropped = true;
    // Lets go of the text at once; the sizes above must be subtracted before this, while the
    // payload is still there.
    e->event = QueuedEvent{};
    ++tombstones_;
    ++dropped_total_;
}

// Dropped entries leave their place until they outnumber the live ones; then the queue is rebuilt, so
// its size follows what waits, not what passed through.
void EventQueue::prune() {
    // With 10 live entries the rebuild waits for 64 tombstones, with 3000 live for 3000, so its
    // linear cost is spread over many drops.
    if (tombstones_ < 64 || tombstones_ < live_) return;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.dropped; }), entries_.end());
    entries_.shrink_to_fit();
    tombstones_ = 0;
}

bool EventQueue::push(const std::string& name, const Json& payload) {
    Entry e;
    e.event.name = name;
    e.event.payload = compact(payload);
    if (name == "game-log") e.log_key = get_string(payload, "id").value_or("");
    bool is_log = name == "game-log";
    std::lock_guard<std::mutex> g(mutex_);
    // Must be read before this event is counted. While a batch is out no wake is asked for, since
    // done reports what waits.
    bool wake = live_ == 0 && !out_;
    e.seq = next_seq_++;
    std::size_t size = e.event.payload.size();
    std::string key = e.log_key;
    entries_.push_back(std::move(e));
    ++live_;
    live_bytes_ += size;
    if (is_log) {
        LogTally& tally = logs_[key];
        tally.seqs.push_back(entries_.back().seq);
        tally.bytes += size;
        // The newest line always stays, however long it is.
        while (tally.seqs.size() > 1 && (tally.seqs.size() > limits_.log_lines || tally.bytes > limits_.log_bytes))
            drop_oldest_line(tally);
        prune();
    }
    return wake;
}

std::vector<QueuedEvent> EventQueue::take() {
    std::vector<QueuedEvent> batch;
    std::lock_guard<std::mutex> g(mutex_);
    if (out_) return batch;
    std::size_t bytes = 0;
    while (!entries_.empty()) {
        Entry& e = entries_.front();
        if (e.dropped) {
            --tombstones_;
            entries_.pop_front();
            continue;
        }
        // A first event larger than batch_bytes still goes out, alone, so it cannot block the
        // queue.
        if (!batch.empty() && bytes + e.event.payload.size() > limits_.batch_bytes) break;
        bytes += e.event.payload.size();
        if (e.event.name == "game-log") {
            auto it = logs_.find(e.log_key);
            if (it != logs_.end()) {
                it->second.seqs.pop_front();  // the oldest waiting line of its instance is this one
                it->second.bytes -= e.event.payload.size();
                if (it->second.seqs.empty()) logs_.erase(it);
            }
        }
        --live_;
        live_bytes_ -= e.event.payload.size();
        batch.push_back(std::move(e.event));
        entries_.pop_front();
    }
    if (entries_.empty()) entries_.shrink_to_fit();
    out_ = !batch.empty();
    return batch;
}

bool EventQueue::done() {
    std::lock_guard<std::mutex> g(mutex_);
    out_ = false;
    return live_ > 0;
}

std::size_t EventQueue::waiting() const {
    std::lock_guard<std::mutex> g(mutex_);
    return live_;
}

std::size_t EventQueue::waiting_bytes() const {
    std::lock_guard<std::mutex> g(mutex_);
    return live_bytes_;
}

std::uint64_t EventQueue::dropped() const {
    std::lock_guard<std::mutex> g(mutex_);
    return dropped_total_;
}

}  // namespace dalvo
