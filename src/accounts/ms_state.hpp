#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace dalvo::accounts {

// A Microsoft device-code sign-in that was started and not yet finished.
struct MsPending {
    std::string device_code;
    std::uint64_t interval = 5;  // seconds between two polls
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t generation = 0;  // tells a replaced sign-in from its successor
};

struct MsState {
    std::mutex mutex;
    std::optional<MsPending> pending;
    std::uint64_t next_generation = 1;
    // The clock and the pause of the poll loop; empty means the steady clock and a real sleep.
    // Tests put a fake clock here that the fake sleep advances.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::seconds)> sleep;
};

}  // namespace dalvo::accounts
