#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace dalvo::social {

struct Social {
    std::mutex token_mutex;
    std::optional<std::string> token;
    std::mutex generation_mutex;
    std::uint64_t generation = 0;
};

}  // namespace dalvo::social
