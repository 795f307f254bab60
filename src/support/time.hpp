#pragma once
#include <chrono>
#include <cstdint>

namespace dalvo {

// Whole seconds since 1970; 0 for a clock before it.
inline std::uint64_t unix_now() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace dalvo
