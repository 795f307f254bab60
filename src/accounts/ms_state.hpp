#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace dalvo::accounts {

// A Microsoft device-code sign-in that was started and not yet finished.
struct MsPending {
    std::string device_code;
    std::uint64_t interval = 5;
    std::uint64_t expires_at = 0;
    std::uint64_t generation = 0;
};

struct MsState {
    std::mutex mutex;
    std::optional<MsPending> pending;
};

}  // namespace dalvo::accounts
