#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dalvo::social {

// Raised when an event stream must end: a newer stream or a logout made it stale, or the App stops.
// Its transfer watches `cancel`; its pauses wake on it.
struct StreamStop {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable cv;

    void raise() {
        {
            std::lock_guard<std::mutex> g(mutex);
            cancel = true;
        }
        cv.notify_all();
    }
    // Waits for `d` or until raised; true when raised.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> g(mutex);
        return cv.wait_for(g, d, [this] { return cancel.load(); });
    }
};

struct Social {
    std::mutex token_mutex;
    std::optional<std::string> token;
    std::mutex generation_mutex;
    std::uint64_t generation = 0;
    // The stops of the streams started so far; a new generation raises them all.
    std::mutex streams_mutex;
    std::vector<std::weak_ptr<StreamStop>> streams;
};

}  // namespace dalvo::social
