/*
 * Holds two separate in-memory tokens, each optional and paired with its own mutex.
 */
#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace dalvo::admin {

struct AdminSession {
    std::mutex mutex;
    std::optional<std::string> token;
};

struct StatsSession {
    std::mutex mutex;
    std::optional<std::string> token;
};

}  // namespace dalvo::admin
